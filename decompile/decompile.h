// The decompiler: a catalog back into an .xcassets folder tree.
//
// Catalog_Decompile opens the catalog, creates the output folder, writes the root Contents.json
// and hands every facet to the writer of its kind. Each writer makes one asset folder below the
// run's current folder, named after its facet, and names every file it writes under it; the
// process's working directory never changes, so files may be touched from any thread.
// Names taken from the catalog reach the file system only through SafeName_FromCatalog, so a
// catalog can make subfolders ("/" in a name) but never write outside the output folder.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/car_store.h"
#include "catalog/csi.h"
#include "catalog/rendition_payload.h"
#include "platform/buffer.h"
#include "decompile/entry.h"
#include "decompile/image_files.h"
#include "decompile/twin_files.h"

// Packed renditions decoded for the frames the walk makes itself (those the lookahead did not
// foresee), most recently used last, up to kAtlasCacheBytes.
struct AtlasCache {
    std::vector<DecodedBitmap> images;
    uint64_t bytes = 0;  // pixel bytes held
};

// Where a rendition's image comes from.
enum class ImageOrigin { kBitmap, kRawData, kFrame, kFrameNotFound, kNone };

// One decompile run: the catalog and what the writers share over the whole run.
struct DecompileRun {
    CARStore* catalog = nullptr;
    // The folder files are written into: the output folder, or the asset folder being written.
    std::string folder;
    bool verbose = false;
    // The packed renditions, indexed on the first internal reference and reused after that.
    PackedIndex packed;
    bool packed_ready = false;
    AtlasCache atlases;
    std::unordered_map<int64_t, std::pair<ImageOrigin, ImageSource>> image_origins;  // by value block
    ImageLookahead lookahead;
    // Files the run meant to write and could not (each named by a warning): the run then ends
    // with exit status 1, so a build does not go on without them.
    int unwritten = 0;
};

// The folder a run writes: a final ".car" dropped, ".xcassets" added unless already there.
std::string Decompile_OutputPath(const std::string& given);

// Creates every missing folder of an output path given by the user (its parents may be made
// too); false with errno when it is not a folder then.
bool Output_MakeFolder(const std::string& path);

// The whole run; returns the exit status (1 when the catalog cannot be opened, the output
// folder cannot be made or some file could not be written).
int Catalog_Decompile(const char* input_path, const char* output_path, bool verbose);

using AssetWriteFn = bool (*)(DecompileRun* run, const char* facet_name);
// The writer of a kind that is written on its own; null for the kinds their group writes.
AssetWriteFn Decompile_KindWriter(AssetKindId kind);

// Asset writers: true when the asset folder was written; false when the facet is missing or has
// no renditions, its folder cannot be made, or memory runs out.
bool ImageSet_Decompile(DecompileRun* run, const char* facet_name);
bool AppIconSet_Decompile(DecompileRun* run, const char* facet_name);
bool ColorSet_Decompile(DecompileRun* run, const char* facet_name);
bool DataSet_Decompile(DecompileRun* run, const char* facet_name);
bool ARResourceGroup_Decompile(DecompileRun* run, const char* facet_name);
bool ARReferenceImage_Decompile(DecompileRun* run, const char* facet_name);
bool ARObject_Decompile(DecompileRun* run, const char* facet_name);
// A Mac icon family whose indexes count from 1, as an .iconset folder (its icons only).
bool IconSet_Decompile(DecompileRun* run, const char* facet_name);
// An Icon Composer icon (the facet of its stacks) as an .icon folder, with its app icons beside
// it; its other facets are written with it (true, nothing done).
bool IconComposer_Decompile(DecompileRun* run, const char* facet_name);
// The named colours of a system appearance catalog, one colour set each (none without them); an
// asset of the same name keeps its folder and the colour's gets the suffix "~system".
void SystemColors_Decompile(DecompileRun* run);

// The file name an image rendition is written under: its name made safe, with ".png" added
// unless it ends in ".bmp", ".png", ".jpg" or ".jpeg" (longer than 5 characters).
std::string ImageFile_Name(const char* rendition_name);
// The file name a rendition asks for: ImageFile_Name for an image; a vector document keeps its
// name, made safe, with ".pdf" or ".svg" added unless it ends so.
std::string RenditionFile_Name(const CSIHeader& header);

// For each rendition of an image set's facet, the index of the document it was drawn from when
// the set's Contents.json lists that document in its place, else -1: a bitmap with the vector
// flag and the key of a document the set keeps, at a scale the compiler draws for the
// catalog's platform, named as a document file (all of one document's drawings alike: that
// name is the document's file), without alignment insets or slicing (which a document's entry
// does not give its drawings). Compiled again, the document's entry draws it with the same key,
// name and flags.
std::vector<int32_t> ImageSet_DrawnFromDocuments(const DecompileRun* run, const Facet& facet);

// Writes one rendition's image into the current folder under file (a bitmap, raw image or
// vector document data, or a frame cut out of its packed rendition); false when the rendition
// gets no record (no packed frame found, or no known payload), with the warning printed.
bool Rendition_ExtractImage(DecompileRun* run, const AssetKind& kind, const char* facet_name,
                            const Rendition& rendition, const CSIHeader& header,
                            const char* file);
// The images the walk is expected to write, in its order: every bitmap and frame of every facet
// in catalog order (see ImageLookahead).
std::vector<PlannedImage> Decompile_PlanImages(DecompileRun* run);
// Chooses the rendition's file among its asset's twins (words: its record's words, see
// TwinFiles), fills the file-name slot and writes the file with Rendition_ExtractImage, unless
// the same variant's file is written already. False when the rendition gets no record: a file
// name too long for the slot, or Rendition_ExtractImage's reasons (with their warnings).
bool Rendition_WriteImageFile(DecompileRun* run, const AssetKind& kind, const char* facet_name,
                              const Rendition& rendition, const CSIHeader& header,
                              const std::vector<std::string>& words, TwinFiles* twins,
                              TextSlot<kFileNameSlotSize>* filename);

// The rotation of an object's transformation matrix (sixteen values, row by row) as the axis
// x, y, z and the angle its Contents.json lists; always finite.
void ARObject_RotationFromMatrix(const float m[16], double rotation[4]);

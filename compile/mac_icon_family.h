// The icon family of a macOS app: the slots an app icon set (or an .iconset folder) fills, each
// compiled as one rendition of the facet under its point size's icon index, with the table of
// point sizes the family holds. Icons of fewer than 256 pixels a side are packed into atlases, one
// per scale and appearance; larger ones are stored on their own. Sizes the set leaves empty are
// not made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/buffer.h"

struct CompileRun;
class TaskPool;

struct MacIconSlot {
    std::string name;      // the rendition name: the file's name
    float points = 0;
    int32_t scale = 0;
    uint32_t appearance = 0;
    Buffer pixels;         // BGRA, premultiplied, size x size
    int32_t size = 0, stride = 0;
};

// The icon index of a point size: 16, 32, 128, 256 and 512 points are 0 to 4 (1 to 5 in an
// .iconset folder, first_index 1); any other size follows them in order of size.
uint32_t MacIcon_Index(float points, const std::vector<float>& sizes, uint32_t first_index);

// An .iconset file name, "icon_<W>x<H>[@2x].png" (sides of 1 to 4 digits), into its point sides
// and scale; false for any other name.
bool MacIcon_ParseIconsetName(const std::string& name, int32_t* w, int32_t* h, int32_t* scale);

// Writes the .icns file of a Mac icon family's folder (an .appiconset's "mac" entries or an
// .iconset's files) to path: one PNG entry per icon type the family fills, each image brought
// to its slot's pixel size (encoded on pool's workers when pool is not null). False with the
// reason in problem when no icon could be written; problem may name a skipped icon on success.
bool MacIcon_WriteIcns(const std::string& folder, const std::string& path, std::string* problem,
                       TaskPool* pool = nullptr);

// The file last read for a family: slots that name the same file (a set's 32-pixel image for
// both 16 points @2x and 32 points @1x) decode it once.
struct MacIconSource {
    std::string file;  // empty: none
    Buffer pixels;     // BGRA, premultiplied unless opaque
    int32_t width = 0, height = 0, stride = 0;
    bool opaque = true;
};

// Reads file (a name in the folder being compiled; from source when it was the last one read)
// into slot: premultiplied, resized to slot->size. kind and facet name the set in warnings.
bool MacIcon_Load(CompileRun* run, const char* kind, const char* facet, const char* file,
                  MacIconSlot* slot, MacIconSource* source);

// Adds the facet (part 220 unless part says otherwise) and the renditions of slots. False, with
// a warning naming the set, when nothing could be added.
bool MacIcon_CompileFamily(CompileRun* run, const char* kind, const char* facet,
                           std::vector<MacIconSlot>* slots, uint32_t first_index);

// Where a packer puts one square of side size: its lower-left corner from the left and bottom.
struct PackPlace {
    int32_t x = 0, bottom = 0;
};

// Lays squares of the given sides (largest first) out in one atlas with a 2-pixel margin, as
// Apple's packer does for icons: each square goes to the lowest free space it fits, else the
// atlas grows to the right or upwards, whichever keeps its longer side shorter.
std::vector<PackPlace> MacIcon_Pack(const std::vector<int32_t>& sides, int32_t* width,
                                    int32_t* height);

// -sheet: a contact sheet of the catalog as a web page. The output folder (Out.sheet) receives
// index.html, the thumbnails below img/, the packed atlases too large for a thumbnail at full size
// below atlas/ (the page cuts their small frames out of them) and the files of data items and
// documents below files/; every reference in the page is relative, so the folder opens anywhere,
// offline. Images are decoded and encoded on every core; files are written here, in tile order.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include "app/modes.h"
#include "app/resource_names.h"
#include "app/sheet_page.h"
#include "catalog/car_store.h"
#include "catalog/rendition_payload.h"
#include "decompile/decompile.h"
#include "decompile/image_files.h"
#include "image/image.h"
#include "image/transform.h"
#include "platform/buffer.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/symlinks.h"
#include "platform/task_pool.h"

namespace {

// An image file made on a worker for a tile: its thumbnail, or an atlas's full-size image.
struct MadeFile {
    size_t tile = 0;
    bool full = false;
    bool made = false;
    int32_t width = 0, height = 0;
    EncodedImage file;
};

// Shrinks an image in place to fit kThumbnailSide, keeping its proportions. Resampling works on
// premultiplied colour, so that transparent pixels lend no colour to their neighbours.
bool Thumbnail_Shrink(DecodedBitmap* image) {
    const int32_t side = std::max(image->width, image->height);
    if (side <= kThumbnailSide) return true;
    const int32_t width = std::max<int32_t>(1, int32_t(int64_t(image->width) * kThumbnailSide / side));
    const int32_t height =
        std::max<int32_t>(1, int32_t(int64_t(image->height) * kThumbnailSide / side));
    int32_t stride = 0;
    if (!Image_Premultiply(image->layout, &image->pixels, image->width, image->height,
                           image->stride) ||
        !Image_Resize(image->layout, &image->pixels, image->width, image->height, image->stride,
                      width, height, &stride) ||
        !Image_ClampToAlpha(image->layout, &image->pixels, width, height, stride) ||
        !Image_Unpremultiply(image->layout, &image->pixels, width, height, stride))
        return false;
    image->width = width;
    image->height = height;
    image->stride = stride;
    return true;
}

// Encodes the image as it is (full) or shrunk first (a thumbnail).
MadeFile MadeFile_Encode(size_t tile, bool full, DecodedBitmap* image) {
    MadeFile made;
    made.tile = tile;
    made.full = full;
    if (image->width <= 0 || image->height <= 0 || (!full && !Thumbnail_Shrink(image)))
        return made;
    made.file = Image_Encode("thumbnail.png", image->layout, &image->pixels, image->width,
                             image->height, image->stride);
    made.made = made.file.error == 0 && made.file.creates;
    made.width = image->width;
    made.height = image->height;
    return made;
}

// What one bitmap's job makes besides its thumbnail: its frames too large to show from it, and
// whether the page wants it at full size for the others.
struct AtlasWork {
    std::vector<std::pair<size_t, PackedReference>> large_frames;
    bool full = false;
};

std::vector<MadeFile> MakeFiles(const CARStore* catalog, size_t tile, int64_t value_block,
                                const AtlasWork& work) {
    std::vector<MadeFile> made;
    DecodedBitmap image;
    if (!DecodedBitmap_Decode(catalog, value_block, &image)) return made;
    for (const auto& [frame, rect] : work.large_frames) {
        DecodedBitmap cut;
        if (DecodedBitmap_CutFrame(image, rect, &cut)) made.push_back(MadeFile_Encode(frame, false, &cut));
    }
    if (work.full) made.push_back(MadeFile_Encode(tile, true, &image));
    made.push_back(MadeFile_Encode(tile, false, &image));
    return made;
}

// A folder's name without its closing "/".
std::string FolderName(const char* folder) {
    const std::string name = folder;
    return name.substr(0, name.size() - 1);
}

// Where the sheet is written: every file is named below its folder, so the working directory
// never changes.
struct SheetOutput {
    std::string folder;
    std::string Path(const std::string& relative) const { return folder + "/" + relative; }
};

// Writes a file below its folder (made already); subfolders only when the name asks for them.
// Messages name the file as the page does.
bool SaveFile(const SheetOutput& output, const std::string& file, const EncodedImage& image) {
    const std::string path = output.Path(file);
    bool written = file.find('/', file.find('/') + 1) == std::string::npos ||
                   Resource_CreateFolders(output.folder, file);
    if (!written) errno = EACCES;
    if (written) written = Image_WriteEncoded(path.c_str(), image);
    if (written) return true;
    const int error = errno;
    std::fflush(stdout);
    std::fputs(Image_WriteErrorMessage(file.c_str(), error).c_str(), stderr);
    return false;
}

// Records a made file in its tile; a file that cannot be written leaves the tile without it.
void SaveMadeFile(const SheetOutput& output, const MadeFile& made, SheetPlan* plan,
                  bool* atlas_folder) {
    SheetTile& tile = plan->tiles[made.tile];
    if (!made.made) return;
    if (made.full) {
        if (!*atlas_folder)
            *atlas_folder = Dir_Create(output.Path(FolderName(kSheetAtlasFolder)).c_str());
        tile.full_made = SaveFile(output, SheetPlan_FullFile(*plan, tile), made.file);
        return;
    }
    if (!SaveFile(output, SheetPlan_ImageFile(*plan, tile), made.file)) return;
    tile.image_made = true;
    tile.thumb_width = made.width;
    tile.thumb_height = made.height;
    // An atlas that fits the thumbnail side is its own full-size image.
    if (SheetPlan_FullFile(*plan, tile) == SheetPlan_ImageFile(*plan, tile)) tile.full_made = true;
}

// The folders the sheet fills are emptied first, so that a sheet made again over an earlier one
// (of another catalog, say) shows and ships none of the earlier files. Only these folders of the
// sheet's own ".sheet" folder are touched, and links in them are removed, never followed.
void ClearEarlierFiles(const SheetOutput& output) {
    for (const char* folder : {kSheetImageFolder, kSheetAtlasFolder, kSheetFileFolder})
        Dir_RemoveTree(output.Path(FolderName(folder)).c_str());
}

// The catalog, let go of piece by piece. Once planned, the sheet reads only the records of the
// tiles whose images or files it still has to make (the page is made from the plan); every other
// block goes at once, and each of those records once its tile has what it wants of it. Their
// memory serves the images made after them, so the sheet of a large catalog needs no more memory
// than opening the catalog did.
class CatalogRelease {
public:
    CatalogRelease(CARStore* catalog, const SheetPlan& plan)
        : store_(&catalog->store), uses_(size_t(catalog->store.count), 0) {
        for (const SheetTile& tile : plan.tiles)
            if (ReadsRecord(tile) && tile.rendition.value_block < uses_.size())
                ++uses_[tile.rendition.value_block];
        for (size_t block = 0; block < uses_.size(); ++block)
            if (uses_[block] == 0) BOMStore_EmptyBlock(store_, int64_t(block));
        Memory_ReturnFreed();
    }

    // The tile has what it wants of its record.
    void Done(const SheetTile& tile) {
        const uint32_t block = tile.rendition.value_block;
        if (block >= uses_.size() || uses_[block] == 0) return;
        if (--uses_[block] == 0) BOMStore_EmptyBlock(store_, block);
        // Pages the freed records leave go back now and then: a whole page only frees once
        // the records around it have gone too.
        if (++done_ % kReturnEvery == 0) Memory_ReturnFreed();
    }

private:
    static constexpr size_t kReturnEvery = 64;

    static bool ReadsRecord(const SheetTile& tile) {
        return tile.kind == TileKind::kImage || tile.kind == TileKind::kAtlas ||
               tile.kind == TileKind::kData;
    }

    BOMStore* store_;
    std::vector<uint32_t> uses_;  // by block number: tiles still to read it
    size_t done_ = 0;
};

// Jobs being made ahead of the one being written.
constexpr size_t kJobsAhead = 8;

void MakeImages(const SheetOutput& output, const CARStore* catalog, SheetPlan* plan,
                CatalogRelease* records) {
    Dir_Create(output.Path(FolderName(kSheetImageFolder)).c_str());
    bool atlas_folder = false;  // made only for the first atlas written at full size
    TaskPool pool(TaskPool_DefaultThreads());
    std::deque<std::future<std::vector<MadeFile>>> ahead;
    std::deque<size_t> ahead_tiles;
    auto collect = [&] {
        for (const MadeFile& made : ahead.front().get())
            SaveMadeFile(output, made, plan, &atlas_folder);
        records->Done(plan->tiles[ahead_tiles.front()]);
        ahead.pop_front();
        ahead_tiles.pop_front();
    };
    for (size_t t = 0; t < plan->tiles.size(); ++t) {
        const SheetTile& tile = plan->tiles[t];
        if (tile.kind != TileKind::kImage && tile.kind != TileKind::kAtlas) continue;
        AtlasWork work;
        for (size_t f : tile.frames) {
            const SheetTile& frame = plan->tiles[f];
            if (SheetPlan_ShownFromAtlas(*plan, frame)) {
                work.full = SheetPlan_FullFile(*plan, tile) != SheetPlan_ImageFile(*plan, tile);
                continue;
            }
            PackedReference rect;
            rect.x = frame.frame_x;
            rect.y = frame.frame_y;
            rect.width = frame.frame_width;
            rect.height = frame.frame_height;
            work.large_frames.emplace_back(f, rect);
        }
        const int64_t block = tile.rendition.value_block;
        ahead.push_back(pool.Run([catalog, t, block, work = std::move(work)] {
            return MakeFiles(catalog, t, block, work);
        }));
        ahead_tiles.push_back(t);
        if (ahead.size() > kJobsAhead) collect();
    }
    while (!ahead.empty()) collect();
}

// Data items and documents are written whole below files/, named as -extract names them.
void WriteDataFiles(const SheetOutput& output, const CARStore* catalog, SheetPlan* plan,
                    CatalogRelease* records) {
    for (size_t t = 0; t < plan->tiles.size(); ++t) {
        const SheetTile& tile = plan->tiles[t];
        if (tile.kind != TileKind::kData) continue;
        Buffer data;
        const int64_t block = tile.rendition.value_block;
        const bool extracted = CSI_ExtractRawData(catalog, block, &data);
        const int error = errno;
        records->Done(tile);  // the file's bytes are a copy
        if (!extracted) {
            std::fflush(stdout);
            Resource_ReportRawDataError(block, error);
            continue;
        }
        const std::string file = kSheetFileFolder +
                                 Resource_RawDataFileName(block, SheetPlan_TileName(*plan, tile),
                                                          data.data, data.length);
        if (Resource_CreateFolders(output.folder, file) &&
            Resource_WriteRawData(output.Path(file), data))
            plan->data_files.emplace(t, file);
    }
}

// Writes index.html piece by piece, so that the page of a large catalog is never held whole.
bool WritePage(const SheetOutput& output, const SheetPlan& plan) {
    FILE* file = File_OpenStream(output.Path("index.html").c_str(), "wb");
    if (file == nullptr) return false;
    auto put = [file](const std::string& text) {
        return std::fwrite(text.data(), 1, text.size(), file) == text.size();
    };
    bool ok = put(SheetPage_Head(plan));
    for (size_t s = 0; ok && s < plan.sections.size(); ++s) ok = put(SheetPage_Section(plan, s));
    ok = ok && put(SheetPage_Tail(plan));
    const int error = errno;
    if (std::fclose(file) != 0) ok = false;
    if (!ok && errno == 0) errno = error;
    return ok;
}

}  // namespace

int Mode_Sheet(const CommandLine& line) {
    CARStore catalog;
    if (!CARStore_Open(&catalog, line.input_path))
        return App_Fatal("failed to parse %s as an assets catalog file\n", line.input_path);
    const std::string& output = line.output_path;
    std::printf("Writing a contact sheet of %s to %s...\n", line.input_path, output.c_str());
    std::fflush(stdout);
    if (!Output_MakeFolder(output))
        return App_Fatal("unable to create output directory %s (errno = %d)\n", output.c_str(),
                         errno);
    int status = 0;
    {
        // Below the output folder, names come from the catalog: no link file may carry them out.
        const SymlinkConfinement confinement(output.c_str());
        const SheetOutput out{output};
        ClearEarlierFiles(out);
        SheetPlan plan;
        SheetPlan_Build(&catalog, line.input_path, &plan);
        CatalogRelease records(&catalog, plan);
        MakeImages(out, &catalog, &plan, &records);
        WriteDataFiles(out, &catalog, &plan, &records);
        if (!WritePage(out, plan))
            status = App_Fatal("unable to write %s/index.html (errno = %d)\n", output.c_str(),
                               errno);
        else
            std::printf("   %s/index.html: %zu renditions\n", output.c_str(), plan.tiles.size());
    }
    std::fflush(stdout);
    return status;
}

// -sheet: a contact sheet of the catalog as a web page. The output folder (Out.sheet) receives
// index.html, the thumbnails below img/ and the files of data items and documents below files/;
// every reference in the page is relative, so the folder opens anywhere, offline.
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
#include "platform/symlinks.h"
#include "platform/task_pool.h"

namespace {

// A thumbnail made on a worker, for the tile it belongs to.
struct Thumbnail {
    size_t tile = 0;
    bool made = false;
    int32_t width = 0, height = 0;
    EncodedImage file;
};

// Shrinks an image in place to fit kThumbnailSide, keeping its proportions. Resampling works on
// premultiplied colour, so that transparent pixels lend no colour to their neighbours.
bool Thumbnail_Shrink(PreparedImage* image) {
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

Thumbnail Thumbnail_Make(size_t tile, PreparedImage* image) {
    Thumbnail thumb;
    thumb.tile = tile;
    if (image->width <= 0 || image->height <= 0 || !Thumbnail_Shrink(image)) return thumb;
    thumb.file = Image_Encode("thumbnail.png", image->layout, &image->pixels, image->width,
                              image->height, image->stride);
    thumb.made = thumb.file.error == 0 && thumb.file.creates;
    thumb.width = image->width;
    thumb.height = image->height;
    return thumb;
}

struct FrameJob {
    size_t tile;
    PackedReference rect;
};

// The thumbnails of one bitmap: the bitmap's own, and those of the frames cut out of it when it
// is a packed atlas (decoded once for all of them).
std::vector<Thumbnail> MakeThumbnails(const CARStore* catalog, size_t tile, int64_t value_block,
                                      const std::vector<FrameJob>& frames) {
    std::vector<Thumbnail> made;
    PreparedImage image;
    if (!PreparedImage_Decode(catalog, value_block, &image)) return made;
    for (const FrameJob& frame : frames) {
        PreparedImage cut;
        if (PreparedImage_CutFrame(image, frame.rect, &cut))
            made.push_back(Thumbnail_Make(frame.tile, &cut));
    }
    made.push_back(Thumbnail_Make(tile, &image));
    return made;
}

// Writes a thumbnail and records it in its tile; a file that cannot be written leaves the tile
// without a picture.
void SaveThumbnail(const Thumbnail& thumb, SheetTile* tile) {
    if (!thumb.made) return;
    bool written = Resource_CreateFolders(tile->image_file);
    if (!written) errno = EACCES;
    if (written) written = Image_WriteEncoded(tile->image_file.c_str(), thumb.file);
    if (!written) {
        const int error = errno;
        std::fflush(stdout);
        std::fputs(Image_WriteErrorMessage(tile->image_file.c_str(), error).c_str(), stderr);
        return;
    }
    tile->image_made = true;
    tile->thumb_width = thumb.width;
    tile->thumb_height = thumb.height;
}

// Thumbnail jobs being made ahead of the one being written.
constexpr size_t kJobsAhead = 16;

void MakeImages(const CARStore* catalog, SheetPlan* plan) {
    TaskPool pool(TaskPool_DefaultThreads());
    std::deque<std::future<std::vector<Thumbnail>>> ahead;
    auto collect = [&] {
        for (const Thumbnail& thumb : ahead.front().get())
            SaveThumbnail(thumb, &plan->tiles[thumb.tile]);
        ahead.pop_front();
    };
    for (size_t t = 0; t < plan->tiles.size(); ++t) {
        SheetTile& tile = plan->tiles[t];
        if (tile.kind != TileKind::kImage && tile.kind != TileKind::kAtlas) continue;
        std::vector<FrameJob> frames;
        for (size_t f : tile.frames) frames.push_back({f, plan->tiles[f].rect});
        const int64_t block = tile.rendition.value_block;
        ahead.push_back(pool.Run([catalog, t, block, frames = std::move(frames)] {
            return MakeThumbnails(catalog, t, block, frames);
        }));
        if (ahead.size() > kJobsAhead) collect();
    }
    while (!ahead.empty()) collect();
}

// Data items and documents are written whole below files/, named as -extract names them.
void WriteDataFiles(const CARStore* catalog, SheetPlan* plan) {
    for (SheetTile& tile : plan->tiles) {
        if (tile.kind != TileKind::kData) continue;
        Buffer data;
        const int64_t block = tile.rendition.value_block;
        if (!CSI_ExtractRawData(catalog, block, &data)) {
            const int error = errno;
            std::fflush(stdout);
            Resource_ReportRawDataError(block, error);
            continue;
        }
        const std::string file = kSheetFileFolder +
                                 Resource_RawDataFileName(block, tile.name, data.data, data.length);
        if (Resource_CreateFolders(file) && Resource_WriteRawData(file, data)) tile.data_file = file;
    }
}

}  // namespace

int Mode_Sheet(const CommandLine& line) {
    CARStore catalog;
    if (!CARStore_Open(&catalog, line.input_path))
        return App_Fatal("failed to parse %s as an assets catalog file\n", line.input_path);
    const std::string& output = line.output_path;
    std::printf("Writing a contact sheet of %s to %s...\n", line.input_path, output.c_str());
    std::fflush(stdout);
    const std::string start_directory = Dir_GetCurrent();
    if (!Output_EnterFolder(output))
        return App_Fatal("unable to create output directory %s (errno = %d)\n", output.c_str(),
                         errno);
    int status = 0;
    {
        // Below the output folder, names come from the catalog: no link file may carry them out.
        const SymlinkConfinement confinement;
        SheetPlan plan;
        SheetPlan_Build(&catalog, line.input_path, &plan);
        MakeImages(&catalog, &plan);
        WriteDataFiles(&catalog, &plan);
        const std::string page = SheetPage_Build(plan);
        Buffer text;
        if (!Buffer_AppendBytes(&text, page.data(), page.size()) ||
            !Buffer_WriteToFile(&text, "index.html"))
            status = App_Fatal("unable to write %s/index.html (errno = %d)\n", output.c_str(),
                               errno);
        else
            std::printf("   %s/index.html: %zu renditions\n", output.c_str(), plan.tiles.size());
    }
    std::fflush(stdout);
    if (!start_directory.empty()) Dir_Change(start_directory.c_str());
    return status;
}

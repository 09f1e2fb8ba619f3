// Images read, decoded and (for image sets) premultiplied and compressed on the run's task pool
// ahead of the walk. The walk plans the image files of the asset folders just ahead of the one
// it compiles; the asset compilers take each result by path in their own order and print its
// messages, so a run on any number of workers writes the same catalog and the same messages.
// A file that was not planned is prepared on the spot, by the same code.
#pragma once

#include <cstdint>
#include <future>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/buffer.h"
#include "platform/task_pool.h"

struct CompileRun;

enum class ImageWork {
    kDecode,   // the pixels, BGRA, as the file holds them
    kGrey,     // the pixels as grey and alpha (an AR reference image)
    kPayload,  // an image set's bitmap: premultiplied unless opaque, compressed into its payload
    kVector,   // a vector document: its bytes, and bitmaps drawn from it at the scales asked for
};

struct PreparedImage {
    bool decoded = false;  // the file was read and decoded
    int error = 0;         // errno of a failed read, decode or premultiplication; 0 when none
    int32_t width = 0, height = 0, stride = 0;  // as the reader left them, even on failure
    bool opaque = true;    // kPayload, once decoded
    Buffer pixels;         // kDecode, kGrey
    Buffer payload;        // kPayload: the bitmap payload, when encode_error is 0
    int encode_error = 0;  // errno of a failed compression
    // kVector: the document's bytes, its bitmaps as kPayload results (with their scale) in
    // rising scale, or why none were drawn.
    Buffer document;
    uint32_t scale = 0;  // of a drawing, or the scale kPayload and kDecode were asked for
    std::vector<PreparedImage> drawn;
    std::string draw_problem;
    bool renderer_absent = false;  // this build cannot draw the document's format
};

// How a run compresses its image sets' bitmaps: the target's method (3 LZVN, 4 LZFSE:
// Compile_BitmapMethod), and for iOS targets below 9.0 small images as Apple's compilers store
// them (BitmapCompression_Method).
struct BitmapCompression {
    uint32_t method = 4;
    bool small_images = false;
};
BitmapCompression Compile_Compression(const CompileRun& run);

// The method of one bitmap of width x height pixels at scale (0 when not known). Apple's
// compilers for iOS targets below 9.0 (the flutter-runner, aupm, spacerunner, brooklyn and
// myglass catalogs) store images of fewer than 100 pixels uncompressed (1 x 1 at each scale,
// 3 x 3 and 8 x 10 at 2x; 9 x 13 at 2x is LZVN) and 1x images of up to 1,024 pixels with RLE
// (20 x 20, 25 x 25 and 29 x 29; 40 x 40 is LZVN, and no 2x or 3x image is RLE); the rest with
// the target's method. No image at hand lies between 80 and 117 pixels, or between 841 and
// 1,600 at 1x, so the two bounds are taken in those gaps.
uint32_t BitmapCompression_Method(const BitmapCompression& compression, uint32_t width,
                                  uint32_t height, uint32_t scale);

// Prepares the file at path; kPayload compresses as compression says. scales is a mask (bit s
// for scale s): the scales kVector draws, and for kPayload and kDecode the scale the image is
// stored at (PreparedImage::scale, 0 when not given).
PreparedImage PreparedImage_Make(const std::string& path, ImageWork work,
                                 const BitmapCompression& compression, uint32_t scales = 0);
// Compresses an image set's pixels (premultiplied unless opaque) into image's payload, by the
// image's size and scale.
void PreparedImage_Encode(PreparedImage* image, const Buffer& pixels, bool opaque,
                          const BitmapCompression& compression);

// Results held back at most: beyond them the walk plans no further ahead. Each is a compressed
// payload or one decoded icon; only the workers hold full images while they work.
inline constexpr size_t kPrefetchAhead = 12;

class ImagePrefetch {
public:
    ImagePrefetch(TaskPool* pool, const BitmapCompression& compression)
        : pool_(pool), compression_(compression) {}
    // Queues path unless it is queued already.
    void Queue(const std::string& path, ImageWork work, uint32_t scales = 0);
    // The result for path: the queued one, or one made now.
    PreparedImage Take(const std::string& path, ImageWork work, uint32_t scales = 0);
    // Forgets what is queued below folder (a path ending in '/'): its asset is compiled.
    void Drop(const std::string& folder);
    size_t queued() const { return queued_.size(); }
    TaskPool* pool() const { return pool_; }

private:
    struct Queued {
        ImageWork work;
        uint32_t scales;
        std::future<PreparedImage> result;
    };
    TaskPool* pool_;
    BitmapCompression compression_;
    std::unordered_map<std::string, Queued> queued_;
};

// Queues the image files the asset folder name (in the folder being walked) will ask for, when
// its kind reads images; the folder's Contents.json is read once more by its compiler.
void Compile_PlanImages(CompileRun* run, const std::string& name);

// The run's workers, which may help the walk compress what it compresses itself (an app icon's
// renditions, say); null when the run has none.
TaskPool* Compile_Helpers(const CompileRun* run);

// The image at file (a name in the folder being compiled), from the run's prefetch if any.
PreparedImage Compile_TakeImage(CompileRun* run, const char* file, ImageWork work,
                                uint32_t scales = 0);

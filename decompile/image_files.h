// Image files of the decompiler: decoding a rendition's pixels and encoding its file, and doing
// both ahead of the walk on worker threads.
//
// Making an image file touches no file and prints nothing, so it may run anywhere; the walk
// alone writes files and prints, in its own order. Before the walk, every image it is expected to
// write is planned (facets in catalog order, renditions in facet order) and the images are made
// a few dozen ahead of it. The walk takes each made image when it gets there and makes any
// image the plan did not foresee itself, so the output never depends on the plan being right.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/car_store.h"
#include "catalog/payload.h"
#include "image/image.h"
#include "platform/buffer.h"
#include "platform/task_pool.h"

// A bitmap decoded and made ready for an image file ("BGRA" or grey layouts, straight alpha).
struct PreparedImage {
    int64_t value_block = -1;
    Buffer pixels;
    int32_t width = 0, height = 0, stride = 0;
    char layout[5] = {};
};

// Decodes the bitmap of value_block into the layout of an image file.
bool PreparedImage_Decode(const CARStore* catalog, int64_t value_block, PreparedImage* image);

// What an image file is made from: a rendition's own bitmap, or a frame cut out of a packed
// rendition (the frame's bottom shift counts from the atlas's bottom edge).
struct ImageSource {
    bool frame = false;
    int64_t value_block = -1;  // the bitmap, or the packed rendition
    PackedReference rect;      // the frame
};

// An image file made ready to write.
struct MadeImage {
    bool prepared = false;  // false when its pixels could not be had (nothing is written)
    EncodedImage file;
};

// The file named file (its name chooses the format) of a bitmap, or of a frame of atlas (null
// when the atlas could not be decoded).
MadeImage MadeImage_FromBitmap(const CARStore* catalog, int64_t value_block, const char* file);
MadeImage MadeImage_FromFrame(const PreparedImage* atlas, const PackedReference& rect,
                              const char* file);

struct PlannedImage {
    ImageSource source;
    std::string file;  // the name the walk is expected to give it
};

class ImageLookahead {
public:
    // Starts making the planned images on one worker per core.
    void Start(const CARStore* catalog, std::vector<PlannedImage> plan);
    // The image made ahead for source under a name of file's format, valid until the next call;
    // null when no such image is planned near the walk's place (the caller makes it itself).
    // The walk may take images in another order than planned, and one image more than once.
    const MadeImage* Take(const ImageSource& source, const char* file);

private:
    using Atlas = std::shared_future<std::shared_ptr<const PreparedImage>>;
    struct Slot {
        std::future<MadeImage> future;  // valid from its start until it is taken or let go
        MadeImage made;                 // once taken
        bool taken = false;
    };
    // The best plan position for the image: the first one not yet taken, else one taken before
    // and still kept; plan_.size() when there is none.
    size_t Find(const ImageSource& source, const char* file) const;
    bool Available(size_t position) const;
    void StartUpTo(size_t end);
    // Lets go of the atlases used longest ago while those decoded hold more than
    // kAtlasCacheBytes (frame tasks keep what they still need).
    void TrimAtlases();

    const CARStore* catalog_ = nullptr;
    std::vector<PlannedImage> plan_;
    std::unordered_multimap<int64_t, size_t> by_block_;  // value block -> plan positions
    std::vector<Slot> slots_;                            // by plan position
    size_t kept_from_ = 0;  // positions below have been let go
    size_t frontier_ = 0;   // one past the furthest position taken
    size_t started_ = 0;    // positions below have been started, or passed over by the walk
    struct AtlasUse {
        Atlas atlas;
        size_t last = 0;  // the last started position that uses it
    };
    std::unordered_map<int64_t, AtlasUse> atlases_;
    std::unique_ptr<TaskPool> pool_;  // last: stopped before what its tasks use goes away
};

// Packed renditions kept decoded for their frames: an atlas holds dozens of frames that facets
// name in no particular order.
inline constexpr uint64_t kAtlasCacheBytes = 64u << 20;

// Images made ahead of the walk, enough to keep every worker busy behind a large one; and
// images kept behind it, for an asset whose images the walk takes in another order or twice.
inline constexpr size_t kImagesAhead = 64;
inline constexpr size_t kImagesBehind = 64;

// Whether two sources make the same image.
bool ImageSource_Same(const ImageSource& a, const ImageSource& b);

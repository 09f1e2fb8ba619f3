// Image files of the decompiler: decoding a rendition's pixels and encoding its file, and doing
// both ahead of the walk on worker threads.
//
// Making an image file touches no file and prints nothing, so it may run anywhere; the walk
// alone writes files and prints, in its own order. Before the walk, every image it is expected to
// write is planned (facets in catalog order, renditions in facet order) and the images are made
// a few dozen ahead of it. The walk takes each made image when it gets there and makes any
// image the plan did not foresee itself, so the output never depends on the plan being right.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/car_store.h"
#include "codec/payload.h"
#include "catalog/packed.h"
#include "image/image.h"
#include "platform/buffer.h"
#include "platform/task_pool.h"

// A bitmap decoded and made ready for an image file ("BGRA" or grey layouts, straight alpha).
struct DecodedBitmap {
    int64_t value_block = -1;
    Buffer pixels;
    int32_t width = 0, height = 0, stride = 0;
    char layout[5] = {};
};

// Decodes the bitmap of value_block into the layout of an image file.
bool DecodedBitmap_Decode(const CARStore* catalog, int64_t value_block, DecodedBitmap* image);

// What an image file is made from: a rendition's own bitmap, or a frame cut out of a packed
// rendition (the frame's bottom shift counts from the atlas's bottom edge).
struct ImageSource {
    bool frame = false;
    int64_t value_block = -1;  // the bitmap, or the packed rendition
    PackedReference rect;      // the frame
};

// Where a frame lies in an atlas of the given size, from its top-left corner; false when it does
// not lie inside the atlas.
bool Frame_Origin(int32_t atlas_width, int32_t atlas_height, const PackedReference& rect,
                  int64_t* left, int64_t* top);

// An image file made ready to write.
struct MadeImage {
    bool prepared = false;  // false when its pixels could not be had (nothing is written)
    EncodedImage file;
};

// The file named file (its name chooses the format) of a bitmap, or of a frame of atlas (null
// when the atlas could not be decoded). helpers: the run's task pool, whose idle workers may
// share a large PNG's deflating.
MadeImage MadeImage_FromBitmap(const CARStore* catalog, int64_t value_block, const char* file,
                               TaskPool* helpers = nullptr);
MadeImage MadeImage_FromFrame(const DecodedBitmap* atlas, const PackedReference& rect,
                              const char* file);
// Copies a frame of atlas into an image of its own (rows at the default stride); false when the
// frame does not lie inside the atlas, ENOMEM.
bool DecodedBitmap_CutFrame(const DecodedBitmap& atlas, const PackedReference& rect,
                            DecodedBitmap* frame);

struct PlannedImage {
    ImageSource source;
    std::string file;     // the name the walk is expected to give it
    uint64_t pixels = 0;  // its size as its record gives it, for making large images early
};

// Packed renditions kept decoded for the frames the walk makes itself.
inline constexpr uint64_t kAtlasCacheBytes = 64u << 20;

// Images made ahead of the walk, enough to keep every worker busy behind a large one; and
// images kept behind it, for an asset whose images the walk takes in another order or twice.
inline constexpr size_t kImagesAhead = 64;
inline constexpr size_t kImagesBehind = 64;
// Large bitmaps are started this far ahead: one takes a worker long enough for the walk to catch
// up with it and wait, when it is started no earlier than the small ones around it.
inline constexpr size_t kLargeImagesAhead = 256;
inline constexpr uint64_t kLargeImagePixels = 256 * 1024;
// Frames cut by one task, and the encoded frames all tasks together may hold for the walk: beyond
// that the walk makes its frames itself (a catalog may name the same large region any number of
// times, so frames made ahead are not bounded by the catalog's size).
inline constexpr size_t kFramesPerTask = 16;
inline constexpr uint64_t kFrameBytesHeld = 256u << 20;

// Frames are made atlas by atlas: when the first frame of an atlas comes up, the atlas is decoded
// once and every frame of it the plan holds from there on is cut and encoded, in groups spread
// over the workers; the atlas is let go as soon as its groups are done. (Facets name the frames
// of a few hundred atlases in no particular order: cut one by one, atlases would have to stay
// decoded for the whole run or be decoded again and again.)
class ImageLookahead {
public:
    // Starts making the planned images on the workers (TaskPool_DefaultThreads), holding at most
    // about frame_bytes of encoded frames for the walk.
    void Start(const CARStore* catalog, std::vector<PlannedImage> plan,
               uint64_t frame_bytes = kFrameBytesHeld);
    // The image made ahead for source under a name of file's format, valid until the next call;
    // null when no such image is planned near the walk's place (the caller makes it itself).
    // The walk may take images in another order than planned, and one image more than once.
    const MadeImage* Take(const ImageSource& source, const char* file);

private:
    // A frame made ahead, counted in the bytes held until it is taken or dropped.
    struct HeldFrame {
        std::atomic<uint64_t>* held = nullptr;
        uint64_t bytes = 0;
        void operator()(MadeImage* made) const {
            *held -= bytes;
            delete made;
        }
    };
    using FrameEntry = std::unique_ptr<MadeImage, HeldFrame>;
    // Frames of one atlas made by one task; an entry is null when the budget was spent.
    using FrameGroup = std::shared_future<std::shared_ptr<std::vector<FrameEntry>>>;
    struct Slot {
        std::future<MadeImage> future;  // a bitmap, from its start until it is taken or let go
        FrameGroup group;               // a frame: its group, and its place in it
        size_t in_group = 0;
        MadeImage made;                 // once taken
        bool taken = false;
    };
    // The plan positions of one image (one source in one file format), in order; the ones
    // before `next` are taken, let go or passed over.
    struct Positions {
        std::vector<size_t> list;
        size_t next = 0;
    };
    // The best plan position for the image: the first one not yet taken, else one taken before
    // and still kept; plan_.size() when there is none.
    size_t Find(const ImageSource& source, const char* file);
    bool Available(size_t position) const;
    void StartUpTo(size_t end);
    void StartLargeUpTo(size_t end);  // large bitmaps only
    void StartBitmap(size_t position);
    // Decodes the atlas of the frame at position and starts every frame of it planned from there.
    void StartAtlas(size_t position);
    // Waits for the slot's image; null when it could not be made ahead.
    const MadeImage* Collect(Slot* slot);

    const CARStore* catalog_ = nullptr;
    std::vector<PlannedImage> plan_;
    std::unordered_map<std::string, Positions> by_image_;          // ImageKey -> positions
    std::unordered_map<int64_t, std::vector<size_t>> frames_of_;  // atlas -> plan positions
    // Encoded frames waiting for the walk, over all groups; kept under kFrameBytesHeld. Before
    // the slots, whose frames count themselves out when they go.
    std::atomic<uint64_t> frame_bytes_held_{0};
    uint64_t frame_bytes_ = 0;  // the most to hold
    std::vector<Slot> slots_;   // by plan position
    size_t kept_from_ = 0;  // positions below have been let go
    size_t frontier_ = 0;   // one past the furthest position taken
    size_t started_ = 0;    // positions below have been started, or passed over by the walk
    size_t early_ = 0;      // positions below have been looked at for large images
    std::unique_ptr<TaskPool> pool_;  // last: stopped before what its tasks use goes away
};

// What tells images apart: the source, and the file format its name calls for (equal keys, same
// image file).
std::string ImageKey(const ImageSource& source, const char* file);

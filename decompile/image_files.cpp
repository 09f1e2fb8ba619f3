#include "decompile/image_files.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "catalog/csi.h"
#include "codec/bitmap.h"
#include "catalog/rendition_payload.h"
#include "image/transform.h"

bool DecodedBitmap_Decode(const CARStore* catalog, int64_t value_block, DecodedBitmap* image) {
    uint32_t width = 0, height = 0, pixel_format = 0, bytes_per_line = 0;
    if (!CSI_DecodeBitmap(catalog, value_block, &image->pixels, &width, &height, &pixel_format,
                          &bytes_per_line) ||
        int32_t(width) < 0 || int32_t(height) < 0 || int32_t(bytes_per_line) < 0 ||
        uint64_t(bytes_per_line) * height > image->pixels.length)
        return false;
    image->value_block = value_block;
    image->width = int32_t(width);
    image->height = int32_t(height);
    image->stride = int32_t(bytes_per_line);
    return CSI_PrepareImage(pixel_format, &image->pixels, width, height, &image->stride,
                            image->layout);
}

MadeImage MadeImage_FromBitmap(const CARStore* catalog, int64_t value_block, const char* file,
                               TaskPool* helpers) {
    MadeImage made;
    DecodedBitmap image;
    made.prepared = DecodedBitmap_Decode(catalog, value_block, &image);
    if (made.prepared)
        made.file = Image_Encode(file, image.layout, &image.pixels, image.width, image.height,
                                 image.stride, helpers);
    return made;
}

bool Frame_Origin(int32_t atlas_width, int32_t atlas_height, const PackedReference& rect,
                  int64_t* left, int64_t* top) {
    *top = int64_t(atlas_height) - rect.y - rect.height;
    // A frame as wide as its atlas is its rows, whatever its left shift says.
    const bool whole_rows = rect.width == atlas_width;
    *left = whole_rows ? 0 : rect.x;
    return *top >= 0 && rect.height >= 0 && *top + rect.height <= atlas_height &&
           (whole_rows || (*left >= 0 && rect.width > 0 && rect.height > 0 &&
                           *left + rect.width <= atlas_width));
}

namespace {

// Where a frame's rows start in its atlas; false when the frame does not lie inside it.
bool FrameRows(const DecodedBitmap& atlas, const PackedReference& rect, uint64_t* offset) {
    PixelLayout layout;
    int64_t left = 0, top = 0;
    if (!PixelLayout_Parse(atlas.layout, &layout) ||
        !Frame_Origin(atlas.width, atlas.height, rect, &left, &top))
        return false;
    *offset = uint64_t(top) * uint64_t(atlas.stride) + uint64_t(left) * uint64_t(layout.channels);
    return true;
}

}  // namespace

MadeImage MadeImage_FromFrame(const DecodedBitmap* atlas, const PackedReference& rect,
                              const char* file) {
    MadeImage made;
    uint64_t offset = 0;
    made.prepared = atlas != nullptr && FrameRows(*atlas, rect, &offset);
    if (!made.prepared) return made;
    made.file = Image_EncodeRows(file, atlas->layout, atlas->pixels.data + offset,
                                 atlas->pixels.length - std::min(offset, atlas->pixels.length),
                                 rect.width, rect.height, atlas->stride);
    return made;
}

bool DecodedBitmap_CutFrame(const DecodedBitmap& atlas, const PackedReference& rect,
                            DecodedBitmap* frame) {
    uint64_t offset = 0;
    PixelLayout layout;
    if (!FrameRows(atlas, rect, &offset) || !PixelLayout_Parse(atlas.layout, &layout)) return false;
    const int32_t stride = Image_RowStride(layout.channels, rect.width);
    const uint64_t row_bytes = uint64_t(layout.channels) * uint64_t(rect.width);
    // The last row of a frame may end before the atlas's padding does.
    if (stride < 0 || (rect.height > 0 &&
                       offset + uint64_t(rect.height - 1) * uint64_t(atlas.stride) + row_bytes >
                           atlas.pixels.length))
        return false;
    Buffer_Free(&frame->pixels);
    if (!Buffer_AppendRoom(&frame->pixels, uint64_t(stride) * uint64_t(rect.height)))
        return false;
    for (int32_t row = 0; row < rect.height; ++row)
        std::memcpy(frame->pixels.data + uint64_t(row) * uint64_t(stride),
                    atlas.pixels.data + offset + uint64_t(row) * uint64_t(atlas.stride), row_bytes);
    frame->value_block = atlas.value_block;
    frame->width = rect.width;
    frame->height = rect.height;
    frame->stride = stride;
    std::memcpy(frame->layout, atlas.layout, sizeof frame->layout);
    return true;
}

namespace {

// Counts bytes into held unless that would take it past most: the workers that make frames at
// the same time never hold more than the budget between them.
bool ReserveFrameBytes(std::atomic<uint64_t>* held, uint64_t bytes, uint64_t most) {
    uint64_t now = held->load();
    do {
        if (bytes > most || now > most - bytes) return false;
    } while (!held->compare_exchange_weak(now, now + bytes));
    return true;
}

}  // namespace

std::string ImageKey(const ImageSource& source, const char* file) {
    const int64_t words[] = {source.frame,      source.value_block, source.rect.x,
                             source.rect.y,     source.rect.width,  source.rect.height,
                             Image_FormatOf(file)};
    return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

void ImageLookahead::Start(const CARStore* catalog, std::vector<PlannedImage> plan,
                           uint64_t frame_bytes) {
    catalog_ = catalog;
    frame_bytes_ = frame_bytes;
    plan_ = std::move(plan);
    for (size_t i = 0; i < plan_.size(); ++i) {
        const PlannedImage& planned = plan_[i];
        by_image_[ImageKey(planned.source, planned.file.c_str())].list.push_back(i);
        if (planned.source.frame) frames_of_[planned.source.value_block].push_back(i);
    }
    slots_.resize(plan_.size());
    pool_ = std::make_unique<TaskPool>(TaskPool_DefaultThreads());
    StartUpTo(kImagesAhead);
    StartLargeUpTo(kLargeImagesAhead);
}

void ImageLookahead::StartAtlas(size_t position) {
    const int64_t block = plan_[position].source.value_block;
    std::vector<size_t> frames;
    const std::vector<size_t>& all = frames_of_[block];
    for (auto it = std::lower_bound(all.begin(), all.end(), position); it != all.end(); ++it)
        if (!slots_[*it].group.valid()) frames.push_back(*it);
    const CARStore* catalog = catalog_;
    std::atomic<uint64_t>* held = &frame_bytes_held_;
    const uint64_t most = frame_bytes_;
    std::shared_future<std::shared_ptr<const DecodedBitmap>> atlas =
        pool_->Run([catalog, block] {
            auto decoded = std::make_shared<DecodedBitmap>();
            return DecodedBitmap_Decode(catalog, block, decoded.get())
                       ? std::shared_ptr<const DecodedBitmap>(std::move(decoded))
                       : nullptr;
        }).share();
    for (size_t first = 0; first < frames.size(); first += kFramesPerTask) {
        std::vector<PlannedImage> group;
        for (size_t k = first; k < std::min(frames.size(), first + kFramesPerTask); ++k)
            group.push_back(plan_[frames[k]]);
        // The atlas was queued first, so a worker has taken it before any group waits on it.
        FrameGroup made = pool_->Run([atlas, held, most, group = std::move(group)]() mutable {
            auto images = std::make_shared<std::vector<FrameEntry>>();
            images->reserve(group.size());
            for (const PlannedImage& frame : group) {
                // A frame the budget has no room for is left for the walk to make.
                if (*held >= most) {
                    images->emplace_back(nullptr, HeldFrame{held, 0});
                    continue;
                }
                auto made = std::make_unique<MadeImage>(
                    MadeImage_FromFrame(atlas.get().get(), frame.source.rect, frame.file.c_str()));
                const uint64_t bytes = made->file.bytes.length;
                if (!ReserveFrameBytes(held, bytes, most)) {
                    images->emplace_back(nullptr, HeldFrame{held, 0});
                    continue;
                }
                images->emplace_back(made.release(), HeldFrame{held, bytes});
            }
            // The task outlives its run for as long as its result is wanted: let go of the atlas
            // now.
            atlas = {};
            return images;
        }).share();
        for (size_t k = first; k < std::min(frames.size(), first + kFramesPerTask); ++k) {
            slots_[frames[k]].group = made;
            slots_[frames[k]].in_group = k - first;
        }
    }
}

void ImageLookahead::StartBitmap(size_t position) {
    const CARStore* catalog = catalog_;
    const PlannedImage& planned = plan_[position];
    TaskPool* pool = pool_.get();
    slots_[position].future =
        pool_->Run([catalog, block = planned.source.value_block, file = planned.file, pool] {
            return MadeImage_FromBitmap(catalog, block, file.c_str(), pool);
        });
}

void ImageLookahead::StartUpTo(size_t end) {
    end = std::min(end, plan_.size());
    for (; started_ < end; ++started_) {
        const Slot& slot = slots_[started_];
        if (slot.future.valid() || slot.group.valid() || slot.taken) continue;  // started early
        if (plan_[started_].source.frame)
            StartAtlas(started_);
        else
            StartBitmap(started_);
    }
}

void ImageLookahead::StartLargeUpTo(size_t end) {
    end = std::min(end, plan_.size());
    for (early_ = std::max(early_, started_); early_ < end; ++early_)
        if (!plan_[early_].source.frame && plan_[early_].pixels >= kLargeImagePixels)
            StartBitmap(early_);
}

bool ImageLookahead::Available(size_t position) const {
    const Slot& slot = slots_[position];
    return position >= started_ || slot.taken || slot.future.valid() || slot.group.valid();
}

size_t ImageLookahead::Find(const ImageSource& source, const char* file) {
    const auto found = by_image_.find(ImageKey(source, file));
    if (found == by_image_.end()) return plan_.size();
    Positions& positions = found->second;
    const std::vector<size_t>& list = positions.list;
    while (positions.next < list.size() &&
           (list[positions.next] < kept_from_ || slots_[list[positions.next]].taken ||
            !Available(list[positions.next])))
        ++positions.next;
    if (positions.next < list.size()) return list[positions.next];
    // None left to take: the image may be wanted again while it is still kept.
    for (size_t k = positions.next; k-- > 0 && list[k] >= kept_from_;)
        if (slots_[list[k]].taken) return list[k];
    return plan_.size();
}

const MadeImage* ImageLookahead::Collect(Slot* slot) {
    if (slot->taken) return &slot->made;
    if (slot->future.valid()) {
        slot->made = slot->future.get();
    } else {
        FrameEntry& entry = (*slot->group.get())[slot->in_group];
        if (entry == nullptr) return nullptr;
        slot->made = std::move(*entry);
        entry.reset();
    }
    slot->future = {};
    slot->group = {};
    slot->taken = true;
    return &slot->made;
}

const MadeImage* ImageLookahead::Take(const ImageSource& source, const char* file) {
    const size_t found = Find(source, file);
    if (found == plan_.size()) return nullptr;
    started_ = std::max(started_, found);  // planned images the walk passed over stay unmade
    StartUpTo(found + 1);
    const MadeImage* made = Collect(&slots_[found]);
    frontier_ = std::max(frontier_, found + 1);
    for (; kept_from_ + kImagesBehind < frontier_; ++kept_from_) slots_[kept_from_] = Slot();
    StartUpTo(frontier_ + kImagesAhead);
    StartLargeUpTo(frontier_ + kLargeImagesAhead);
    return made;
}

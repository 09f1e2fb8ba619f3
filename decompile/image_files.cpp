#include "decompile/image_files.h"

#include <algorithm>
#include <chrono>

#include "catalog/bitmap.h"
#include "catalog/rendition_payload.h"
#include "image/transform.h"

bool PreparedImage_Decode(const CARStore* catalog, int64_t value_block, PreparedImage* image) {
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

MadeImage MadeImage_FromBitmap(const CARStore* catalog, int64_t value_block, const char* file) {
    MadeImage made;
    PreparedImage image;
    made.prepared = PreparedImage_Decode(catalog, value_block, &image);
    if (made.prepared)
        made.file = Image_Encode(file, image.layout, &image.pixels, image.width, image.height,
                                 image.stride);
    return made;
}

MadeImage MadeImage_FromFrame(const PreparedImage* atlas, const PackedReference& rect,
                              const char* file) {
    MadeImage made;
    PixelLayout layout;
    if (atlas == nullptr || !PixelLayout_Parse(atlas->layout, &layout)) return made;
    const int64_t top = int64_t(atlas->height) - rect.y - rect.height;
    // A frame as wide as its atlas is its rows, whatever its left shift says.
    const bool whole_rows = rect.width == atlas->width;
    const int64_t left = whole_rows ? 0 : rect.x;
    made.prepared = top >= 0 && rect.height >= 0 && top + rect.height <= atlas->height &&
                    (whole_rows || (left >= 0 && rect.width > 0 && rect.height > 0 &&
                                    left + rect.width <= atlas->width));
    if (!made.prepared) return made;
    const uint64_t offset =
        uint64_t(top) * uint64_t(atlas->stride) + uint64_t(left) * uint64_t(layout.channels);
    made.file = Image_EncodeRows(file, atlas->layout, atlas->pixels.data + offset,
                                 atlas->pixels.length - std::min(offset, atlas->pixels.length),
                                 rect.width, rect.height, atlas->stride);
    return made;
}

bool ImageSource_Same(const ImageSource& a, const ImageSource& b) {
    return a.frame == b.frame && a.value_block == b.value_block &&
           (!a.frame || (a.rect.x == b.rect.x && a.rect.y == b.rect.y &&
                         a.rect.width == b.rect.width && a.rect.height == b.rect.height));
}

void ImageLookahead::Start(const CARStore* catalog, std::vector<PlannedImage> plan) {
    catalog_ = catalog;
    plan_ = std::move(plan);
    for (size_t i = 0; i < plan_.size(); ++i) by_block_.emplace(plan_[i].source.value_block, i);
    slots_.resize(plan_.size());
    pool_ = std::make_unique<TaskPool>(TaskPool_DefaultThreads());
    StartUpTo(kImagesAhead);
}

void ImageLookahead::StartUpTo(size_t end) {
    end = std::min(end, plan_.size());
    for (; started_ < end; ++started_) {
        const PlannedImage& planned = plan_[started_];
        const CARStore* catalog = catalog_;
        const int64_t block = planned.source.value_block;
        const std::string file = planned.file;
        Slot& slot = slots_[started_];
        if (!planned.source.frame) {
            slot.future = pool_->Run(
                [catalog, block, file] { return MadeImage_FromBitmap(catalog, block, file.c_str()); });
            continue;
        }
        AtlasUse& use = atlases_[block];
        if (!use.atlas.valid())
            use.atlas = pool_->Run([catalog, block] {
                auto atlas = std::make_shared<PreparedImage>();
                return PreparedImage_Decode(catalog, block, atlas.get())
                           ? std::shared_ptr<const PreparedImage>(std::move(atlas))
                           : nullptr;
            }).share();
        use.last = started_;
        // The atlas was queued first, so a worker has taken it before any frame waits on it.
        slot.future = pool_->Run([atlas = use.atlas, rect = planned.source.rect, file] {
            return MadeImage_FromFrame(atlas.get().get(), rect, file.c_str());
        });
    }
}

void ImageLookahead::TrimAtlases() {
    const auto bytes_of = [](const AtlasUse& use) -> uint64_t {
        if (use.atlas.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return 0;
        const PreparedImage* atlas = use.atlas.get().get();
        return atlas ? atlas->pixels.length : 0;
    };
    uint64_t bytes = 0;
    for (const auto& entry : atlases_) bytes += bytes_of(entry.second);
    while (bytes > kAtlasCacheBytes && atlases_.size() > 1) {
        auto oldest = std::min_element(atlases_.begin(), atlases_.end(),
                                       [](const auto& a, const auto& b) {
                                           return a.second.last < b.second.last;
                                       });
        bytes -= bytes_of(oldest->second);
        atlases_.erase(oldest);
    }
}

bool ImageLookahead::Available(size_t position) const {
    const Slot& slot = slots_[position];
    return position >= started_ || slot.taken || slot.future.valid();
}

size_t ImageLookahead::Find(const ImageSource& source, const char* file) const {
    size_t untaken = plan_.size(), taken = plan_.size();
    const auto range = by_block_.equal_range(source.value_block);
    for (auto it = range.first; it != range.second; ++it) {
        const size_t i = it->second;
        if (i < kept_from_ || !Available(i) || !ImageSource_Same(plan_[i].source, source) ||
            !Image_SameFormat(plan_[i].file.c_str(), file))
            continue;
        size_t& best = slots_[i].taken ? taken : untaken;
        best = std::min(best, i);
    }
    return untaken != plan_.size() ? untaken : taken;
}

const MadeImage* ImageLookahead::Take(const ImageSource& source, const char* file) {
    const size_t found = Find(source, file);
    if (found == plan_.size()) return nullptr;
    Slot& slot = slots_[found];
    if (!slot.taken) {
        started_ = std::max(started_, found);  // planned images the walk passed over stay unmade
        StartUpTo(found + 1);
        slot.made = slot.future.get();
        slot.future = {};
        slot.taken = true;
    }
    frontier_ = std::max(frontier_, found + 1);
    for (; kept_from_ + kImagesBehind < frontier_; ++kept_from_) slots_[kept_from_] = Slot();
    StartUpTo(frontier_ + kImagesAhead);
    TrimAtlases();
    return &slot.made;
}

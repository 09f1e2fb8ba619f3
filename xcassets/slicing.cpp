#include "xcassets/slicing.h"

#include <cerrno>
#include <cstring>

#include "xcassets/json.h"

namespace {

// A member's whole number of pixels; absent reads as fallback. False for a negative, fractional
// or absurd value.
bool ReadPixels(const JsonNode* object, const char* name, uint32_t fallback, uint32_t* out) {
    const JsonNode* node = Json_GetObjectItem(object, name);
    if (node == nullptr) {
        *out = fallback;
        return true;
    }
    const double v = Json_GetNumber(node);
    if (!(v >= 0 && v <= 1e6) || v != double(uint32_t(v))) return false;
    *out = uint32_t(v);
    return true;
}

bool Fail(SliceSpec* slicing, std::string* problem, const char* why) {
    *slicing = SliceSpec();
    *problem = why;
    return false;
}

bool ReadMode(const JsonNode* resizing, SliceMode* mode) {
    const JsonNode* node = Json_GetObjectItem(resizing, "mode");
    const char* text = node != nullptr && node->text != nullptr ? node->text : "";
    if (std::strcmp(text, "3-part-horizontal") == 0) *mode = SliceMode::kHorizontal;
    else if (std::strcmp(text, "3-part-vertical") == 0) *mode = SliceMode::kVertical;
    else if (std::strcmp(text, "9-part") == 0) *mode = SliceMode::kNinePart;
    else return false;
    return true;
}

// Caps and centre along one direction: both caps and a centre of at least a pixel inside size.
bool ReadAxis(const JsonNode* caps, const JsonNode* center, const char* first, const char* last,
              const char* extent, uint32_t size, uint32_t* a, uint32_t* b, uint32_t* kept) {
    if (!ReadPixels(caps, first, 0, a) || !ReadPixels(caps, last, 0, b)) return false;
    if (uint64_t(*a) + *b >= size) return false;
    if (!ReadPixels(center, extent, size - *a - *b, kept)) return false;
    return *kept >= 1 && uint64_t(*a) + *kept + *b <= size;
}

bool SlicesHorizontally(SliceMode m) {
    return m == SliceMode::kHorizontal || m == SliceMode::kNinePart;
}
bool SlicesVertically(SliceMode m) {
    return m == SliceMode::kVertical || m == SliceMode::kNinePart;
}

// Where each stored column and row comes from, as measured on Apple's catalogs: caps and centre
// side by side, except that the last column of the left cap repeats the first of the centre and
// the last of the centre repeats the first of the right cap; rows likewise at the top cap, while
// the bottom cap follows the centre untouched. An image from which nothing is cut away along a
// direction is stored as it is along it (real catalogs hold such images without those seams), so
// a stored image compiled again as its own source comes back unchanged.
uint32_t SourceColumn(const SliceSpec& slicing, uint32_t width, uint32_t x) {
    const uint32_t centre_end = slicing.left + slicing.center_width;
    if (slicing.left != 0 && x == slicing.left - 1) return slicing.left;
    if (x + 1 < centre_end) return x;
    if (x + 1 == centre_end) return width - slicing.right;
    return width - slicing.right + (x - centre_end);
}

uint32_t SourceRow(const SliceSpec& slicing, uint32_t height, uint32_t y) {
    const uint32_t centre_end = slicing.top + slicing.center_height;
    if (slicing.top != 0 && y == slicing.top - 1) return slicing.top;
    if (y < centre_end) return y;
    return height - slicing.bottom + (y - centre_end);
}

}  // namespace

bool Slicing_Read(const JsonNode* resizing, uint32_t width, uint32_t height, SliceSpec* slicing,
                  std::string* problem) {
    *slicing = SliceSpec();
    if (resizing == nullptr) return true;
    SliceSpec s;
    if (!ReadMode(resizing, &s.mode)) return Fail(slicing, problem, "unknown resizing mode");
    const JsonNode* center = Json_GetObjectItem(resizing, "center");
    const JsonNode* caps = Json_GetObjectItem(resizing, "cap-insets");
    const JsonNode* center_mode = Json_GetObjectItem(center, "mode");
    if (center_mode != nullptr && center_mode->text != nullptr) {
        if (std::strcmp(center_mode->text, "tile") == 0) s.tile = true;
        else if (std::strcmp(center_mode->text, "stretch") != 0)
            return Fail(slicing, problem, "unknown centre mode");
    }
    if (SlicesHorizontally(s.mode) &&
        !ReadAxis(caps, center, "left", "right", "width", width, &s.left, &s.right,
                  &s.center_width))
        return Fail(slicing, problem, "cap insets and centre width do not fit the image");
    if (SlicesVertically(s.mode) &&
        !ReadAxis(caps, center, "top", "bottom", "height", height, &s.top, &s.bottom,
                  &s.center_height))
        return Fail(slicing, problem, "cap insets and centre height do not fit the image");
    *slicing = s;
    return true;
}

uint32_t Slicing_Layout(const SliceSpec& slicing) {
    switch (slicing.mode) {
    case SliceMode::kHorizontal: return slicing.tile ? kLayoutThreePartHTile : kLayoutThreePartHScale;
    case SliceMode::kVertical: return slicing.tile ? kLayoutThreePartVTile : kLayoutThreePartVScale;
    case SliceMode::kNinePart: return slicing.tile ? kLayoutNinePartTile : kLayoutNinePartScale;
    case SliceMode::kNone: break;
    }
    return kLayoutOnePartScale;
}

void Slicing_StoredSize(const SliceSpec& slicing, uint32_t width, uint32_t height,
                        uint32_t* stored_width, uint32_t* stored_height) {
    *stored_width = SlicesHorizontally(slicing.mode) ? slicing.left + slicing.center_width + slicing.right
                                                  : width;
    *stored_height = SlicesVertically(slicing.mode) ? slicing.top + slicing.center_height + slicing.bottom
                                                 : height;
}

std::vector<CSISlice> Slicing_Rectangles(const SliceSpec& slicing, uint32_t stored_width,
                                         uint32_t stored_height) {
    // Columns left to right; rows top to bottom, placed from the bottom edge up.
    std::vector<std::pair<uint32_t, uint32_t>> columns = {{0, stored_width}};
    std::vector<std::pair<uint32_t, uint32_t>> rows = {{0, stored_height}};
    if (SlicesHorizontally(slicing.mode))
        columns = {{0, slicing.left},
                   {slicing.left, slicing.center_width},
                   {slicing.left + slicing.center_width, slicing.right}};
    if (SlicesVertically(slicing.mode))
        rows = {{slicing.center_height + slicing.bottom, slicing.top},
                {slicing.bottom, slicing.center_height},
                {0, slicing.bottom}};
    std::vector<CSISlice> slices;
    for (const auto& [y, h] : rows)
        for (const auto& [x, w] : columns) slices.push_back({x, y, w, h});
    return slices;
}

bool Slicing_Cut(const SliceSpec& slicing, const uint8_t* pixels, size_t pixels_size,
                 uint32_t width, uint32_t height, uint32_t stride, Buffer* stored) {
    uint32_t sw = 0, sh = 0;
    Slicing_StoredSize(slicing, width, height, &sw, &sh);
    if (sw > width || sh > height || uint64_t(width) * 4 > stride ||
        uint64_t(height) * stride > pixels_size) {
        errno = EINVAL;
        return false;
    }
    const bool across = SlicesHorizontally(slicing.mode), down = SlicesVertically(slicing.mode);
    const size_t row_bytes = size_t(sw) * 4;
    Buffer_Free(stored);
    if (!Buffer_AppendRoom(stored, uint64_t(row_bytes) * sh)) {
        errno = ENOMEM;
        return false;
    }
    const bool cut_across = across && sw < width, cut_down = down && sh < height;
    std::vector<uint32_t> columns(sw);
    for (uint32_t x = 0; x < sw; ++x)
        columns[x] = cut_across ? SourceColumn(slicing, width, x) : x;
    for (uint32_t y = 0; y < sh; ++y) {
        const uint8_t* from = pixels + size_t(cut_down ? SourceRow(slicing, height, y) : y) * stride;
        uint8_t* to = stored->data + size_t(y) * row_bytes;
        for (uint32_t x = 0; x < sw; ++x)
            std::memcpy(to + size_t(x) * 4, from + size_t(columns[x]) * 4, 4);
    }
    return true;
}

bool Slicing_FromRecord(uint32_t layout, const std::vector<CSISlice>& slices,
                        uint32_t stored_width, uint32_t stored_height, SliceSpec* slicing) {
    SliceSpec s;
    s.tile = layout == kLayoutThreePartHTile || layout == kLayoutThreePartVTile ||
             layout == kLayoutNinePartTile;
    if (layout == kLayoutThreePartHTile || layout == kLayoutThreePartHScale) {
        if (slices.size() != 3) return false;
        s.mode = SliceMode::kHorizontal;
        s.left = slices[0].width, s.center_width = slices[1].width, s.right = slices[2].width;
    } else if (layout == kLayoutThreePartVTile || layout == kLayoutThreePartVScale) {
        if (slices.size() != 3) return false;
        s.mode = SliceMode::kVertical;
        s.top = slices[0].height, s.center_height = slices[1].height, s.bottom = slices[2].height;
    } else if (layout == kLayoutNinePartTile || layout == kLayoutNinePartScale) {
        if (slices.size() != 9) return false;
        s.mode = SliceMode::kNinePart;
        s.left = slices[0].width, s.center_width = slices[1].width, s.right = slices[2].width;
        s.top = slices[0].height, s.center_height = slices[3].height, s.bottom = slices[6].height;
    } else {
        return false;
    }
    // Summed wide, so that caps of absurd sizes cannot wrap round to the stored size.
    const uint64_t w = SlicesHorizontally(s.mode)
                           ? uint64_t(s.left) + s.center_width + s.right : stored_width;
    const uint64_t h = SlicesVertically(s.mode)
                           ? uint64_t(s.top) + s.center_height + s.bottom : stored_height;
    if (w != stored_width || h != stored_height ||
        (SlicesHorizontally(s.mode) && s.center_width == 0) ||
        (SlicesVertically(s.mode) && s.center_height == 0))
        return false;
    const std::vector<CSISlice> expected = Slicing_Rectangles(s, stored_width, stored_height);
    for (size_t i = 0; i < slices.size(); ++i)
        if (std::memcmp(&expected[i], &slices[i], sizeof(CSISlice)) != 0) return false;
    *slicing = s;
    return true;
}

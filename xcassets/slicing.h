// Sliced images: an image set entry's "resizing" (3-part horizontal, 3-part vertical, 9-part),
// stored as Apple's compilers store it. Only the caps and as much of the centre as the entry
// keeps are stored, side by side: the left cap, then the first centre width columns after it,
// then the right cap (rows likewise, top cap first), with the seams Slicing_Cut describes. The
// record's slices give the pieces of that stored image, with y counted up from its bottom edge,
// and its layout how the centre grows: ThreePartH/V or NinePart, Tile or Scale (stretch). Both
// the compiler and the decompiler use this file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/csi.h"
#include "platform/buffer.h"

struct JsonNode;

enum class SliceMode { kNone, kHorizontal, kVertical, kNinePart };

// Pixels of the source image (Contents.json gives them per scale, already in pixels).
struct SliceSpec {
    SliceMode mode = SliceMode::kNone;
    bool tile = false;  // centre mode: tile, else stretch
    uint32_t left = 0, right = 0, top = 0, bottom = 0;  // cap insets
    uint32_t center_width = 0, center_height = 0;       // centre kept
};

// Reads an entry's "resizing" object for a width x height image. Without one, slicing is kNone and
// the result true. False, with the reason in problem, when the mode is unknown or the caps and
// centre do not fit inside the image; slicing is then kNone. A missing centre size keeps the whole
// centre; a missing centre mode is "stretch".
bool Slicing_Read(const JsonNode* resizing, uint32_t width, uint32_t height, SliceSpec* slicing,
                  std::string* problem);

// The record layout of a slicing (ThreePartHTile ... NinePartScale).
uint32_t Slicing_Layout(const SliceSpec& slicing);
// The size of the stored image: caps plus kept centre along each sliced direction.
void Slicing_StoredSize(const SliceSpec& slicing, uint32_t width, uint32_t height,
                        uint32_t* stored_width, uint32_t* stored_height);
// The slice rectangles of the stored image, in the record's order.
std::vector<CSISlice> Slicing_Rectangles(const SliceSpec& slicing, uint32_t stored_width,
                                         uint32_t stored_height);
// Copies the caps and kept centre of a 4-byte-per-pixel image (rows of stride bytes) into
// stored, rows packed at stored width x 4, as Apple's compilers do where they cut: the left
// cap's last column repeats the centre's first, the centre's last column the right cap's first,
// and the top cap's last row the centre's first. A direction with nothing to cut away is
// copied as it is. EINVAL when the slicing does not fit the image, ENOMEM.
bool Slicing_Cut(const SliceSpec& slicing, const uint8_t* pixels, size_t pixels_size,
                 uint32_t width, uint32_t height, uint32_t stride, Buffer* stored);

// The other way, for the decompiler: the slicing a record's layout and slices describe (the
// stored image's own caps and centre), or false when they are no slicing of this program's
// kinds (layout not 20, 21, 23, 24, 30 or 31, or slices that do not tile the stored image).
bool Slicing_FromRecord(uint32_t layout, const std::vector<CSISlice>& slices,
                        uint32_t stored_width, uint32_t stored_height, SliceSpec* slicing);

// Pixel operations on buffers in memory (see image/image.h for the buffer convention).
//
// Operations that change a buffer's size or layout work in place on the caller's Buffer and
// hand back the new row stride. Every channel, alpha included, is an independent byte: nothing
// is premultiplied or weighted, except by the two conversions that say so. Failures return false with errno set: ERANGE (bad layout),
// ENOMEM, ENOSPC (target too small), EINVAL (bad sizes or positions, palette index out of range).
#pragma once

#include <cstdint>

#include "platform/buffer.h"

// Rewrites the pixels from one layout to another. Identical layout texts change nothing.
bool Image_ConvertLayout(const char* source_layout, Buffer* pixels, int32_t width,
                         int32_t height, int32_t stride, const char* target_layout,
                         int32_t* new_stride);

// Keeps the crop_width x crop_height rectangle at (x, y). The rectangle must lie inside the
// image (EINVAL otherwise); cropping to the full size changes nothing.
bool Image_Crop(const char* layout, Buffer* pixels, int32_t width, int32_t height,
                int32_t stride, int32_t x, int32_t y, int32_t crop_width, int32_t crop_height,
                int32_t* new_stride);

// Replaces a buffer of palette indices (width per row, rows packed, index_width 1 or 2 bytes;
// two-byte indices are little-endian) with pixels at the given stride, or the default stride
// when stride is -1 (a smaller stride: ENOSPC). Palette entries are four bytes: alpha, red,
// green, blue. With swap set, the two pixels of every pair take each other's index. An index
// not below entry_count, or too few index bytes, fails with EINVAL.
bool Image_ExpandPalette(const char* layout, Buffer* pixels, int32_t width, int32_t height,
                         int32_t stride, int32_t index_width, const uint8_t* palette,
                         int32_t entry_count, bool swap);

// True when every alpha byte is 255 or the layout has no alpha.
bool Image_IsOpaque(const char* layout, const Buffer* pixels, int32_t width, int32_t height,
                    int32_t stride);

// A new transparent black image (all bytes zero).
bool Image_CreateBlank(const char* layout, int32_t width, int32_t height, Buffer* pixels,
                       int32_t* stride);

// Pastes the source image at (x, y) of the target, converting it to the target's layout.
// ENOSPC when it does not fit. With replicate_edges, the pasted image's border is copied one
// pixel outward, where the target has room, so filtering later does not bleed in neighbours.
bool Image_Overlay(const char* target_layout, Buffer* target, int32_t target_width,
                   int32_t target_height, int32_t target_stride, const char* source_layout,
                   const Buffer* source, int32_t source_width, int32_t source_height,
                   int32_t source_stride, int32_t x, int32_t y, bool replicate_edges);

// Bicubic (Catmull-Rom) resampling in single precision. Output row i samples source row
// i / (new_height - 1) x height - 0.5 (a single output row samples the middle), likewise for
// columns. The same size changes nothing.
bool Image_Resize(const char* layout, Buffer* pixels, int32_t width, int32_t height,
                  int32_t stride, int32_t new_width, int32_t new_height, int32_t* new_stride);

// Catalogs store colour premultiplied by alpha; image files hold it straight. These convert a
// buffer in place, every colour channel of a pixel (the one grey channel of a grey layout) by
// the pixel's alpha; a layout without alpha changes nothing.
//   un-premultiply: c = round(p x 255 / a), 0 where a is 0, at most 255;
//   premultiply:    p = round(c x a / 255).
// Premultiplying what un-premultiplying gave returns every value p <= a exactly.
uint8_t Pixel_Unpremultiply(uint8_t stored, uint8_t alpha);
uint8_t Pixel_Premultiply(uint8_t colour, uint8_t alpha);
bool Image_Unpremultiply(const char* layout, Buffer* pixels, int32_t width, int32_t height,
                         int32_t stride);
bool Image_Premultiply(const char* layout, Buffer* pixels, int32_t width, int32_t height,
                       int32_t stride);
// Resampling premultiplied pixels can overshoot (bicubic ringing) past a pixel's alpha, which no
// premultiplied pixel may hold: every colour channel is brought down to at most its alpha.
bool Image_ClampToAlpha(const char* layout, Buffer* pixels, int32_t width, int32_t height,
                        int32_t stride);

// Rewrites pixels of four little-endian half floats (red, green, blue, alpha; the "RGBW" pixel
// format that deep-map bitmaps decode to) as 8-bit "RGBA" pixels at the default stride: each
// component clamped to [0, 1] and scaled to 0..255 with rounding. EINVAL for a buffer too small
// for its rows, ENOMEM.
bool Image_ConvertHalfFloat(Buffer* pixels, int32_t width, int32_t height, int32_t stride,
                            int32_t* new_stride);

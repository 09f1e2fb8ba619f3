// Putting a new picture into an existing image rendition without recompiling the catalog: the
// stored bitmap is decoded, the picture pasted over all of it or into one slot, and the record
// rebuilt around the re-encoded pixels. Fields that differ from what this tool writes are
// reported as warnings on standard error; they never stop the replacement.
#pragma once

#include <cstdint>

#include "catalog/car_store.h"

// Replaces the image of the rendition record in value_block with the picture at image_path
// (read in the record's pixel format and premultiplied by alpha, as catalogs store it). With
// x = y = -1 the whole image is replaced (same size required); otherwise the picture goes at
// (x, y) from the top left, its edges extended one pixel outward. expected_scale is compared
// with the header's scale factor unless it is -1.
//
// The payload is stored again with its own compression method and chunk count; methods the
// encoder lacks (palette, deep maps) are stored as LZFSE. On failure the block is unchanged:
// ENOENT (not a decodable image record), ENOTSUP (pixel format, subblock kind, more than 16
// subblocks), EINVAL (malformed subblocks, failed encoding), EFAULT (whole-image size differs),
// ENOSPC (slot does not fit), ENOMEM, or the image reader's code.
bool CSI_ReplaceImage(CARStore* catalog, int64_t value_block, const char* image_path,
                      int32_t expected_scale, int32_t x, int32_t y);

/*
 * Swaps the pixels of one stored image record and rebuilds the record around them. ReplaceImage
 * decodes the old bitmap, PastePicture lays the new picture over it, and the result is encoded
 * again and put behind a copied header and normalised subblocks. A Paste carries the picture's
 * size and the decoded row length from those early steps to the comparison and rebuild steps, so
 * the picture must be read before anything is compared. The new record grows in a separate vector,
 * and the store is changed once everything else has succeeded. Errors travel as false with errno
 * set.
 */
#include "catalog/replace_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "codec/bitmap.h"
#include "catalog/csi.h"
#include "catalog/rendition_payload.h"
#include "image/image.h"
#include "image/transform.h"
#include "platform/bytes.h"

namespace {

bool Fail(int code) {
    errno = code;
    return false;
}

// RebuildSubblocks accepts 16 subblocks and refuses the 17th with ENOTSUP.
constexpr size_t kMaxSubblocks = 16;

// What is being replaced, and the decoded image it goes into.
struct Paste {
    // Set when both coordinates are -1. The size comparisons make sense in that case alone,
    // because a picture going into a slot says nothing about the size of the whole image.
    bool whole = true;
    int32_t width = 0;        // the new picture's size
    int32_t height = 0;
    uint32_t bytes_per_line = 0;  // of the decoded image
};

// Returns nothing, so a difference cannot stop the replacement. Flags and identifiers print in hex
// here; WarnHeaderSize prints pixel sizes in decimal.
void WarnHeader(const char* field, uint32_t theirs, uint32_t ours) {
    if (theirs != ours)
        std::fprintf(stderr,
                     "nimbrel: warning: CTSI header discrepancy at offset %s: theirs = 0x%08x, "
                     "ours = 0x%08x\n",
                     field, theirs, ours);
}

void WarnHeaderSize(const char* field, uint32_t theirs, uint32_t ours) {
    if (theirs != ours)
        std::fprintf(stderr,
                     "nimbrel: warning: CTSI header discrepancy at offset %s: theirs = %d, "
                     "ours = %d\n",
                     field, int(theirs), int(ours));
}

void WarnSubblock(const char* kind, const char* field, uint32_t theirs, uint32_t ours) {
    if (theirs != ours)
        std::fprintf(stderr,
                     "nimbrel: warning: CTSI rendition info '%s' subblock discrepancy at offset "
                     "%s: theirs = 0x%08x, ours = 0x%08x\n",
                     kind, field, theirs, ours);
}

void WarnSubblockSize(const char* kind, const char* field, uint32_t theirs, uint32_t ours) {
    if (theirs != ours)
        std::fprintf(stderr,
                     "nimbrel: warning: CTSI rendition info '%s' subblock discrepancy at offset "
                     "%s: theirs = %d, ours = %d\n",
                     kind, field, int(theirs), int(ours));
}

void WarnMetric(uint32_t index, const char* field, uint32_t theirs, uint32_t ours, bool hex) {
    if (theirs == ours) return;
    std::fprintf(stderr,
                 hex ? "nimbrel: warning: CTSI rendition info 'metrics' subblock discrepancy in "
                       "metric %d (%s): theirs = 0x%08x, ours = 0x%08x\n"
                     : "nimbrel: warning: CTSI rendition info 'metrics' subblock discrepancy in "
                       "metric %d (%s): theirs = %d, ours = %d\n",
                 int(index), field, theirs, ours);
}

void CompareHeader(const uint8_t* record, const Paste& paste, int32_t expected_scale) {
    auto at = [record](uint64_t offset) { return Bytes_LoadU32LE(record + offset); };
    WarnHeader("8 (flags)", at(kCSIFlags), 0);
    if (paste.whole) {
        WarnHeaderSize("12 (width)", at(kCSIWidth), uint32_t(paste.width));
        WarnHeaderSize("16 (height)", at(kCSIHeight), uint32_t(paste.height));
    }
    if (expected_scale != -1) WarnHeader("20", at(kCSIScaleFactor), uint32_t(expected_scale));
    WarnHeader("28 (colorspace ID)", at(kCSIColorspace), 1);
    WarnHeader("32 (modification date)", at(kCSIModificationDate), 0);
    WarnHeader("36 (layout or rendition type)", at(kCSILayout),
               paste.whole ? kLayoutOnePartScale : kLayoutPackedImage);
    // 104 is the canonical size of one subblock of each known kind with one slice and one metric:
    // 28 + 36 + 16 + 12 + 12.
    WarnHeader("168 (all_subblocks_size)", at(kCSISubblocksSize), 104);
    WarnHeader("172 (payload count)", at(kCSIPayloadCount), 1);
    WarnHeader("176 (reserved)", at(kCSIReserved), 0);
}

// The length a subblock of this kind has with its count (identifier and length words included),
// 0 for a kind the rebuild does not know.
uint64_t CanonicalSize(uint32_t id, uint32_t count) {
    // The sums are 64-bit, so a huge count from a record cannot wrap to a small size that seems to
    // fit: 2^28 slices give 4294967308 bytes, where 32 bits would leave 12.
    switch (id) {
    case kSubblockSlices: return 12 + 16 * uint64_t(count);
    case kSubblockMetrics: return 12 + 24 * uint64_t(count);
    case kSubblockBlendMode: return 16;
    case kSubblockEXIFOrientation:
    case kSubblockBytesPerLine: return 12;
    default: return 0;
    }
}

// Expects the canonical size for the subblock's own count to be readable at s, which
// RebuildSubblocks checks before calling. The loops below rely on that, as they take count
// straight from the data.
void CompareSubblock(const uint8_t* s, const Paste& paste) {
    auto at = [s](uint64_t offset) { return Bytes_LoadU32LE(s + offset); };
    const uint32_t id = at(0), length = at(4);
    switch (id) {
    case kSubblockSlices: {
        const uint32_t count = at(8);
        // The length word leaves out the identifier and itself, so it is 8 less than
        // CanonicalSize: 20 for one slice against 28 in all.
        WarnSubblock("slices", "4 (subblock size)", length, 4 + 16 * count);
        WarnSubblock("slices", "8 (slice count)", count, 1);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* slice = s + 12 + 16 * uint64_t(i);
            WarnSubblock("slices", "12 (X position)", Bytes_LoadU32LE(slice), 0);
            WarnSubblock("slices", "16 (Y position)", Bytes_LoadU32LE(slice + 4), 0);
            if (!paste.whole) continue;
            WarnSubblockSize("slices", "20 (width)", Bytes_LoadU32LE(slice + 8),
                             uint32_t(paste.width));
            WarnSubblockSize("slices", "24 (height)", Bytes_LoadU32LE(slice + 12),
                             uint32_t(paste.height));
        }
        break;
    }
    case kSubblockMetrics: {
        const uint32_t count = at(8);
        WarnSubblock("metrics", "4 (subblock size)", length, 4 + 24 * count);
        WarnSubblock("metrics", "8 (metrics count)", count, 1);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* metric = s + 12 + 24 * uint64_t(i);
            WarnMetric(i, "top right inset width", Bytes_LoadU32LE(metric), 0, true);
            WarnMetric(i, "top right inset height", Bytes_LoadU32LE(metric + 4), 0, true);
            WarnMetric(i, "bottom left inset width", Bytes_LoadU32LE(metric + 8), 0, true);
            WarnMetric(i, "bottom left inset height", Bytes_LoadU32LE(metric + 12), 0, true);
            if (!paste.whole) continue;
            WarnMetric(i, "width", Bytes_LoadU32LE(metric + 16), uint32_t(paste.width), false);
            WarnMetric(i, "height", Bytes_LoadU32LE(metric + 20), uint32_t(paste.height), false);
        }
        break;
    }
    case kSubblockBlendMode: {
        const char* kind = "blend mode and opacity";
        WarnSubblock(kind, "4 (subblock size)", length, 8);
        WarnSubblock(kind, "8 (blend mode)", at(8), 0);
        float opacity = 0;
        const uint32_t bits = at(12);
        std::memcpy(&opacity, &bits, sizeof opacity);
        if (opacity != 1.0f)
            std::fprintf(stderr,
                         "nimbrel: warning: CTSI rendition info 'blend mode and opacity' subblock "
                         "discrepancy at offset 12 (opacity): theirs = %f, ours = %f\n",
                         double(opacity), 1.0);
        break;
    }
    case kSubblockEXIFOrientation:
        WarnSubblock("EXIF orientation", "4 (subblock size)", length, 4);
        WarnSubblock("EXIF orientation", "8 (EXIF orientation)", at(8), 1);
        break;
    case kSubblockBytesPerLine:
        WarnSubblock("bytes per line", "4 (subblock size)", length, 4);
        WarnSubblockSize("bytes per line", "8 (bytes per line)", at(8), paste.bytes_per_line);
        break;
    default: break;
    }
}

// Walks the subblock area, warning about every field that differs from ours, and appends each
// subblock to out with its canonical length word (and the decoded bytes per line). The walk
// follows the stored length words; a subblock too short for what its count says, one reaching
// past the area, or an unknown kind refuses the record before anything is built.
bool RebuildSubblocks(const uint8_t* record, uint64_t length, const Paste& paste,
                      std::vector<uint8_t>* out) {
    const uint64_t area_end = kCSIHeaderSize + uint64_t(Bytes_LoadU32LE(record + kCSISubblocksSize));
    if (area_end > length) return Fail(EINVAL);
    size_t copied = 0;
    for (uint64_t offset = kCSIHeaderSize; offset < area_end;) {
        if (area_end - offset < kSubblockHeaderSize) return Fail(EINVAL);
        const uint8_t* s = record + offset;
        const uint32_t id = Bytes_LoadU32LE(s);
        const uint64_t stored = kSubblockHeaderSize + uint64_t(Bytes_LoadU32LE(s + 4));
        if (stored > area_end - offset) return Fail(EINVAL);
        // Count 0 probes the kind alone: every known kind has at least 12 bytes even then, so 0
        // means unknown.
        if (CanonicalSize(id, 0) == 0) return Fail(ENOTSUP);
        if (++copied > kMaxSubblocks) return Fail(ENOTSUP);
        const bool counted = id == kSubblockSlices || id == kSubblockMetrics;
        // The count lies in bytes 8 to 11, so it may be read once the subblock is known to have 12
        // bytes.
        if (counted && stored < 12) return Fail(EINVAL);
        const uint64_t size = CanonicalSize(id, counted ? Bytes_LoadU32LE(s + 8) : 0);
        // Stored bytes beyond the canonical size are dropped. A slices subblock with one slice and
        // 40 stored bytes is copied as 28 bytes with length word 20, while the walk still moves on
        // by 40.
        if (size > stored) return Fail(EINVAL);
        CompareSubblock(s, paste);
        const size_t start = out->size();
        out->insert(out->end(), s, s + size);
        Bytes_StoreU32LE(out->data() + start + 4, uint32_t(size - kSubblockHeaderSize));
        // The new payload is encoded with the decoded image's row length, so this field has to
        // carry that value even where the record held another.
        if (id == kSubblockBytesPerLine)
            Bytes_StoreU32LE(out->data() + start + 8, paste.bytes_per_line);
        offset += stored;
    }
    return true;
}

// The encoding the payload is stored with again: its own method and chunk count, LZFSE for the
// methods the encoder lacks, and never more chunks than rows (an empty chunk cannot be
// compressed).
struct Encoding {
    uint32_t flags = 0;
    uint32_t method = 0;
    uint32_t chunks = 0;
};

// The flags are kept as found; the value worked out below serves the warning alone.
bool ReadEncoding(const uint8_t* record, uint64_t length, uint32_t height, Encoding* out) {
    const uint8_t* payload = nullptr;
    uint64_t size = 0;
    if (!CSI_GetPayload(record, length, &payload, &size) || size < kBitmapHeaderSize)
        return Fail(ENOENT);
    out->flags = Bytes_LoadU32LE(payload + 4);
    out->method = Bytes_LoadU32LE(payload + 8);
    // One word with two meanings: the number of chunks when a KCBC tag follows the header,
    // otherwise the byte length of the data.
    const uint32_t word = Bytes_LoadU32LE(payload + 12);
    const bool chunked = size >= kBitmapHeaderSize + 4 && std::memcmp(payload + 16, "KCBC", 4) == 0;
    const uint32_t ours = word < 100 ? 3 : 0;
    if (out->flags != ours)
        std::fprintf(stderr,
                     "nimbrel: warning: CTSI CELM header discrepancy at offset 4 (flags): theirs = "
                     "0x%08x, ours = 0x%08x\n",
                     out->flags, ours);
    // Eight chunks for an image five rows high become five, one row each. A result of 0 tells
    // Bitmap_Encode to write plain data without chunk headers.
    out->chunks = chunked ? std::min(word, height) : 0;
    if (out->method > kBitmapLzfse) out->method = kBitmapLzfse;
    return true;
}

// Encodes the pasted pixels. Method 0 keeps every row at the full bytes per line, so the stored
// rows line up with the stride the decoder reads them at.
bool EncodePixels(const Buffer& pixels, uint32_t width, uint32_t height, uint32_t bytes_per_line,
                  uint32_t bytes_per_pixel, const Encoding& encoding, Buffer* out) {
    // Passing the row length as the width, with one byte per pixel, makes the encoder copy row
    // padding too. At 10 pixels of 4 bytes and 64 bytes per line, rows would otherwise be stored
    // as 40 bytes while the decoder steps by 64.
    if (encoding.method == kBitmapUncompressed)
        return Bitmap_Encode(pixels.data, pixels.length, bytes_per_line, height, bytes_per_line, 1,
                             encoding.method, encoding.chunks, out);
    return Bitmap_Encode(pixels.data, pixels.length, width, height, bytes_per_line,
                         bytes_per_pixel, encoding.method, encoding.chunks, out);
}

// Reads the picture in the record's layout, premultiplied, and pastes it into the decoded pixels.
bool PastePicture(const char* image_path, const char layout[5], Buffer* pixels, uint32_t dw,
                  uint32_t dh, Paste* paste, int32_t x, int32_t y) {
    Buffer picture;
    int32_t stride = 0;
    if (!Image_ReadFromFile(image_path, layout, &picture, &paste->width, &paste->height,
                            &stride))
        return false;
    if (paste->whole) {
        if (uint32_t(paste->width) != dw || uint32_t(paste->height) != dh) return Fail(EFAULT);
    } else if (int64_t(x) + paste->width > int64_t(dw) || int64_t(y) + paste->height > int64_t(dh)) {
        return Fail(ENOSPC);
    }
    // Must come before the overlay: the decoded pixels already hold premultiplied colour, and both
    // sides have to match.
    if (!Image_Premultiply(layout, &picture, paste->width, paste->height, stride))
        return false;
    // A whole replacement uses position 0, 0 because x and y hold the -1 marker then. The last
    // argument turns on the edge extension that a slot gets.
    return Image_Overlay(layout, pixels, int32_t(dw), int32_t(dh), int32_t(paste->bytes_per_line),
                         layout, &picture, paste->width, paste->height, stride,
                         paste->whole ? 0 : x, paste->whole ? 0 : y, !paste->whole);
}

bool ReplaceImage(CARStore* catalog, int64_t value_block, const char* image_path,
                  int32_t expected_scale, int32_t x, int32_t y) {
    const BOMBlock* block = BOMStore_GetBlock(&catalog->store, value_block);
    if (block == nullptr || block->data == nullptr || block->length <= kCSIHeaderSize)
        return Fail(ENOENT);
    CSIHeader header;
    if (!CSIHeader_Read(block->data, block->length, &header) || header.height == 0 ||
        header.payload_size == 0)
        return Fail(ENOENT);
    Buffer pixels;
    uint32_t dw = 0, dh = 0, format = 0, bytes_per_line = 0;
    if (!CSI_DecodeBitmap(catalog, value_block, &pixels, &dw, &dh, &format, &bytes_per_line))
        return Fail(ENOENT);
    // RGBW has size 0 here even though the deep-map decoders can produce it, so such images are
    // refused.
    const uint32_t bpp = Bitmap_BytesPerPixel(format);
    if (bpp == 0) return Fail(ENOTSUP);
    // A payload that decodes to fewer rows than the header gives is no image to paste into.
    if (uint64_t(bytes_per_line) < uint64_t(dw) * bpp ||
        pixels.length < uint64_t(bytes_per_line) * dh || bytes_per_line > INT32_MAX ||
        dw > INT32_MAX || dh > INT32_MAX)
        return Fail(ENOENT);

    Paste paste;
    paste.whole = x == -1 && y == -1;
    paste.bytes_per_line = bytes_per_line;
    // Also catches a single -1: x = -1 with y = 5 is no whole replacement and fails here.
    if (!paste.whole && (x < 0 || y < 0)) return Fail(EINVAL);
    char layout[5] = {};
    // Unpacks the format code low byte first into a NUL-terminated string: 0x42475241 becomes
    // "ARGB". The fifth element stays 0.
    for (int i = 0; i < 4; ++i) layout[i] = char(format >> (8 * i));
    if (!PastePicture(image_path, layout, &pixels, dw, dh, &paste, x, y)) return false;

    // Points into the block being replaced, so all that is needed from it must be read before
    // BOMStore_ResizeBlock.
    const uint8_t* record = block->data;
    CompareHeader(record, paste, expected_scale);
    std::vector<uint8_t> rebuilt(record, record + kCSIHeaderSize);
    if (!RebuildSubblocks(record, block->length, paste, &rebuilt)) return false;
    Encoding encoding;
    if (!ReadEncoding(record, block->length, dh, &encoding)) return false;
    Buffer encoded;
    if (!EncodePixels(pixels, dw, dh, bytes_per_line, bpp, encoding, &encoded))
        return false;
    // Header and data together must fit the 32-bit payload size field.
    if (encoded.length > UINT32_MAX - kBitmapHeaderSize) return Fail(EINVAL);

    const size_t subblocks = rebuilt.size() - kCSIHeaderSize;
    // The copied header still has the old sizes. Dropped surplus bytes can shrink the subblock
    // area, so its size is measured from the vector.
    Bytes_StoreU32LE(rebuilt.data() + kCSISubblocksSize, uint32_t(subblocks));
    Bytes_StoreU32LE(rebuilt.data() + kCSIPayloadSize,
                     uint32_t(kBitmapHeaderSize + encoded.length));
    uint8_t celm[kBitmapHeaderSize];
    Bytes_StoreU32LE(celm, kPayloadBitmap);
    Bytes_StoreU32LE(celm + 4, encoding.flags);
    Bytes_StoreU32LE(celm + 8, encoding.method);
    Bytes_StoreU32LE(celm + 12, encoding.chunks != 0 ? encoding.chunks : uint32_t(encoded.length));
    rebuilt.insert(rebuilt.end(), celm, celm + sizeof celm);
    rebuilt.insert(rebuilt.end(), encoded.data, encoded.data + encoded.length);

    if (!BOMStore_ResizeBlock(&catalog->store, value_block, rebuilt.size())) return false;
    // The data pointer is taken from the store again, since block and record date from before the
    // resize.
    std::memcpy(catalog->store.blocks[value_block].data, rebuilt.data(), rebuilt.size());
    if (!catalog->edit) CARStore_Refresh(catalog);
    return true;
}

}  // namespace

bool CSI_ReplaceImage(CARStore* catalog, int64_t value_block, const char* image_path,
                      int32_t expected_scale, int32_t x, int32_t y) {
    // The vectors here and in Bitmap_Encode can throw; this boundary turns that into the errno
    // contract used elsewhere.
    try {
        return ReplaceImage(catalog, value_block, image_path, expected_scale, x, y);
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM);
    }
}

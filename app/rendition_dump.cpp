#include "app/rendition_dump.h"

#include <cerrno>
#include <cstring>

#include "app/hex_dump.h"
#include "catalog/csi.h"
#include "codec/bitmap.h"
#include "codec/payload.h"
#include "catalog/rendition_key.h"
#include "catalog/rendition_payload.h"
#include "platform/fourcc.h"
#include "xcassets/vocabulary.h"

namespace {

float FloatOf(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double DoubleOf(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void PrintHeader(FILE* out, const CSIHeader& h) {
    std::fprintf(out, "  + magic: \"%s\" (CoreTheme Structured Image)\n", Fourcc_ToText(h.tag));
    std::fprintf(out, "  + version: %d\n", int32_t(h.version));
    std::fprintf(out, "  + flags: 0x%08x [bitmap encoding 0x%X] [", h.flags, CSI_BitmapEncoding(h.flags));
    static const unsigned kShownBits[] = {11, 10, 9, 8, 3, 2, 1, 0};
    for (unsigned bit : kShownBits)
        std::fprintf(out, "%s%s%s", bit == 11 ? "" : " ", (h.flags >> bit) & 1 ? "" : "!",
                     CSI_FlagName(bit));
    std::fputs("]\n", out);
    std::fprintf(out, "  + image width: %d\n", int32_t(h.width));
    std::fprintf(out, "  + image height: %d\n", int32_t(h.height));
    std::fprintf(out, "  + scaling percentage: %d%%\n", int32_t(h.scale_factor));
    std::fprintf(out, "  + pixel format: %s (%s)\n", Fourcc_ToText(h.pixel_format),
                 CSI_DescribePixelFormat(h.pixel_format));
    std::fprintf(out, "  + colorspace ID (??? unsure): %d (%s)\n", int32_t(h.colorspace), "???");
    std::fprintf(out, "  + modification date: %u\n", h.modification_date);
    std::fprintf(out, "  + rendition layout type: %d (%s)\n", int32_t(h.layout),
                 CSI_DescribeLayout(h.layout));
    const bool packed_elsewhere = int32_t(h.height) > 0 && h.payload_size == 0;
    std::fprintf(out, "  + name: \"%s\"%s\n", h.name,
                 packed_elsewhere ? " (tile-packed in another block)" : "");
    std::fprintf(out, "  + all subblocks size: %d bytes\n", int32_t(h.subblocks_size));
    std::fprintf(out, "  + payload count (??? unsure): %d\n", int32_t(h.payload_count));
    std::fprintf(out, "  + reserved: 0x%08x (%u)\n", h.reserved, h.reserved);
    std::fprintf(out, "  + %d bytes payload\n", int32_t(h.payload_size));
}

const char* SubblockName(uint32_t id) {
    // The listing names the link subblock by its short name; its magic line says the rest.
    if (id == kSubblockReference) return "reference";
    const char* name = CSI_DescribeSubblock(id);
    return name != nullptr ? name : "??? UNKNOWN VALUE";
}

void PrintKeyPair(FILE* out, const char* indent, int index, uint16_t attribute, uint16_t value) {
    const char* name = nullptr;
    const char* value_text = nullptr;
    CARStore_DescribeAttribute(attribute, value, &name, &value_text);
    std::fprintf(out, "%s+ [%d]: %d (%s) = %d (%s)\n", indent, index, attribute, name, value,
                 value_text);
}

void PrintSubblockBody(FILE* out, const CSISubblockReading& s) {
    const std::vector<uint32_t>& w = s.words;
    auto i32 = [&](size_t i) { return int32_t(w[i]); };
    switch (s.subblock.id) {
    case kSubblockSlices:
        if (!w.empty()) std::fprintf(out, "      + slice count: %d slices\n", i32(0));
        for (size_t i = 0; 1 + 4 * i + 4 <= w.size(); ++i)
            std::fprintf(out, "        + slice %d X/Y: %d,%d px, width/height: %d,%d px\n", int(i),
                         i32(1 + 4 * i), i32(2 + 4 * i), i32(3 + 4 * i), i32(4 + 4 * i));
        break;
    case kSubblockMetrics:
        if (!w.empty()) std::fprintf(out, "      + metric count: %d metrics\n", i32(0));
        for (size_t i = 0; 1 + 6 * i + 6 <= w.size(); ++i) {
            const size_t m = 1 + 6 * i;
            std::fprintf(out, "        + metric %d top right inset width/height: %d,%d px\n",
                         int(i), i32(m), i32(m + 1));
            std::fprintf(out, "        + metric %d bottom left inset width/height: %d,%d px\n",
                         int(i), i32(m + 2), i32(m + 3));
            std::fprintf(out, "        + metric %d inner width/height: %d,%d px\n", int(i),
                         i32(m + 4), i32(m + 5));
        }
        break;
    case kSubblockBlendMode:
        if (w.size() > 0)
            std::fprintf(out, "      + blend mode: %d (%s)\n", i32(0), CSI_DescribeBlendMode(w[0]));
        if (w.size() > 1) std::fprintf(out, "      + opacity: %f\n", double(FloatOf(w[1])));
        break;
    case kSubblockUTI:
        if (s.has_text_count)
            std::fprintf(out, "      + uniform type identifier: \"%s\"\n", s.text.c_str());
        break;
    case kSubblockEXIFOrientation:
        if (!w.empty())
            std::fprintf(out, "      + EXIF orientation: %d (%s)\n", i32(0),
                         CSI_DescribeEXIFOrientation(w[0]));
        break;
    case kSubblockBytesPerLine:
        if (!w.empty()) std::fprintf(out, "      + scanline size: %d bytes\n", i32(0));
        break;
    case kSubblockReference:
        if (w.size() < 6) break;
        std::fprintf(out, "      + magic: \"%s\" (internal link)\n", Fourcc_ToText(w[0]));
        std::fprintf(out, "      + reserved: 0x%08x (%u)\n", w[1], w[1]);
        std::fprintf(out, "      + texture left/bottom shift: %d,%d px\n", i32(2), i32(3));
        std::fprintf(out, "      + width/height: %d,%d px\n", i32(4), i32(5));
        if (s.has_layout)
            std::fprintf(out, "      + layout: %d (%s)\n", s.layout, CSI_DescribeLayout(s.layout));
        if (s.has_pairs_length)
            std::fprintf(out, "      + key/values length: %d bytes\n", int32_t(s.pairs_length));
        for (size_t i = 0; i < s.pairs.size(); ++i)
            PrintKeyPair(out, "        ", int(i), s.pairs[i].attribute, s.pairs[i].value);
        break;
    case kSubblockNameList:
        if (w.size() < 2) break;
        std::fprintf(out, "      + name count: %d\n", i32(0));
        std::fprintf(out, "      + reserved: 0x%08x (%u)\n", w[1], w[1]);
        for (size_t i = 0; i < s.names.size(); ++i)
            std::fprintf(out, "        + name %d: \"%s\"\n", int(i), s.names[i].c_str());
        break;
    case kSubblockProperties:
        if (w.size() > 0)
            std::fprintf(out, "      + unit: %d (%s)\n", i32(0), CSI_DescribePropertiesUnit(w[0]));
        if (w.size() > 1) std::fprintf(out, "      + width: %f (units)\n", double(FloatOf(w[1])));
        if (w.size() > 2) std::fprintf(out, "      + height: %f (units)\n", double(FloatOf(w[2])));
        break;
    case kSubblockTransformation:
        if (w.empty()) break;
        std::fprintf(out, "      + reserved: 0x%08x (%u)\n", w[0], w[0]);
        for (size_t row = 0; 1 + 4 * row + 4 <= w.size(); ++row)
            std::fprintf(out, "%s{ %20f %20f %20f %20f }\n",
                         row == 0 ? "      + matrix: " : "                ",
                         double(FloatOf(w[1 + 4 * row])), double(FloatOf(w[2 + 4 * row])),
                         double(FloatOf(w[3 + 4 * row])), double(FloatOf(w[4 + 4 * row])));
        break;
    default:
        if (s.subblock.body_length != 0) {
            std::fputs("      + UNKNOWN DATA\n", out);
            HexDump_Write(out, s.subblock.start + kSubblockHeaderSize, s.subblock.body_present, 16,
                          "%s", "");
        }
        break;
    }
}

// Component suffixes are shown only for three- and four-component colours.
const char* ComponentSuffix(uint64_t count, size_t i) {
    static const char* const kSuffixes[] = {" (red)  ", " (green)", " (blue) ", " (alpha)"};
    return (count == 3 || count == 4) && i < 4 ? kSuffixes[i] : "";
}

void PrintPayload(FILE* out, const CSIPayloadReading& p, const RenditionExtraction* extraction) {
    const std::vector<uint32_t>& w = p.words;
    switch (p.magic) {
    case kPayloadScaling:
        std::fprintf(out, "    + payload magic: \"%s\" (multisize image scaling information)\n",
                     Fourcc_ToText(p.magic));
        if (!w.empty()) std::fprintf(out, "      + scaling information version: %d\n", int32_t(w[0]));
        for (size_t i = 0; 2 + 3 * i + 3 <= w.size(); ++i)
            std::fprintf(out, "        + scale %d: %dx%d => %d\n", int(i), int32_t(w[2 + 3 * i]),
                         int32_t(w[3 + 3 * i]), int32_t(w[4 + 3 * i]));
        break;
    case kPayloadBitmap:
        std::fprintf(out, "    + payload magic: \"%s\"\n", Fourcc_ToText(p.magic));
        if (w.size() < 3) break;
        std::fprintf(out, "      + flags: 0x%08x [%snoalpha %sunknown0]\n", w[0],
                     (w[0] & 2) ? "" : "!", (w[0] & 1) ? "" : "!");
        std::fprintf(out, "      + compression method: %d (%s)\n", int32_t(w[1]),
                     Bitmap_DescribeMethod(w[1]));
        std::fprintf(out, "      + %s: %d %s\n", p.chunked ? "chunk count" : "payload size",
                     int32_t(w[2]), p.chunked ? "chunks" : "bytes");
        if (extraction == nullptr)
            std::fputs("      + Image data\n", out);
        else
            std::fprintf(out, "      + Image data [extracted to \"%s\"]\n",
                         extraction->file_name.c_str());
        break;
    case kPayloadRawData:
        std::fprintf(out, "    + payload magic: \"%s\" (raw data)\n", Fourcc_ToText(p.magic));
        if (w.size() < 2) break;
        std::fprintf(out, "      + raw data is LZFSE compressed: 0x%08x (%s)\n", w[0],
                     w[0] != 0 ? "true" : "false");
        std::fprintf(out, "      + raw data payload size: %d bytes\n", int32_t(w[1]));
        if (extraction == nullptr)
            std::fputs("      + Raw data\n", out);
        else
            std::fprintf(out, "      + Raw data [extracted to \"%s\"]\n",
                         extraction->file_name.c_str());
        break;
    case kPayloadColor:
        std::fprintf(out, "    + payload magic: \"%s\" (named color)\n", Fourcc_ToText(p.magic));
        if (w.size() < 3) break;
        std::fprintf(out, "      + color version: %d\n", int32_t(w[0]));
        std::fprintf(out, "      + color colorspace: %d (%s)\n", int32_t(w[1]),
                     Payload_DescribeColorspace(w[1]));
        for (size_t i = 0; i < p.components.size(); ++i)
            std::fprintf(out, "        + component #%d%s: %f\n", int(i), ComponentSuffix(w[2], i),
                         DoubleOf(p.components[i]));
        break;
    default:
        std::fprintf(out, "    + ??? morvane UNKNOWN PAYLOAD: magic: \"%s\"\n", Fourcc_ToText(p.magic));
        break;
    }
}

}  // namespace

void RenditionReading_Print(FILE* out, const CSIRecordReading& r,
                            const RenditionExtraction* extraction) {
    if (!r.has_header) return Listing_PrintShortfall(out, "  ", r.header_missing, r.length);
    PrintHeader(out, r.header);
    for (const CSISubblockReading& s : r.subblocks) {
        std::fprintf(out, "    + subblock ID %d (%s) - %d bytes payload\n", int32_t(s.subblock.id),
                     SubblockName(s.subblock.id), int32_t(s.subblock.body_length));
        PrintSubblockBody(out, s);
        Listing_PrintShortfall(out, "      ", s.missing, r.length);
    }
    Listing_PrintShortfall(out, "    ", r.subblocks_missing, r.length);
    if (!r.payload.present) return;
    if (r.payload.has_magic) PrintPayload(out, r.payload, extraction);
    Listing_PrintShortfall(out, "      ", r.payload.missing, r.length);
}

namespace {

// The pixel format's four bytes as stored: the layout text the image writer takes, and the
// text the unsupported-format message shows.
std::string StoredFormatText(uint32_t pixel_format) {
    const char bytes[4] = {char(pixel_format), char(pixel_format >> 8), char(pixel_format >> 16),
                           char(pixel_format >> 24)};
    return std::string(bytes, strnlen(bytes, 4));
}

void ReportDecodeError(int64_t block, int error, uint32_t pixel_format) {
    const int b = int(block);
    switch (error) {
    case ENOENT: std::fprintf(stderr, "nimbrel: block %d doesn't contain an image\n", b); break;
    case ENOMEM:
        std::fprintf(stderr, "nimbrel: out of memory extracting image from block %d\n", b);
        break;
    case EINVAL:
        std::fprintf(stderr,
                     "nimbrel: internal image library error while extracting image from block %d\n",
                     b);
        break;
    case ENOTSUP:
        std::fprintf(stderr,
                     "nimbrel: unsupported pixel format (%.4s) or compression method while "
                     "extracting image from block %d\n",
                     StoredFormatText(pixel_format).c_str(), b);
        break;
    default:
        std::fprintf(stderr, "nimbrel: unknown error extracting image from block %d (errno = %d)\n",
                     b, error);
        break;
    }
}

// Decodes the rendition's bitmap and writes it under path; false when the file system refused it.
bool WriteImage(const CARStore* catalog, int64_t block, const std::string& path) {
    Buffer pixels;
    uint32_t width = 0, height = 0, pixel_format = 0, bytes_per_line = 0;
    if (!CSI_DecodeBitmap(catalog, block, &pixels, &width, &height, &pixel_format,
                          &bytes_per_line)) {
        ReportDecodeError(block, errno, pixel_format);
        return true;  // nothing to write: no refusal of the file system
    }
    const ResourceImage image =
        Resource_EncodeImage(path, &pixels, width, height, pixel_format, bytes_per_line);
    // Pixels the image format cannot hold are reported but are no write failure either.
    return Resource_SaveImage(path, image) || !(image.prepared && image.file.creates);
}

// Whether the payload is of that kind and its leading words are all there.
bool IsWholePayload(const CSIRecordReading& r, uint32_t magic, size_t words) {
    return r.payload.present && r.payload.has_magic && r.payload.magic == magic &&
           r.payload.words.size() >= words;
}

}  // namespace

void RenditionExtraction_Prepare(const CARStore* catalog, const FacetNameIndex& names,
                                 int64_t value_block, const CSIRecordReading& reading,
                                 RenditionExtraction* extraction) {
    if (IsWholePayload(reading, kPayloadBitmap, 3)) {
        extraction->kind = RenditionExtraction::kImage;
        extraction->file_name = Resource_ImageFileName(
            value_block, Resource_FindName(catalog, names, value_block));
    } else if (IsWholePayload(reading, kPayloadRawData, 2)) {
        Buffer* data = &extraction->raw_data;
        if (!CSI_ExtractRawData(catalog, value_block, data)) {
            Resource_ReportRawDataError(value_block, errno);
            Buffer_Free(data);  // a failed extraction still writes its (empty) file
        }
        extraction->kind = RenditionExtraction::kRawData;
        extraction->file_name = Resource_RawDataFileName(
            value_block, Resource_FindName(catalog, names, value_block), data->data, data->length);
    }
}

bool RenditionExtraction_Write(const CARStore* catalog, int64_t value_block,
                               const RenditionExtraction& extraction) {
    switch (extraction.kind) {
    case RenditionExtraction::kImage: return WriteImage(catalog, value_block, extraction.file_name);
    case RenditionExtraction::kRawData:
        return Resource_WriteRawData(extraction.file_name, extraction.raw_data);
    default: return true;
    }
}

#include "app/rendition_dump.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/hex_dump.h"
#include "catalog/bitmap.h"
#include "catalog/payload.h"
#include "catalog/rendition_key.h"
#include "catalog/rendition_payload.h"
#include "image/image.h"
#include "platform/file.h"
#include "platform/bytes.h"
#include "platform/fourcc.h"

namespace {

using ull = unsigned long long;

constexpr uint32_t kChunkTag = 0x4342434B;  // KCBC chunk header inside a bitmap payload

// Reads up to count words, stopping at the end of the cursor; false when any is missing.
bool ReadWords(ByteCursor* c, uint64_t count, std::vector<uint32_t>* words) {
    const uint64_t present = std::min<uint64_t>(count, Cursor_Remaining(c) / 4);
    for (uint64_t i = 0; i < present; ++i) words->push_back(Cursor_ReadU32LE(c));
    return present == count;
}

std::string FieldsMissing(const char* what, uint64_t needed, uint64_t present) {
    return Listing_Format("%s needs %llu bytes, %llu present", what, ull(needed), ull(present));
}

std::string ItemsMissing(uint64_t missing, uint64_t count, const char* items) {
    return Listing_Format("%llu of %llu %s missing", ull(missing), ull(count), items);
}

// A count followed by that many records of per_item words.
void ReadCountedWords(ByteCursor* c, SubblockReading* s, unsigned per_item, const char* items) {
    if (!ReadWords(c, 1, &s->words)) {
        s->missing = FieldsMissing("count", 4, s->body_present);
        return;
    }
    const uint64_t count = s->words[0];
    const uint64_t whole = std::min<uint64_t>(count, Cursor_Remaining(c) / (4 * per_item));
    ReadWords(c, whole * per_item, &s->words);
    if (whole < count) s->missing = ItemsMissing(count - whole, count, items);
}

void ReadFixedWords(ByteCursor* c, SubblockReading* s, unsigned count) {
    if (!ReadWords(c, count, &s->words))
        s->missing = FieldsMissing("body", 4 * uint64_t(count), s->body_present);
}

void ReadUTI(ByteCursor* c, SubblockReading* s) {
    s->text_count = Cursor_ReadU64LE(c);
    if (!Cursor_Ok(c)) {
        s->missing = FieldsMissing("text length", 8, s->body_present);
        return;
    }
    s->has_text_count = true;
    if (s->text_count == 0) return;  // no text, not even its terminator
    const uint64_t wanted = s->text_count - 1;
    const uint64_t present = std::min<uint64_t>(wanted, Cursor_Remaining(c));
    const uint8_t* text = Cursor_Take(c, present);
    if (present > 0) s->text.assign(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), present));
    if (present < wanted) s->missing = FieldsMissing("text", wanted, present);
}

void ReadReference(ByteCursor* c, SubblockReading* s) {
    if (!ReadWords(c, 6, &s->words)) {
        s->missing = FieldsMissing("link", 30, s->body_present);
        return;
    }
    s->layout = Cursor_ReadU16LE(c);
    s->has_layout = Cursor_Ok(c);
    s->pairs_length = Cursor_ReadU32LE(c);
    s->has_pairs_length = Cursor_Ok(c);
    if (!s->has_pairs_length) {
        s->missing = FieldsMissing("link", 30, s->body_present);
        return;
    }
    const int64_t wanted = int64_t(int32_t(s->pairs_length)) / 4 - 1;
    if (wanted <= 0) return;
    const uint64_t present = std::min<uint64_t>(uint64_t(wanted), Cursor_Remaining(c) / 4);
    for (uint64_t i = 0; i < present; ++i) {
        const uint16_t attribute = Cursor_ReadU16LE(c);
        s->pairs.emplace_back(attribute, Cursor_ReadU16LE(c));
    }
    if (present < uint64_t(wanted)) s->missing = ItemsMissing(uint64_t(wanted) - present, uint64_t(wanted), "pairs");
}

void ReadNameList(ByteCursor* c, SubblockReading* s) {
    if (!ReadWords(c, 2, &s->words)) {
        s->missing = FieldsMissing("name list header", 8, s->body_present);
        return;
    }
    const uint64_t count = s->words[0];
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t length = Cursor_ReadU32LE(c);
        const uint8_t* bytes = Cursor_Take(c, length);
        if (bytes == nullptr) {
            s->missing = ItemsMissing(count - i, count, "names");
            return;
        }
        s->names.emplace_back(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), length));
    }
}

void ReadSubblockBody(SubblockReading* s) {
    ByteCursor c = Cursor_Make(s->body, s->body_present);
    switch (s->id) {
    case kSubblockSlices: return ReadCountedWords(&c, s, 4, "slices");
    case kSubblockMetrics: return ReadCountedWords(&c, s, 6, "metrics");
    case kSubblockBlendMode: return ReadFixedWords(&c, s, 2);
    case kSubblockUTI: return ReadUTI(&c, s);
    case kSubblockEXIFOrientation:
    case kSubblockBytesPerLine: return ReadFixedWords(&c, s, 1);
    case kSubblockReference: return ReadReference(&c, s);
    case kSubblockNameList: return ReadNameList(&c, s);
    case kSubblockProperties: return ReadFixedWords(&c, s, 3);
    case kSubblockTransformation: return ReadFixedWords(&c, s, 17);
    default: return;  // shown as a hex dump of body_present bytes
    }
}

void ReadSubblocks(const uint8_t* data, RenditionReading* r) {
    const uint64_t declared_end = kCSIHeaderSize + uint64_t(r->header.subblocks_size);
    const uint64_t area_end = std::min(declared_end, r->length);
    uint64_t offset = kCSIHeaderSize;
    while (offset < declared_end) {
        if (area_end < offset + kSubblockHeaderSize) {
            r->subblocks_missing =
                offset >= area_end
                    ? FieldsMissing("subblock area", declared_end - kCSIHeaderSize, area_end - kCSIHeaderSize)
                    : FieldsMissing("subblock header", kSubblockHeaderSize, area_end - offset);
            return;
        }
        ByteCursor c = Cursor_Make(data, area_end, offset);
        SubblockReading s;
        s.offset = offset;
        s.id = Cursor_ReadU32LE(&c);
        s.size = Cursor_ReadU32LE(&c);
        s.body_present = std::min<uint64_t>(s.size, Cursor_Remaining(&c));
        s.body = Cursor_Take(&c, s.body_present);
        ReadSubblockBody(&s);
        const bool cut = s.body_present < s.size;
        if (cut) s.missing = FieldsMissing("subblock body", s.size, s.body_present);
        r->subblocks.push_back(std::move(s));
        if (cut) return;
        offset += kSubblockHeaderSize + uint64_t(r->subblocks.back().size);
    }
}

// The payload's fields; returns o.
uint64_t ReadPayload(const uint8_t* data, RenditionReading* r) {
    PayloadReading& p = r->payload;
    const uint64_t length = r->length;
    p.offset = kCSIHeaderSize + uint64_t(r->header.subblocks_size);
    if (r->header.payload_size == 0) return std::min(p.offset, length);
    p.present = true;
    ByteCursor c = Cursor_Make(data, length, std::min(p.offset, length));
    p.magic = Cursor_ReadU32LE(&c);
    if (!Cursor_Ok(&c) || p.offset > length) {
        p.missing = Listing_Format("payload magic at offset %llu missing", ull(p.offset));
        return std::min(p.offset, length);
    }
    p.has_magic = true;
    const uint64_t declared_end = p.offset + r->header.payload_size;
    switch (p.magic) {
    case kPayloadScaling: {
        if (!ReadWords(&c, 2, &p.words)) {
            p.missing = FieldsMissing("scaling information header", 12, length - p.offset);
            return c.offset;
        }
        const uint64_t count = p.words[1];
        const uint64_t whole = std::min<uint64_t>(count, Cursor_Remaining(&c) / 12);
        ReadWords(&c, whole * 3, &p.words);
        if (whole < count) p.missing = ItemsMissing(count - whole, count, "scales");
        return c.offset;
    }
    case kPayloadBitmap: {
        if (!ReadWords(&c, 3, &p.words)) {
            p.missing = FieldsMissing("bitmap header", kBitmapHeaderSize, length - p.offset);
            return c.offset;
        }
        ByteCursor chunk = Cursor_Make(data, length, std::min(p.offset + 16, length));
        p.chunked = p.offset + 20 < length && Cursor_ReadU32LE(&chunk) == kChunkTag;
        if (declared_end > length)
            p.missing = FieldsMissing("payload", r->header.payload_size, length - p.offset);
        return std::min(declared_end, length);
    }
    case kPayloadRawData: {
        if (!ReadWords(&c, 2, &p.words)) {
            p.missing = FieldsMissing("raw data header", 12, length - p.offset);
            return c.offset;
        }
        const uint64_t end = c.offset + p.words[1];
        if (end > length) p.missing = FieldsMissing("raw data", p.words[1], length - c.offset);
        return std::min(end, length);
    }
    case kPayloadColor: {
        if (!ReadWords(&c, 3, &p.words)) {
            p.missing = FieldsMissing("color header", 16, length - p.offset);
            return c.offset;
        }
        const uint64_t count = p.words[2];
        const uint64_t whole = std::min<uint64_t>(count, Cursor_Remaining(&c) / 8);
        for (uint64_t i = 0; i < whole; ++i) p.components.push_back(Cursor_ReadU64LE(&c));
        if (whole < count) p.missing = ItemsMissing(count - whole, count, "components");
        return c.offset;
    }
    default:
        return p.offset;
    }
}

}  // namespace

void RenditionReading_Parse(const uint8_t* data, uint64_t length, RenditionReading* out) {
    *out = RenditionReading{};
    out->length = data == nullptr ? 0 : length;
    ByteCursor c = Cursor_Make(data, out->length);
    CSIHeader& h = out->header;
    h.tag = Cursor_ReadU32LE(&c);
    h.version = Cursor_ReadU32LE(&c);
    h.flags = Cursor_ReadU32LE(&c);
    h.width = Cursor_ReadU32LE(&c);
    h.height = Cursor_ReadU32LE(&c);
    h.scale_factor = Cursor_ReadU32LE(&c);
    h.pixel_format = Cursor_ReadU32LE(&c);
    h.colorspace = Cursor_ReadU32LE(&c);
    h.modification_date = Cursor_ReadU32LE(&c);
    h.layout = Cursor_ReadU32LE(&c);
    Cursor_ReadBytes(&c, h.name, kCSINameSize);
    h.subblocks_size = Cursor_ReadU32LE(&c);
    h.payload_count = Cursor_ReadU32LE(&c);
    h.reserved = Cursor_ReadU32LE(&c);
    h.payload_size = Cursor_ReadU32LE(&c);
    if (!Cursor_Ok(&c)) {
        out->header = CSIHeader{};
        return;
    }
    out->has_header = true;
    ReadSubblocks(data, out);
    out->end = ReadPayload(data, out);
}

// ---- Printing ----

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

void PrintMissing(FILE* out, const char* indent, const std::string& missing, uint64_t length) {
    if (!missing.empty()) Listing_PrintTruncated(out, indent, missing.c_str(), length);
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

void PrintSubblockBody(FILE* out, const SubblockReading& s) {
    const std::vector<uint32_t>& w = s.words;
    auto i32 = [&](size_t i) { return int32_t(w[i]); };
    switch (s.id) {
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
            PrintKeyPair(out, "        ", int(i), s.pairs[i].first, s.pairs[i].second);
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
        if (s.size != 0) {
            std::fputs("      + UNKNOWN DATA\n", out);
            HexDump_Write(out, s.body, s.body_present, 16, "%s", "");
        }
        break;
    }
}

// Component suffixes are shown only for three- and four-component colours.
const char* ComponentSuffix(uint64_t count, size_t i) {
    static const char* const kSuffixes[] = {" (red)  ", " (green)", " (blue) ", " (alpha)"};
    return (count == 3 || count == 4) && i < 4 ? kSuffixes[i] : "";
}

void PrintPayload(FILE* out, const PayloadReading& p, const RenditionExtraction* extraction) {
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

void RenditionReading_Print(FILE* out, const RenditionReading& r,
                            const RenditionExtraction* extraction) {
    if (!r.has_header) {
        Listing_PrintTruncated(out, "  ",
                               Listing_Format("rendition header needs %llu bytes", ull(kCSIHeaderSize)).c_str(),
                               r.length);
        return;
    }
    PrintHeader(out, r.header);
    for (const SubblockReading& s : r.subblocks) {
        std::fprintf(out, "    + subblock ID %d (%s) - %d bytes payload\n", int32_t(s.id),
                     SubblockName(s.id), int32_t(s.size));
        PrintSubblockBody(out, s);
        PrintMissing(out, "      ", s.missing, r.length);
    }
    PrintMissing(out, "    ", r.subblocks_missing, r.length);
    if (!r.payload.present) return;
    if (r.payload.has_magic) PrintPayload(out, r.payload, extraction);
    PrintMissing(out, "      ", r.payload.missing, r.length);
}

void RenditionDumper_Init(RenditionDumper* dumper, const CARStore* catalog, bool extract) {
    dumper->catalog = catalog;
    dumper->extract = extract;
    if (extract) FacetNameIndex_Build(catalog, &dumper->names);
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

void ReportImageWriteError(const std::string& path, int error) {
    switch (error) {
    case EACCES: std::fprintf(stderr, "nimbrel: unable to create output file %s\n", path.c_str()); break;
    case ENOMEM: std::fprintf(stderr, "nimbrel: out of memory writing %s\n", path.c_str()); break;
    case EINVAL:
        std::fprintf(stderr, "nimbrel: internal image library error writing %s\n", path.c_str());
        break;
    default:
        std::fprintf(stderr, "nimbrel: unknown error writing %s (errno = %d)\n", path.c_str(), error);
        break;
    }
}

// Decodes the rendition's bitmap and writes it under path; problems are reported on standard
// error and never stop the dump.
void WriteImage(const CARStore* catalog, int64_t block, const std::string& path) {
    ScopedBuffer pixels;
    uint32_t width = 0, height = 0, pixel_format = 0, bytes_per_line = 0;
    if (!CSI_DecodeBitmap(catalog, block, pixels.get(), &width, &height, &pixel_format,
                          &bytes_per_line))
        return ReportDecodeError(block, errno, pixel_format);
    bool written = Resource_CreateFolders(path);
    if (!written) errno = EACCES;
    if (written)
        written = Image_WriteToFile(path.c_str(), StoredFormatText(pixel_format).c_str(),
                                    &pixels.buffer, int32_t(width), int32_t(height),
                                    int32_t(bytes_per_line));
    if (!written) ReportImageWriteError(path, errno);
}

bool IsWholePayload(const RenditionReading& r, uint32_t magic, size_t words) {
    return r.payload.present && r.payload.has_magic && r.payload.magic == magic &&
           r.payload.words.size() >= words;
}

}  // namespace

uint64_t RenditionDumper_Dump(RenditionDumper* dumper, FILE* out, int64_t value_block) {
    const CARStore* catalog = dumper->catalog;
    const BOMBlock* block = BOMStore_GetBlock(&catalog->store, value_block);
    RenditionReading reading;
    RenditionReading_Parse(block ? block->data : nullptr, block ? block->length : 0, &reading);
    if (!dumper->extract) {
        RenditionReading_Print(out, reading, nullptr);
        return reading.end;
    }
    RenditionExtraction extraction;
    std::fflush(out);  // what the listing printed so far comes before any warning
    if (IsWholePayload(reading, kPayloadBitmap, 3)) {
        extraction.kind = RenditionExtraction::kImage;
        extraction.file_name = Resource_ImageFileName(
            value_block, Resource_FindName(catalog, dumper->names, value_block));
        RenditionReading_Print(out, reading, &extraction);
        std::fflush(out);
        WriteImage(catalog, value_block, extraction.file_name);
    } else if (IsWholePayload(reading, kPayloadRawData, 2)) {
        ScopedBuffer data;
        if (!CSI_ExtractRawData(catalog, value_block, data.get())) {
            const int error = errno;
            std::fflush(out);
            Resource_ReportRawDataError(value_block, error);
            Buffer_Free(data.get());
        }
        extraction.kind = RenditionExtraction::kRawData;
        extraction.file_name = Resource_RawDataFileName(
            value_block, Resource_FindName(catalog, dumper->names, value_block), data.buffer.data,
            data.buffer.length);
        RenditionReading_Print(out, reading, &extraction);
        Buffer_WriteToFile(&data.buffer, extraction.file_name.c_str());  // failures not reported
    } else {
        RenditionReading_Print(out, reading, &extraction);
    }
    return reading.end;
}

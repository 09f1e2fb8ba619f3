#include "catalog/csi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace {

struct Named {
    uint32_t value;
    const char* text;
};

template <size_t N>
const char* Lookup(const Named (&table)[N], uint32_t value, const char* otherwise) {
    for (const Named& row : table)
        if (row.value == value) return row.text;
    return otherwise;
}

constexpr Named kPixelFormats[] = {
    {kPixelFormatARGB, "32-bit ARGB"},
    {kPixelFormatRGB5, "16-bit RGB"},
    {kPixelFormatRGBW, "RGBW"},
    {kPixelFormatGA8, "8-bit grayscale + 8-bit alpha"},
    {kPixelFormatGA16, "16-bit grayscale + 16-bit alpha"},
    {kPixelFormatJPEG, "JPEG data"},
    {kPixelFormatHEIF, "HEIF data"},
    {kPixelFormatWebP, "WebP data"},
    {kPixelFormatDATA, "raw data"},
    {kPixelFormatPDF, "PDF data"},
    {0, "none"},
};

constexpr Named kLayouts[] = {
    {7, "TextEffect"},
    {9, "Vector"},
    {10, "OnePartFixedSize"},
    {11, "OnePartTile"},
    {12, "OnePartScale"},
    {20, "ThreePartHTile"},
    {21, "ThreePartHScale"},
    {22, "ThreePartHUniform"},
    {23, "ThreePartVTile"},
    {24, "ThreePartVScale"},
    {25, "ThreePartVUniform"},
    {30, "NinePartTile"},
    {31, "NinePartScale"},
    {32, "NinePartHorizontalUniformVerticalScale"},
    {33, "NinePartHorizontalScaleVerticalUniform"},
    {34, "NinePartEdgesOnly"},
    {40, "ManyPartLayoutUnknown"},
    {50, "AnimationFilmstrip"},
    {1000, "Data"},
    {1001, "ExternalLink"},
    {1002, "LayerStack"},
    {1003, "InternalReference"},
    {1004, "PackedImage"},
    {1005, "NameList"},
    {1006, "UnknownAddObject"},
    {1007, "Texture"},
    {1008, "TextureImage"},
    {1009, "Color"},
    {1010, "MultisizeImage"},
    {1012, "LayerReference"},
    {1013, "ContentRendition"},
    {1014, "RecognitionObject"},
};

constexpr Named kFlagNames[] = {
    {0, "headerFlaggedFpo"},  {1, "excludedFromContrastfilter"}, {2, "vector"},
    {3, "opaque"},            {8, "optOutOfThinning"},           {9, "flippable"},
    {10, "tintable"},         {11, "preservedVectorRepresentation"},
};

constexpr Named kSubblocks[] = {
    {kSubblockSlices, "slices"},
    {kSubblockMetrics, "metrics"},
    {kSubblockBlendMode, "blend mode and opacity"},
    {kSubblockUTI, "UTI"},
    {kSubblockEXIFOrientation, "EXIF orientation"},
    {kSubblockBytesPerLine, "bytes per line"},
    {kSubblockReference, "reference (internal link)"},
    {kSubblockNameList, "name list"},
    {kSubblockProperties, "properties"},
    {kSubblockTransformation, "transformation matrix"},
};

constexpr Named kBlendModes[] = {
    {0, "normal"},         {1, "multiply"},          {2, "screen"},
    {3, "overlay"},        {4, "darken"},            {5, "lighten"},
    {6, "color-dodge"},    {7, "color-burn"},        {8, "soft-light"},
    {9, "hard-light"},     {10, "difference"},       {11, "exclusion"},
    {12, "hue"},           {13, "saturation"},       {14, "color"},
    {15, "luminosity"},    {16, "clear"},            {17, "copy"},
    {18, "source-in"},     {19, "source-out"},       {20, "source-atop"},
    {21, "destination-over"}, {22, "destination-in"}, {23, "destination-out"},
    {24, "destination-atop"}, {25, "xor"},           {26, "plus-darker"},
    {27, "plus-lighter"},
};

constexpr Named kOrientations[] = {
    {1, "native"},       {2, "horizontal flip"},
    {3, "180 degrees"},  {4, "vertical flip"},
    {5, "horizontal flip + rotate left"}, {6, "rotate left"},
    {7, "horizontal flip + rotate right"}, {8, "rotate right"},
};

constexpr Named kUnits[] = {
    {0, "meters"}, {1, "centimeters"}, {2, "feet"}, {3, "inches"}, {4, "yards"},
};

// The record's subblock area [184, end), bounded by the record; false unless a CTSI record.
bool SubblockArea(const uint8_t* record, uint64_t length, uint64_t* end) {
    if (record == nullptr || length < kCSIHeaderSize || Bytes_LoadU32LE(record) != kCSITag) {
        errno = EINVAL;
        return false;
    }
    uint64_t area_end = kCSIHeaderSize + Bytes_LoadU32LE(record + kCSISubblocksSize);
    *end = area_end < length ? area_end : length;
    return true;
}

}  // namespace

bool CSIHeader_ReadFields(const uint8_t* record, uint64_t length, CSIHeader* out) {
    *out = CSIHeader{};
    ByteCursor c = Cursor_Make(record, record == nullptr ? 0 : length);
    out->tag = Cursor_ReadU32LE(&c);
    out->version = Cursor_ReadU32LE(&c);
    out->flags = Cursor_ReadU32LE(&c);
    out->width = Cursor_ReadU32LE(&c);
    out->height = Cursor_ReadU32LE(&c);
    out->scale_factor = Cursor_ReadU32LE(&c);
    out->pixel_format = Cursor_ReadU32LE(&c);
    out->colorspace = Cursor_ReadU32LE(&c);
    out->modification_date = Cursor_ReadU32LE(&c);
    out->layout = Cursor_ReadU32LE(&c);
    Cursor_ReadBytes(&c, out->name, kCSINameSize);
    out->name[kCSINameSize] = '\0';
    out->subblocks_size = Cursor_ReadU32LE(&c);
    out->payload_count = Cursor_ReadU32LE(&c);
    out->reserved = Cursor_ReadU32LE(&c);
    out->payload_size = Cursor_ReadU32LE(&c);
    if (!Cursor_Ok(&c)) {
        *out = CSIHeader{};
        return Fail(EINVAL);
    }
    return true;
}

bool CSIHeader_Read(const uint8_t* record, uint64_t length, CSIHeader* out) {
    if (!CSIHeader_ReadFields(record, length, out)) return false;
    if (out->tag == kCSITag) return true;
    *out = CSIHeader{};
    return Fail(EINVAL);
}

void CSIHeader_Write(const CSIHeader& h, uint8_t out[kCSIHeaderSize]) {
    std::memset(out, 0, kCSIHeaderSize);
    const uint32_t words[] = {h.tag,          h.version,    h.flags,     h.width,
                              h.height,       h.scale_factor, h.pixel_format, h.colorspace,
                              h.modification_date, h.layout};
    for (size_t i = 0; i < sizeof(words) / sizeof(words[0]); ++i)
        Bytes_StoreU32LE(out + 4 * i, words[i]);
    std::memcpy(out + kCSIName, h.name, strnlen(h.name, kCSINameSize - 1));
    Bytes_StoreU32LE(out + kCSISubblocksSize, h.subblocks_size);
    Bytes_StoreU32LE(out + kCSIPayloadCount, h.payload_count);
    Bytes_StoreU32LE(out + kCSIReserved, h.reserved);
    Bytes_StoreU32LE(out + kCSIPayloadSize, h.payload_size);
}

const char* CSI_FlagName(unsigned bit) { return Lookup(kFlagNames, bit, nullptr); }
const char* CSI_DescribePixelFormat(uint32_t f) { return Lookup(kPixelFormats, f, "??? UNKNOWN"); }
const char* CSI_DescribeLayout(uint32_t layout) { return Lookup(kLayouts, layout, "??? UNKNOWN"); }
const char* CSI_DescribeSubblock(uint32_t id) { return Lookup(kSubblocks, id, nullptr); }
const char* CSI_DescribeBlendMode(uint32_t mode) { return Lookup(kBlendModes, mode, "???"); }
const char* CSI_DescribeEXIFOrientation(uint32_t o) { return Lookup(kOrientations, o, "???"); }
const char* CSI_DescribePropertiesUnit(uint32_t unit) { return Lookup(kUnits, unit, "???"); }

CSISubblockWalk CSISubblockWalk_Start(const uint8_t* record, uint64_t length) {
    CSISubblockWalk walk;
    walk.record = record;
    if (record == nullptr || length < kCSIHeaderSize) {
        walk.ended = true;
        return walk;
    }
    walk.declared_end = kCSIHeaderSize + uint64_t(Bytes_LoadU32LE(record + kCSISubblocksSize));
    walk.area_end = std::min(walk.declared_end, length);
    return walk;
}

bool CSISubblockWalk_Next(CSISubblockWalk* walk, CSISubblock* out) {
    if (walk->ended || walk->offset >= walk->declared_end) {
        walk->ended = true;
        return false;
    }
    const uint64_t offset = walk->offset;
    if (walk->area_end < offset + kSubblockHeaderSize) {
        walk->stop = offset >= walk->area_end
                         ? ReadShortfall_Cut("subblock area", walk->declared_end - kCSIHeaderSize,
                                             walk->area_end - kCSIHeaderSize)
                         : ReadShortfall_Cut("subblock header", kSubblockHeaderSize,
                                             walk->area_end - offset);
        walk->ended = true;
        return false;
    }
    ByteCursor c = Cursor_Make(walk->record, walk->area_end, offset);
    out->start = walk->record + offset;
    out->offset = offset;
    out->id = Cursor_ReadU32LE(&c);
    out->body_length = Cursor_ReadU32LE(&c);
    out->body_present = std::min<uint64_t>(out->body_length, Cursor_Remaining(&c));
    if (out->body_present < out->body_length)
        walk->ended = true;
    else
        walk->offset = offset + kSubblockHeaderSize + out->body_length;
    return true;
}

bool CSI_FindSubblock(const uint8_t* record, uint64_t length, uint32_t id, CSISubblock* out) {
    uint64_t end = 0;
    if (!SubblockArea(record, length, &end)) return false;
    CSISubblockWalk walk = CSISubblockWalk_Start(record, length);
    CSISubblock subblock;
    while (CSISubblockWalk_Next(&walk, &subblock)) {
        if (subblock.body_present < subblock.body_length) break;  // past the area or the record
        if (subblock.id == id) {
            *out = subblock;
            return true;
        }
    }
    return Fail(ENOENT);
}

bool CSI_GetPayload(const uint8_t* record, uint64_t length, const uint8_t** payload,
                    uint64_t* size) {
    uint64_t end = 0;
    if (!SubblockArea(record, length, &end)) return false;
    uint64_t start = kCSIHeaderSize + uint64_t(Bytes_LoadU32LE(record + kCSISubblocksSize));
    uint32_t payload_size = Bytes_LoadU32LE(record + kCSIPayloadSize);
    if (payload_size == 0) {
        errno = ENOENT;
        return false;
    }
    // Text-effect records count more payload than they hold: hand out what is there.
    if (start >= length) {
        errno = EINVAL;
        return false;
    }
    *payload = record + start;
    *size = payload_size < length - start ? payload_size : length - start;
    return true;
}

uint8_t* CSI_AddSubblock(BOMStore* store, int64_t value_block, uint32_t id, uint32_t total_size) {
    BOMBlock* block = BOMStore_GetBlock(store, value_block);
    if (block == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    CSISubblock existing;
    if (CSI_FindSubblock(block->data, block->length, id, &existing))
        return block->data + existing.offset;
    if (errno != ENOENT) return nullptr;
    if (total_size == 0) return nullptr;  // ENOENT
    uint64_t subblocks = Bytes_LoadU32LE(block->data + kCSISubblocksSize);
    uint64_t area_end = kCSIHeaderSize + subblocks;
    if (total_size < kSubblockHeaderSize || area_end > block->length ||
        subblocks + total_size > 0xFFFFFFFFull) {
        errno = EINVAL;
        return nullptr;
    }
    uint64_t old_length = block->length;
    if (!BOMStore_ResizeBlock(store, value_block, old_length + total_size)) return nullptr;
    uint8_t* data = block->data;
    // Everything after the subblock area (the payload) moves up, whole.
    std::memmove(data + area_end + total_size, data + area_end, old_length - area_end);
    std::memset(data + area_end, 0, total_size);
    Bytes_StoreU32LE(data + kCSISubblocksSize, uint32_t(subblocks + total_size));
    Bytes_StoreU32LE(data + area_end, id);
    Bytes_StoreU32LE(data + area_end + 4, total_size - kSubblockHeaderSize);
    return data + area_end;
}

uint8_t* CSI_SetPayload(BOMStore* store, int64_t value_block, uint32_t size) {
    BOMBlock* block = BOMStore_GetBlock(store, value_block);
    uint64_t end = 0;
    if (block == nullptr || !SubblockArea(block->data, block->length, &end)) {
        errno = EINVAL;
        return nullptr;
    }
    uint32_t current = Bytes_LoadU32LE(block->data + kCSIPayloadSize);
    if (size == 0 || size == current) {
        const uint8_t* payload = nullptr;
        uint64_t payload_size = 0;
        if (!CSI_GetPayload(block->data, block->length, &payload, &payload_size)) return nullptr;
        return block->data + (payload - block->data);
    }
    uint64_t start = kCSIHeaderSize + uint64_t(Bytes_LoadU32LE(block->data + kCSISubblocksSize));
    if (start > block->length) {
        errno = EINVAL;
        return nullptr;
    }
    if (!BOMStore_ResizeBlock(store, value_block, start + size)) return nullptr;
    Bytes_StoreU32LE(block->data + kCSIPayloadSize, size);
    return block->data + start;
}

bool CSI_IsVectorPixelFormat(uint32_t pixel_format) {
    return pixel_format == kPixelFormatPDF || pixel_format == kPixelFormatSVG;
}

bool CSI_IsImagePixelFormat(uint32_t pixel_format) {
    switch (pixel_format) {
    case kPixelFormatJPEG:
    case kPixelFormatHEIF:
    case kPixelFormatRGBW:
    case kPixelFormatARGB:
    case kPixelFormatRGB5:
    case kPixelFormatGA8:
    case kPixelFormatGA16:
        return true;
    default:
        return false;
    }
}

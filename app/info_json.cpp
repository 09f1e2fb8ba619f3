// -info -json and -list -json: the catalog as a JSON array for scripts. -info gives the shape
// of Apple's assetutil --info (a first object describing the catalog, then one object per
// rendition, keys spelled as there and sorted); -list gives one object per block.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/modes.h"
#include "catalog/car_header.h"
#include "catalog/car_store.h"
#include "catalog/csi.h"
#include "catalog/csi_reading.h"
#include "codec/payload.h"
#include "catalog/rendition_key.h"
#include "xcassets/vocabulary.h"
#include "platform/fourcc.h"
#include "platform/sha1.h"
#include "platform/task_pool.h"

namespace {

// --- JSON text -------------------------------------------------------------------------------

std::string Quoted(const char* text, size_t length) {
    std::string out;
    out.reserve(length + 2);
    out += '"';
    for (size_t i = 0; i < length; ++i) {
        // Runs of characters that stand for themselves are copied whole.
        size_t plain = i;
        while (plain < length && text[plain] >= 0x20 && text[plain] < 0x7F && text[plain] != '"' &&
               text[plain] != '\\')
            ++plain;
        if (plain > i) {
            out.append(text + i, plain - i);
            i = plain - 1;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else if (c >= 0x80) {
                // Catalog texts are not promised to be UTF-8: other bytes are kept as the
                // Latin-1 characters of their value, so the output is always valid.
                out += char(0xC0 | (c >> 6));
                out += char(0x80 | (c & 0x3F));
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}
std::string Quoted(const std::string& text) { return Quoted(text.data(), text.size()); }
std::string Quoted(const char* text) { return Quoted(text, std::strlen(text)); }

std::string Number(int64_t value) { return std::to_string(value); }

// The shortest text that reads back as value; null for what JSON cannot hold.
std::string Number(double value) {
    if (!std::isfinite(value)) return "null";
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string Bool(bool value) { return value ? "true" : "false"; }

// One object: members with their values as JSON text, written with sorted keys. Each key is
// set once.
struct Members {
    std::vector<std::pair<const char*, std::string>> items;
    void emplace(const char* key, std::string value) { items.emplace_back(key, std::move(value)); }
};

void AppendObject(Members members, bool first, std::string* out) {
    std::sort(members.items.begin(), members.items.end(),
              [](const auto& x, const auto& y) { return std::strcmp(x.first, y.first) < 0; });
    *out += first ? "  {\n" : ",\n  {\n";
    size_t i = 0;
    for (const auto& [key, value] : members.items) {
        *out += "    " + Quoted(key) + " : " + value;
        *out += ++i < members.items.size() ? ",\n" : "\n";
    }
    *out += "  }";
}

// --- What a rendition is ---------------------------------------------------------------------

const char* IdiomName(uint32_t idiom) {
    static const char* const kNames[] = {"universal", "phone", "pad", "tv", "car", "watch",
                                         "marketing"};
    return idiom < sizeof kNames / sizeof kNames[0] ? kNames[idiom] : nullptr;
}

// Compression methods of bitmap payloads, by number.
const char* CompressionName(uint32_t method) {
    static const char* const kNames[] = {
        "uncompressed", "rle", "zip", "lzvn", "lzfse", "jpeg-lzfse", "blurred", "astc",
        "palette-img", "hevc", "deepmap-lzfse", "deepmap2"};
    return method < sizeof kNames / sizeof kNames[0] ? kNames[method] : nullptr;
}

// The header's pixel format without the padding blanks of its four characters.
std::string EncodingName(uint32_t pixel_format) {
    std::string text = Fourcc_ToText(pixel_format);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

const char* AssetType(const Facet* facet, const CSIHeader& header) {
    if (header.layout == kLayoutColor) return "Color";
    if (header.layout == kLayoutMultisizeImage) return "MultiSized Image";
    if (header.layout == kLayoutPackedImage) return "PackedImage";
    if (header.layout == kLayoutInternalReference) return "Image";
    if (header.pixel_format == kPixelFormatPDF || header.pixel_format == kPixelFormatSVG)
        return "Vector";
    if (header.layout == kLayoutIconGradient) return "Gradient";
    if (header.pixel_format == kPixelFormatDATA) return "Data";
    // An Icon Composer icon's facet keeps the icons of the app icon set of its name.
    if (facet != nullptr &&
        (facet->part == int32_t(kPartAppIconSet) || facet->part == int32_t(kPartIconStack)))
        return "Icon Image";
    return "Image";
}

// Rendering intent, as the flags hold it: 16 default, 8 template, 0 original.
const char* TemplateMode(uint32_t flags) {
    switch (flags & 0x18) {
    case 0x10: return "automatic";
    case 0x08: return "template";
    default: return "original";
    }
}

// The attribute's value, or false when the key format has no place for it.
bool Attribute(const CARStore* catalog, int64_t key_block, uint32_t attribute, uint32_t* value) {
    *value = RenditionKey_GetAttribute(catalog, key_block, attribute);
    return *value != 0xFFFFFFFF;
}

struct CatalogNames {
    std::map<uint32_t, std::string> appearances;  // appearance number: name
};

CatalogNames ReadNames(const CARStore* catalog) {
    CatalogNames names;
    const uint64_t count = BOMTree_EntryCount(&catalog->appearance_tree);
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t value_block = 0, key_block = 0;
        if (!BOMTree_GetEntry(&catalog->appearance_tree, i, &value_block, &key_block)) continue;
        const BOMBlock* key = BOMStore_GetBlock(&catalog->store, key_block);
        const BOMBlock* value = BOMStore_GetBlock(&catalog->store, value_block);
        if (key == nullptr || value == nullptr || value->length < kAppearanceValueSize) continue;
        const uint32_t number = uint32_t(value->data[0]) | uint32_t(value->data[1]) << 8;
        names.appearances[number] =
            std::string(reinterpret_cast<const char*>(key->data), size_t(key->length));
    }
    return names;
}

// The fields of the payload and subblocks that some renditions carry.
void AddRecordFields(const CSIRecordReading& record, Members* m) {
    const CSIPayloadReading& payload = record.payload;
    if (payload.has_magic && payload.magic == kPayloadBitmap && payload.words.size() >= 2) {
        if (const char* name = CompressionName(payload.words[1])) m->emplace("Compression", Quoted(name));
    }
    if (payload.has_magic && payload.magic == kPayloadColor && payload.words.size() >= 2) {
        m->emplace("Colorspace", Quoted(Payload_DescribeColorspace(payload.words[1])));
        std::string list = "[";
        for (size_t i = 0; i < payload.components.size(); ++i) {
            double value = 0;
            std::memcpy(&value, &payload.components[i], sizeof value);
            list += (i > 0 ? ", " : "") + Number(value);
        }
        m->emplace("Color components", list + "]");
    }
    for (const CSISubblockReading& s : record.subblocks) {
        const std::vector<uint32_t>& w = s.words;
        if (s.subblock.id == kSubblockSlices && !w.empty()) {
            std::string list = "[";
            for (size_t i = 0; i < w[0] && 1 + 4 * i + 3 < w.size(); ++i) {
                const uint32_t* v = &w[1 + 4 * i];
                list += std::string(i > 0 ? ", " : "") + "{\"x\" : " + Number(int64_t(v[0])) +
                        ", \"y\" : " + Number(int64_t(v[1])) + ", \"width\" : " +
                        Number(int64_t(v[2])) + ", \"height\" : " + Number(int64_t(v[3])) + "}";
            }
            m->emplace("Slices", list + "]");
        }
        // Alignment insets: left, top, right, bottom, then the content size.
        if (s.subblock.id == kSubblockMetrics && w.size() >= 7 && w[0] >= 1)
            m->emplace("Insets", "{\"left\" : " + Number(int64_t(w[1])) + ", \"top\" : " +
                                     Number(int64_t(w[2])) + ", \"right\" : " +
                                     Number(int64_t(w[3])) + ", \"bottom\" : " +
                                     Number(int64_t(w[4])) + "}");
    }
}

// Whether a bitmap is stored as opaque: its CELM payload's "noalpha" flag (bit 1: the 3 rather
// than 1 written for images without transparency). Bit 3 of the header's flags, read here before,
// is the template rendering intent in Apple's catalogs.
bool StoredOpaque(const CSIPayloadReading& payload) {
    return payload.has_magic && payload.magic == kPayloadBitmap && !payload.words.empty() &&
           (payload.words[0] & 2) != 0;
}

void AddImageFields(const CSIRecordReading& record, Members* m) {
    const CSIHeader& header = record.header;
    const uint32_t format = header.pixel_format;
    const bool gray = format == kPixelFormatGA8 || format == kPixelFormatGA16;
    const bool wide = format == kPixelFormatGA16 || format == kPixelFormatRGBW;
    if (CSI_IsImagePixelFormat(format) && format != kPixelFormatJPEG &&
        format != kPixelFormatHEIF) {
        m->emplace("BitsPerComponent", Number(int64_t(wide ? 16 : 8)));
        m->emplace("ColorModel", Quoted(gray ? "Monochrome" : "RGB"));
    }
    if (const ValueNameRow* space = ValueNameTable_FindValue(kColorSpaceTable,
                                                             int32_t(header.colorspace)))
        m->emplace("Colorspace", Quoted(space->text));
    m->emplace("Opaque", Bool(StoredOpaque(record.payload)));
    m->emplace("Template Mode", Quoted(TemplateMode(header.flags)));
}

Members RenditionMembers(const CARStore* catalog, const CatalogNames& names, const Facet* facet,
                         uint32_t key_block, uint32_t value_block) {
    Members m;
    const BOMBlock* block = BOMStore_GetBlock(&catalog->store, value_block);
    const uint8_t* data = block != nullptr ? block->data : nullptr;
    const uint64_t length = block != nullptr ? block->length : 0;
    CSIRecordReading record;
    CSI_ReadRecord(data, length, &record);
    const CSIHeader& header = record.header;

    m.emplace("AssetType", Quoted(AssetType(facet, header)));
    m.emplace("Name", Quoted(facet != nullptr ? facet->name.c_str() : header.name));
    m.emplace("RenditionName", Quoted(header.name));
    m.emplace("SizeOnDisk", Number(int64_t(length)));
    m.emplace("SHA1Digest", Quoted(Sha1_HexDigest(data, size_t(length))));
    uint32_t value = 0;
    if (Attribute(catalog, key_block, kAttrIdiom, &value))
        if (const char* idiom = IdiomName(value)) m.emplace("Idiom", Quoted(idiom));
    if (Attribute(catalog, key_block, kAttrSubtype, &value) && value != 0)
        m.emplace("Subtype", Number(int64_t(value)));
    if (Attribute(catalog, key_block, kAttrAppearance, &value) && value != 0) {
        const auto found = names.appearances.find(value);
        if (found != names.appearances.end()) m.emplace("Appearance", Quoted(found->second));
    }
    if (Attribute(catalog, key_block, kAttrDisplayGamut, &value))
        m.emplace("DisplayGamut", Quoted(value == 1 ? "P3" : "sRGB"));
    if (header.layout != kLayoutColor && header.layout != kLayoutData &&
        header.pixel_format != kPixelFormatDATA) {
        m.emplace("Scale", Number(header.scale_factor / 100.0));
        m.emplace("PixelWidth", Number(int64_t(header.width)));
        m.emplace("PixelHeight", Number(int64_t(header.height)));
        if (header.pixel_format != 0)
            m.emplace("Encoding", Quoted(EncodingName(header.pixel_format)));
        AddImageFields(record, &m);
    }
    AddRecordFields(record, &m);
    return m;
}

Members CatalogMembers(const CARStore* catalog) {
    Members m;
    CARHeader header;
    if (catalog->header != nullptr && CARHeader_Read(catalog->header, kCARHeaderSize, &header)) {
        m.emplace("CoreUIVersion", Number(int64_t(header.coreui_version)));
        m.emplace("StorageVersion", Number(int64_t(header.storage_version)));
        m.emplace("Timestamp", Number(int64_t(header.storage_timestamp)));
        m.emplace("MainVersion", Quoted(header.coreui_id));
        m.emplace("SchemaVersion", Number(int64_t(header.schema_version)));
    }
    const ExtendedMetadata metadata = CARStore_GetMetadata(catalog);
    m.emplace("Platform", Quoted(metadata.platform));
    m.emplace("PlatformVersion", Quoted(metadata.platform_version));
    m.emplace("Authoring Tool", Quoted(metadata.authoring_tool));
    m.emplace("ThinningParameters", Quoted(metadata.thinning_arguments));
    std::string format = "[";
    for (size_t i = 0; i < catalog->key_attributes.size(); ++i) {
        const char* name = nullptr;
        CARStore_DescribeAttribute(catalog->key_attributes[i], 0, &name, nullptr);
        format += (i > 0 ? ", " : "") + Quoted(name != nullptr ? name : "???");
    }
    m.emplace("Key Format", format + "]");
    return m;
}

int PrintText(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

struct RenditionPlace {
    const Facet* facet;  // null for a packed atlas
    uint32_t key_block, value_block;
};

// Prints the objects of the renditions, in order; made on every core (digests dominate), each
// batch printed as it comes rather than the whole held and copied again.
void PrintRenditionObjects(const CARStore* catalog, const std::vector<RenditionPlace>& places) {
    const CatalogNames names = ReadNames(catalog);
    constexpr size_t kPerTask = 64;
    TaskPool pool(TaskPool_DefaultThreads());
    std::vector<std::future<std::string>> parts;
    for (size_t start = 0; start < places.size(); start += kPerTask)
        parts.push_back(pool.Run([&, start] {
            std::string text;
            for (size_t i = start; i < places.size() && i < start + kPerTask; ++i)
                AppendObject(RenditionMembers(catalog, names, places[i].facet,
                                              places[i].key_block, places[i].value_block),
                             false, &text);
            return text;
        }));
    for (auto& part : parts) PrintText(part.get());
}

}  // namespace

int Mode_InfoJson(const CommandLine& line) {
    CARStore catalog;
    if (!CARStore_Open(&catalog, line.input_path)) {
        std::fprintf(stderr, "vontu: failed to parse %s as an assets catalog file\n",
                     line.input_path);
        return 1;
    }
    std::vector<RenditionPlace> places;
    for (const Facet& facet : catalog.facets)
        for (const Rendition& r : facet.renditions)
            places.push_back({&facet, uint32_t(r.key_block), uint32_t(r.value_block)});
    // The packed atlases belong to no facet (facet id 0, names beginning "ZZZZ")
    const uint64_t count = BOMTree_EntryCount(&catalog.rendition_tree);
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t value_block = 0, key_block = 0;
        if (!BOMTree_GetEntry(&catalog.rendition_tree, i, &value_block, &key_block)) continue;
        if (RenditionKey_GetAttribute(&catalog, key_block, kAttrFacetID) != 0) continue;
        const BOMBlock* block = BOMStore_GetBlock(&catalog.store, value_block);
        CSIHeader header;
        if (block == nullptr || !CSIHeader_Read(block->data, block->length, &header)) continue;
        if (std::strncmp(header.name, "ZZZZ", 4) != 0) continue;
        places.push_back({nullptr, key_block, value_block});
    }
    std::string out = "[\n";
    AppendObject(CatalogMembers(&catalog), true, &out);
    PrintText(out);
    PrintRenditionObjects(&catalog, places);
    return PrintText("\n]\n");
}

int Mode_ListJson(const CommandLine& line) {
    CARStore catalog;
    if (!CARStore_Open(&catalog, line.input_path)) {
        std::fprintf(stderr, "vontu: failed to parse %s as an assets catalog file\n",
                     line.input_path);
        return 1;
    }
    std::string out = "[\n";
    bool first = true;
    for (uint64_t b = 0; b < catalog.store.count; ++b) {
        const BOMBlock& block = catalog.store.blocks[b];
        if (block.length == 0 && !line.all) continue;
        Members m;
        m.emplace("Block", Number(int64_t(b)));
        m.emplace("Length", Number(int64_t(block.length)));
        m.emplace("Role", Number(int64_t(block.role)));
        if (block.label != nullptr) m.emplace("Label", Quoted(block.label));
        AppendObject(m, first, &out);
        first = false;
    }
    return PrintText(out + (first ? "]\n" : "\n]\n"));
}

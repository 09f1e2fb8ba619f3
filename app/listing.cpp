// -list and -dump: every block of the store with a header line and a reading of its content by
// the role the catalog reader gave it; -dump also writes each block's bytes to a file and
// extracts the renditions' images and data.
//
// Each role is read into a record first and printed from it. A block is untrusted however the
// reader classified it (a block can be reached from two trees and end up with a role its bytes
// do not fit), so every reading is bounded by the block: what is there is shown, what a count
// or a fixed layout calls for beyond the end is named by a TRUNCATED line, and the bytes left
// over go to the extra-data dump.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/color_listing.h"
#include "app/hex_dump.h"
#include "app/modes.h"
#include "app/rendition_dump.h"
#include "app/resource_names.h"
#include "bom/bom_store.h"
#include "catalog/car_header.h"
#include "catalog/car_store.h"
#include "catalog/rendition_key.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/fourcc.h"
#include "platform/safe_name.h"

namespace {

using ull = unsigned long long;

const char* AttributeName(uint32_t attribute) {
    const char* name = nullptr;
    CARStore_DescribeAttribute(attribute, 0, &name, nullptr);
    return name;
}

// A text field as printed: a final newline shows as the two characters \n.
std::string ShownText(const char* text) {
    std::string shown = text;
    if (!shown.empty() && shown.back() == '\n') {
        shown.pop_back();
        shown += "\\n";
    }
    return shown;
}

// Where a reading stopped: end is o, the bytes it accounted for; missing names what the block
// lacks (empty when the reading is whole).
struct ReadingEnd {
    uint64_t end = 0;
    std::string missing;
};

void PrintMissing(FILE* out, const char* indent, const ReadingEnd& r, uint64_t length) {
    if (!r.missing.empty()) Listing_PrintTruncated(out, indent, r.missing.c_str(), length);
}

ReadingEnd TooShort(const char* what, uint64_t needed) {
    return ReadingEnd{0, Listing_Format("%s needs %llu bytes", what, ull(needed))};
}

// ---- Role 1: CARHEADER ----

struct CatalogHeaderReading {
    ReadingEnd at;
    CARHeader header;
};

CatalogHeaderReading ReadCatalogHeader(const BOMBlock& b) {
    CatalogHeaderReading r;
    if (b.length < kCARHeaderSize || !CARHeader_Read(b.data, kCARHeaderSize, &r.header))
        r.at = TooShort("catalog header", kCARHeaderSize);
    else
        r.at.end = kCARHeaderSize;
    return r;
}

void PrintCatalogHeader(FILE* out, const CatalogHeaderReading& r, uint64_t length) {
    if (r.at.end == 0) return PrintMissing(out, "  ", r.at, length);
    const CARHeader& h = r.header;
    std::fprintf(out, "  + magic: \"%s\" (CoreTheme ARchive)\n", Fourcc_ToText(h.tag));
    std::fprintf(out, "  + CoreUI major version: %d\n", int32_t(h.coreui_version));
    std::fprintf(out, "  + storage version: %d\n", int32_t(h.storage_version));
    std::fprintf(out, "  + storage timestamp: %d\n", int32_t(h.storage_timestamp));
    std::fprintf(out, "  + rendition count: %d\n", int32_t(h.rendition_count));
    std::fprintf(out, "  + CoreUI ID string: \"%s\"\n", ShownText(h.coreui_id).c_str());
    std::fprintf(out, "  + InterfaceBuilder ID string: \"%s\"\n", h.ib_id);
    const uint8_t* u = h.uuid;
    std::fprintf(out,
                 "  + UUID: %02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x\n",
                 u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12],
                 u[13], u[14], u[15]);
    std::fprintf(out, "  + checksum: 0x%08x\n", h.checksum);
    std::fprintf(out, "  + schema version: %d\n", int32_t(h.schema_version));
    std::fprintf(out, "  + colorspace ID: %d\n", int32_t(h.colorspace_id));
    std::fprintf(out, "  + key semantics: %d\n", int32_t(h.key_semantics));
}

// ---- Role 2: tree header ----

struct TreeHeaderReading {
    ReadingEnd at;
    uint32_t version = 0, child = 0, node_size = 0, path_count = 0;
    uint8_t flags = 0;
    bool large = false;  // the 29-byte form
    uint32_t leaf_key_size = 0, reserved = 0;
};

TreeHeaderReading ReadTreeHeader(const BOMBlock& b) {
    TreeHeaderReading r;
    if (b.length < kTreeHeaderSize) {
        r.at = TooShort("tree header", kTreeHeaderSize);
        return r;
    }
    ByteCursor c = Cursor_Make(b.data, b.length, kTreeHeaderVersion);
    r.version = Cursor_ReadU32LE(&c);
    r.child = Cursor_ReadU32LE(&c);
    r.node_size = Cursor_ReadU32LE(&c);
    r.path_count = Cursor_ReadU32LE(&c);
    r.flags = Cursor_ReadU8(&c);
    r.large = b.length >= kTreeHeaderSizeLarge;
    if (r.large) {
        r.leaf_key_size = Cursor_ReadU32LE(&c);
        r.reserved = Cursor_ReadU32LE(&c);
    }
    r.at.end = c.offset;
    return r;
}

void PrintTreeHeader(FILE* out, const TreeHeaderReading& r, uint64_t length) {
    if (r.at.end == 0) return PrintMissing(out, "  ", r.at, length);
    std::fprintf(out, "  + magic: \"%s\" (tree header)\n", "tree");
    std::fprintf(out, "  + version: %d\n", int32_t(r.version));
    std::fprintf(out, "  + tree block index/size: %d (%d bytes)\n", int32_t(r.child),
                 int32_t(r.node_size));
    std::fprintf(out, "  + path count: %d\n", int32_t(r.path_count));
    const char* meaning = r.flags == 0   ? "nodes and leaves are block indices"
                          : r.flags == 1 ? "nodes are resource IDs"
                                         : "??? UNKNOWN VALUE";
    std::fprintf(out, "  + flags: 0x%02x (%s)\n", r.flags, meaning);
    if (!r.large) return;
    std::fprintf(out, "  + leaf key size: %d bytes\n", int32_t(r.leaf_key_size));
    std::fprintf(out, "  + unknown (??\?): 0x%08x (%d)\n", r.reserved, int32_t(r.reserved));
}

// ---- Role 3: tree node ----

struct TreeNodeReading {
    ReadingEnd at;
    uint16_t root_flag = 0, count = 0;
    uint32_t next = 0, previous = 0;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    // A branch (root flag 0) ends its pairs with one more child; a leaf of the large layout has
    // a reserved word there. Either is the word at 12 + 8n.
    bool branch = false;
    bool has_trailer = false;
    uint32_t trailer = 0;
    int32_t key_size = 0;                // inline key copies, each this long, when > 0
    std::vector<const uint8_t*> keys;    // the copies present, in entry order
    uint64_t padding = 0;                // bytes after the reading (all of them, zero or not)
};

TreeNodeReading ReadTreeNode(const BOMBlock& b, bool large_layout, int32_t key_size) {
    TreeNodeReading r;
    if (b.length < kTreeNodeHeaderSize) {
        r.at = TooShort("tree node", kTreeNodeHeaderSize);
        return r;
    }
    ByteCursor c = Cursor_Make(b.data, b.length);
    r.root_flag = Cursor_ReadU16LE(&c);
    r.count = Cursor_ReadU16LE(&c);
    r.next = Cursor_ReadU32LE(&c);
    r.previous = Cursor_ReadU32LE(&c);
    r.branch = r.root_flag == 0;
    const uint64_t present = std::min<uint64_t>(r.count, Cursor_Remaining(&c) / 8);
    for (uint64_t i = 0; i < present; ++i) {
        const uint32_t first = Cursor_ReadU32LE(&c);
        r.pairs.emplace_back(first, Cursor_ReadU32LE(&c));
    }
    r.at.end = c.offset;
    if (present < r.count) {
        r.at.missing = Listing_Format("%llu of %u entries missing", ull(r.count - present), r.count);
        return r;
    }
    const bool copies = large_layout && key_size > 0;
    if (r.branch || copies) {
        r.trailer = Cursor_ReadU32LE(&c);
        if (!Cursor_Ok(&c)) {
            r.at.missing = r.branch ? "last child missing" : "reserved word missing";
            return r;
        }
        r.has_trailer = true;
        r.at.end = c.offset;
    }
    if (copies) {
        r.key_size = key_size;
        const uint64_t whole = std::min<uint64_t>(r.count, Cursor_Remaining(&c) / uint64_t(key_size));
        for (uint64_t i = 0; i < whole; ++i) r.keys.push_back(Cursor_Take(&c, uint64_t(key_size)));
        r.at.end = c.offset;
        if (whole < r.count) {
            r.at.missing = Listing_Format("%llu of %u key copies missing", ull(r.count - whole), r.count);
            return r;
        }
    }
    r.padding = b.length - r.at.end;
    return r;
}

void PrintTreeNode(FILE* out, const TreeNodeReading& r, uint64_t length) {
    if (r.at.end == 0) return PrintMissing(out, "  ", r.at, length);
    std::fprintf(out, "  + is root tree: %s\n", r.root_flag != 0 ? "true" : "false");
    std::fprintf(out, "  + leaf count: %d\n", r.count);
    std::fprintf(out, "  + next leaf: %d\n", int32_t(r.next));
    std::fprintf(out, "  + previous leaf: %d\n", int32_t(r.previous));
    std::fputs("  + leaves: ", out);
    for (size_t i = 0; i < r.pairs.size(); ++i)
        std::fprintf(out, "%s%d:%d", i > 0 ? "," : "", int32_t(r.pairs[i].first),
                     int32_t(r.pairs[i].second));
    std::fputs("\n", out);
    if (r.has_trailer && r.branch)
        std::fprintf(out, "  + last child: %d\n", int32_t(r.trailer));
    else if (r.has_trailer)
        std::fprintf(out, "  + unknown (??\?): 0x%08x (%d)\n", r.trailer, int32_t(r.trailer));
    for (size_t i = 0; i < r.keys.size(); ++i)
        HexDump_Write(out, r.keys[i], uint64_t(r.key_size), unsigned(r.key_size),
                      "    + leaf %d:%d key data: ", int32_t(r.pairs[i].first),
                      int32_t(r.pairs[i].second));
    if (!r.at.missing.empty()) return PrintMissing(out, "  ", r.at, length);
    if (r.padding != 0) std::fprintf(out, "  + null-padding: %llu bytes\n", ull(r.padding));
}

// ---- Roles 4 and 11: names ----

void PrintName(FILE* out, const char* what, const BOMBlock& b) {
    std::fprintf(out, "  + %s: \"", what);
    if (b.length > 0) std::fwrite(b.data, 1, b.length, out);
    std::fputs("\"\n", out);
}

// ---- Role 5: facet value ----

struct AttributePair {
    uint16_t attribute = 0;
    uint16_t value = 0;
};

struct FacetValueReading {
    ReadingEnd at;
    uint32_t reserved = 0;
    uint16_t count = 0;
    std::vector<AttributePair> pairs;
};

FacetValueReading ReadFacetValue(const BOMBlock& b) {
    FacetValueReading r;
    if (b.length < 6) {
        r.at = TooShort("facet value", 6);
        return r;
    }
    ByteCursor c = Cursor_Make(b.data, b.length);
    r.reserved = Cursor_ReadU32LE(&c);
    r.count = Cursor_ReadU16LE(&c);
    const uint64_t present = std::min<uint64_t>(r.count, Cursor_Remaining(&c) / 4);
    for (uint64_t i = 0; i < present; ++i) {
        const uint16_t attribute = Cursor_ReadU16LE(&c);
        r.pairs.push_back(AttributePair{attribute, Cursor_ReadU16LE(&c)});
    }
    r.at.end = c.offset;
    if (present < r.count)
        r.at.missing = Listing_Format("%llu of %u pairs missing", ull(r.count - present), r.count);
    return r;
}

void PrintFacetValue(FILE* out, const FacetValueReading& r, uint64_t length) {
    if (r.at.end == 0) return PrintMissing(out, "  ", r.at, length);
    std::fprintf(out, "  + reserved: 0x%08x (%u)\n", r.reserved, r.reserved);
    std::fprintf(out, "  + key/value count: %d\n", r.count);
    for (size_t i = 0; i < r.pairs.size(); ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        CARStore_DescribeAttribute(r.pairs[i].attribute, r.pairs[i].value, &name, &value);
        std::fprintf(out, "    + [%d]: %d (%s) = %d (%s)\n", int(i), r.pairs[i].attribute, name,
                     r.pairs[i].value, value);
    }
    PrintMissing(out, "    ", r.at, length);
}

// ---- Role 6: key format ----

struct KeyFormatReading {
    ReadingEnd at;
    uint32_t tag = 0, reserved = 0, count = 0;
    std::vector<uint32_t> attributes;
};

KeyFormatReading ReadKeyFormat(const BOMBlock& b) {
    KeyFormatReading r;
    if (b.length < kKeyFormatHeaderSize) {
        r.at = TooShort("key format", kKeyFormatHeaderSize);
        return r;
    }
    ByteCursor c = Cursor_Make(b.data, b.length);
    r.tag = Cursor_ReadU32LE(&c);
    r.reserved = Cursor_ReadU32LE(&c);
    r.count = Cursor_ReadU32LE(&c);
    const uint64_t present = std::min<uint64_t>(r.count, Cursor_Remaining(&c) / 4);
    for (uint64_t i = 0; i < present; ++i) r.attributes.push_back(Cursor_ReadU32LE(&c));
    r.at.end = c.offset;
    if (present < r.count)
        r.at.missing = Listing_Format("%llu of %u attributes missing", ull(r.count - present), r.count);
    return r;
}

void PrintKeyFormat(FILE* out, const KeyFormatReading& r, uint64_t length) {
    if (r.at.end == 0) return PrintMissing(out, "  ", r.at, length);
    std::fprintf(out, "  + magic: \"%s\" (key format)\n", Fourcc_ToText(r.tag));
    std::fprintf(out, "  + reserved: 0x%08x (%u)\n", r.reserved, r.reserved);
    std::fprintf(out, "  + key count: %d\n", int32_t(r.count));
    for (size_t i = 0; i < r.attributes.size(); ++i)
        std::fprintf(out, "    + [%d]: %d (%s)\n", int(i), int32_t(r.attributes[i]),
                     AttributeName(r.attributes[i]));
    PrintMissing(out, "    ", r.at, length);
}

// ---- Role 7: rendition key ----

struct RenditionKeyReading {
    ReadingEnd at;
    std::vector<uint16_t> values;
};

RenditionKeyReading ReadRenditionKey(const BOMBlock& b) {
    RenditionKeyReading r;
    ByteCursor c = Cursor_Make(b.data, b.length);
    for (uint64_t i = 0; i < b.length / 2; ++i) r.values.push_back(Cursor_ReadU16LE(&c));
    r.at.end = c.offset;  // an odd last byte is left to the extra-data dump
    return r;
}

void PrintRenditionKey(FILE* out, const RenditionKeyReading& r,
                       const std::vector<uint32_t>& key_format) {
    for (size_t i = 0; i < r.values.size(); ++i) {
        if (i >= key_format.size()) {
            std::fprintf(out, "  + [%d]: ??? (beyond the key format) = %d\n", int(i), r.values[i]);
            continue;
        }
        const char* name = nullptr;
        const char* value = nullptr;
        CARStore_DescribeAttribute(key_format[i], r.values[i], &name, &value);
        std::fprintf(out, "  + [%d]: %d (%s) = %d (%s)\n", int(i), int32_t(key_format[i]), name,
                     r.values[i], value);
    }
}

// ---- Role 9: EXTENDED_METADATA ----

struct MetadataReading {
    ReadingEnd at;
    ExtendedMetadata metadata;
};

MetadataReading ReadMetadata(const BOMBlock& b) {
    MetadataReading r;
    if (b.length < kMetadataSize || !Metadata_Read(b.data, kMetadataSize, &r.metadata))
        r.at = TooShort("extended metadata", kMetadataSize);
    else
        r.at.end = kMetadataSize;
    return r;
}

void PrintMetadata(FILE* out, const MetadataReading& r, uint64_t length) {
    if (r.at.end == 0) return PrintMissing(out, "  ", r.at, length);
    const ExtendedMetadata& m = r.metadata;
    std::fprintf(out, "  + magic: \"%s\" (extended metadata)\n", "META");
    std::fprintf(out, "  + thinning arguments: \"%s\"\n", m.thinning_arguments);
    std::fprintf(out, "  + deployment platform version: \"%s\"\n", m.platform_version);
    std::fprintf(out, "  + deployment platform: \"%s\"\n", m.platform);
    std::fprintf(out, "  + authoring tool: \"%s\"\n", ShownText(m.authoring_tool).c_str());
}

// ---- Role 10: bitmap key ----

struct BitmapKeyReading {
    ReadingEnd at;
    BitmapKeyRecord record;
};

BitmapKeyReading ReadBitmapKey(const BOMBlock& b) {
    BitmapKeyReading r;
    if (!BitmapKey_Read(b.data, b.length, &r.record)) {
        r.at = TooShort("bitmap key", kBitmapKeyHeaderSize);
        return r;
    }
    r.at.end = kBitmapKeyHeaderSize + 4 * uint64_t(r.record.words.size());
    if (r.record.words.size() < r.record.count)
        r.at.missing = Listing_Format("%llu of %u keys missing", ull(r.record.count - r.record.words.size()),
                              r.record.count);
    return r;
}

void PrintBitmapKey(FILE* out, const BitmapKeyReading& r, uint64_t length,
                    const std::vector<uint32_t>& key_format) {
    if (r.at.end == 0) return PrintMissing(out, "  ", r.at, length);
    const BitmapKeyRecord& k = r.record;
    std::fprintf(out, "  + version: %d\n", int32_t(k.version));
    std::fprintf(out, "  + reserved: 0x%08x (%u)\n", k.reserved, k.reserved);
    std::fprintf(out, "  + size of key count + keys: %d bytes\n", int32_t(k.size));
    std::fprintf(out, "  + key count: %d\n", int32_t(k.count));
    for (size_t i = 0; i < k.words.size(); ++i) {
        if (i < key_format.size())
            std::fprintf(out, "    + [%d]: key %d (%s) attribute = 0x%08x (%d)\n", int(i),
                         int32_t(key_format[i]), AttributeName(key_format[i]), k.words[i],
                         int32_t(k.words[i]));
        else
            std::fprintf(out, "    + [%d]: key ??? (beyond the key format) attribute = 0x%08x (%d)\n",
                         int(i), k.words[i], int32_t(k.words[i]));
    }
    PrintMissing(out, "    ", r.at, length);
}

// ---- Role 12: appearance value ----

struct AppearanceValueReading {
    ReadingEnd at;
    uint16_t value = 0;
};

AppearanceValueReading ReadAppearanceValue(const BOMBlock& b) {
    AppearanceValueReading r;
    if (b.length < kAppearanceValueSize) {
        r.at = TooShort("appearance value", kAppearanceValueSize);
        return r;
    }
    ByteCursor c = Cursor_Make(b.data, b.length);
    r.value = Cursor_ReadU16LE(&c);
    r.at.end = b.length;
    return r;
}

void PrintAppearanceValue(FILE* out, const AppearanceValueReading& r, uint64_t length) {
    if (r.at.end == 0) return PrintMissing(out, "  ", r.at, length);
    std::fprintf(out, "  + unknown1 (??\?): 0x%04x (%u)\n", r.value, r.value);
}

// ---- The walk ----

const char* RoleLabel(const BOMBlock& b) {
    static const char* const kLabels[] = {
        nullptr,
        "   (CoreUI ARchive header)",
        "   (tree header)",
        "   (tree base)",
        "   (facet key)",
        "   (facet value)",
        "   (key format information)",
        "   (rendition key)",
        "   (rendition value)",
        "   (metadata)",
        "   (bitmap key)",
        "   (appearance key)",
        "   (appearance value)",
        "   (color key)",
        "   (color value)",
    };
    if (b.role >= kRoleCatalogHeader && b.role <= kRoleColorValue) return kLabels[b.role];
    return b.length > 0 ? "   (??? UNKNOWN BLOCK)" : "   (empty block)";
}

struct ListingContext {
    const CARStore* catalog = nullptr;
    bool dump = false;
    std::string dump_base;  // the input's file name without its extension
    // The tree header of every tree node, so that a node of a multi-node tree, which does not
    // follow its header, still finds its leaf key size.
    std::unordered_map<int64_t, int64_t> node_tree;
    RenditionDumper renditions;
};

int32_t LeafKeySize(const ListingContext& context, int64_t node) {
    const auto found = context.node_tree.find(node);
    const int64_t header = found != context.node_tree.end() ? found->second : node - 1;
    ByteCursor c = BOMStore_BlockCursor(&context.catalog->store, header);
    if (!Cursor_Seek(&c, kTreeHeaderLeafKeySize)) return 0;
    const uint32_t size = Cursor_ReadU32LE(&c);
    // Only the 29-byte form has the field.
    return Cursor_Ok(&c) && c.size >= kTreeHeaderSizeLarge ? int32_t(size) : 0;
}

// The role's reading; returns o, the bytes it accounted for, or the block's length when the
// rest must not be dumped as extra data.
uint64_t PrintReading(FILE* out, ListingContext* context, int64_t index, const BOMBlock& b) {
    const CARStore* catalog = context->catalog;
    const uint64_t length = b.length;
    switch (b.role) {
    case kRoleCatalogHeader: {
        const CatalogHeaderReading r = ReadCatalogHeader(b);
        PrintCatalogHeader(out, r, length);
        return r.at.end;
    }
    case kRoleTreeHeader: {
        const TreeHeaderReading r = ReadTreeHeader(b);
        PrintTreeHeader(out, r, length);
        return r.at.end;
    }
    case kRoleTreeBase: {
        const bool large = catalog->storage_version >= kStorageVersionLarge;
        const TreeNodeReading r = ReadTreeNode(b, large, LeafKeySize(*context, index));
        PrintTreeNode(out, r, length);
        return r.at.missing.empty() ? length : r.at.end;
    }
    case kRoleFacetKey:
        PrintName(out, "facet name", b);
        return length;
    case kRoleFacetValue: {
        const FacetValueReading r = ReadFacetValue(b);
        PrintFacetValue(out, r, length);
        return r.at.end;
    }
    case kRoleKeyFormat: {
        const KeyFormatReading r = ReadKeyFormat(b);
        PrintKeyFormat(out, r, length);
        return r.at.end;
    }
    case kRoleRenditionKey: {
        const RenditionKeyReading r = ReadRenditionKey(b);
        PrintRenditionKey(out, r, catalog->key_attributes);
        return r.at.end;
    }
    case kRoleRenditionValue:
        return RenditionDumper_Dump(&context->renditions, out, index);
    case kRoleMetadata: {
        const MetadataReading r = ReadMetadata(b);
        PrintMetadata(out, r, length);
        return r.at.end;
    }
    case kRoleBitmapKey: {
        const BitmapKeyReading r = ReadBitmapKey(b);
        PrintBitmapKey(out, r, length, catalog->key_attributes);
        return r.at.end;
    }
    case kRoleAppearanceKey:
        PrintName(out, "appearance name", b);
        return length;
    case kRoleAppearanceValue: {
        const AppearanceValueReading r = ReadAppearanceValue(b);
        PrintAppearanceValue(out, r, length);
        return r.at.end;
    }
    case kRoleColorKey:
        return Listing_PrintColorKey(out, b);
    case kRoleColorValue:
        return Listing_PrintColorValue(out, b);
    default:
        if (length > 0) {
            std::fprintf(out, "  + ??? UNKNOWN DATA (%d bytes)\n", int32_t(length));
            HexDump_Write(out, b.data, length, 16, "%s", "");
        }
        return length;
    }
}

// The input's file name: what follows its last "/" or "\".
std::string InputFileName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

std::string DumpFileName(const std::string& base, int64_t index, const char* label) {
    std::string name = base + Listing_Format("-block%d", int(index));
    if (label != nullptr && label[0] != '\0') name += std::string("-") + label;
    return SafeName_FromCatalog(name + ".bin");
}

// Writes a block's bytes to its dump file; false (errno set) when the file cannot be opened.
// Write errors after a successful open are not reported.
bool WriteDumpFile(const std::string& name, const BOMBlock& b) {
    if (!Resource_CreateFolders(name)) return false;  // a "/" in a label makes a subfolder
    FILE* file = File_OpenStream(name.c_str(), "wb");
    if (file == nullptr) return false;
    if (b.length > 0) std::fwrite(b.data, 1, b.length, file);
    std::fclose(file);
    return true;
}

void ListBlock(FILE* out, ListingContext* context, int64_t index, const BOMBlock& b) {
    std::fprintf(out, "\n+ Block index: %d   Size: %lld", int(index), static_cast<long long>(b.length));
    if (b.label != nullptr) std::fprintf(out, "   Label: \"%s\"", b.label);
    std::fputs(RoleLabel(b), out);
    if (context->dump) {
        const std::string name = DumpFileName(context->dump_base, index, b.label);
        if (!WriteDumpFile(name, b))
            std::fprintf(out, "  -- Warning: dump to \"%s\" failed [errno %d]", name.c_str(), errno);
    }
    std::fputs("\n", out);
    const uint64_t o = PrintReading(out, context, index, b);
    if (o < b.length)
        HexDump_Write(out, b.data + o, b.length - o, 16, "%s", "  + ??? UNKNOWN EXTRA DATA\n");
}

}  // namespace

int Mode_ListOrDump(const CommandLine& line) {
    CARStore catalog;
    if (!CARStore_Open(&catalog, line.input_path)) {
        std::fprintf(stderr, "vontu: failed to parse %s as an assets catalog file\n",
                     line.input_path);
        return 1;
    }
    ListingContext context;
    context.catalog = &catalog;
    context.dump = line.mode == kModeDump;
    context.dump_base = InputFileName(line.input_path);
    const size_t dot = context.dump_base.rfind('.');
    if (dot != std::string::npos) context.dump_base.erase(dot);
    for (const BOMTree* tree : {&catalog.rendition_tree, &catalog.facet_tree,
                                &catalog.bitmap_key_tree, &catalog.appearance_tree,
                                &catalog.color_tree})
        for (int64_t node : tree->nodes) context.node_tree[node] = tree->header_block;
    RenditionDumper_Init(&context.renditions, &catalog, context.dump);

    FILE* out = stdout;
    std::fprintf(out, "\n%s %s...\n", context.dump ? "Dumping" : "Contents of", line.input_path);
    std::fputs("Bill Of Materials:\n", out);
    for (uint64_t b = 0; b < catalog.store.count; ++b) {
        const BOMBlock& block = catalog.store.blocks[b];
        if (block.length == 0 && !line.all) continue;
        ListBlock(out, &context, int64_t(b), block);
    }
    return 0;
}

// -list and -dump: every block of the store with a header line and a reading of its content by
// the role the catalog reader gave it; -dump also writes each block's bytes to a file and
// extracts the renditions' images and data.
//
// Each block is read by the library's reader of its record and printed from that reading; this
// file only prints. A block is untrusted however the catalog reader classified it (a block can be
// reached from two trees and end up with a role its bytes do not fit), so the readings are
// bounded by the block: what is there is shown, what a count or a fixed layout calls for beyond
// the end is named by a TRUNCATED line from the reading's shortfall, and the bytes left over go
// to the extra-data dump.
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
#include "bom/bom_tree.h"
#include "catalog/car_header.h"
#include "catalog/car_store.h"
#include "catalog/csi_reading.h"
#include "catalog/rendition_key.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/fourcc.h"
#include "platform/safe_name.h"
#include "platform/symlinks.h"
#include "xcassets/vocabulary.h"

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

// ---- Role 1: CARHEADER ----

uint64_t PrintCatalogHeader(FILE* out, const BOMBlock& b) {
    CARHeader h;
    if (b.length < kCARHeaderSize || !CARHeader_Read(b.data, kCARHeaderSize, &h)) {
        Listing_PrintShortfall(out, "  ", ReadShortfall_TooShort("catalog header", kCARHeaderSize),
                               b.length);
        return 0;
    }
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
    return kCARHeaderSize;
}

// ---- Role 2: tree header ----

void PrintTreeHeader(FILE* out, const BOMTreeHeader& h, uint64_t length) {
    if (ReadShortfall_Any(h.stop)) return Listing_PrintShortfall(out, "  ", h.stop, length);
    std::fprintf(out, "  + magic: \"%s\" (tree header)\n", "tree");
    std::fprintf(out, "  + version: %d\n", int32_t(h.version));
    std::fprintf(out, "  + tree block index/size: %d (%d bytes)\n", int32_t(h.child),
                 int32_t(h.node_size));
    std::fprintf(out, "  + path count: %d\n", int32_t(h.path_count));
    const char* meaning = h.flags == 0   ? "nodes and leaves are block indices"
                          : h.flags == 1 ? "nodes are resource IDs"
                                         : "??? UNKNOWN VALUE";
    std::fprintf(out, "  + flags: 0x%02x (%s)\n", h.flags, meaning);
    if (!h.large) return;
    std::fprintf(out, "  + leaf key size: %d bytes\n", int32_t(h.leaf_key_size));
    std::fprintf(out, "  + unknown (??\?): 0x%08x (%d)\n", h.reserved, int32_t(h.reserved));
}

// ---- Role 3: tree node ----

// Prints the node; returns o: the whole block unless the node lacks something (the bytes after a
// whole node are its padding, counted here rather than dumped).
uint64_t PrintTreeNode(FILE* out, const BOMTreeNode& n, uint64_t length) {
    if (n.stop.kind == ReadShortfall::kTooShort) {
        Listing_PrintShortfall(out, "  ", n.stop, length);
        return 0;
    }
    std::fprintf(out, "  + is root tree: %s\n", n.flag != 0 ? "true" : "false");
    std::fprintf(out, "  + leaf count: %d\n", n.count);
    std::fprintf(out, "  + next leaf: %d\n", int32_t(n.next));
    std::fprintf(out, "  + previous leaf: %d\n", int32_t(n.previous));
    std::fputs("  + leaves: ", out);
    for (size_t i = 0; i < n.pairs.size(); ++i)
        std::fprintf(out, "%s%d:%d", i > 0 ? "," : "", int32_t(n.pairs[i].value),
                     int32_t(n.pairs[i].key));
    std::fputs("\n", out);
    if (n.has_trailer && n.flag == 0)
        std::fprintf(out, "  + last child: %d\n", int32_t(n.trailer));
    else if (n.has_trailer)
        std::fprintf(out, "  + unknown (??\?): 0x%08x (%d)\n", n.trailer, int32_t(n.trailer));
    for (size_t i = 0; i < n.keys.size(); ++i)
        HexDump_Write(out, n.keys[i], n.key_size, unsigned(n.key_size),
                      "    + leaf %d:%d key data: ", int32_t(n.pairs[i].value),
                      int32_t(n.pairs[i].key));
    if (ReadShortfall_Any(n.stop)) {
        Listing_PrintShortfall(out, "  ", n.stop, length);
        return n.end;
    }
    if (n.end != length) std::fprintf(out, "  + null-padding: %llu bytes\n", ull(length - n.end));
    return length;
}

// ---- Roles 4 and 11: names ----

void PrintName(FILE* out, const char* what, const BOMBlock& b) {
    std::fprintf(out, "  + %s: \"", what);
    if (b.length > 0) std::fwrite(b.data, 1, b.length, out);
    std::fputs("\"\n", out);
}

// ---- Role 5: facet value ----

void PrintFacetValue(FILE* out, const FacetValue& v, uint64_t length) {
    if (v.stop.kind == ReadShortfall::kTooShort)
        return Listing_PrintShortfall(out, "  ", v.stop, length);
    std::fprintf(out, "  + reserved: 0x%08x (%u)\n", v.reserved, v.reserved);
    std::fprintf(out, "  + key/value count: %d\n", v.count);
    for (size_t i = 0; i < v.pairs.size(); ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        CARStore_DescribeAttribute(v.pairs[i].attribute, v.pairs[i].value, &name, &value);
        std::fprintf(out, "    + [%d]: %d (%s) = %d (%s)\n", int(i), v.pairs[i].attribute, name,
                     v.pairs[i].value, value);
    }
    Listing_PrintShortfall(out, "    ", v.stop, length);
}

// ---- Role 6: key format ----

void PrintKeyFormat(FILE* out, const KeyFormat& f, uint64_t length) {
    if (f.stop.kind == ReadShortfall::kTooShort)
        return Listing_PrintShortfall(out, "  ", f.stop, length);
    std::fprintf(out, "  + magic: \"%s\" (key format)\n", Fourcc_ToText(f.tag));
    std::fprintf(out, "  + reserved: 0x%08x (%u)\n", f.reserved, f.reserved);
    std::fprintf(out, "  + key count: %d\n", int32_t(f.count));
    for (size_t i = 0; i < f.attributes.size(); ++i)
        std::fprintf(out, "    + [%d]: %d (%s)\n", int(i), int32_t(f.attributes[i]),
                     AttributeName(f.attributes[i]));
    Listing_PrintShortfall(out, "    ", f.stop, length);
}

// ---- Role 7: rendition key ----

// One 16-bit value per key-format position; an odd last byte is left to the extra-data dump.
uint64_t PrintRenditionKey(FILE* out, const BOMBlock& b, const std::vector<uint32_t>& key_format) {
    std::vector<uint16_t> values;
    ByteCursor c = Cursor_Make(b.data, b.length);
    while (Cursor_Remaining(&c) >= 2) values.push_back(Cursor_ReadU16LE(&c));
    for (size_t i = 0; i < values.size(); ++i) {
        const uint16_t value = values[i];
        if (i >= key_format.size()) {
            std::fprintf(out, "  + [%d]: ??? (beyond the key format) = %d\n", int(i), value);
            continue;
        }
        const char* name = nullptr;
        const char* value_text = nullptr;
        CARStore_DescribeAttribute(key_format[i], value, &name, &value_text);
        std::fprintf(out, "  + [%d]: %d (%s) = %d (%s)\n", int(i), int32_t(key_format[i]), name,
                     value, value_text);
    }
    return c.offset;
}

// ---- Role 9: EXTENDED_METADATA ----

uint64_t PrintMetadata(FILE* out, const BOMBlock& b) {
    ExtendedMetadata m;
    if (b.length < kMetadataSize || !Metadata_Read(b.data, kMetadataSize, &m)) {
        Listing_PrintShortfall(out, "  ", ReadShortfall_TooShort("extended metadata", kMetadataSize),
                               b.length);
        return 0;
    }
    std::fprintf(out, "  + magic: \"%s\" (extended metadata)\n", "META");
    std::fprintf(out, "  + thinning arguments: \"%s\"\n", m.thinning_arguments);
    std::fprintf(out, "  + deployment platform version: \"%s\"\n", m.platform_version);
    std::fprintf(out, "  + deployment platform: \"%s\"\n", m.platform);
    std::fprintf(out, "  + authoring tool: \"%s\"\n", ShownText(m.authoring_tool).c_str());
    return kMetadataSize;
}

// ---- Role 10: bitmap key ----

void PrintBitmapKey(FILE* out, const BitmapKeyRecord& k, uint64_t length,
                    const std::vector<uint32_t>& key_format) {
    if (k.stop.kind == ReadShortfall::kTooShort)
        return Listing_PrintShortfall(out, "  ", k.stop, length);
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
    Listing_PrintShortfall(out, "    ", k.stop, length);
}

// ---- Role 12: appearance value ----

// A 16-bit appearance number; the rest of the block is accounted for with it.
uint64_t PrintAppearanceValue(FILE* out, const BOMBlock& b) {
    if (b.length < kAppearanceValueSize) {
        Listing_PrintShortfall(out, "  ",
                               ReadShortfall_TooShort("appearance value", kAppearanceValueSize),
                               b.length);
        return 0;
    }
    ByteCursor c = Cursor_Make(b.data, b.length);
    const uint16_t value = Cursor_ReadU16LE(&c);
    std::fprintf(out, "  + unknown1 (??\?): 0x%04x (%u)\n", value, value);
    return b.length;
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
    FacetNameIndex names;   // -dump: for naming the extracted files
    int unwritten = 0;      // -dump: files the file system refused (the run then fails)
};

// The size of the inline key copies a node carries: the leaf key size of its tree's 29-byte
// header in a catalog of the large layouts; 0 (none) otherwise, and for a size that reads as
// negative (keys of differing lengths).
uint64_t NodeKeySize(const ListingContext& context, int64_t node) {
    if (context.catalog->storage_version < kStorageVersionLarge) return 0;
    const auto found = context.node_tree.find(node);
    const int64_t header = found != context.node_tree.end() ? found->second : node - 1;
    const BOMBlock* b = BOMStore_GetBlock(&context.catalog->store, header);
    if (b == nullptr) return 0;
    BOMTreeHeader fields;
    BOMTree_ReadHeader(b->data, b->length, false, &fields);
    return fields.large && int32_t(fields.leaf_key_size) > 0 ? fields.leaf_key_size : 0;
}

// Role 8: the library reads the record; -dump prepares the extraction (whose file name the
// payload lines show), the reading is printed, and then the file is written.
uint64_t PrintRendition(FILE* out, ListingContext& context, int64_t index, const BOMBlock& b) {
    CSIRecordReading reading;
    CSI_ReadRecord(b.data, b.length, &reading);
    if (!context.dump) {
        RenditionReading_Print(out, reading, nullptr);
        return reading.end;
    }
    std::fflush(out);  // what the listing printed so far comes before any warning
    RenditionExtraction extraction;
    RenditionExtraction_Prepare(context.catalog, context.names, index, reading, &extraction);
    RenditionReading_Print(out, reading, &extraction);
    std::fflush(out);
    if (!RenditionExtraction_Write(context.catalog, index, extraction)) ++context.unwritten;
    return reading.end;
}

// The role's reading; returns o, the bytes it accounted for, or the block's length when the
// rest must not be dumped as extra data.
uint64_t PrintReading(FILE* out, ListingContext& context, int64_t index, const BOMBlock& b) {
    const CARStore* catalog = context.catalog;
    const uint64_t length = b.length;
    switch (b.role) {
    case kRoleCatalogHeader: return PrintCatalogHeader(out, b);
    case kRoleTreeHeader: {
        BOMTreeHeader header;
        BOMTree_ReadHeader(b.data, length, false, &header);
        PrintTreeHeader(out, header, length);
        return header.end;
    }
    case kRoleTreeBase: {
        BOMTreeNode node;
        BOMTree_ReadNode(b.data, length, false, NodeKeySize(context, index), &node);
        return PrintTreeNode(out, node, length);
    }
    case kRoleFacetKey:
        PrintName(out, "facet name", b);
        return length;
    case kRoleFacetValue: {
        FacetValue value;
        FacetValue_Read(b.data, length, &value);
        PrintFacetValue(out, value, length);
        return value.end;
    }
    case kRoleKeyFormat: {
        KeyFormat format;
        KeyFormat_ReadRecord(b.data, length, &format);
        PrintKeyFormat(out, format, length);
        return format.end;
    }
    case kRoleRenditionKey: return PrintRenditionKey(out, b, catalog->key_attributes);
    case kRoleRenditionValue: return PrintRendition(out, context, index, b);
    case kRoleMetadata: return PrintMetadata(out, b);
    case kRoleBitmapKey: {
        BitmapKeyRecord record;
        BitmapKey_Read(b.data, length, &record);
        PrintBitmapKey(out, record, length, catalog->key_attributes);
        return record.end;
    }
    case kRoleAppearanceKey:
        PrintName(out, "appearance name", b);
        return length;
    case kRoleAppearanceValue: return PrintAppearanceValue(out, b);
    case kRoleColorKey: return Listing_PrintColorKey(out, b);
    case kRoleColorValue: return Listing_PrintColorValue(out, b);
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
    std::string name = base + "-block" + std::to_string(int(index));
    if (label != nullptr && label[0] != '\0') name += std::string("-") + label;
    return SafeName_FromCatalog(name + ".bin");
}

// Writes a block's bytes to its dump file; false (errno set) when the file cannot be opened or
// written to the end (a full disk must not pass for a dump).
bool WriteDumpFile(const std::string& name, const BOMBlock& b) {
    if (!Resource_CreateFolders(name)) return false;  // a "/" in a label makes a subfolder
    FILE* file = File_OpenStream(name.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = b.length == 0 || std::fwrite(b.data, 1, b.length, file) == b.length;
    const int error = errno;
    if (std::fclose(file) != 0) ok = false;
    else if (!ok) errno = error;
    return ok;
}

// Lists one block (and dumps it, counting the files that could not be written).
void ListBlock(FILE* out, ListingContext& context, int64_t index, const BOMBlock& b) {
    std::fprintf(out, "\n+ Block index: %d   Size: %lld", int(index), static_cast<long long>(b.length));
    if (b.label != nullptr) std::fprintf(out, "   Label: \"%s\"", b.label);
    std::fputs(RoleLabel(b), out);
    if (context.dump) {
        const std::string name = DumpFileName(context.dump_base, index, b.label);
        if (!WriteDumpFile(name, b)) {
            std::fprintf(out, "  -- Warning: dump to \"%s\" failed [errno %d]", name.c_str(), errno);
            ++context.unwritten;
        }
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
    const SymlinkConfinement confinement;  // dump files stay in the working directory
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
    if (context.dump) FacetNameIndex_Build(&catalog, &context.names);

    FILE* out = stdout;
    std::fprintf(out, "\n%s %s...\n", context.dump ? "Dumping" : "Contents of", line.input_path);
    std::fputs("Bill Of Materials:\n", out);
    // Every block is listed even when dump files fail; the run then ends with exit status 1, so
    // a script does not go on without them.
    for (uint64_t b = 0; b < catalog.store.count; ++b) {
        const BOMBlock& block = catalog.store.blocks[b];
        if (block.length == 0 && !line.all) continue;
        ListBlock(out, context, int64_t(b), block);
    }
    return context.unwritten > 0 ? 1 : 0;
}

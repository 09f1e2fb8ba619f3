#include "support/catalog_fixture.h"

#include <algorithm>
#include <cstring>

#include "bom/bom_tree.h"
#include "catalog/car_header.h"
#include "catalog/car_store.h"
#include "catalog/rendition_key.h"
#include "platform/buffer.h"

void AppendU16(std::vector<uint8_t>* out, uint16_t value) {
    out->push_back(uint8_t(value));
    out->push_back(uint8_t(value >> 8));
}

void AppendU32(std::vector<uint8_t>* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(value >> (8 * i)));
}

std::vector<uint8_t> U32Bytes(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words) AppendU32(&out, w);
    return out;
}

std::vector<uint8_t> NameListBody(const std::vector<std::string>& names) {
    std::vector<uint8_t> body = U32Bytes({uint32_t(names.size()), 0});
    for (const std::string& name : names) {
        AppendU32(&body, uint32_t(name.size()));
        body.insert(body.end(), name.begin(), name.end());
    }
    return body;
}

void Fixture_SetBlockBytes(BOMStore* store, int64_t index, const std::vector<uint8_t>& bytes) {
    const BOMBlock* b = BOMStore_GetBlock(store, index);
    std::string label = b && b->label ? b->label : "";
    BOMStore_WriteBlock(store, index, label.empty() ? nullptr : label.c_str(),
                        bytes.empty() ? nullptr : bytes.data(), bytes.size());
}

void Fixture_DropLabel(BOMStore* store, int64_t index) {
    BOMBlock* b = BOMStore_GetBlock(store, index);
    if (b == nullptr) return;
    std::free(b->label);
    b->label = nullptr;
}

std::vector<uint8_t> FixtureRendition::Record() const {
    if (record) return *record;
    std::vector<uint8_t> area;
    for (const FixtureSubblock& s : subblocks) {
        AppendU32(&area, s.id);
        AppendU32(&area, uint32_t(s.body.size()));
        area.insert(area.end(), s.body.begin(), s.body.end());
    }
    CSIHeader h = header;
    h.subblocks_size = subblocks_size.value_or(uint32_t(area.size()));
    h.payload_size = payload_size.value_or(uint32_t(payload.size()));
    std::vector<uint8_t> out(kCSIHeaderSize);
    CSIHeader_Write(h, out.data());
    out.insert(out.end(), area.begin(), area.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

CatalogFixture::CatalogFixture(uint32_t version)
    : storage_version(version),
      with_metadata(version >= kStorageVersionMetadata),
      with_bitmap_keys(version >= kStorageVersionMetadata) {
    if (version >= kStorageVersionLarge)
        key_format.assign(std::begin(kKeyFormatLarge), std::end(kKeyFormatLarge));
    else
        key_format.assign(std::begin(kKeyFormatSmall), std::end(kKeyFormatSmall));
}

int32_t CatalogFixture::AddFacet(const std::string& name, uint32_t part, uint32_t element) {
    int32_t id = 1;
    for (const FixtureFacet& f : facets) id = std::max(id, f.identifier + 1);
    facets.push_back(FixtureFacet{name, element, part, id, true});
    return id;
}

FixtureRendition& CatalogFixture::AddRendition(int32_t facet_identifier,
                                               std::map<uint32_t, uint32_t> attributes) {
    FixtureRendition r;
    r.facet_identifier = facet_identifier;
    r.attributes = std::move(attributes);
    r.header.tag = kCSITag;
    r.header.version = 1;
    r.header.width = 1;
    r.header.height = 1;
    r.header.scale_factor = 100;
    r.header.pixel_format = kPixelFormatARGB;
    r.header.layout = kLayoutOnePartScale;
    r.header.payload_count = 1;
    std::strcpy(r.header.name, "image.png");
    renditions.push_back(std::move(r));
    return renditions.back();
}

std::vector<uint32_t> CatalogFixture::EffectiveKeyFormat() const {
    std::vector<uint32_t> attributes = key_format;
    for (size_t i = 0; i < attributes.size() && i < key_format_workaround.size(); ++i)
        if (key_format_workaround[i] != 0) attributes[i] = key_format_workaround[i];
    return attributes;
}

std::vector<uint8_t> CatalogFixture::KeyOf(const FixtureRendition& r) const {
    uint32_t values[kAttributeCount] = {};
    for (const auto& [attribute, value] : r.attributes)
        if (attribute < kAttributeCount) values[attribute] = value;
    values[kAttrFacetID] = uint32_t(r.facet_identifier);
    for (const FixtureFacet& f : facets)
        if (f.identifier == r.facet_identifier) {
            values[kAttrElement] = f.element;
            break;
        }
    std::vector<uint32_t> format = EffectiveKeyFormat();
    std::vector<uint8_t> key = RenditionKey_Build(values, format.data(), format.size());
    if (r.key_length) key.resize(*r.key_length, 0);
    return key;
}

namespace {

// Positions of items ordered by the tree rule: each goes after every key that compares equal
// or less, so equal keys keep their order.
std::vector<size_t> TreeOrder(const std::vector<std::vector<uint8_t>>& keys) {
    std::vector<size_t> order;
    for (size_t i = 0; i < keys.size(); ++i) {
        size_t at = order.size();
        for (size_t j = 0; j < order.size(); ++j) {
            const auto& k = keys[order[j]];
            if (BOMTree_CompareKeys(k.data(), k.size(), keys[i].data(), keys[i].size()) > 0) {
                at = j;
                break;
            }
        }
        order.insert(order.begin() + at, i);
    }
    return order;
}

class Writer {
public:
    Writer(BOMStore* store, bool big) : store_(store), big_(big) {}

    int64_t Next() { return next_++; }
    void Put(int64_t index, const char* label, const std::vector<uint8_t>& bytes) {
        BOMStore_WriteBlock(store_, index, label, bytes.empty() ? nullptr : bytes.data(),
                            bytes.size());
    }
    void Put16(std::vector<uint8_t>* out, size_t at, uint16_t v) const {
        if (big_) Bytes_StoreU16BE(out->data() + at, v); else Bytes_StoreU16LE(out->data() + at, v);
    }
    void Put32(std::vector<uint8_t>* out, size_t at, uint32_t v) const {
        if (big_) Bytes_StoreU32BE(out->data() + at, v); else Bytes_StoreU32LE(out->data() + at, v);
    }

    struct Tree {
        const char* label = nullptr;
        int64_t header = -1;
        std::vector<int64_t> nodes;  // root first; with several leaves the root is a branch
        uint32_t node_size = kTreeNodeSizeBig;
        uint8_t flags = 0;
        bool large = true;
        std::vector<std::pair<uint32_t, uint32_t>> entries;  // (value, key)
        std::vector<std::vector<uint8_t>> keys;             // key bytes for the inline copies
    };

    void WriteTree(const Tree& t) {
        size_t n = t.entries.size();
        uint32_t k = 0;
        if (t.large && n > 0 && !t.keys.empty()) {
            k = uint32_t(t.keys[0].size());
            for (const auto& key : t.keys)
                if (key.size() != k) k = kTreeKeySizeMixed;
        }
        std::vector<uint8_t> header(t.large ? kTreeHeaderSizeLarge : kTreeHeaderSize, 0);
        std::memcpy(header.data(), "tree", 4);
        Put32(&header, kTreeHeaderVersion, 1);
        Put32(&header, kTreeHeaderChild, uint32_t(t.nodes[0]));
        Put32(&header, kTreeHeaderNodeSize, t.node_size);
        Put32(&header, kTreeHeaderPathCount, uint32_t(n));
        header[kTreeHeaderFlags] = t.flags;
        if (t.large) Put32(&header, kTreeHeaderLeafKeySize, k);
        Put(t.header, t.label, header);

        std::vector<int64_t> leaves(t.nodes.size() == 1 ? t.nodes.begin() : t.nodes.begin() + 1,
                                    t.nodes.end());
        size_t per_leaf = (n + leaves.size() - 1) / leaves.size();
        std::vector<uint32_t> separators;
        for (size_t l = 0; l < leaves.size(); ++l) {
            size_t first = std::min(n, l * per_leaf), last = std::min(n, first + per_leaf);
            size_t count = last - first;
            bool copies = k != 0 && k != kTreeKeySizeMixed;
            size_t length = std::max<size_t>(t.node_size, 16 + 8 * count) + (copies ? count * k : 0);
            std::vector<uint8_t> node(length, 0);
            Put16(&node, 0, 1);
            Put16(&node, 2, uint16_t(count));
            Put32(&node, 4, l + 1 < leaves.size() ? uint32_t(leaves[l + 1]) : 0);
            Put32(&node, 8, l > 0 ? uint32_t(leaves[l - 1]) : 0);
            for (size_t i = first; i < last; ++i) {
                Put32(&node, 12 + 8 * (i - first), t.entries[i].first);
                Put32(&node, 16 + 8 * (i - first), t.entries[i].second);
                if (copies)
                    std::memcpy(node.data() + 16 + 8 * count + k * (i - first), t.keys[i].data(), k);
            }
            separators.push_back(count > 0 ? t.entries[last - 1].second : 0);
            Put(leaves[l], nullptr, node);
        }
        if (t.nodes.size() > 1) {
            std::vector<uint8_t> root(std::max<size_t>(t.node_size, 12 + 8 * leaves.size()), 0);
            Put16(&root, 2, uint16_t(leaves.size() - 1));
            for (size_t l = 0; l < leaves.size(); ++l) {
                Put32(&root, 12 + 8 * l, uint32_t(leaves[l]));
                Put32(&root, 16 + 8 * l, l + 1 < leaves.size() ? separators[l] : 0);
            }
            Put(t.nodes[0], nullptr, root);
        }
    }

private:
    BOMStore* store_;
    bool big_;
    int64_t next_ = 1;
};

}  // namespace

void CatalogFixture::Build(BOMStore* store, FixtureLayout* layout_out) const {
    BOMStore_Free(store);
    FixtureLayout layout;
    Writer w(store, big_endian_trees);
    bool large = storage_version >= kStorageVersionLarge;

    // Order of the facets by name and of the renditions by key.
    std::vector<std::vector<uint8_t>> names, keys;
    for (const FixtureFacet& f : facets) names.emplace_back(f.name.begin(), f.name.end());
    for (const FixtureRendition& r : renditions) keys.push_back(KeyOf(r));
    std::vector<size_t> facet_order = TreeOrder(names), rendition_order = TreeOrder(keys);

    Writer::Tree rtree, ftree, btree, atree;
    rtree.label = "RENDITIONS";
    ftree.label = "FACETKEYS";
    btree.label = "BITMAPKEYS";
    atree.label = "APPEARANCEKEYS";
    for (Writer::Tree* t : {&rtree, &ftree, &btree, &atree}) t->large = large;

    layout.header = w.Next();
    rtree.header = layout.renditions = w.Next();
    rtree.nodes.push_back(w.Next());
    ftree.header = layout.facets = w.Next();
    ftree.nodes.push_back(w.Next());
    if (with_appearance) {
        atree.header = layout.appearance_keys = w.Next();
        atree.nodes.push_back(w.Next());
        int64_t key = w.Next(), value = w.Next();
        w.Put(key, nullptr, std::vector<uint8_t>(kAppearanceAnyName, kAppearanceAnyName + 15));
        w.Put(value, nullptr, std::vector<uint8_t>(2, 0));
        atree.entries.push_back({uint32_t(value), uint32_t(key)});
        atree.keys.push_back(std::vector<uint8_t>(kAppearanceAnyName, kAppearanceAnyName + 15));
    }
    for (size_t i : facet_order) {
        const FixtureFacet& f = facets[i];
        int64_t key = w.Next(), value = w.Next();
        w.Put(key, nullptr, names[i]);
        std::vector<uint8_t> pairs = FacetValue_Build(f.element, f.part, uint32_t(f.identifier));
        if (!f.with_identifier) {
            pairs.resize(14);
            Bytes_StoreU16LE(pairs.data() + 4, 2);
        }
        w.Put(value, nullptr, pairs);
        ftree.entries.push_back({uint32_t(value), uint32_t(key)});
        ftree.keys.push_back(names[i]);
        layout.facet_keys.push_back(key);
        layout.facet_values.push_back(value);
    }

    layout.key_format = w.Next();
    std::vector<uint8_t> kf = U32Bytes({kKeyFormatTag, 0, uint32_t(key_format.size())});
    for (uint32_t a : key_format) AppendU32(&kf, a);
    w.Put(layout.key_format, "KEYFORMAT", kf);
    if (!key_format_workaround.empty()) {
        layout.key_format_workaround = w.Next();
        std::vector<uint8_t> words;
        for (uint32_t a : key_format_workaround) AppendU32(&words, a);
        w.Put(layout.key_format_workaround, "KEYFORMATWORKAROUND", words);
    }
    for (size_t i : rendition_order) {
        int64_t key = w.Next(), value = w.Next();
        w.Put(key, nullptr, keys[i]);
        w.Put(value, nullptr, renditions[i].Record());
        rtree.entries.push_back({uint32_t(value), uint32_t(key)});
        rtree.keys.push_back(keys[i]);
        layout.rendition_keys.push_back(key);
        layout.rendition_values.push_back(value);
    }
    if (with_metadata) {
        layout.metadata = w.Next();
        ExtendedMetadata m;
        std::snprintf(m.platform, sizeof m.platform, "%s", platform.c_str());
        std::snprintf(m.platform_version, sizeof m.platform_version, "%s", platform_version.c_str());
        std::snprintf(m.authoring_tool, sizeof m.authoring_tool, "%s", kMetadataNewAuthoringTool);
        std::vector<uint8_t> bytes(kMetadataSize);
        Metadata_Write(m, bytes.data());
        w.Put(layout.metadata, "EXTENDED_METADATA", bytes);
    }
    if (with_bitmap_keys) {
        btree.header = layout.bitmap_keys = w.Next();
        btree.nodes.push_back(w.Next());
        btree.node_size = kTreeNodeSizeSmall;
        btree.flags = 1;
        for (size_t i : facet_order) {
            int64_t value = w.Next();
            uint32_t n = uint32_t(key_format.size());
            std::vector<uint8_t> record = U32Bytes({1, 0, 4 + 4 * n, n});
            for (uint32_t j = 0; j < n; ++j)
                AppendU32(&record, large && j < 21 ? kBitmapKeyDefaultsLarge[j]
                                   : !large && j < 17 ? kBitmapKeyDefaultsSmall[j] : 1);
            w.Put(value, nullptr, record);
            btree.entries.push_back({uint32_t(value), uint32_t(facets[i].identifier)});
            layout.bitmap_values.push_back(value);
        }
    }
    Writer::Tree ctree;
    ctree.label = "COLORS";
    ctree.large = large;
    if (!colors.empty()) {
        ctree.header = layout.colors = w.Next();
        ctree.nodes.push_back(w.Next());
        std::vector<std::vector<uint8_t>> color_keys;
        for (const FixtureColor& c : colors) {
            std::vector<uint8_t> key(4 + 128, 0);
            std::memcpy(key.data() + 4, c.name.data(), std::min<size_t>(c.name.size(), 128));
            color_keys.push_back(key);
        }
        for (size_t i : TreeOrder(color_keys)) {
            const FixtureColor& c = colors[i];
            int64_t key = w.Next(), value = w.Next();
            w.Put(key, nullptr, color_keys[i]);
            std::vector<uint8_t> bytes = U32Bytes({1, 0});
            for (uint8_t v : {c.blue, c.green, c.red, c.alpha}) bytes.push_back(v);
            w.Put(value, nullptr, bytes);
            ctree.entries.push_back({uint32_t(value), uint32_t(key)});
            ctree.keys.push_back(color_keys[i]);
            layout.color_keys.push_back(key);
            layout.color_values.push_back(value);
        }
    }
    // Leaves of two-level trees go after everything else.
    for (auto [tree, leaves] : {std::pair{&rtree, rendition_leaves}, std::pair{&ftree, facet_leaves},
                                std::pair{&btree, bitmap_leaves}})
        if (leaves > 1 && tree->header >= 0)
            for (size_t l = 0; l < leaves; ++l) tree->nodes.push_back(w.Next());

    CARHeader header;
    header.tag = kCARHeaderTag;
    header.coreui_version = kCARHeaderNewCoreUIVersion;
    header.storage_version = storage_version;
    header.rendition_count = uint32_t(renditions.size());
    std::snprintf(header.coreui_id, sizeof header.coreui_id, "%s", kCARHeaderNewCoreUIID);
    std::snprintf(header.ib_id, sizeof header.ib_id, "%s", kCARHeaderNewIBID);
    std::memcpy(header.uuid, "11C5041330", 10);
    header.schema_version = 2;
    header.colorspace_id = 1;
    header.key_semantics = 2;
    std::vector<uint8_t> header_bytes(kCARHeaderSize);
    CARHeader_Write(header, header_bytes.data());
    w.Put(layout.header, "CARHEADER", header_bytes);

    w.WriteTree(rtree);
    w.WriteTree(ftree);
    if (with_bitmap_keys) w.WriteTree(btree);
    if (with_appearance) w.WriteTree(atree);
    if (!colors.empty()) w.WriteTree(ctree);
    layout.rendition_nodes = rtree.nodes;
    layout.facet_nodes = ftree.nodes;
    layout.bitmap_nodes = btree.nodes;
    layout.appearance_nodes = atree.nodes;

    if (mutate) mutate(store, layout);
    if (layout_out != nullptr) *layout_out = layout;
}

bool Fixture_Index(const CatalogFixture& fixture, CARStore* catalog, FixtureLayout* layout) {
    CARStore_Free(catalog);
    fixture.Build(&catalog->store, layout);
    return CARStore_Index(catalog);
}

std::vector<uint8_t> CatalogFixture::Bytes(FixtureLayout* layout) const {
    BOMStore store;
    Build(&store, layout);
    Buffer file;
    BOMStore_WriteToBuffer(&store, &file, "fixture");
    BOMStore_Free(&store);
    return std::vector<uint8_t>(file.data, file.data + file.length);
}

std::string CatalogFixture::WriteTo(const std::string& path, FixtureLayout* layout) const {
    BOMStore store;
    Build(&store, layout);
    BOMStore_WriteToFile(&store, path.c_str());
    BOMStore_Free(&store);
    return path;
}

// Builds small catalogs block by block with the store's own writer, for tests that need a
// catalog with given facets, renditions and records, or one that is wrong in a given way.
//
//   CatalogFixture f;                        // storage version 17, "ios" layout
//   int id = f.AddFacet("Icon");             // part 181, element 85
//   FixtureRendition& r = f.AddRendition(id, {{kAttrScale, 2}, {kAttrIdiom, 1}});
//   r.header.width = 10;  r.AddSubblock(kSubblockBytesPerLine, U32Bytes(40));
//   r.payload = {...};
//   std::string path = f.WriteTo(dir.Join("a.car"));   // or f.Build(&store, &layout)
//
// Trees are written by the library's tree writer, big-endian as in real files, single-node
// unless rendition_leaves, facet_leaves or bitmap_leaves ask for a two-level tree (its node size
// then makes that many evenly filled leaves, at most one per two entries). `mutate` runs on the finished store before it is
// written, with the layout of every block, to corrupt counts, offsets and sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bom/bom_store.h"
#include "catalog/csi.h"

struct FixtureSubblock {
    uint32_t id = 0;
    std::vector<uint8_t> body;
};

struct FixtureRendition {
    int32_t facet_identifier = 0;
    std::map<uint32_t, uint32_t> attributes;  // attribute number -> value (facet id and element
                                              // are filled in from the facet)
    CSIHeader header;                         // tag, version, name etc. preset; sizes computed
    std::vector<FixtureSubblock> subblocks;
    std::vector<uint8_t> payload;
    std::optional<uint32_t> subblocks_size;   // lie about the subblock area
    std::optional<uint32_t> payload_size;     // lie about the payload
    std::optional<size_t> key_length;         // cut (or pad) the key block to this many bytes
    std::optional<std::vector<uint8_t>> record;  // the whole value block, instead of the above

    FixtureRendition& AddSubblock(uint32_t id, std::vector<uint8_t> body) {
        subblocks.push_back(FixtureSubblock{id, std::move(body)});
        return *this;
    }
    // The value block's bytes as laid out.
    std::vector<uint8_t> Record() const;
};

// A named colour of a system appearance catalog's COLORS tree.
struct FixtureColor {
    std::string name;                        // stored after 4 zero bytes, NUL-padded to 128
    uint8_t blue = 0, green = 0, red = 0, alpha = 0;
};

struct FixtureFacet {
    std::string name;
    uint32_t element = 85;
    uint32_t part = 181;
    int32_t identifier = 0;
    bool with_identifier = true;  // false: a facet value without the facet id pair
};

// Where every block went.
struct FixtureLayout {
    int64_t header = -1, key_format = -1, key_format_workaround = -1, metadata = -1;
    int64_t renditions = -1, facets = -1, bitmap_keys = -1, appearance_keys = -1;  // tree headers
    std::vector<int64_t> rendition_nodes, facet_nodes, bitmap_nodes, appearance_nodes;  // root first
    std::vector<int64_t> facet_keys, facet_values;          // in tree (name) order
    std::vector<int64_t> rendition_keys, rendition_values;  // in tree (key) order
    std::vector<int64_t> bitmap_values;                     // in facet order
    int64_t colors = -1;                                    // COLORS tree header
    std::vector<int64_t> color_keys, color_values;          // in tree (name) order
};

class CatalogFixture {
public:
    explicit CatalogFixture(uint32_t storage_version = 17);

    uint32_t storage_version;
    std::vector<uint32_t> key_format;             // as stored; default: the built-in list
    std::vector<uint32_t> key_format_workaround;  // non-empty: a KEYFORMATWORKAROUND block
    bool with_metadata;                           // default: storage version >= 12
    bool with_bitmap_keys;                        // default: storage version >= 12
    bool with_appearance = false;                 // APPEARANCEKEYS with "UIAppearanceAny" -> 0
    std::string platform = "ios";
    std::string platform_version = "11.0";
    bool big_endian_trees = true;
    size_t rendition_leaves = 1;                  // > 1: two-level RENDITIONS tree, leaves last
    size_t facet_leaves = 1;                      // > 1: two-level FACETKEYS tree, leaves last
    size_t bitmap_leaves = 1;                     // > 1: two-level BITMAPKEYS tree, leaves last
    std::function<void(BOMStore*, const FixtureLayout&)> mutate;

    std::vector<FixtureFacet> facets;
    std::vector<FixtureRendition> renditions;
    std::vector<FixtureColor> colors;             // non-empty: a COLORS tree

    // Adds a facet; returns its identifier (1, 2, ... unless given).
    int32_t AddFacet(const std::string& name, uint32_t part = 181, uint32_t element = 85);
    FixtureRendition& AddRendition(int32_t facet_identifier,
                                   std::map<uint32_t, uint32_t> attributes = {});

    // The attribute at each key position, with the workaround applied.
    std::vector<uint32_t> EffectiveKeyFormat() const;
    std::vector<uint8_t> KeyOf(const FixtureRendition& rendition) const;

    // Lays the catalog out into an empty store (then runs mutate).
    void Build(BOMStore* store, FixtureLayout* layout = nullptr) const;
    // The file image, and the file itself; WriteTo returns the path.
    std::vector<uint8_t> Bytes(FixtureLayout* layout = nullptr) const;
    std::string WriteTo(const std::string& path, FixtureLayout* layout = nullptr) const;
};

struct CARStore;
// Lays the fixture out straight into the catalog's store and indexes it (CARStore_Index).
bool Fixture_Index(const CatalogFixture& fixture, CARStore* catalog,
                   FixtureLayout* layout = nullptr);

// Little-endian helpers for record bodies.
std::vector<uint8_t> U32Bytes(std::initializer_list<uint32_t> words);
void AppendU16(std::vector<uint8_t>* out, uint16_t value);
void AppendU32(std::vector<uint8_t>* out, uint32_t value);
// A name-list subblock body: count, reserved, then each name's length and bytes.
std::vector<uint8_t> NameListBody(const std::vector<std::string>& names);
// Replaces a block's bytes, keeping its label.
void Fixture_SetBlockBytes(BOMStore* store, int64_t index, const std::vector<uint8_t>& bytes);
// Removes a block's label (the block stays).
void Fixture_DropLabel(BOMStore* store, int64_t index);

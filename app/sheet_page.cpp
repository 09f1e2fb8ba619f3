#include "app/sheet_page.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "app/asset_kind.h"
#include "app/resource_names.h"
#include "codec/bitmap.h"
#include "catalog/csi_reading.h"
#include "catalog/rendition_key.h"
#include "catalog/rendition_payload.h"
#include "xcassets/vocabulary.h"
#include "decompile/image_files.h"
#include "platform/printf_format.h"
#include "platform/text.h"

namespace {

// --- Planning --------------------------------------------------------------------------------

struct Condition {
    const char* label;
    const ValueNameTable* table;  // null: the value as a number, shown when not 0
    uint32_t attribute;
};
constexpr Condition kConditions[] = {
    {"scale", &kScaleTable, kAttrScale},
    {"idiom", &kIdiomTable, kAttrIdiom},
    {"subtype", &kSubtypeTable, kAttrSubtype},
    {"appearance", &kAppearanceTable, kAttrAppearance},
    {"gamut", &kDisplayGamutTable, kAttrDisplayGamut},
    {"width class", &kWidthClassTable, kAttrWidthClass},
    {"height class", &kHeightClassTable, kAttrHeightClass},
    {"memory", &kMemoryTable, kAttrMemoryClass},
    {"graphics", &kGraphicsFeatureSetTable, kAttrGraphicsClass},
    {"direction", &kLanguageDirectionTable, kAttrDirection},
    {"locale", nullptr, kAttrThemeLocalization},
    {"deployment target", nullptr, kAttrDeploymentTarget},
};

std::string ConditionsOf(const CARStore* catalog, uint32_t key_block) {
    std::string out;
    for (const Condition& c : kConditions) {
        const uint32_t value = RenditionKey_GetAttribute(catalog, key_block, c.attribute);
        if (value == 0xFFFFFFFF) continue;
        char word[32] = {};
        if (c.table == nullptr) {
            if (value == 0) continue;
            std::snprintf(word, sizeof word, "%u", value);
        } else if (!ValueNameTable_Fill(*c.table, TableValue(value), word, sizeof word) ||
                   word[0] == '\0') {
            continue;
        }
        out += std::string(c.label) + ": " + word + "\n";
    }
    return out;
}

double ComponentOf(uint64_t bits) {
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Fills what the record's own bytes say: header, payload kind, compression, colour.
void DescribeRecord(const CARStore* catalog, SheetTile* tile) {
    const ByteCursor record = Rendition_GetRecord(catalog, tile->rendition);
    CSIHeader header;
    if (!Cursor_Ok(&record) || !CSIHeader_Read(record.data, record.size, &header))
        header = CSIHeader{};
    tile->width = header.width;
    tile->height = header.height;
    tile->pixel_format = header.pixel_format;
    tile->stored_size = Cursor_Ok(&record) ? record.size : 0;
    CSIRecordReading reading;
    CSI_ReadRecord(Cursor_Ok(&record) ? record.data : nullptr, tile->stored_size, &reading);
    const CSIPayloadReading& p = reading.payload;
    if (header.layout == kLayoutInternalReference) {
        tile->kind = TileKind::kFrame;
        tile->payload = "frame of a packed image";
        return;
    }
    if (!p.has_magic) {
        tile->payload = "no payload";
        return;
    }
    switch (p.magic) {
    case kPayloadBitmap:
        tile->kind = TileKind::kImage;
        tile->payload = "bitmap";
        if (p.words.size() >= 2) tile->compression = Bitmap_DescribeMethod(p.words[1]);
        break;
    case kPayloadRawData:
        tile->kind = TileKind::kData;
        tile->payload = CSI_IsVectorPixelFormat(header.pixel_format) ? "vector document"
                                                                            : "raw data";
        break;
    case kPayloadColor:
        tile->kind = TileKind::kColor;
        tile->payload = "colour";
        if (p.words.size() >= 2) tile->color_space = p.words[1];
        for (uint64_t bits : p.components) tile->components.push_back(ComponentOf(bits));
        break;
    case kPayloadScaling: tile->payload = "scaling table"; break;
    default: tile->payload = "unknown payload"; break;
    }
}

size_t AddTile(const CARStore* catalog, const Rendition& r, size_t section, SheetPlan* plan) {
    SheetTile tile;
    tile.rendition = r;
    tile.section = uint32_t(section);
    DescribeRecord(catalog, &tile);
    plan->size_by_compression[*tile.compression ? tile.compression : tile.payload] +=
        tile.stored_size;
    plan->tiles.push_back(std::move(tile));
    return plan->tiles.size() - 1;
}

// The rendition's key with its appearance left out: equal for variants that differ only there.
std::string KeyWithoutAppearance(const CARStore* catalog, uint32_t key_block) {
    const BOMBlock* block = BOMStore_GetBlock(&catalog->store, key_block);
    if (block == nullptr) return {};
    std::string key(reinterpret_cast<const char*>(block->data), block->length);
    for (size_t i = 0; i < catalog->key_attributes.size() && 2 * i + 1 < key.size(); ++i)
        if (catalog->key_attributes[i] == kAttrAppearance) key[2 * i] = key[2 * i + 1] = 0;
    return key;
}

// Orders a section's tiles so that appearance variants stand together, each group where its
// first member was.
void GroupVariants(const CARStore* catalog, SheetSection* section, SheetPlan* plan) {
    std::vector<std::string> keys;
    std::vector<std::pair<size_t, size_t>> order;  // (group, tile)
    for (size_t t : section->tiles) {
        const std::string key = KeyWithoutAppearance(catalog, plan->tiles[t].rendition.key_block);
        const size_t group = size_t(std::find(keys.begin(), keys.end(), key) - keys.begin());
        if (group == keys.size()) keys.push_back(key);
        order.emplace_back(group, t);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < order.size(); ++i) {
        section->tiles[i] = order[i].second;
        size_t members = 0;
        for (const auto& o : order) members += o.first == order[i].first;
        plan->tiles[order[i].second].variants = int32_t(members);
    }
}

// Finds every frame's atlas; the atlas becomes a tile of its own kind listing its frames.
void LinkFrames(const CARStore* catalog, SheetPlan* plan) {
    PackedIndex packed;
    PackedIndex_Build(catalog, &packed);
    std::unordered_map<uint32_t, size_t> tile_of;  // value block -> tile
    for (size_t t = 0; t < plan->tiles.size(); ++t)
        tile_of.emplace(plan->tiles[t].rendition.value_block, t);
    for (size_t t = 0; t < plan->tiles.size(); ++t) {
        SheetTile& tile = plan->tiles[t];
        if (tile.kind != TileKind::kFrame) continue;
        const ByteCursor record = Rendition_GetRecord(catalog, tile.rendition);
        CSIHeader header;
        CSISubblock sub;
        RenditionEntry found;
        PackedReference rect;
        if (!Cursor_Ok(&record) || !CSIHeader_Read(record.data, record.size, &header) ||
            !CSI_FindSubblock(record.data, record.size, kSubblockReference, &sub))
            continue;
        const size_t sub_size = kSubblockHeaderSize + sub.body_length;
        if (!Packed_ParseReference(sub.start, sub_size, &rect) ||
            !PackedIndex_Find(catalog, packed, sub.start, sub_size, header.scale_factor, &found))
            continue;
        const auto atlas = tile_of.find(found.value_block);
        if (atlas == tile_of.end() || (plan->tiles[atlas->second].kind != TileKind::kImage &&
                                           plan->tiles[atlas->second].kind != TileKind::kAtlas))
            continue;
        tile.frame_x = rect.x;
        tile.frame_y = rect.y;
        tile.frame_width = rect.width;
        tile.frame_height = rect.height;
        tile.atlas_tile = int64_t(atlas->second);
        plan->tiles[atlas->second].kind = TileKind::kAtlas;
        plan->tiles[atlas->second].frames.push_back(t);
    }
}

// --- The page --------------------------------------------------------------------------------

constexpr char kStyle[] = R"(
:root{--bg:#f4f4f6;--fg:#1d1d1f;--card:#fff;--line:#d2d2d7;--dim:#6e6e73}
:root.dark{--bg:#1c1c1e;--fg:#f2f2f7;--card:#2c2c2e;--line:#48484a;--dim:#a1a1a6}
[hidden]{display:none!important}
body{margin:0;font:13px/1.4 -apple-system,"Segoe UI",Helvetica,Arial,sans-serif;background:var(--bg);color:var(--fg)}
header{position:sticky;top:0;z-index:2;background:var(--card);border-bottom:1px solid var(--line);padding:8px 16px}
header h1{font-size:18px;margin:0 8px 4px 0;display:inline-block;word-break:break-all}
header input{font:inherit;padding:3px 6px;width:16em}
header button{font:inherit}
dl.summary{display:flex;flex-wrap:wrap;gap:2px 16px;margin:4px 0;color:var(--dim)}
dl.summary dt{font-weight:600}dl.summary dd{margin:0 0 0 4px}
main{padding:8px 16px;display:flex;flex-wrap:wrap;column-gap:24px;align-items:flex-start}
section{margin:12px 0}
section h2{font-size:15px;margin:0 0 6px;word-break:break-all}
section h2 small{color:var(--dim);font-weight:400;margin-left:6px}
.tiles{display:flex;flex-wrap:wrap;gap:8px;align-items:flex-start}
.variants{display:flex;gap:4px;padding:4px;border:1px dashed var(--line);border-radius:8px}
.tile{margin:0;background:var(--card);border:1px solid var(--line);border-radius:6px;padding:6px;width:272px}
.tile:target{outline:3px solid #0a84ff}
.thumb{position:relative;display:flex;align-items:center;justify-content:center;min-height:64px;
 background:repeating-conic-gradient(#c8c8c8 0% 25%,#fff 0% 50%) 0 0/16px 16px;border-radius:4px}
.thumb img{display:block;max-width:256px;max-height:256px}
.thumb svg{position:absolute;left:0;top:0;width:100%;height:100%}
.crop{position:relative;overflow:hidden}
.thumb .crop img{position:absolute;max-width:none;max-height:none}
.thumb .frame{position:relative;display:inline-block}
svg rect{fill:rgba(10,132,255,.12);stroke:#0a84ff;stroke-width:1;vector-effect:non-scaling-stroke}
svg a:hover rect{fill:rgba(255,69,58,.35)}
.swatch{height:64px;border-radius:4px;border:1px solid var(--line)}
.none{display:flex;align-items:center;justify-content:center;height:64px;color:var(--dim)}
figcaption{font-size:12px;margin-top:4px;word-break:break-all}
figcaption ul{margin:2px 0;padding-left:16px}
figcaption p{margin:2px 0;color:var(--dim)}
.sys{display:inline-block;width:140px;margin:4px;font-size:12px;word-break:break-all}
)";

constexpr char kScript[] = R"(
(function () {
  var filter = document.getElementById('filter');
  function apply() {
    var q = filter.value.toLowerCase();
    document.querySelectorAll('main section').forEach(function (s) {
      var shown = 0;
      s.querySelectorAll('.tile, .sys').forEach(function (t) {
        var match = t.getAttribute('data-name').toLowerCase().indexOf(q) >= 0;
        t.hidden = !match;
        if (match) shown++;
      });
      s.querySelectorAll('.variants').forEach(function (v) {
        v.hidden = !v.querySelector('.tile:not([hidden])');
      });
      s.hidden = q !== '' && shown === 0;
    });
  }
  filter.addEventListener('input', apply);
  document.getElementById('theme').addEventListener('click', function () {
    document.documentElement.classList.toggle('dark');
  });
})();
)";

void Append(std::string* page, const char* format, ...) NIMBREL_PRINTF_FORMAT(2, 3);
void Append(std::string* page, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) page->append(text, std::min<size_t>(size_t(n), sizeof text - 1));
}

std::string Link(const std::string& file) { return Html_Escape(Url_EncodePath(file)); }

double Unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// The CSS colour of stored components: grey and alpha, or red, green, blue and alpha.
std::string CssColor(const char* space, const std::vector<double>& c) {
    double rgba[4] = {0, 0, 0, 1};
    if (c.size() == 2) {
        rgba[0] = rgba[1] = rgba[2] = Unit(c[0]);
        rgba[3] = Unit(c[1]);
    } else if (c.size() >= 3) {
        for (size_t i = 0; i < std::min<size_t>(c.size(), 4); ++i) rgba[i] = Unit(c[i]);
    }
    char text[96];
    std::snprintf(text, sizeof text, "color(%s %.4f %.4f %.4f / %.4f)",
                  std::strcmp(space, "display-p3") == 0 ? "display-p3" : "srgb", rgba[0], rgba[1],
                  rgba[2], rgba[3]);
    return text;
}

void AppendSwatch(std::string* page, const std::string& css, const std::string& caption) {
    *page += "<div class=\"swatch\" style=\"background:" + css + "\"></div><p>" +
             Html_Escape(caption) + "</p>";
}

PackedReference RectOf(const SheetTile& frame) {
    PackedReference rect;
    rect.x = frame.frame_x;
    rect.y = frame.frame_y;
    rect.width = frame.frame_width;
    rect.height = frame.frame_height;
    return rect;
}

// A frame that fits the thumbnail side, cut out of its atlas's full-size image by the page.
void AppendCrop(std::string* page, const SheetPlan& plan, const SheetTile& atlas,
                const SheetTile& frame) {
    int64_t left = 0, top = 0;
    Frame_Origin(int32_t(atlas.width), int32_t(atlas.height), RectOf(frame), &left, &top);
    Append(page, "<div class=\"thumb\"><div class=\"crop\" style=\"width:%dpx;height:%dpx\">",
           frame.frame_width, frame.frame_height);
    Append(page, "<img src=\"%s\" width=\"%u\" height=\"%u\" style=\"left:%lldpx;top:%lldpx\" "
           "alt=\"\" loading=\"lazy\"></div></div>",
           Link(SheetPlan_FullFile(plan, atlas)).c_str(), atlas.width, atlas.height,
           static_cast<long long>(-left), static_cast<long long>(-top));
}

void AppendAtlasOutlines(std::string* page, const SheetPlan& plan, const SheetTile& atlas) {
    Append(page, "<svg viewBox=\"0 0 %u %u\" preserveAspectRatio=\"none\">", atlas.width,
           atlas.height);
    for (size_t f : atlas.frames) {
        const SheetTile& frame = plan.tiles[f];
        int64_t left = 0, top = 0;
        if (!Frame_Origin(int32_t(atlas.width), int32_t(atlas.height), RectOf(frame), &left, &top))
            continue;
        Append(page, "<a href=\"#t%zu\"><rect x=\"%lld\" y=\"%lld\" width=\"%d\" height=\"%d\">", f,
               static_cast<long long>(left), static_cast<long long>(top), frame.frame_width,
               frame.frame_height);
        *page += "<title>" + Html_Escape(SheetPlan_TileName(plan, frame)) + "</title></rect></a>";
    }
    *page += "</svg>";
}

void AppendPreview(std::string* page, const SheetPlan& plan, const SheetTile& tile) {
    switch (tile.kind) {
    case TileKind::kFrame:
        if (SheetPlan_ShownFromAtlas(plan, tile)) {
            const SheetTile& atlas = plan.tiles[size_t(tile.atlas_tile)];
            if (!atlas.full_made) break;
            AppendCrop(page, plan, atlas, tile);
            return;
        }
        [[fallthrough]];
    case TileKind::kImage:
    case TileKind::kAtlas:
        if (!tile.image_made) break;
        *page += "<div class=\"thumb\"><div class=\"frame\">";
        Append(page, "<img src=\"%s\" width=\"%d\" height=\"%d\" alt=\"\" loading=\"lazy\">",
               Link(SheetPlan_ImageFile(plan, tile)).c_str(), tile.thumb_width, tile.thumb_height);
        if (tile.kind == TileKind::kAtlas) AppendAtlasOutlines(page, plan, tile);
        *page += "</div></div>";
        return;
    case TileKind::kColor: {
        const char* space = Payload_DescribeColorspace(tile.color_space);
        std::string caption = space;
        for (double v : tile.components) {
            char text[40];
            std::snprintf(text, sizeof text, " %.3f", v);
            caption += text;
        }
        AppendSwatch(page, CssColor(space, tile.components), caption);
        return;
    }
    case TileKind::kData: {
        const auto file = plan.data_files.find(size_t(&tile - plan.tiles.data()));
        if (file == plan.data_files.end()) break;
        *page += "<div class=\"none\"><a href=\"" + Link(file->second) + "\">" +
                 Html_Escape(tile.payload) + "</a></div>";
        return;
    }
    case TileKind::kOther: break;
    }
    *page += "<div class=\"none\">no preview</div>";
}

void AppendTile(std::string* page, const SheetPlan& plan, size_t index) {
    const SheetTile& tile = plan.tiles[index];
    Append(page, "<figure class=\"tile\" id=\"t%zu\" data-name=\"", index);
    *page += Html_Escape(SheetPlan_TileName(plan, tile)) + "\">";
    AppendPreview(page, plan, tile);
    *page += "<figcaption>";
    if (tile.kind == TileKind::kFrame && tile.atlas_tile >= 0)
        Append(page, "<p><a href=\"#t%lld\">in packed image</a></p>",
               static_cast<long long>(tile.atlas_tile));
    static const std::string kNone;
    const std::string& conditions =
        tile.conditions < plan.conditions.size() ? plan.conditions[tile.conditions] : kNone;
    if (!conditions.empty()) {
        *page += "<ul>";
        for (size_t start = 0, end; start < conditions.size(); start = end + 1) {
            end = conditions.find('\n', start);
            *page += "<li>" + Html_Escape(conditions.substr(start, end - start)) + "</li>";
        }
        *page += "</ul>";
    }
    *page += "<p>";
    if (tile.width != 0 || tile.height != 0)
        Append(page, "%u &#215; %u px &#183; ", tile.width, tile.height);
    const char* format = CSI_DescribePixelFormat(tile.pixel_format);
    if (tile.pixel_format != 0 && std::strcmp(format, tile.payload) != 0)
        Append(page, "%s &#183; ", format);
    *page += Html_Escape(tile.payload);
    if (*tile.compression) *page += std::string(" &#183; ") + Html_Escape(tile.compression);
    Append(page, " &#183; %llu bytes &#183; block %u</p>",
           static_cast<unsigned long long>(tile.stored_size), tile.rendition.value_block);
    *page += "</figcaption></figure>\n";
}

void AppendSection(std::string* page, const SheetPlan& plan, size_t index) {
    const SheetSection& section = plan.sections[index];
    Append(page, "<section id=\"s%zu\"><h2>", index);
    *page += Html_Escape(section.name) + "<small>" + Html_Escape(section.kind) + "</small></h2>";
    *page += "<div class=\"tiles\">\n";
    for (size_t i = 0; i < section.tiles.size();) {
        const int32_t group = std::max(1, plan.tiles[section.tiles[i]].variants);
        if (group > 1) *page += "<div class=\"variants\">";
        for (int32_t k = 0; k < group && i < section.tiles.size(); ++k, ++i)
            AppendTile(page, plan, section.tiles[i]);
        if (group > 1) *page += "</div>\n";
    }
    *page += "</div></section>\n";
}

void AppendSystemColors(std::string* page, const SheetPlan& plan) {
    if (plan.system_colors.empty()) return;
    *page += "<section id=\"system-colors\"><h2>System colours<small>colour table</small></h2>"
             "<div class=\"tiles\">\n";
    for (const SystemColor& c : plan.system_colors) {
        *page += "<div class=\"sys\" data-name=\"" + Html_Escape(c.name) + "\">";
        char css[80], caption[64];
        std::snprintf(css, sizeof css, "rgba(%u,%u,%u,%.3f)", c.red, c.green, c.blue,
                      c.alpha / 255.0);
        std::snprintf(caption, sizeof caption, " %u %u %u %u", c.red, c.green, c.blue, c.alpha);
        AppendSwatch(page, css, c.name + caption);
        *page += "</div>\n";
    }
    *page += "</div></section>\n";
}

void AppendSummary(std::string* page, const SheetPlan& plan) {
    *page += "<dl class=\"summary\">";
    auto item = [page](const char* label, const std::string& value) {
        if (value.empty()) return;
        *page += std::string("<dt>") + label + "</dt><dd>" + Html_Escape(value) + "</dd>";
    };
    item("storage version", std::to_string(plan.storage_version));
    item("platform", plan.metadata.platform);
    item("deployment target", plan.metadata.platform_version);
    item("authoring tool", plan.metadata.authoring_tool);
    item("renditions", std::to_string(plan.tiles.size()));
    for (const auto& [kind, count] : plan.kinds) item(kind.c_str(), std::to_string(count));
    for (const auto& [method, bytes] : plan.size_by_compression)
        item(method.c_str(), std::to_string(bytes) + " bytes");
    *page += "</dl>";
}

}  // namespace

const std::string& SheetPlan_TileName(const SheetPlan& plan, const SheetTile& tile) {
    return plan.sections[tile.section].name;
}

std::string SheetPlan_ImageFile(const SheetPlan& plan, const SheetTile& tile) {
    std::string file =
        Resource_ImageFileName(tile.rendition.value_block, SheetPlan_TileName(plan, tile));
    if (!Text_EndsWithNoCase(file, ".png")) file += ".png";
    return kSheetImageFolder + file;
}

std::string SheetPlan_FullFile(const SheetPlan& plan, const SheetTile& tile) {
    const std::string thumbnail = SheetPlan_ImageFile(plan, tile);
    if (tile.width <= uint32_t(kThumbnailSide) && tile.height <= uint32_t(kThumbnailSide))
        return thumbnail;
    return kSheetAtlasFolder + thumbnail.substr(sizeof kSheetImageFolder - 1);
}

bool SheetPlan_ShownFromAtlas(const SheetPlan& plan, const SheetTile& frame) {
    if (frame.atlas_tile < 0 || frame.frame_width > kThumbnailSide ||
        frame.frame_height > kThumbnailSide)
        return false;
    const SheetTile& atlas = plan.tiles[size_t(frame.atlas_tile)];
    int64_t left = 0, top = 0;
    return Frame_Origin(int32_t(atlas.width), int32_t(atlas.height), RectOf(frame), &left, &top) &&
           frame.frame_width > 0 && frame.frame_height > 0;
}

std::string Html_Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            if ((uint8_t(ch) < 0x20 && ch != '\t' && ch != '\n') || ch == 0x7F)
                out += "\xEF\xBF\xBD";
            else
                out += ch;
        }
    }
    return out;
}

std::string Url_EncodePath(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const uint8_t b = uint8_t(ch);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            (ch != '\0' && std::strchr("-._~/", ch) != nullptr)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

namespace {

// Each tile's conditions in words, kept once for all the tiles that share them (a catalog has
// thousands of renditions and a few dozen distinct conditions).
void NameConditions(const CARStore* catalog, SheetPlan* plan) {
    std::unordered_map<std::string, uint32_t> index;
    for (SheetTile& tile : plan->tiles) {
        const auto [place, added] = index.emplace(ConditionsOf(catalog, tile.rendition.key_block),
                                                  uint32_t(plan->conditions.size()));
        if (added) plan->conditions.push_back(place->first);
        tile.conditions = place->second;
    }
}

}  // namespace

void SheetPlan_Build(const CARStore* catalog, const char* catalog_name, SheetPlan* plan) {
    *plan = SheetPlan{};
    plan->catalog_name = catalog_name;
    plan->storage_version = catalog->storage_version;
    plan->metadata = CARStore_GetMetadata(catalog);
    plan->system_colors = CARStore_ReadSystemColors(catalog);
    const uint64_t count = BOMTree_EntryCount(&catalog->rendition_tree);
    plan->tiles.reserve(count);
    std::unordered_map<uint32_t, bool> in_facet;  // value blocks the facets name
    for (const Facet& facet : catalog->facets) {
        SheetSection section;
        section.name = facet.name.substr(0, facet.name.find('\0'));
        for (const Rendition& r : facet.renditions) {
            section.tiles.push_back(AddTile(catalog, r, plan->sections.size(), plan));
            in_facet[r.value_block] = true;
        }
        CSIHeader first;
        if (!facet.renditions.empty()) {
            const ByteCursor record = Rendition_GetRecord(catalog, facet.renditions.front());
            if (!Cursor_Ok(&record) || !CSIHeader_Read(record.data, record.size, &first))
                first = CSIHeader{};
        }
        section.kind = Facet_KindWord(catalog, facet, first);
        ++plan->kinds[section.kind];
        GroupVariants(catalog, &section, plan);
        plan->sections.push_back(std::move(section));
    }
    // What no facet names, grouped by the renditions' own names in tree order.
    std::unordered_map<std::string, size_t> section_of;
    for (uint64_t i = 0; i < count; ++i) {
        Rendition r;
        if (!BOMTree_GetEntry(&catalog->rendition_tree, i, &r.value_block, &r.key_block) ||
            in_facet.count(r.value_block))
            continue;
        const BOMBlock* block = BOMStore_GetBlock(&catalog->store, r.value_block);
        CSIHeader header;
        if (block == nullptr || !CSIHeader_Read(block->data, block->length, &header))
            header = CSIHeader{};
        const std::string name = header.name;
        auto [place, added] = section_of.emplace(name, plan->sections.size());
        if (added) {
            plan->sections.push_back(SheetSection{name, "rendition without an asset", {}});
            ++plan->kinds["rendition without an asset"];
        }
        plan->sections[place->second].tiles.push_back(AddTile(catalog, r, place->second, plan));
    }
    LinkFrames(catalog, plan);
    NameConditions(catalog, plan);
}

std::string SheetPage_Head(const SheetPlan& plan) {
    std::string page;
    page += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width\">";
    page += "<title>" + Html_Escape(plan.catalog_name) + "</title><style>";
    page += kStyle;
    page += "</style></head><body>\n<header><h1>" + Html_Escape(plan.catalog_name) + "</h1>";
    page += "<input id=\"filter\" type=\"search\" placeholder=\"Filter by name\" "
            "aria-label=\"Filter by name\"> <button id=\"theme\" type=\"button\">"
            "Light / dark</button>";
    AppendSummary(&page, plan);
    page += "</header>\n<main>\n";
    return page;
}

std::string SheetPage_Section(const SheetPlan& plan, size_t section) {
    std::string page;
    AppendSection(&page, plan, section);
    return page;
}

std::string SheetPage_Tail(const SheetPlan& plan) {
    std::string page;
    AppendSystemColors(&page, plan);
    page += "</main>\n<script>";
    page += kScript;
    page += "</script>\n</body></html>\n";
    return page;
}

std::string SheetPage_Build(const SheetPlan& plan) {
    std::string page = SheetPage_Head(plan);
    for (size_t s = 0; s < plan.sections.size(); ++s) page += SheetPage_Section(plan, s);
    return page + SheetPage_Tail(plan);
}

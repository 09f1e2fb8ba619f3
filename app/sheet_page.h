// The contact sheet of a catalog: what -sheet shows (one section per asset, one tile per
// rendition, packed atlases once with their frames outlined) and the page that shows it.
//
// Planning reads the catalog and decides every tile and every file name; building the page
// turns the plan into HTML text. Neither touches a file, so the page's text can be checked (and
// fuzzed) on its own. Names come from the catalog, which is untrusted: they reach the page only
// through Html_Escape, and file names only through the extraction's safe-name rules
// (resource_names.h) and then Url_EncodePath.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/car_store.h"
#include "catalog/csi.h"
#include "codec/payload.h"
#include "catalog/system_colors.h"

// Thumbnails are at most this many pixels a side.
inline constexpr int32_t kThumbnailSide = 256;
// Folders below the sheet's folder: thumbnails; packed atlases at full size, for the frames the
// page shows straight from them; the files of data items and documents.
inline constexpr char kSheetImageFolder[] = "img/";
inline constexpr char kSheetAtlasFolder[] = "atlas/";
inline constexpr char kSheetFileFolder[] = "files/";

enum class TileKind {
    kImage,  // a bitmap of its own
    kFrame,  // a frame of a packed atlas
    kAtlas,  // a packed atlas, with its frames outlined
    kColor,
    kData,   // raw data (data items, vector documents, compressed images kept whole)
    kOther,  // nothing to show but its description
};

// One rendition. Kept small: the largest catalogs have thousands.
struct SheetTile {
    Rendition rendition;
    TileKind kind = TileKind::kOther;
    uint32_t width = 0, height = 0, pixel_format = 0;  // from the record's header
    uint32_t section = 0;  // whose name is the tile's
    uint32_t conditions = 0;  // its conditions' text in the plan
    const char* payload = "";      // the payload's kind: "bitmap", "raw data", ...
    const char* compression = "";  // bitmaps: the compression method
    uint64_t stored_size = 0;      // the value block's bytes
    int32_t variants = 0;          // tiles in this tile's group of appearance variants
    // Colour: its space and components.
    uint32_t color_space = 0;
    std::vector<double> components;
    // Image, atlas, and a frame too large to show from its atlas: the thumbnail as made.
    bool image_made = false;
    int32_t thumb_width = 0, thumb_height = 0;
    // Frame: where it lies in its atlas (bottom shift as stored), and the atlas's tile (-1 when
    // the atlas is not found).
    int32_t frame_x = 0, frame_y = 0, frame_width = 0, frame_height = 0;
    int64_t atlas_tile = -1;
    // Atlas: its frames' tiles, and whether its full-size image was written.
    std::vector<size_t> frames;
    bool full_made = false;
};

struct SheetSection {
    std::string name;  // as stored
    const char* kind = "";  // the asset-kind word
    std::vector<size_t> tiles;
};

// Everything the page shows: once planned, the page is made without the catalog.
struct SheetPlan {
    std::string catalog_name;  // the input path as given
    uint32_t storage_version = 0;
    ExtendedMetadata metadata;
    std::vector<SheetTile> tiles;
    std::vector<SheetSection> sections;
    std::vector<std::string> conditions;  // the distinct conditions' texts, a line each
    std::vector<SystemColor> system_colors;
    std::map<std::string, int> kinds;                     // asset-kind word -> assets
    std::map<std::string, uint64_t> size_by_compression;  // compression or payload -> bytes
    std::unordered_map<size_t, std::string> data_files;   // tile -> the data file written
};

// The tile's name: its asset's (or its rendition's), as stored.
const std::string& SheetPlan_TileName(const SheetPlan& plan, const SheetTile& tile);
// The thumbnail's file below the sheet's folder: the extraction's name for the rendition,
// always a PNG file.
std::string SheetPlan_ImageFile(const SheetPlan& plan, const SheetTile& tile);
// An atlas's full-size image: the thumbnail itself when the atlas fits the thumbnail side.
std::string SheetPlan_FullFile(const SheetPlan& plan, const SheetTile& tile);
// Whether a frame is shown by cropping its atlas's full-size image: it fits the thumbnail side
// (so no resizing is wanted) and lies inside a known atlas.
bool SheetPlan_ShownFromAtlas(const SheetPlan& plan, const SheetTile& frame);

// Every rendition of the catalog gets one tile, in catalog order: the facets' renditions in
// their sections (appearance variants next to each other), then the renditions no facet names
// (packed atlases, and the renditions of catalogs without facets) grouped by their own names.
void SheetPlan_Build(const CARStore* catalog, const char* catalog_name, SheetPlan* plan);

// The page, for the plan's files as they were made, in pieces that can be written as they are
// made: the head (up to the first section), each section, and the rest.
std::string SheetPage_Head(const SheetPlan& plan);
std::string SheetPage_Section(const SheetPlan& plan, size_t section);
std::string SheetPage_Tail(const SheetPlan& plan);
// The whole page.
std::string SheetPage_Build(const SheetPlan& plan);

// Text as it may stand in HTML content and in quoted attribute values: & < > " ' escaped, and
// control characters (which HTML cannot hold) replaced by U+FFFD.
std::string Html_Escape(const std::string& text);
// A relative path made safe as a URL: every byte except letters, digits, "-._~" and "/"
// percent-encoded, so names holding "#", "?", "%" or spaces still name their file.
std::string Url_EncodePath(const std::string& path);

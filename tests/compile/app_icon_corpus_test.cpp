// App icon sets on real folders and real catalogs (NIMBREL_CORPUS): every real app icon set
// compiles; real catalogs' icons come back through decompile and compile with their keys and
// pixels; our catalogs of the folders Apple compiled hold every icon Apple's hold.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include "catalog/csi.h"
#include "codec/payload.h"
#include "compile/compile_helpers.h"
#include "support/corpus.h"
#include "xcassets/asset_kinds.h"
#include "xcassets/json.h"

namespace fs = std::filesystem;

namespace {

// What tells one icon of a set from another.
using IconKey = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;
IconKey KeyOf(const CARStore& c, const Rendition& r) {
    return {Attr(c, r, kAttrIdiom), Attr(c, r, kAttrScale), Attr(c, r, kAttrDimension2),
            Attr(c, r, kAttrSubtype), Attr(c, r, kAttrAppearance)};
}

std::string Describe(const IconKey& k) {
    return "idiom " + std::to_string(std::get<0>(k)) + " scale " + std::to_string(std::get<1>(k)) +
           " index " + std::to_string(std::get<2>(k)) + " subtype " + std::to_string(std::get<3>(k)) +
           " appearance " + std::to_string(std::get<4>(k));
}

// The icons we make (iPhone, iPad and marketing icons, in every appearance).
bool InOurFamily(const IconKey& k) {
    return (std::get<0>(k) >= 1 && std::get<0>(k) <= 2) || std::get<0>(k) == 6;
}

// The point sizes we make, per idiom: the fixed family and the slots of older iOS versions a
// set may list beyond it (the 57-point iPhone icon, the 50- and 72-point iPad ones), which Apple
// compiles too.
bool SizeInOurFamily(uint32_t idiom, uint32_t points) {
    static const std::set<uint32_t> kPhone = {20, 29, 40, 57, 60, 90},
                                    kPad = {20, 29, 40, 50, 72, 76, 83}, kMarketing = {1024};
    const std::set<uint32_t>& sizes = idiom == 1 ? kPhone : idiom == 2 ? kPad : kMarketing;
    return sizes.count(points) > 0;
}

struct Comparison {
    size_t compared = 0;
    std::set<std::string> apple_only;  // Apple's icons outside the family we make
};

// Every icon rendition of Apple's facet has one of ours with the same key and pixels, and every
// scaling entry of Apple's is one of ours. Thinned catalogs number their icons afresh (the
// 90-point icon is 4 where Xcode's full catalogs make it 6): without exact_indexes, icon indexes
// are not compared.
void CompareFacet(const CARStore& apple, const Facet& af, const CARStore& ours,
                  bool exact_indexes, Comparison* out) {
    const Facet* of = FindFacet(ours, af.name);
    ASSERT_NE(of, nullptr) << af.name;
    PackedIndex packed_apple, packed_ours;
    PackedIndex_Build(&apple, &packed_apple);
    PackedIndex_Build(&ours, &packed_ours);
    std::multimap<IconKey, const Rendition*> mine;
    std::map<std::pair<uint32_t, uint32_t>, std::set<std::tuple<uint32_t, uint32_t, uint32_t>>> scaling;
    for (const Rendition& r : of->renditions) {
        const SeenRendition s = See(ours, r);
        if (s.header.layout != kLayoutMultisizeImage) {
            IconKey key = KeyOf(ours, r);
            if (!exact_indexes) std::get<2>(key) = 0;
            mine.emplace(key, &r);
            continue;
        }
        const uint8_t* payload = nullptr;
        uint64_t size = 0;
        ASSERT_TRUE(CSI_GetPayload(RecordData(ours, r), RecordSize(ours, r), &payload, &size));
        for (uint64_t at = 12; at + 12 <= size; at += 12)
            scaling[{Attr(ours, r, kAttrIdiom), Attr(ours, r, kAttrSubtype)}].insert(
                {Bytes_LoadU32LE(payload + at), Bytes_LoadU32LE(payload + at + 4),
                 exact_indexes ? Bytes_LoadU32LE(payload + at + 8) : 0});
    }
    for (const Rendition& ar : af.renditions) {
        CSIHeader ah;
        ASSERT_TRUE(CSIHeader_Read(RecordData(apple, ar), RecordSize(apple, ar), &ah));
        IconKey key = KeyOf(apple, ar);
        if (!exact_indexes) std::get<2>(key) = 0;
        if (!InOurFamily(key)) {
            out->apple_only.insert(Describe(key));
            continue;
        }
        if (ah.layout == kLayoutMultisizeImage) {
            const uint8_t* payload = nullptr;
            uint64_t size = 0;
            ASSERT_TRUE(CSI_GetPayload(RecordData(apple, ar), RecordSize(apple, ar), &payload, &size));
            const auto& list = scaling[{std::get<0>(key), std::get<3>(key)}];
            for (uint64_t at = 12; at + 12 <= size; at += 12) {
                if (!SizeInOurFamily(std::get<0>(key), Bytes_LoadU32LE(payload + at))) {
                    out->apple_only.insert(Describe(key) + " scaling entry of " +
                                           std::to_string(Bytes_LoadU32LE(payload + at)) +
                                           " points");
                    continue;
                }
                EXPECT_TRUE(list.count({Bytes_LoadU32LE(payload + at), Bytes_LoadU32LE(payload + at + 4),
                                        exact_indexes ? Bytes_LoadU32LE(payload + at + 8) : 0}))
                    << af.name << " scaling entry of " << Describe(key);
            }
            continue;
        }
        if (ah.scale_factor >= 100 &&
            !SizeInOurFamily(std::get<0>(key), ah.width * 100 / ah.scale_factor)) {
            out->apple_only.insert(Describe(key) + " of " + std::to_string(ah.width) + " pixels");
            continue;
        }
        int32_t aw = 0, ahh = 0, w = 0, h = 0;
        const std::vector<uint8_t> theirs = BgraPixels(apple, packed_apple, ar, &aw, &ahh);
        if (theirs.empty()) continue;  // nothing decodable to compare
        // Of the same key (icons told apart only by their index), the one of the same size.
        const Rendition* match = nullptr;
        const auto [first, last] = mine.equal_range(key);
        for (auto it = first; it != last && match == nullptr; ++it)
            if (See(ours, *it->second).header.width == ah.width) match = it->second;
        ASSERT_NE(match, nullptr) << af.name << " " << ah.name << ": " << Describe(key);
        const std::vector<uint8_t> ours_pixels = BgraPixels(ours, packed_ours, *match, &w, &h);
        EXPECT_EQ(aw, w) << af.name << " " << ah.name;
        EXPECT_TRUE(theirs == ours_pixels) << af.name << " " << ah.name << ": " << Describe(key);
        ++out->compared;
    }
}

std::vector<fs::path> IconSets(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (!e.is_directory()) continue;
        if (name.find('.') == name.size() - 11 && name.ends_with(".appiconset")) out.push_back(e.path());
        else if (name.find('.') == std::string::npos)
            for (const fs::path& p : IconSets(e.path())) out.push_back(p);
    }
    return out;
}

using AppIconCorpus = CorpusTest;

// Whether the fixed iOS family (storage version 17) holds an icon of the idiom, size and scale.
bool InFixedFamily(const std::string& idiom, const std::string& size, const std::string& scale) {
    static const std::set<std::string> kSlots = {
        "iphone 29x29 1x", "iphone 20x20 2x", "iphone 29x29 2x", "iphone 40x40 2x",
        "iphone 60x60 2x", "iphone 20x20 3x", "iphone 29x29 3x", "iphone 40x40 3x",
        "iphone 60x60 3x", "ipad 20x20 1x",   "ipad 29x29 1x",   "ipad 40x40 1x",
        "ipad 76x76 1x",   "ipad 20x20 2x",   "ipad 29x29 2x",   "ipad 40x40 2x",
        "ipad 76x76 2x",   "ipad 83.5x83.5 2x"};
    return kSlots.count(idiom + " " + size + " " + scale) > 0;
}

// The renditions a set's facet gets on a target: the whole iPhone, iPad and marketing family
// when an iOS entry names a file, and one more for each iPhone or iPad slot it fills beyond it;
// on macOS one per "mac" entry that names a file, and the table of sizes. Entries of the other
// platform are left out.
size_t ExpectedIcons(const fs::path& set, bool mac) {
    std::ifstream in(set / "Contents.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    JsonTree json(Json_Parse(text.c_str(), text.size()));
    size_t ios = 0, mac_icons = 0;
    std::set<std::string> beyond;  // the slots beyond the family
    for (const JsonNode* e = Json_GetObjectItem(json.root, "images")->child; e != nullptr; e = e->next) {
        const JsonNode* idiom = Json_GetObjectItem(e, "idiom");
        const JsonNode* file = Json_GetObjectItem(e, "filename");
        const JsonNode* platform = Json_GetObjectItem(e, "platform");
        if (file == nullptr || idiom == nullptr || idiom->text == nullptr) continue;
        const std::string word = idiom->text;
        if (word == "mac") ++mac_icons;
        if ((word == "iphone" || word == "ipad" || word == "ios-marketing" || word == "universal") &&
            (platform == nullptr || std::string(platform->text) == "ios"))
            ++ios;
        const JsonNode* size = Json_GetObjectItem(e, "size");
        const JsonNode* scale = Json_GetObjectItem(e, "scale");
        if ((word == "iphone" || word == "ipad") && size != nullptr && scale != nullptr &&
            !InFixedFamily(word, size->text, scale->text))
            beyond.insert(word + " " + size->text + " " + scale->text);
    }
    if (mac) return mac_icons == 0 ? 0 : mac_icons + 1;
    return ios == 0 ? 0 : 24 + beyond.size();
}

TEST_F(AppIconCorpus, EveryRealIconSetCompiles) {
    size_t sets = 0;
    for (const auto& e : fs::directory_iterator(fs::path(Corpus()) / "xcassets")) {
        if (!e.is_directory() || e.path().extension() != ".xcassets") continue;
        const std::vector<fs::path> icon_sets = IconSets(e.path());
        if (icon_sets.empty()) continue;
        for (const bool mac : {false, true}) {
            SCOPED_TRACE(e.path().filename().string() + (mac ? " for macOS" : " for iOS"));
            TempDir dir;
            const ToolRun run = RunTool({"-compile", e.path().string(), "-out", dir.Join("out"),
                                         "-target_platform", mac ? "macosx" : "ios"});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_FALSE(MentionsSanitizer(run.err)) << run.err.substr(0, 2000);
            CARStore catalog;
            ASSERT_TRUE(CARStore_Open(&catalog, dir.Join("out.car").c_str()));
            for (const fs::path& set : icon_sets) {
                const size_t expected = ExpectedIcons(set, mac);
                const Facet* f = FindFacet(catalog, set.stem().string());
                if (f == nullptr) {
                    // A Mac family without an icon adds no facet.
                    EXPECT_TRUE(mac && expected == 0) << set.stem();
                    continue;
                }
                EXPECT_EQ(f->part, int32_t(kPartAppIconSet));
                EXPECT_EQ(f->renditions.size(), expected) << set.stem();
                if (expected > 0) ++sets;
            }
        }
    }
    EXPECT_GT(sets, 0u);
}

// Real catalogs' app icons -> source -> catalog: the same keys and pixels.
TEST_F(AppIconCorpus, RealIconsDecompiledAndCompiledAgain) {
    Comparison total;
    for (const std::string& path : catalogs_) {
        CARStore original;
        ASSERT_TRUE(CARStore_Open(&original, path.c_str()));
        bool icons = false;
        for (const Facet& f : original.facets) icons = icons || f.part == int32_t(kPartAppIconSet);
        if (!icons) continue;
        SCOPED_TRACE(fs::path(path).filename().string());
        TempDir dir;
        DecompileThenCompile(path, dir);
        CARStore again;
        ASSERT_TRUE(CARStore_Open(&again, dir.Join("again.car").c_str()));
        for (const Facet& f : original.facets)
            if (f.part == int32_t(kPartAppIconSet)) CompareFacet(original, f, again, false, &total);
    }
    EXPECT_GT(total.compared, 0u);
    for (const std::string& k : total.apple_only)
        std::printf("note: an icon outside the iPhone, iPad and marketing family: %s\n", k.c_str());
}

// Our catalogs of the folders Apple compiled: every icon of Apple's is one of ours, pixel for
// pixel, with its icon index and scaling tables (appiconco-flutter's set also lists the 57-point
// iPhone and the 50- and 72-point iPad icons of older iOS versions, which move the indexes of
// the larger sizes up), and Apple makes no icon that we do not.
TEST_F(AppIconCorpus, PairedFoldersMatchApple) {
    const std::pair<const char*, const char*> pairs[] = {
        {"brooklyn-beeper-appicon.xcassets", "ios-brooklyn-appicon-v17.car"},
        {"flutter-runner.xcassets", "ios-flutter-runner-v17.car"},
        {"appiconco-flutter.xcassets", "ios-appiconco-flutter-v17.car"},
    };
    for (const auto& [folder, car] : pairs) {
        SCOPED_TRACE(folder);
        TempDir dir;
        const ToolRun run =
            RunTool({"-compile", Corpus() + "/xcassets/" + folder, "-out", dir.Join("ours")});
        ASSERT_EQ(run.status, 0) << run.err;
        CARStore ours, apple;
        ASSERT_TRUE(CARStore_Open(&ours, dir.Join("ours.car").c_str()));
        ASSERT_TRUE(CARStore_Open(&apple, (Corpus() + "/car/" + car).c_str()));
        Comparison c;
        for (const Facet& f : apple.facets)
            if (f.part == int32_t(kPartAppIconSet)) CompareFacet(apple, f, ours, true, &c);
        EXPECT_GT(c.compared, 0u);
        EXPECT_TRUE(c.apple_only.empty());
    }
}

// The mean difference per channel of two images of the same size, over 255.
// BGRA; alpha_only: of the alpha channel alone.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                      bool alpha_only) {
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    size_t count = 0;
    for (size_t i = alpha_only ? 3 : 0; i < a.size(); i += alpha_only ? 4 : 1, ++count)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(count);
}

std::set<std::tuple<uint32_t, uint32_t, uint32_t>> SizeTable(const CARStore& c, const Rendition& r) {
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> out;
    const uint8_t* payload = nullptr;
    uint64_t size = 0;
    if (!CSI_GetPayload(RecordData(c, r), RecordSize(c, r), &payload, &size)) return out;
    for (uint64_t at = 12; at + 12 <= size; at += 12)
        out.insert({Bytes_LoadU32LE(payload + at), Bytes_LoadU32LE(payload + at + 4),
                    Bytes_LoadU32LE(payload + at + 8)});
    return out;
}

// The packed atlases of a catalog: scale, index, width and height.
std::multiset<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> Atlases(const CARStore& c) {
    std::multiset<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> out;
    for (uint64_t i = 0; i < BOMTree_EntryCount(&c.rendition_tree); ++i) {
        Rendition r;
        EXPECT_TRUE(BOMTree_GetEntry(&c.rendition_tree, i, &r.value_block, &r.key_block));
        if (Attr(c, r, kAttrElement) != kElementPacked) continue;
        const SeenRendition s = See(c, r);
        out.insert({Attr(c, r, kAttrScale), Attr(c, r, kAttrDimension1), s.header.width,
                    s.header.height});
    }
    return out;
}

// Apple's Mac catalogs of the three Mac folders: every icon rendition and table of sizes of
// Apple's (in the sudoku pair, the .iconset families) has one of ours with the same key, size and
// pixels, and where Apple packs one set alone, its atlases have our sizes too.
TEST_F(AppIconCorpus, MacFamiliesMatchApple) {
    struct Pair {
        const char* folder;
        const char* car;
        bool atlases;  // one family alone: Apple's atlases are laid out as ours
        // The PNGs carry a Generic RGB profile, which Apple converts to sRGB and we do not
        // (colour management is not done): there only the alpha channel is compared.
        bool alpha_only;
    };
    const Pair pairs[] = {
        {"flutter-macos.xcassets", "macos-flutter-appicon-v17.car", true, false},
        {"openinmusic.xcassets", "macos-openinmusic-appicon-v17.car", true, true},
        {"sudoku-macos26.xcassets", "macos26-sudoku-iconcomposer-v17.car", false, false},
    };
    size_t compared = 0;
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.folder);
        TempDir dir;
        const ToolRun run = RunTool({"-compile", Corpus() + "/xcassets/" + pair.folder, "-out",
                                     dir.Join("ours"), "-target_platform", "macosx"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        CARStore ours, apple;
        ASSERT_TRUE(CARStore_Open(&ours, dir.Join("ours.car").c_str()));
        ASSERT_TRUE(CARStore_Open(&apple, (Corpus() + "/car/" + pair.car).c_str()));
        PackedIndex packed_apple, packed_ours;
        PackedIndex_Build(&apple, &packed_apple);
        PackedIndex_Build(&ours, &packed_ours);
        for (const Facet& af : apple.facets) {
            const Facet* of = FindFacet(ours, af.name);
            for (const Rendition& ar : af.renditions) {
                const uint32_t part = Attr(apple, ar, kAttrPart);
                if (part != kPartAppIconSet && part != kPartScalingInfo) continue;
                ASSERT_NE(of, nullptr) << af.name;
                const Rendition* match = nullptr;
                for (const Rendition& r : of->renditions)
                    if (Attr(ours, r, kAttrPart) == part &&
                        Attr(ours, r, kAttrScale) == Attr(apple, ar, kAttrScale) &&
                        Attr(ours, r, kAttrDimension2) == Attr(apple, ar, kAttrDimension2) &&
                        Attr(ours, r, kAttrAppearance) == Attr(apple, ar, kAttrAppearance) &&
                        Attr(ours, r, kAttrIdiom) == Attr(apple, ar, kAttrIdiom))
                        match = &r;
                ASSERT_NE(match, nullptr) << af.name << " " << See(apple, ar).name;
                if (part == kPartScalingInfo) {
                    EXPECT_EQ(SizeTable(apple, ar), SizeTable(ours, *match)) << af.name;
                    continue;
                }
                int32_t aw = 0, ah = 0, w = 0, h = 0;
                const std::vector<uint8_t> theirs = BgraPixels(apple, packed_apple, ar, &aw, &ah);
                const std::vector<uint8_t> mine = BgraPixels(ours, packed_ours, *match, &w, &h);
                EXPECT_EQ(See(apple, ar).header.layout == kLayoutInternalReference,
                          See(ours, *match).header.layout == kLayoutInternalReference)
                    << af.name << " " << See(apple, ar).name;
                ASSERT_EQ(aw, w) << af.name << " " << See(apple, ar).name;
                EXPECT_LE(MeanDifference(theirs, mine, pair.alpha_only), 2.0) << af.name << " " << See(apple, ar).name;
                ++compared;
            }
        }
        if (!pair.atlases) continue;
        const auto atlases = Atlases(ours);
        EXPECT_EQ(Atlases(apple), atlases);
        EXPECT_EQ(atlases.size(), 2u);
    }
    EXPECT_EQ(compared, 10u * 4u);
}

// Apple's sudoku catalog decompiled and compiled again for macOS: every facet comes back under
// its full name ("App_Assets/Sudoku" written by its Icon Composer icon), the Mac icon family
// with its sizes.
TEST_F(AppIconCorpus, SudokuRoundTripKeepsFacetNames) {
    const std::string car = Corpus() + "/car/macos26-sudoku-iconcomposer-v17.car";
    TempDir dir;
    ToolRun run = RunTool({"-decompile", car, "-out", dir.Join("d")});
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunTool({"-compile", dir.Join("d.xcassets"), "-out", dir.Join("again"), "-target_platform",
                   "macosx"});
    ASSERT_EQ(run.status, 0) << run.err;
    CARStore apple, again;
    ASSERT_TRUE(CARStore_Open(&apple, car.c_str()));
    ASSERT_TRUE(CARStore_Open(&again, dir.Join("again.car").c_str()));
    std::set<std::string> kept;
    for (const Facet& f : apple.facets) {
        CSIHeader first;
        ASSERT_TRUE(CSIHeader_Read(RecordData(apple, f.renditions[0]), RecordSize(apple, f.renditions[0]), &first));
        if (AssetKind_OfFacet(&apple, f, first) == nullptr) continue;
        kept.insert(f.name);
        const Facet* ours = FindFacet(again, f.name);
        ASSERT_NE(ours, nullptr) << f.name;
        EXPECT_EQ(ours->part, f.part) << f.name;
        // An Icon Composer layer comes back as an image set of its document, which the
        // compiler also draws into bitmaps: those drawings are not counted.
        size_t stored = 0;
        for (const Rendition& r : ours->renditions) {
            CSIHeader h;
            ASSERT_TRUE(CSIHeader_Read(RecordData(again, r), RecordSize(again, r), &h));
            if (!(h.pixel_format == kPixelFormatARGB && (h.flags & kCSIFlagVector))) ++stored;
        }
        EXPECT_EQ(stored, f.renditions.size()) << f.name;
    }
    EXPECT_EQ(kept.size(), apple.facets.size());
    EXPECT_EQ(kept.size(), 12u);  // AccentColor, Sudoku and the icon's App, App/Group, five
                                  // colours, two gradients and its document
    EXPECT_EQ(kept.count("App_Assets/Sudoku"), 1u);
    EXPECT_EQ(kept.count("Sudoku"), 1u);
}

}  // namespace

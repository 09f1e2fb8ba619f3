// The compiler on real source folders and real catalogs (NIMBREL_CORPUS).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "codec/bitmap.h"
#include "compile/compile_helpers.h"
#include "xcassets/json.h"
#include "xcassets/vocabulary.h"
#include "decompile/decompile.h"
#include "image/transform.h"
#include "platform/safe_name.h"
#include "support/corpus.h"
#include "support/rendition_record.h"

namespace fs = std::filesystem;

namespace {

// The corpus folder; the CorpusTest fixture has checked that it is set and holds catalogs.
// A twin's file name without the mark the decompiler adds to tell it from its sibling
// ("pic~P3.png" -> "pic.png", "doc.pdf~2x.png" -> "doc.pdf.png").
std::string WithoutTwinMark(const std::string& name) {
    const size_t mark = name.rfind('~'), dot = name.rfind('.');
    if (mark == std::string::npos || dot == std::string::npos || dot < mark) return name;
    return name.substr(0, mark) + name.substr(dot);
}

std::string CorpusDir() {
    const char* dir = std::getenv("NIMBREL_CORPUS");
    return dir == nullptr ? "" : dir;
}

// The attributes an image set's Contents.json can express, with their words.
const std::pair<uint32_t, const ValueNameTable*> kExpressed[] = {
    {kAttrDirection, &kLanguageDirectionTable}, {kAttrScale, &kScaleTable},
    {kAttrIdiom, &kIdiomTable},                 {kAttrWidthClass, &kWidthClassTable},
    {kAttrHeightClass, &kHeightClassTable},     {kAttrMemoryClass, &kMemoryTable},
    {kAttrGraphicsClass, &kGraphicsFeatureSetTable}, {kAttrDisplayGamut, &kDisplayGamutTable}};

uint32_t Attribute(const CARStore& c, const Rendition& r, uint32_t a) {
    const uint32_t v = RenditionKey_GetAttribute(&c, r.key_block, a);
    return v == 0xFFFFFFFF ? 0 : v;
}

// Same values wherever the original's value has a word (a value without one cannot be written
// to Contents.json, so it cannot come back).
bool SameExpressed(const CARStore& original, const Rendition& o, const CARStore& again,
                   const Rendition& r) {
    for (const auto& [a, table] : kExpressed) {
        const uint32_t v = Attribute(original, o, a);
        if (ValueNameTable_FindValue(*table, int32_t(v)) == nullptr) continue;
        if (v != Attribute(again, r, a)) return false;
    }
    return true;
}

// Stored pixels equal; with a decompiler that writes stored (premultiplied) colour only opaque
// pixels survive the trip unchanged, so only they are compared.
bool SamePixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool straight) {
    if (a.size() != b.size()) return false;
    if (straight) return a == b;
    for (size_t i = 0; i + 3 < a.size(); i += 4)
        if (a[i + 3] != b[i + 3] || (a[i + 3] == 255 && std::memcmp(&a[i], &b[i], 4) != 0))
            return false;
    return true;
}

// The layout a rendition is drawn with: its own, or that of the packed frame it refers to.
uint32_t DrawnLayout(const CARStore& c, const Rendition& r, const CSIHeader& h) {
    CSISubblock link;
    if (h.layout != kLayoutInternalReference ||
        !CSI_FindSubblock(RecordData(c, r), RecordSize(c, r), kSubblockReference, &link))
        return h.layout;
    ByteCursor body = CSISubblock_Body(link);
    Cursor_Skip(&body, 24);
    const uint16_t layout = Cursor_ReadU16LE(&body);
    return Cursor_Ok(&body) ? layout : 0;
}

// The slices subblock's rectangles, x y width height each.
std::vector<uint32_t> SliceWords(const CARStore& c, const Rendition& r) {
    CSISubblock slices;
    std::vector<uint32_t> words;
    if (!CSI_FindSubblock(RecordData(c, r), RecordSize(c, r), kSubblockSlices, &slices))
        return words;
    ByteCursor body = CSISubblock_Body(slices);
    const uint32_t count = Cursor_ReadU32LE(&body);
    for (uint32_t i = 0; i < count * 4 && Cursor_Ok(&body); ++i)
        words.push_back(Cursor_ReadU32LE(&body));
    return Cursor_Ok(&body) ? words : std::vector<uint32_t>{};
}

// The largest of the four channels' mean absolute difference between two BGRA buffers of
// premultiplied pixels (of the same size).
double MostChannelDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sums[4] = {};
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) sums[i % 4] += std::abs(int(a[i]) - int(b[i]));
    const double pixels = double(std::max<size_t>(1, a.size() / 4));
    return std::max({sums[0], sums[1], sums[2], sums[3]}) / pixels;
}

std::vector<fs::path> SourceFolders() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(fs::path(CorpusDir()) / "xcassets"))
        if (e.is_directory() && e.path().extension() == ".xcassets") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The image sets the walk reaches: below groups only (folders without a '.').
void ImageSets(const fs::path& folder, std::vector<fs::path>* out) {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_directory()) entries.push_back(e.path());
    for (const fs::path& p : entries) {
        const std::string name = p.filename().string();
        if (name.size() > 9 && name.ends_with(".imageset") &&
            name.find('.') == name.size() - 9)
            out->push_back(p);
        else if (name.find('.') == std::string::npos)
            ImageSets(p, out);
    }
}

using CompileCorpus = CorpusTest;

// Whether a catalog holds TV renditions: made for tvOS, so its decompiled folder is compiled for
// tvOS (a catalog of storage version 11 names no platform).
bool HoldsTVRenditions(const CARStore& c) {
    for (const Facet& f : c.facets)
        for (const Rendition& r : f.renditions)
            if (Attribute(c, r, kAttrIdiom) == 3) return true;
    return false;
}

// Every source folder for every target platform: a whole run, no two renditions with one key,
// and every image set has renditions unless the platform leaves all its entries out, when it
// makes no asset (with notices naming it).
TEST_F(CompileCorpus, EverySourceFolderCompiles) {
    const std::vector<fs::path> folders = SourceFolders();
    ASSERT_FALSE(folders.empty());
    size_t left_out = 0;
    for (const fs::path& folder : folders)
        for (const char* platform : {"ios", "macosx", "tvos", "watchos"}) {
            SCOPED_TRACE(folder.filename().string() + " for " + platform);
            TempDir dir;
            const ToolRun run = RunTool({"-compile", folder.string(), "-out", dir.Join("out"),
                                         "-target_platform", platform});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_FALSE(MentionsSanitizer(run.err)) << run.err.substr(0, 2000);
            EXPECT_EQ(run.err.find("has the same key as"), std::string::npos);
            CARStore catalog;
            ASSERT_TRUE(CARStore_Open(&catalog, dir.Join("out.car").c_str()));
            std::set<std::vector<uint32_t>> keys;
            for (const Facet& f : catalog.facets)
                for (const Rendition& r : f.renditions) {
                    std::vector<uint32_t> key;
                    for (uint32_t a = 0; a < kAttributeCount; ++a) key.push_back(Attribute(catalog, r, a));
                    EXPECT_TRUE(keys.insert(key).second) << f.name;
                }
            std::vector<fs::path> sets;
            ImageSets(folder, &sets);
            for (const fs::path& set : sets) {
                const std::string name = set.stem().string();
                const auto it = std::find_if(catalog.facets.begin(), catalog.facets.end(),
                                             [&](const Facet& f) {
                                                 return f.name == name || f.name.ends_with("/" + name);
                                             });
                if (it != catalog.facets.end()) {
                    EXPECT_FALSE(it->renditions.empty()) << name;
                    continue;
                }
                // A set that stores nothing for the platform makes no asset, and says why.
                EXPECT_NE(run.err.find(name + "' has nothing to store"), std::string::npos) << name;
                EXPECT_NE(run.err.find(name + "' is for the "), std::string::npos) << name;
                ++left_out;
            }
        }
    EXPECT_GT(left_out, 0u);  // acextract's d_tv on iOS, d_iphone on tvOS, ...
}

// Every image set of the real catalogs, decompiled and compiled again: renditions with the same
// expressed key attributes and the same stored pixels.
TEST_F(CompileCorpus, RealImageSetsDecompiledAndCompiledAgain) {
    size_t compared = 0, sliced_compared = 0;
    const bool straight = true;  // the decompiler writes straight colour
    size_t tv_compared = 0;
    for (const std::string& path : catalogs_) {
        SCOPED_TRACE(fs::path(path).filename().string());
        CARStore original, again;
        ASSERT_TRUE(CARStore_Open(&original, path.c_str()));
        TempDir dir;
        DecompileThenCompile(path, dir, HoldsTVRenditions(original) ? "tvos" : "ios");
        ASSERT_TRUE(CARStore_Open(&again, dir.Join("again.car").c_str()));
        PackedIndex packed_original, packed_again;
        PackedIndex_Build(&original, &packed_original);
        for (const Facet& facet : again.facets) {
            // Image sets only: app icons are app_icon_corpus_test's, and colour sets come back
            // too, some from a system catalog's COLORS tree.
            if (facet.part != int32_t(kPartImageSet)) continue;
            const Facet* source = FindFacet(original, facet.name);
            ASSERT_NE(source, nullptr) << facet.name;
            for (const Rendition& r : facet.renditions) {
                CSIHeader h;
                ASSERT_TRUE(CSIHeader_Read(RecordData(again, r), RecordSize(again, r), &h));
                // Whole images and sliced ones (stored as caps and centre both times).
                const bool sliced = h.layout >= kLayoutThreePartHTile && h.layout <= kLayoutNinePartScale;
                if (h.layout != kLayoutOnePartScale && !sliced) continue;
                // Drawn here from a document at a scale the original has no bitmap of (its
                // bitmaps come back as the set's images and take their keys): compared with
                // Apple's drawings in PairedFoldersMatchApple.
                if (h.flags & kCSIFlagVector) continue;
                // Its counterparts: same name (as a file name) and expressed attributes.
                int32_t w = 0, hh = 0;
                const std::vector<uint8_t> ours = BgraPixels(again, packed_again, r, &w, &hh);
                bool matched = false, same_pixels = false;
                std::set<uint32_t> formats;  // of the counterparts
                for (const Rendition& o : source->renditions) {
                    CSIHeader oh;
                    if (!CSIHeader_Read(RecordData(original, o), RecordSize(original, o), &oh))
                        continue;
                    // The decompiler's own file name: neutralised and given an image extension.
                    const std::string file = ImageFile_Name(oh.name);
                    if (file != h.name && file != WithoutTwinMark(h.name)) continue;
                    formats.insert(oh.pixel_format);
                    if (!SameExpressed(original, o, again, r)) continue;
                    matched = true;
                    if (sliced) {
                        ++sliced_compared;
                        EXPECT_EQ(DrawnLayout(original, o, oh), h.layout) << facet.name << " " << h.name;
                        EXPECT_EQ(SliceWords(original, o), SliceWords(again, r)) << facet.name << " " << h.name;
                    }
                    int32_t ow = 0, ohh = 0;
                    const std::vector<uint8_t> theirs = BgraPixels(original, packed_original, o, &ow, &ohh);
                    if (theirs.empty() || oh.pixel_format == kPixelFormatJPEG ||
                        oh.pixel_format == kPixelFormatHEIF) {
                        same_pixels = true;  // not a stored bitmap of ours to compare
                        continue;
                    }
                    if (ow == w && ohh == hh && SamePixels(theirs, ours, straight)) same_pixels = true;
                }
                // Twins of different pixel formats (an sRGB and a wide-gamut variant) share one
                // file name, and the file holds whichever was written last.
                if (formats.size() > 1) same_pixels = true;
                EXPECT_TRUE(matched) << facet.name << " " << h.name;
                if (matched) {
                    ++compared;
                    if (Attribute(again, r, kAttrIdiom) == 3) ++tv_compared;
                    EXPECT_TRUE(same_pixels) << facet.name << " " << h.name;
                }
            }
        }
    }
    EXPECT_GT(compared, 0u);
    EXPECT_GT(tv_compared, 0u);       // the tvOS catalog's TV images came back
    EXPECT_GE(sliced_compared, 18u);  // acextract's sliced sets, in its iPhone and tvOS catalogs
}

}  // namespace

namespace {

// Our catalogs of the source folders that Apple's tools compiled too: every image rendition of
// Apple's has one of ours in the same facet with the same name, scale, idiom, size and pixels.
// The alignment insets of every entry of an image set's Contents.json, as (left, top, right,
// bottom), sorted.
std::vector<std::vector<int>> EntryInsets(const fs::path& set) {
    const std::string text = ReadFileText((set / "Contents.json").string());
    JsonTree json(Json_Parse(text.c_str(), text.size()));
    std::vector<std::vector<int>> out;
    const JsonNode* images = Json_GetObjectItem(json.root, "images");
    for (const JsonNode* e = images != nullptr ? images->child : nullptr; e != nullptr; e = e->next) {
        const JsonNode* insets = Json_GetObjectItem(e, "alignment-insets");
        if (insets == nullptr) continue;
        std::vector<int> four;
        for (const char* side : {"left", "top", "right", "bottom"})
            four.push_back(int(Json_GetNumber(Json_GetObjectItem(insets, side))));
        out.push_back(four);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Apple's catalog decompiles to the alignment insets its source folder had.
TEST_F(CompileCorpus, ApplesInsetsDecompileToTheirSources) {
    TempDir dir;
    const ToolRun run = RunTool({"-decompile", CorpusDir() + "/car/ios-xcode7-acextract-iphone-v11.car",
                                 "-out", dir.Join("apple")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<fs::path> sets;
    ImageSets(fs::path(CorpusDir()) / "xcassets" / "acextract-images.xcassets", &sets);
    size_t compared = 0;
    for (const fs::path& set : sets) {
        const std::vector<std::vector<int>> source = EntryInsets(set);
        if (source.empty()) continue;
        SCOPED_TRACE(set.filename().string());
        EXPECT_EQ(EntryInsets(fs::path(dir.Join("apple.xcassets")) / set.filename()), source);
        ++compared;
    }
    EXPECT_GT(compared, 0u);
}

// The key attributes a source folder can set, as one comparable tuple.
std::vector<uint32_t> SelectingKey(const CARStore& c, const Rendition& r) {
    std::vector<uint32_t> key;
    for (uint32_t a : {kAttrScale, kAttrIdiom, kAttrSubtype, kAttrGraphicsClass, kAttrMemoryClass,
                       kAttrWidthClass, kAttrHeightClass, kAttrDisplayGamut, kAttrDirection,
                       kAttrAppearance})
        key.push_back(Attribute(c, r, a));
    return key;
}

// A facet's bitmap key record as attribute -> word (empty without a record).
std::map<uint32_t, uint32_t> BitmapWords(const CARStore& c, int32_t identifier) {
    std::map<uint32_t, uint32_t> words;
    for (uint64_t i = 0; i < BOMTree_EntryCount(&c.bitmap_key_tree); ++i) {
        uint32_t v = 0, k = 0;
        if (!BOMTree_GetEntry(&c.bitmap_key_tree, i, &v, &k) || k != uint32_t(identifier)) continue;
        const BOMBlock* b = BOMStore_GetBlock(&c.store, v);
        BitmapKeyRecord record;
        if (b == nullptr || !BitmapKey_Read(b->data, b->length, &record)) continue;
        for (size_t w = 0; w < record.words.size() && w < c.key_attributes.size(); ++w)
            words[c.key_attributes[w]] = record.words[w];
    }
    return words;
}

// The source folders Apple's tools compiled, each with its catalog and the platform it was made
// for.
struct ApplePair {
    const char* folder;
    const char* car;
    const char* platform;
    int32_t thinned;  // the idiom Apple's catalog was thinned away from, or -1
};
const ApplePair kApplePairs[] = {
    {"acextract-images.xcassets", "ios-xcode7-acextract-iphone-v11.car", "ios", 2},
    {"acextract-images.xcassets", "tvos-xcode7-acextract-v11.car", "tvos", -1},
    {"flutter-runner.xcassets", "ios-flutter-runner-v17.car", "ios", -1},
};

// Each source folder paired with Apple's catalog of it: every rendition key of Apple's (the
// documents and the bitmaps drawn from them included) is in ours with the same attribute
// values, and ours has no key Apple's lacks (other platforms' devices and tvOS's size classes
// included: both leave them out). Left out, as the README says: renditions of a device of the
// platform that Apple's catalog was thinned away from (the iPad's in the iPhone catalog), and
// Apple's deployment-target variants (one image stored twice, for older and newer systems).
TEST_F(CompileCorpus, PairedFoldersMatchApple) {
    const bool straight = true;  // the decompiler writes straight colour
    for (const ApplePair& pair : kApplePairs) {
        SCOPED_TRACE(pair.car);
        TempDir dir;
        const ToolRun run = RunTool({"-compile", CorpusDir() + "/xcassets/" + pair.folder, "-out",
                                     dir.Join("ours"), "-target_platform", pair.platform});
        ASSERT_EQ(run.status, 0) << run.err.substr(0, 2000);
        EXPECT_EQ(run.err.find("has the same key as"), std::string::npos) << run.err;
        CARStore ours, apple;
        ASSERT_TRUE(CARStore_Open(&ours, dir.Join("ours.car").c_str()));
        ASSERT_TRUE(CARStore_Open(&apple, (CorpusDir() + "/car/" + pair.car).c_str()));
        PackedIndex packed_ours, packed_apple;
        PackedIndex_Build(&apple, &packed_apple);
        size_t compared = 0, compared_words = 0, left_out = 0;
        for (const Facet& af : apple.facets) {
            if (af.part != int32_t(kPartImageSet) || af.name.starts_with("ZZZZPacked")) continue;
            SCOPED_TRACE(af.name);
            const Facet* of = FindFacet(ours, af.name);
            ASSERT_NE(of, nullptr);
            std::map<std::vector<uint32_t>, const Rendition*> theirs, mine;
            std::set<std::vector<uint32_t>> apple_keys;
            for (const Rendition& ar : af.renditions) {
                CSIHeader ah;
                ASSERT_TRUE(CSIHeader_Read(RecordData(apple, ar), RecordSize(apple, ar), &ah));
                // Apple's deployment-target variants of one image count as one key.
                std::vector<uint32_t> full = SelectingKey(apple, ar);
                full.push_back(Attribute(apple, ar, kAttrDeploymentTarget));
                EXPECT_TRUE(apple_keys.insert(full).second);
                theirs.emplace(SelectingKey(apple, ar), &ar);
            }
            for (const Rendition& r : of->renditions) {
                CSIHeader h;
                ASSERT_TRUE(CSIHeader_Read(RecordData(ours, r), RecordSize(ours, r), &h));
                if (int64_t(Attribute(ours, r, kAttrIdiom)) == pair.thinned) {
                    ++left_out;
                    continue;
                }
                EXPECT_TRUE(mine.emplace(SelectingKey(ours, r), &r).second);
            }
            std::set<std::vector<uint32_t>> their_keys, my_keys;
            for (const auto& [key, r] : theirs) their_keys.insert(key);
            for (const auto& [key, r] : mine) my_keys.insert(key);
            EXPECT_EQ(my_keys, their_keys);
            // Where Apple's catalog has bitmap key records, ours cover the same values.
            const std::map<uint32_t, uint32_t> apple_words = BitmapWords(apple, af.identifier);
            const std::map<uint32_t, uint32_t> our_words = BitmapWords(ours, of->identifier);
            for (uint32_t a : {kAttrScale, kAttrIdiom, kAttrWidthClass, kAttrHeightClass,
                               kAttrMemoryClass, kAttrGraphicsClass, kAttrDisplayGamut}) {
                if (!apple_words.count(a)) continue;
                ++compared_words;
                EXPECT_EQ(our_words.count(a) ? our_words.at(a) : 0, apple_words.at(a)) << a;
            }
            // Where both have the key, the same bitmap.
            for (const auto& [key, ar] : theirs) {
                const auto it = mine.find(key);
                if (it == mine.end()) continue;
                CSIHeader ah, h;
                ASSERT_TRUE(CSIHeader_Read(RecordData(apple, *ar), RecordSize(apple, *ar), &ah));
                ASSERT_TRUE(CSIHeader_Read(RecordData(ours, *it->second), RecordSize(ours, *it->second), &h));
                if (ah.pixel_format != kPixelFormatARGB || h.layout == kLayoutVector) continue;
                EXPECT_EQ(std::string(h.name), std::string(ah.name));
                ++compared;
                // Sliced sets: Apple stores only the caps and the centre, we the whole image.
                if (ah.layout != kLayoutOnePartScale) continue;
                int32_t aw = 0, ahh = 0, w = 0, hh = 0;
                const std::vector<uint8_t> pixels = BgraPixels(apple, packed_apple, *ar, &aw, &ahh);
                const std::vector<uint8_t> ours_pixels = BgraPixels(ours, packed_ours, *it->second, &w, &hh);
                EXPECT_EQ(h.width, uint32_t(aw));
                EXPECT_EQ(h.height, uint32_t(ahh));
                EXPECT_TRUE(SamePixels(pixels, ours_pixels, straight)) << ah.name;
            }
        }
        EXPECT_GT(compared, 0u);
        EXPECT_EQ(left_out > 0, pair.thinned >= 0);
        if (apple.bitmap_keys_block >= 0) {
            EXPECT_GT(compared_words, 0u);
        }
    }
}

// Our catalogs of the source folders that Apple's tools compiled too: every image and document
// rendition of Apple's has one of ours in the same facet with the same key, the same flags of
// rendering intent and vector drawing, and for bitmaps the same name, drawing layout and slices
// (sliced sets: caps and centre only), size and pixels: exact for raster sources, within 2/255
// per channel for the bitmaps drawn from documents (another renderer). The documents' names
// are not compared: Apple's Xcode 7 names them without their extension.
TEST_F(CompileCorpus, PairedFoldersMatchApplesRecords) {
    const bool straight = true;  // the decompiler writes straight colour
    for (const ApplePair& pair : kApplePairs) {
        SCOPED_TRACE(pair.car);
        TempDir dir;
        const ToolRun run = RunTool({"-compile", CorpusDir() + "/xcassets/" + pair.folder, "-out",
                                     dir.Join("ours"), "-target_platform", pair.platform});
        ASSERT_EQ(run.status, 0) << run.err.substr(0, 2000);
        CARStore ours, apple;
        ASSERT_TRUE(CARStore_Open(&ours, dir.Join("ours.car").c_str()));
        ASSERT_TRUE(CARStore_Open(&apple, (CorpusDir() + "/car/" + pair.car).c_str()));
        PackedIndex packed_ours, packed_apple;
        PackedIndex_Build(&apple, &packed_apple);
        size_t compared = 0, sliced = 0, drawn_compared = 0, documents = 0;
        std::set<uint32_t> intents;
        for (const Facet& af : apple.facets) {
            if (af.part != int32_t(kPartImageSet) || af.name.starts_with("ZZZZPacked")) continue;
            const Facet* of = FindFacet(ours, af.name);
            ASSERT_NE(of, nullptr) << af.name;
            std::map<std::vector<uint32_t>, const Rendition*> mine;
            for (const Rendition& r : of->renditions) mine.emplace(SelectingKey(ours, r), &r);
            for (const Rendition& ar : af.renditions) {
                CSIHeader ah, h;
                ASSERT_TRUE(CSIHeader_Read(RecordData(apple, ar), RecordSize(apple, ar), &ah));
                const bool document = CSI_IsVectorPixelFormat(ah.pixel_format);
                if (ah.pixel_format != kPixelFormatARGB && !document) continue;
                SCOPED_TRACE(af.name + " " + ah.name + " @" + std::to_string(ah.scale_factor));
                const auto it = mine.find(SelectingKey(apple, ar));
                ASSERT_NE(it, mine.end());
                const Rendition& r = *it->second;
                ASSERT_TRUE(CSIHeader_Read(RecordData(ours, r), RecordSize(ours, r), &h));
                ++compared;
                EXPECT_EQ(h.flags & (kCSIIntentMask | kCSIFlagVector),
                          ah.flags & (kCSIIntentMask | kCSIFlagVector));
                EXPECT_EQ(h.pixel_format, ah.pixel_format);
                if (document) {
                    ++documents;
                    continue;
                }
                intents.insert(ah.flags & kCSIIntentMask);
                EXPECT_EQ(std::string(h.name), ah.name);
                EXPECT_EQ(h.layout, DrawnLayout(apple, ar, ah));
                EXPECT_EQ(SliceWords(ours, r), SliceWords(apple, ar));
                if (h.layout != kLayoutOnePartScale) ++sliced;
                int32_t aw = 0, ahh = 0, w = 0, hh = 0;
                const std::vector<uint8_t> theirs = BgraPixels(apple, packed_apple, ar, &aw, &ahh);
                const std::vector<uint8_t> pixels = BgraPixels(ours, packed_ours, r, &w, &hh);
                EXPECT_EQ(h.width, uint32_t(aw));
                EXPECT_EQ(h.height, uint32_t(ahh));
                if (ah.flags & kCSIFlagVector) {
                    ++drawn_compared;
                    ASSERT_EQ(pixels.size(), theirs.size());
                    EXPECT_LE(MostChannelDifference(theirs, pixels), 2.0);
                } else {
                    EXPECT_TRUE(SamePixels(theirs, pixels, straight));
                }
            }
        }
        EXPECT_GT(compared, 0u);
        if (std::string(pair.folder) == "acextract-images.xcassets") {
            EXPECT_EQ(sliced, 9u);  // s_horizontal, s_vertical, s_horizontal_vertical at 1x-3x
            EXPECT_EQ(intents, (std::set<uint32_t>{kCSIIntentOriginal, kCSIIntentTemplate,
                                                   kCSIIntentDefault}));
            // Every drawing of both catalogs: v_universal, v_device and v_overrides (where the
            // set's own images take the drawings' keys), 1x to 3x.
            const bool tv = std::string(pair.platform) == "tvos";
            EXPECT_EQ(drawn_compared, tv ? 11u : 14u);
            EXPECT_EQ(documents, tv ? 5u : 7u);
        }
    }
}

// The payload of a rendition's record (empty without one).
std::vector<uint8_t> PayloadOf(const CARStore& c, const Rendition& r) {
    const uint8_t* p = nullptr;
    uint64_t size = 0;
    if (!CSI_GetPayload(RecordData(c, r), RecordSize(c, r), &p, &size)) return {};
    return std::vector<uint8_t>(p, p + size);
}

// Our catalog of a corpus source folder compiled for iOS 8.0, and Apple's catalog of it.
void CompileForIos8(const char* folder, const char* car, const TempDir& dir, CARStore* ours,
                    CARStore* apple) {
    const ToolRun run = RunTool({"-compile", CorpusDir() + "/xcassets/" + folder, "-out",
                                 dir.Join("ours"), "-target_platform", "ios",
                                 "-target_platform_version", "8.0"});
    ASSERT_EQ(run.status, 0);
    ASSERT_TRUE(CARStore_Open(ours, dir.Join("ours.car").c_str()));
    ASSERT_TRUE(CARStore_Open(apple, (CorpusDir() + "/car/" + car).c_str()));
}

// The source folders whose catalogs Apple's tools made for iOS 8.0, compiled for that target:
// every image of Apple's that those systems decode (its LZVN, RLE or uncompressed variant) is
// compressed with the same method, and the RLE and uncompressed ones hold Apple's bytes.
TEST_F(CompileCorpus, SmallImagesOfOldTargetsAsApple) {
    const std::pair<const char*, const char*> pairs[] = {
        {"aupm-ios.xcassets", "ios-aupm-xcode10-v15.car"},
        {"flutter-runner.xcassets", "ios-flutter-runner-v17.car"},
    };
    std::map<uint32_t, size_t> methods;  // Apple's, of the images compared
    for (const auto& [folder, car] : pairs) {
        SCOPED_TRACE(car);
        TempDir dir;
        CARStore ours, apple;
        ASSERT_NO_FATAL_FAILURE(CompileForIos8(folder, car, dir, &ours, &apple));
        for (const Facet& af : apple.facets) {
            if (af.part != int32_t(kPartImageSet) || af.name.starts_with("ZZZZPacked")) continue;
            const Facet* of = FindFacet(ours, af.name);
            ASSERT_NE(of, nullptr) << af.name;
            for (const Rendition& ar : af.renditions) {
                const std::vector<uint8_t> theirs = PayloadOf(apple, ar);
                if (theirs.size() < 16 || Bytes_LoadU32LE(theirs.data()) != kPayloadBitmap) continue;
                const uint32_t method = Bytes_LoadU32LE(theirs.data() + 8);
                if (method != kBitmapUncompressed && method != kBitmapRle && method != kBitmapLzvn)
                    continue;  // a variant for newer systems
                const Rendition* r = nullptr;
                for (const Rendition& o : of->renditions)
                    if (SelectingKey(ours, o) == SelectingKey(apple, ar)) r = &o;
                ASSERT_NE(r, nullptr) << af.name;
                SCOPED_TRACE(af.name + " " + std::to_string(Attribute(apple, ar, kAttrScale)) + "x");
                const std::vector<uint8_t> mine = PayloadOf(ours, *r);
                ASSERT_GE(mine.size(), 16u);
                EXPECT_EQ(Bytes_LoadU32LE(mine.data() + 8), method);
                ++methods[method];
                if (method == kBitmapLzvn) continue;
                // The data after the header (flags, method, length) is Apple's byte for byte.
                EXPECT_TRUE(std::equal(mine.begin() + 8, mine.end(), theirs.begin() + 8, theirs.end()));
            }
        }
    }
    // aupm's four 25 x 25 images at 1x, flutter's 1 x 1 launch image at 1x, 2x and 3x.
    EXPECT_EQ(methods[kBitmapRle], 4u);
    EXPECT_EQ(methods[kBitmapUncompressed], 3u);
    EXPECT_GE(methods[kBitmapLzvn], 8u);
}

// The same for the app icons of those folders, where ours and Apple's hold one icon in a
// rendition of its own with the same idiom, scale and size: Apple's RLE and uncompressed icons
// are ours by method, and byte for byte where the pixels are the same (our app icon sets pick
// their sources as newer Xcodes do, so a slot may show another file's pixels).
TEST_F(CompileCorpus, SmallIconsOfOldTargetsAsApple) {
    const std::pair<const char*, const char*> pairs[] = {
        {"flutter-runner.xcassets", "ios-flutter-runner-v17.car"},
        {"spacerunner-appicon.xcassets", "ios-spacerunner-appicon-v14.car"},
        {"brooklyn-beeper-appicon.xcassets", "ios-brooklyn-appicon-v17.car"},
    };
    size_t compared = 0, same_pixels = 0;
    for (const auto& [folder, car] : pairs) {
        SCOPED_TRACE(car);
        TempDir dir;
        CARStore ours, apple;
        ASSERT_NO_FATAL_FAILURE(CompileForIos8(folder, car, dir, &ours, &apple));
        PackedIndex packed_ours, packed_apple;
        for (const Facet& af : apple.facets) {
            if (af.part != int32_t(kPartAppIconSet)) continue;
            const Facet* of = FindFacet(ours, af.name);
            ASSERT_NE(of, nullptr) << af.name;
            for (const Rendition& ar : af.renditions) {
                const std::vector<uint8_t> theirs = PayloadOf(apple, ar);
                if (theirs.size() < 16 || Bytes_LoadU32LE(theirs.data()) != kPayloadBitmap) continue;
                const uint32_t method = Bytes_LoadU32LE(theirs.data() + 8);
                if (method != kBitmapUncompressed && method != kBitmapRle) continue;
                CSIHeader ah;
                ASSERT_TRUE(CSIHeader_Read(RecordData(apple, ar), RecordSize(apple, ar), &ah));
                SCOPED_TRACE(std::string(ah.name));
                for (const Rendition& r : of->renditions) {
                    CSIHeader h;
                    const std::vector<uint8_t> mine = PayloadOf(ours, r);
                    if (!CSIHeader_Read(RecordData(ours, r), RecordSize(ours, r), &h) ||
                        mine.size() < 16 || Bytes_LoadU32LE(mine.data()) != kPayloadBitmap ||
                        h.width != ah.width || h.scale_factor != ah.scale_factor ||
                        Attribute(ours, r, kAttrIdiom) != Attribute(apple, ar, kAttrIdiom))
                        continue;
                    ++compared;
                    EXPECT_EQ(Bytes_LoadU32LE(mine.data() + 8), method) << h.name;
                    int32_t w = 0, hh = 0, aw = 0, ahh = 0;
                    if (BgraPixels(ours, packed_ours, r, &w, &hh) !=
                        BgraPixels(apple, packed_apple, ar, &aw, &ahh))
                        continue;
                    ++same_pixels;
                    EXPECT_TRUE(std::equal(mine.begin() + 8, mine.end(), theirs.begin() + 8, theirs.end()))
                        << h.name;
                }
            }
        }
    }
    // flutter-runner's 29-point iPhone icon at 1x (the other folders' 1x icons are iPad ones,
    // which ours packs into an atlas).
    EXPECT_GE(compared, 1u);
    EXPECT_GE(same_pixels, 1u);
}

// What a round trip keeps of an image set's image and document renditions: by key (Apple's
// deployment-target variants of one image count once), the name and the header flags asked
// for (of Apple's catalogs, those of rendering intent and vector drawing: bits Contents.json
// cannot express, such as opt-out-of-thinning, do not come back). Names are compared as file
// names (made safe), a document's without its extension, scale and "Template" (Xcode 7 names
// it so; we name it like its file, as newer Xcodes do).
using KeptRenditions = std::map<std::vector<uint32_t>, std::pair<std::string, uint32_t>>;

KeptRenditions Kept(const CARStore& c, const Facet& facet,
                    uint32_t flags = kCSIIntentMask | kCSIFlagVector) {
    KeptRenditions out;
    for (const Rendition& r : facet.renditions) {
        CSIHeader h;
        if (!CSIHeader_Read(RecordData(c, r), RecordSize(c, r), &h)) continue;
        std::string name = SafeName_FromCatalog(h.name);
        if (CSI_IsVectorPixelFormat(h.pixel_format)) {
            for (const char* ending : {".pdf", ".svg", "@1x", "@2x", "@3x", "Template"})
                if (name.ends_with(ending)) name.resize(name.size() - std::strlen(ending));
        } else if (!CSI_IsImagePixelFormat(h.pixel_format)) {
            continue;
        }
        out.emplace(SelectingKey(c, r), std::make_pair(name, h.flags & flags));
    }
    return out;
}

// Whether the facet keeps a vector document beside its drawings (under scale 0).
bool KeepsDocument(const CARStore& c, const Facet& facet) {
    for (const Rendition& r : facet.renditions) {
        CSIHeader h;
        if (CSIHeader_Read(RecordData(c, r), RecordSize(c, r), &h) &&
            CSI_IsVectorPixelFormat(h.pixel_format) && Attribute(c, r, kAttrScale) == 0)
            return true;
    }
    return false;
}

// Apple's catalogs with vector documents, decompiled and compiled again for their platform:
// every image set with a document comes back with the same keys, names and flags. Its drawings
// are left to the document's entry and drawn again (not written as images of their own, which
// would come back without the vector flag).
TEST_F(CompileCorpus, VectorSetsOfAppleDecompiledAndCompiledAgain) {
    const std::pair<const char*, const char*> catalogs[] = {
        {"ios-xcode7-acextract-iphone-v11.car", "ios"},
        {"tvos-xcode7-acextract-v11.car", "tvos"},
        {"ios-epaysdk-svg-pdf-v17.car", "ios"},
        {"ios-balador-colors-pdf-dark-v17.car", "ios"},
        {"macos-xcode7-ibeam-multinode-v11.car", "macosx"},
        {"macos10.14-mojave-assets-multinode-v15.car", "macosx"},
        {"macos14-system-assets-multinode-v17.car", "macosx"},
    };
    for (const auto& [car, platform] : catalogs) {
        SCOPED_TRACE(car);
        TempDir dir;
        const std::string path = CorpusDir() + "/car/" + car;
        ASSERT_EQ(RunTool({"-decompile", path, "-out", dir.Join("d")}).status, 0);
        const ToolRun run = RunTool({"-compile", dir.Join("d.xcassets"), "-out", dir.Join("again"),
                                     "-target_platform", platform});
        ASSERT_EQ(run.status, 0) << run.err.substr(0, 2000);
        CARStore original, again;
        ASSERT_TRUE(CARStore_Open(&original, path.c_str()));
        ASSERT_TRUE(CARStore_Open(&again, dir.Join("again.car").c_str()));
        size_t sets = 0, drawings = 0;
        for (const Facet& facet : original.facets) {
            if (facet.part != int32_t(kPartImageSet) || !KeepsDocument(original, facet)) continue;
            SCOPED_TRACE(facet.name);
            const Facet* back = FindFacet(again, facet.name);
            ASSERT_NE(back, nullptr);
            const KeptRenditions kept = Kept(original, facet);
            EXPECT_EQ(Kept(again, *back), kept);
            ++sets;
            for (const auto& [key, what] : kept)
                if (key[0] != 0 && (what.second & kCSIFlagVector)) ++drawings;
        }
        EXPECT_GT(sets, 0u);
        EXPECT_GT(drawings, sets);
    }
}

// The other way: the acextract sources compiled, decompiled and compiled again give every image
// set back with the same keys, names and flags, on each platform.
TEST_F(CompileCorpus, SourceVectorsCompiledDecompiledAndCompiledAgain) {
    for (const char* platform : {"ios", "tvos", "macosx"}) {
        SCOPED_TRACE(platform);
        TempDir dir;
        ASSERT_EQ(RunTool({"-compile", CorpusDir() + "/xcassets/acextract-images.xcassets", "-out",
                           dir.Join("ours"), "-target_platform", platform}).status, 0);
        ASSERT_EQ(RunTool({"-decompile", dir.Join("ours.car"), "-out", dir.Join("d")}).status, 0);
        const ToolRun run = RunTool({"-compile", dir.Join("d.xcassets"), "-out", dir.Join("again"),
                                     "-target_platform", platform});
        ASSERT_EQ(run.status, 0) << run.err.substr(0, 2000);
        CARStore ours, again;
        ASSERT_TRUE(CARStore_Open(&ours, dir.Join("ours.car").c_str()));
        ASSERT_TRUE(CARStore_Open(&again, dir.Join("again.car").c_str()));
        size_t with_documents = 0;
        for (const Facet& facet : ours.facets) {
            if (facet.part != int32_t(kPartImageSet)) continue;
            SCOPED_TRACE(facet.name);
            const Facet* back = FindFacet(again, facet.name);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(Kept(again, *back, ~0u), Kept(ours, facet, ~0u));  // every flag
            if (KeepsDocument(ours, facet)) ++with_documents;
        }
        EXPECT_EQ(with_documents, 3u);  // v_universal, v_device, v_overrides
    }
}

}  // namespace

namespace {

// The asset folders of a source tree that the walk compiles with the given extension (below
// groups only), by facet name.
void AssetFolders(const fs::path& folder, const std::string& extension,
                  std::vector<std::string>* out) {
    for (const auto& e : fs::directory_iterator(folder)) {
        if (!e.is_directory()) continue;
        const std::string name = e.path().filename().string();
        const size_t dot = name.find('.');
        if (dot == std::string::npos) AssetFolders(e.path(), extension, out);
        else if (name.substr(dot) == extension) out->push_back(name.substr(0, dot));
    }
}

const Facet* FacetNamed(const CARStore& c, const std::string& name) {
    for (const Facet& f : c.facets)
        if (f.name == name || f.name.ends_with("/" + name)) return &f;
    return nullptr;
}

// The colour sets, data sets and AR groups of the real source folders all become facets.
TEST_F(CompileCorpus, SourceFoldersColorsDataAndARGroups) {
    size_t seen = 0;
    for (const fs::path& folder : SourceFolders()) {
        SCOPED_TRACE(folder.filename().string());
        TempDir dir;
        const ToolRun run = RunTool({"-compile", folder.string(), "-out", dir.Join("out")});
        EXPECT_EQ(run.status, 0) << run.err.substr(0, 2000);
        EXPECT_FALSE(MentionsSanitizer(run.err)) << run.err.substr(0, 2000);
        CARStore catalog;
        ASSERT_TRUE(CARStore_Open(&catalog, dir.Join("out.car").c_str()));
        const std::pair<const char*, int32_t> kinds[] = {
            {".colorset", int32_t(kPartNamedColor)},
            {".dataset", int32_t(kPartImageSet)},
            {".arresourcegroup", int32_t(kPartARResourceGroup)}};
        for (const auto& [extension, part] : kinds) {
            std::vector<std::string> names;
            AssetFolders(folder, extension, &names);
            for (const std::string& name : names) {
                ++seen;
                const Facet* f = FacetNamed(catalog, name);
                ASSERT_NE(f, nullptr) << name;
                EXPECT_EQ(f->part, part) << name;
                EXPECT_FALSE(f->renditions.empty()) << name;
            }
        }
    }
    EXPECT_GT(seen, 0u);
}

// The key attributes of a rendition as a list, 0 for one its key format lacks; the facet's
// identifier left out.
std::vector<uint32_t> KeyOf(const CARStore& c, const Rendition& r) {
    std::vector<uint32_t> key;
    for (uint32_t a = 0; a < kAttributeCount; ++a)
        if (a != kAttrFacetID) key.push_back(Attribute(c, r, a));
    return key;
}

// The named colours and data sets of the real catalogs, decompiled and compiled again:
// renditions with the same keys and payloads, byte for byte.
TEST_F(CompileCorpus, RealColorsAndDataDecompiledAndCompiledAgain) {
    size_t compared = 0;
    for (const std::string& path : catalogs_) {
        SCOPED_TRACE(fs::path(path).filename().string());
        CARStore original;
        ASSERT_TRUE(CARStore_Open(&original, path.c_str()));
        std::vector<const Facet*> facets;
        for (const Facet& f : original.facets) {
            if (f.renditions.empty()) continue;
            CSIHeader first;
            if (!CSIHeader_Read(RecordData(original, f.renditions[0]),
                                RecordSize(original, f.renditions[0]), &first))
                continue;
            if (first.layout == kLayoutColor ||
                (f.part == int32_t(kPartImageSet) && first.pixel_format == kPixelFormatDATA &&
                 !CARStore_IsGroupMember(&original, &f)))
                facets.push_back(&f);
        }
        if (facets.empty()) continue;
        TempDir dir;
        ToolRun run = RunTool({"-decompile", path, "-out", dir.Join("d")});
        ASSERT_EQ(run.status, 0) << run.err.substr(0, 2000);
        run = RunTool({"-compile", dir.Join("d.xcassets"), "-out", dir.Join("again")});
        EXPECT_EQ(run.status, 0) << run.err.substr(0, 2000);
        CARStore again;
        ASSERT_TRUE(CARStore_Open(&again, dir.Join("again.car").c_str()));
        for (const Facet* f : facets) {
            const Facet* ours = FacetNamed(again, f->name.substr(f->name.rfind('/') + 1));
            ASSERT_NE(ours, nullptr) << f->name;
            for (const Rendition& r : f->renditions) {
                bool found = false;
                for (const Rendition& o : ours->renditions)
                    if (KeyOf(again, o) == KeyOf(original, r) && PayloadOf(again, o) == PayloadOf(original, r))
                        found = true;
                EXPECT_TRUE(found) << f->name << " [" << r.key_block << ":" << r.value_block << "]";
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 0u);
}

}  // namespace


// Compile and decompile give each other's work back.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "xcassets/color_components.h"
#include "compile/compile_helpers.h"
#include "support/rendition_record.h"
#include "xcassets/json.h"
#include "image/transform.h"

namespace {

// The entries of an image set's Contents.json, by file name: every key with its text (insets
// as "alignment-insets.top" and so on).
std::map<std::string, std::map<std::string, std::string>> Entries(const std::string& path) {
    const std::string text = ReadFileText(path);
    JsonTree tree(Json_Parse(text.data(), text.size()));
    std::map<std::string, std::map<std::string, std::string>> out;
    const JsonNode* images = Json_GetObjectItem(tree.root, "images");
    for (const JsonNode* e = images ? images->child : nullptr; e != nullptr; e = e->next) {
        std::map<std::string, std::string> keys;
        for (const JsonNode* k = e->child; k != nullptr; k = k->next) {
            if (k->text != nullptr) keys[k->name] = k->text;
            for (const JsonNode* m = k->child; m != nullptr; m = m->next)
                if (m->text != nullptr) keys[std::string(k->name) + "." + m->name] = m->text;
        }
        out[keys["filename"]] = keys;
    }
    return out;
}

struct Pixels {
    Buffer data;
    int32_t w = 0, h = 0, stride = 0;
};

void Load(const std::string& path, Pixels* p) {
    ASSERT_TRUE(Image_ReadFromFile(path.c_str(), "BGRA", &p->data, &p->w, &p->h, &p->stride))
        << path;
}

TEST(CompileRoundTrip, SourceTreeCompiledThenDecompiled) {
    TempDir dir;
    const std::string set = "Src.xcassets/Art/pic.imageset/";
    WritePng(dir.Join(set + "pic.png"), 20, 12, 255, 1);
    WritePng(dir.Join(set + "pic@2x.png"), 40, 24, 255, 2);
    WritePng(dir.Join(set + "ghost@3x.png"), 30, 3, 90, 3);
    WritePng(dir.Join(set + "pad.png"), 7, 7, 255, 4);
    WriteText(dir.Join(set + "Contents.json"),
              ImagesJson({"\"idiom\":\"universal\",\"filename\":\"pic.png\",\"scale\":\"1x\"",
                          "\"idiom\":\"universal\",\"filename\":\"pic@2x.png\",\"scale\":\"2x\"",
                          "\"idiom\":\"universal\",\"filename\":\"ghost@3x.png\",\"scale\":\"3x\","
                          "\"memory\":\"2GB\",\"display-gamut\":\"display-P3\"",
                          "\"idiom\":\"ipad\",\"filename\":\"pad.png\",\"scale\":\"2x\","
                          "\"color-space\":\"display-p3\",\"width-class\":\"compact\","
                          "\"alignment-insets\":{\"top\":1,\"left\":2,\"right\":3,\"bottom\":4}"}));
    ASSERT_EQ(RunTool({"-compile", "Src.xcassets", "-out", "a"}, dir.path()).status, 0);
    const ToolRun back = RunTool({"-decompile", "a.car", "-out", "Back"}, dir.path());
    ASSERT_EQ(back.status, 0) << back.err;
    const std::string out = dir.Join("Back.xcassets/pic.imageset/");
    auto original = Entries(dir.Join(set + "Contents.json"));
    auto decompiled = Entries(out + "Contents.json");
    // "universal" is the default and comes back as an absent key.
    for (auto& [name, keys] : original)
        if (keys["idiom"] == "universal") keys.erase("idiom");
    EXPECT_EQ(decompiled, original);

    const bool straight = true;  // the decompiler writes straight colour
    for (const char* file : {"pic.png", "pic@2x.png", "ghost@3x.png", "pad.png"}) {
        SCOPED_TRACE(file);
        Pixels a, b;
        Load(dir.Join(set + file), &a);
        Load(out + file, &b);
        ASSERT_EQ(a.w, b.w);
        ASSERT_EQ(a.h, b.h);
        for (int32_t y = 0; y < a.h; ++y)
            for (int32_t x = 0; x < a.w * 4; ++x) {
                const size_t at = size_t(y) * size_t(a.stride) + size_t(x);
                const uint8_t alpha = a.data.data[size_t(y) * size_t(a.stride) + size_t(x / 4 * 4 + 3)];
                // No catalog keeps the colour under a fully transparent pixel.
                if (alpha == 0 && x % 4 != 3) {
                    ASSERT_EQ(b.data.data[at], 0) << x << "," << y;
                } else if (alpha == 255) {
                    ASSERT_EQ(a.data.data[at], b.data.data[at]) << x << "," << y;
                } else if (straight) {
                    ASSERT_LE(std::abs(int(a.data.data[at]) - int(b.data.data[at])), 1) << x << "," << y;
                } else {
                    // Until the decompiler writes straight colour, its files hold the stored
                    // (premultiplied) values.
                    const uint8_t stored = x % 4 == 3 ? alpha : Pixel_Premultiply(a.data.data[at], alpha);
                    ASSERT_EQ(stored, b.data.data[at]) << x << "," << y;
                }
            }
    }
    if (!straight) std::printf("note: translucent pixels compared as stored values: the decompiler writes premultiplied colour\n");
}

// --- Colours, data sets and AR groups -----------------------------------------------------------

std::string Text(const JsonNode* node) { return node != nullptr && node->text ? node->text : ""; }

// A colour set's colours: by idiom, display gamut and appearance, the colour space ("srgb" when
// absent) and the numbers of the components.
std::map<std::string, std::map<std::string, double>> Colors(const std::string& path) {
    const std::string text = ReadFileText(path);
    JsonTree tree(Json_Parse(text.data(), text.size()));
    std::map<std::string, std::map<std::string, double>> out;
    const JsonNode* colors = Json_GetObjectItem(tree.root, "colors");
    for (const JsonNode* e = colors ? colors->child : nullptr; e != nullptr; e = e->next) {
        const JsonNode* appearance = Json_GetArrayItem(Json_GetObjectItem(e, "appearances"), 0);
        std::string idiom = Text(Json_GetObjectItem(e, "idiom"));
        if (idiom == "universal") idiom.clear();
        const std::string key = idiom + "|" + Text(Json_GetObjectItem(e, "display-gamut")) + "|" +
                                Text(Json_GetObjectItem(appearance, "value"));
        const JsonNode* color = Json_GetObjectItem(e, "color");
        std::string space = Text(Json_GetObjectItem(color, "color-space"));
        std::map<std::string, double>& numbers = out[key + "|" + (space.empty() ? "srgb" : space)];
        for (const JsonNode* c = Json_GetObjectItem(color, "components")->child; c; c = c->next)
            EXPECT_TRUE(ColorComponent_Parse(c->text, &numbers[c->name])) << path << " " << c->name;
    }
    return out;
}

const char kColors[] = R"({"colors":[
  {"idiom":"universal","color":{"color-space":"srgb",
    "components":{"alpha":"1.000","blue":"77","green":"0x4D","red":"0.302"}}},
  {"idiom":"universal","appearances":[{"appearance":"luminosity","value":"dark"}],
   "color":{"color-space":"extended-srgb","components":{"alpha":"0.5","blue":"-0.125","green":"1.25","red":"0"}}},
  {"idiom":"ipad","display-gamut":"display-P3",
   "color":{"color-space":"display-p3","components":{"alpha":"1","blue":"0xFF","green":"0.0902","red":"0.5"}}},
  {"idiom":"iphone","color":{"color-space":"gray-gamma-22","components":{"alpha":"1.000","white":"0.750"}}},
  {"idiom":"car","color":{"color-space":"extended-gray","components":{"alpha":"1.000","white":"1.500"}}}
]})";

// A source tree with a colour set, a data set and an AR group (a reference image, an object).
void WriteOtherKinds(const TempDir& dir) {
    WriteText(dir.Join("Src.xcassets/Paint/Tint.colorset/Contents.json"), kColors);
    const std::string data = "Src.xcassets/Blob.dataset/";
    WriteText(dir.Join(data + "a.json"), "{\"x\":[1,2]}");
    WriteText(dir.Join(data + "doc.pdf"), "%PDF-1.3\n%\xE2\xE3\n");
    WriteText(dir.Join(data + "Contents.json"),
              R"({"data":[{"idiom":"universal","filename":"a.json"},)"
              R"({"idiom":"ipad","memory":"2GB","filename":"doc.pdf","universal-type-identifier":"com.adobe.pdf"}]})");
    const std::string group = "Src.xcassets/Scan.arresourcegroup/";
    WritePng(dir.Join(group + "Poster.arreferenceimage/poster.png"), 64, 32, 255, 5);
    WriteText(dir.Join(group + "Poster.arreferenceimage/Contents.json"),
              R"({"images":[{"idiom":"universal","filename":"poster.png"}],"properties":{"width":0.25}})");
    WriteText(dir.Join(group + "Bottle.arobject/track.cv3dmap"), std::string(300, '\x11') + "map");
    WriteText(dir.Join(group + "Bottle.arobject/Contents.json"),
              R"({"properties":{"content":"track.cv3dmap","version":1,)"
              R"("rotation":[0,1,0,-1.4921143054962158],"translation":[-0.0026,0.0963,-0.00085]}})");
    WriteText(dir.Join(group + "Contents.json"),
              R"({"resources":[{"filename":"Bottle.arobject"},{"filename":"Poster.arreferenceimage"}]})");
}

TEST(CompileRoundTrip, ColorsDataAndARCompiledThenDecompiled) {
    TempDir dir;
    WriteOtherKinds(dir);
    ToolRun run = RunTool({"-compile", "Src.xcassets", "-out", "a"}, dir.path());
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    run = RunTool({"-decompile", "a.car", "-out", "Back"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // The driver names the object's facet as it passes it; the group writes it.
    EXPECT_EQ(run.err,
              "WARNING: unsupported facet type \"arreferenceobject\" (rendition layout "
              "RecognitionObject)\n");
    const std::string back = dir.Join("Back.xcassets/");
    // The colours exactly: each component's text reads back to the number stored.
    const auto original = Colors(dir.Join("Src.xcassets/Paint/Tint.colorset/Contents.json"));
    EXPECT_EQ(original.size(), 5u);
    EXPECT_EQ(Colors(back + "Tint.colorset/Contents.json"), original);

    // The data: the same bytes under the same conditions; a PDF takes its asset's name.
    EXPECT_EQ(ReadFileText(back + "Blob.dataset/a.json"), "{\"x\":[1,2]}");
    EXPECT_EQ(ReadFileText(back + "Blob.dataset/Blob.pdf"), "%PDF-1.3\n%\xE2\xE3\n");
    const std::string contents = ReadFileText(back + "Blob.dataset/Contents.json");
    EXPECT_NE(contents.find("\"filename\": \"Blob.pdf\",\n            \"idiom\": \"ipad\",\n"
                            "            \"memory\": \"2GB\",\n"
                            "            \"universal-type-identifier\": \"com.adobe.pdf\"\n"),
              std::string::npos)
        << contents;

    // The group and its members.
    const std::string group = back + "Scan.arresourcegroup/";
    const std::string listed = ReadFileText(group + "Contents.json");
    EXPECT_NE(listed.find("\"filename\": \"Bottle.arobject\"\n        },\n        {\n"
                          "            \"filename\": \"Poster.arreferenceimage\"\n"),
              std::string::npos)
        << listed;
    EXPECT_EQ(ReadFileText(group + "Bottle.arobject/track.cv3dmap"), std::string(300, '\x11') + "map");
    const std::string object = ReadFileText(group + "Bottle.arobject/Contents.json");
    JsonTree tree(Json_Parse(object.data(), object.size()));
    const JsonNode* properties = Json_GetObjectItem(tree.root, "properties");
    EXPECT_EQ(Json_GetNumber(Json_GetObjectItem(properties, "version")), 1.0);
    const double rotation[] = {0, 1, 0, -1.4921143054962158};
    const double translation[] = {-0.0026, 0.0963, -0.00085};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(Json_GetNumber(Json_GetArrayItem(Json_GetObjectItem(properties, "rotation"), i)),
                    rotation[i], 1e-5) << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(Json_GetNumber(Json_GetArrayItem(Json_GetObjectItem(properties, "translation"), i)),
                    translation[i], 1e-6) << i;
    const std::string image = ReadFileText(group + "Poster.arreferenceimage/Contents.json");
    EXPECT_NE(image.find("\"width\": 0.250000"), std::string::npos) << image;
    Pixels poster;
    Load(group + "Poster.arreferenceimage/poster.png", &poster);
    EXPECT_EQ(poster.w, 640);
    EXPECT_EQ(poster.h, 640);
}

// Every rendition of a catalog, by facet name (its last component: a folder tree written back
// names no namespace) and key (every attribute but the facet's identifier): its payload and
// subblocks. A transformation matrix comes back through the rotation's six decimals, so its
// numbers are kept apart, to be compared within that precision.
struct RenditionBytes {
    std::vector<uint8_t> payload;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> subblocks;
    std::vector<float> matrix;
};
using CatalogBytes = std::map<std::pair<std::string, std::vector<uint32_t>>, RenditionBytes>;

CatalogBytes BytesOf(const std::string& path) {
    CARStore catalog;
    EXPECT_TRUE(CARStore_Open(&catalog, path.c_str())) << path;
    CatalogBytes out;
    for (const Facet& f : catalog.facets)
        for (const Rendition& r : f.renditions) {
            std::vector<uint32_t> key;
            for (uint32_t a = 0; a < kAttributeCount; ++a)
                if (a != kAttrFacetID) key.push_back(RenditionKey_GetAttribute(&catalog, r.key_block, a));
            RenditionBytes& b = out[{f.name.substr(f.name.rfind('/') + 1), key}];
            const uint8_t* p = nullptr;
            uint64_t size = 0;
            if (CSI_GetPayload(RecordData(catalog, r), RecordSize(catalog, r), &p, &size))
                b.payload.assign(p, p + size);
            CSISubblockWalk walk = CSISubblockWalk_Start(RecordData(catalog, r), RecordSize(catalog, r));
            CSISubblock s;
            while (CSISubblockWalk_Next(&walk, &s)) {
                const bool matrix = s.id == kSubblockTransformation && s.body_present == 68;
                for (uint32_t i = 0; matrix && i < 16; ++i) {
                    float v = 0;
                    std::memcpy(&v, s.start + 12 + 4 * i, 4);
                    b.matrix.push_back(v);
                }
                const uint8_t* end = s.start + (matrix ? 12 : 8 + s.body_present);
                b.subblocks.push_back({s.id, std::vector<uint8_t>(s.start, end)});
            }
        }
    return out;
}

// Our catalog, decompiled and compiled again: the same renditions, keys and bytes.
TEST(CompileRoundTrip, CatalogDecompiledThenCompiled) {
    TempDir dir;
    WriteOtherKinds(dir);
    ASSERT_EQ(RunTool({"-compile", "Src.xcassets", "-out", "a"}, dir.path()).status, 0);
    ASSERT_EQ(RunTool({"-decompile", "a.car", "-out", "Back"}, dir.path()).status, 0);
    const ToolRun run = RunTool({"-compile", "Back.xcassets", "-out", "b"}, dir.path());
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const CatalogBytes a = BytesOf(dir.Join("a.car")), b = BytesOf(dir.Join("b.car"));
    EXPECT_EQ(a.size(), 10u);
    for (const auto& [key, bytes] : a) {
        SCOPED_TRACE(key.first);
        const auto it = b.find(key);
        ASSERT_NE(it, b.end());
        EXPECT_TRUE(it->second.payload == bytes.payload);
        EXPECT_TRUE(it->second.subblocks == bytes.subblocks);
        ASSERT_EQ(it->second.matrix.size(), bytes.matrix.size());
        for (size_t i = 0; i < bytes.matrix.size(); ++i)
            EXPECT_NEAR(it->second.matrix[i], bytes.matrix[i], 2e-6) << i;
    }
    EXPECT_EQ(a.size(), b.size());
}

}  // namespace

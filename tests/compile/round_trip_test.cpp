// Compile and decompile give each other's work back.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "compile/compile_helpers.h"
#include "compile/json.h"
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

}  // namespace

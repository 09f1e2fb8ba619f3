// Real catalogs beside the source folders Apple's tools compiled them from: every decompiled
// image that is the same picture as its source (same name, same size; sliced images are stored
// cut up) holds the source's pixels exactly, translucent ones included. Catalogs store colour
// premultiplied by alpha, so this holds only when the decompiler divides it out again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "image/image.h"
#include "platform/buffer.h"
#include "support/corpus.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Image {
    Buffer pixels;
    int32_t width = 0, height = 0, stride = 0;
    bool Read(const std::string& path) {
        return Image_ReadFromFile(path.c_str(), "RGBA", &pixels, &width, &height, &stride);
    }
};

struct Comparison {
    int images = 0;       // compared, same size
    int different = 0;
    long translucent = 0; // pixels with 0 < alpha < 255 compared
};

// Equal pixels; the colour of a pixel that both give alpha 0 is nowhere to be seen, and a
// catalog keeps none.
bool SamePicture(const Image& a, const Image& b, long* translucent) {
    for (int32_t y = 0; y < a.height; ++y) {
        const uint8_t* p = a.pixels.data + int64_t(y) * a.stride;
        const uint8_t* q = b.pixels.data + int64_t(y) * b.stride;
        for (int32_t x = 0; x < a.width; ++x, p += 4, q += 4) {
            if (p[3] != q[3]) return false;
            if (p[3] == 0) continue;
            if (std::memcmp(p, q, 3) != 0) return false;
            if (p[3] < 255) ++*translucent;
        }
    }
    return true;
}

Comparison CompareWithSources(const std::string& source, const std::string& decompiled) {
    Comparison c;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (entry.path().extension() != ".png") continue;
        const fs::path asset = entry.path().parent_path().filename();
        const std::string out = decompiled + "/" + asset.string() + "/" +
                                entry.path().filename().string();
        Image original, written;
        if (!fs::exists(out) || !original.Read(entry.path().string()) || !written.Read(out) ||
            original.width != written.width || original.height != written.height)
            continue;
        ++c.images;
        if (!SamePicture(original, written, &c.translucent)) {
            ++c.different;
            ADD_FAILURE() << out << " differs from " << entry.path().string();
        }
    }
    return c;
}

struct Pair {
    const char* catalog;
    const char* source;
    int at_least;  // images that are the same picture as their source
};

using DecompilePairs = CorpusTest;

TEST_F(DecompilePairs, ImagesEqualTheirSourcePngs) {
    const std::string corpus = std::getenv("NIMBREL_CORPUS");  // set: the fixture checked it
    const Pair pairs[] = {
        {"ios-xcode7-acextract-iphone-v11.car", "acextract-images.xcassets", 100},
        {"ios-flutter-runner-v17.car", "flutter-runner.xcassets", 18},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.catalog);
        TempDir dir;
        const ToolRun run = RunTool({"-decompile", corpus + "/car/" + pair.catalog, "-out",
                                     dir.Join("out")});
        ASSERT_EQ(run.status, 0) << run.err;
        const Comparison c = CompareWithSources(corpus + "/xcassets/" + pair.source,
                                                dir.Join("out.xcassets"));
        std::printf("%s: %d images compared, %ld translucent pixels\n", pair.catalog, c.images,
                    c.translucent);
        EXPECT_GE(c.images, pair.at_least);
        EXPECT_EQ(c.different, 0);
        EXPECT_GT(c.translucent, 0);
    }
}

}  // namespace

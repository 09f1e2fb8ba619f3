// The vector renderers on documents made here: sizes at each scale, premultiplied pixels, and
// malformed, huge, recursive and hostile documents, which must fail or draw quickly and never
// read another file.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "compile/compile_helpers.h"
#include "compile/vector_documents.h"
#include "compile/vector_render.h"

namespace {

struct Drawn {
    bool ok = false;
    std::string problem;
    std::vector<VectorDrawing> drawings;
    double seconds = 0;
};

Drawn Draw(VectorFormat format, const std::string& document, std::vector<uint32_t> scales) {
    Drawn d;
    const auto start = std::chrono::steady_clock::now();
    d.ok = VectorRender_Draw(format, reinterpret_cast<const uint8_t*>(document.data()),
                             document.size(), scales, &d.drawings, &d.problem);
    d.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return d;
}

const uint8_t* PixelAt(const VectorDrawing& d, int32_t x, int32_t y) {
    return d.pixels.data + int64_t(y) * d.stride + int64_t(x) * 4;
}

// No colour channel above its alpha, as premultiplied pixels must be.
bool Premultiplied(const VectorDrawing& d) {
    for (int32_t y = 0; y < d.height; ++y)
        for (int32_t x = 0; x < d.width; ++x) {
            const uint8_t* p = PixelAt(d, x, y);
            if (p[0] > p[3] || p[1] > p[3] || p[2] > p[3]) return false;
        }
    return true;
}

class VectorRender : public ::testing::Test {
protected:
    void SetUp() override {
        if (!VectorRender_Available(VectorFormat::kPDF) || !VectorRender_Available(VectorFormat::kSVG))
            GTEST_SKIP() << "this build has no PDF or SVG renderer";
    }
};

// The document's size in points times the scale, rounded: Apple's 23.4 x 18 point PDF is
// stored 23 x 18, 47 x 36 and 70 x 54.
TEST_F(VectorRender, SizesAtEachScale) {
    struct Case {
        const char* what;
        VectorFormat format;
        std::string document;
        std::vector<std::pair<int32_t, int32_t>> sizes;  // at 1x, 2x, 3x
    };
    const Case cases[] = {
        {"pdf", VectorFormat::kPDF, HalfRedPdf(10, 20), {{10, 20}, {20, 40}, {30, 60}}},
        {"pdf fraction", VectorFormat::kPDF, HalfRedPdf(23.4, 18), {{23, 18}, {47, 36}, {70, 54}}},
        {"svg plain numbers", VectorFormat::kSVG, MakeSvg("10", "20", ""), {{10, 20}, {20, 40}, {30, 60}}},
        {"svg points", VectorFormat::kSVG, MakeSvg("10pt", "1in", ""), {{10, 72}, {20, 144}, {30, 216}}},
        {"svg viewBox only", VectorFormat::kSVG, MakeSvg("", "", "", "0 0 30 15"), {{30, 15}, {60, 30}, {90, 45}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Drawn d = Draw(k.format, k.document, {1, 2, 3});
        ASSERT_TRUE(d.ok) << d.problem;
        ASSERT_EQ(d.drawings.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(d.drawings[i].scale, i + 1);
            EXPECT_EQ(d.drawings[i].width, k.sizes[i].first);
            EXPECT_EQ(d.drawings[i].height, k.sizes[i].second);
            EXPECT_EQ(d.drawings[i].stride, Image_RowStride(4, k.sizes[i].first));
            EXPECT_GE(d.drawings[i].pixels.length,
                      uint64_t(d.drawings[i].stride) * uint64_t(k.sizes[i].second));
        }
    }
}

// What a page paints is drawn, BGRA, on a transparent ground; translucent paint is stored
// premultiplied (half-transparent red is about 128 red, 128 alpha, not 255 red).
TEST_F(VectorRender, PixelsArePremultipliedOnTransparency) {
    const std::string translucent_pdf = MakePdf(
        8, 8, "/G1 gs 1 0 0 rg 0 0 8 8 re f", {"<< /Type /ExtGState /ca 0.5 >>"},
        " /Resources << /ExtGState << /G1 5 0 R >> >>");
    const std::string translucent_svg =
        MakeSvg("8", "8", "<rect width=\"8\" height=\"8\" fill=\"red\" fill-opacity=\"0.5\"/>");
    for (const auto& [format, document] :
         {std::pair{VectorFormat::kPDF, translucent_pdf}, std::pair{VectorFormat::kSVG, translucent_svg}}) {
        const Drawn d = Draw(format, document, {2});
        ASSERT_TRUE(d.ok) << d.problem;
        const uint8_t* p = PixelAt(d.drawings[0], 8, 8);
        EXPECT_NEAR(p[2], 128, 2);
        EXPECT_NEAR(p[3], 128, 2);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[1], 0);
        EXPECT_TRUE(Premultiplied(d.drawings[0]));
    }
    const Drawn half = Draw(VectorFormat::kPDF, HalfRedPdf(10, 10), {3});
    ASSERT_TRUE(half.ok) << half.problem;
    const uint8_t* left = PixelAt(half.drawings[0], 2, 15);
    const uint8_t* right = PixelAt(half.drawings[0], 27, 15);
    EXPECT_EQ((std::vector<int>{left[0], left[1], left[2], left[3]}), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ((std::vector<int>{right[0], right[1], right[2], right[3]}), (std::vector<int>{0, 0, 0, 0}));
}

// Bad documents: each fails with a reason, or draws; none takes a second, and none crashes.
TEST_F(VectorRender, BadDocumentsFailQuickly) {
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><text>&i;</text></svg>";
    // A form that draws itself.
    const std::string recursive_pdf = MakePdf(
        10, 10, "/X1 Do",
        {"<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /X1 5 0 R "
         ">> >> /Length 6 >>\nstream\n/X1 Do\nendstream"},
        " /Resources << /XObject << /X1 5 0 R >> >>");
    struct Case {
        const char* what;
        VectorFormat format;
        std::string document;
        const char* problem;  // the reason given, or null when the document may draw
    };
    const Case cases[] = {
        {"empty pdf", VectorFormat::kPDF, "", "it does not parse as PDF"},
        {"not a pdf", VectorFormat::kPDF, "%PDF-1.4 a", nullptr},
        {"huge pdf page", VectorFormat::kPDF, HalfRedPdf(100000, 100000),
         "its size (100000 x 100000 points) is too large to draw at 1x"},
        {"pdf too large only at 3x", VectorFormat::kPDF, HalfRedPdf(3000, 10),
         "its size (3000 x 10 points) is too large to draw at 3x"},
        {"recursive pdf form", VectorFormat::kPDF, recursive_pdf, nullptr},
        {"truncated pdf", VectorFormat::kPDF, HalfRedPdf(10, 10).substr(0, 60), nullptr},
        {"not an svg", VectorFormat::kSVG, "<svg", "it does not parse as SVG"},
        {"huge svg viewBox", VectorFormat::kSVG, MakeSvg("", "", "", "0 0 100000 100000"),
         "its size (100000 x 100000 points) is too large to draw at 1x"},
        {"svg without a size", VectorFormat::kSVG, MakeSvg("", "", ""),
         "it gives no size (neither width and height nor a viewBox)"},
        {"svg of no area", VectorFormat::kSVG, MakeSvg("0", "10", ""),
         "its size (0 x 10 points) is empty"},
        {"entity expansion", VectorFormat::kSVG, laughs, nullptr},
        {"recursive use", VectorFormat::kSVG,
         MakeSvg("10", "10", "<g id=\"a\"><use xlink:href=\"#b\"/></g><g id=\"b\"><use xlink:href=\"#a\"/></g>"),
         nullptr},
        {"network reference", VectorFormat::kSVG,
         MakeSvg("10", "10", "<image width=\"10\" height=\"10\" xlink:href=\"http://nimbrel.invalid/a.png\"/>"
                             "<use xlink:href=\"http://nimbrel.invalid/b.svg#c\"/>"),
         nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Drawn d = Draw(k.format, k.document, {1, 2, 3});
        EXPECT_LT(d.seconds, 1.0);
        if (k.problem != nullptr) {
            EXPECT_FALSE(d.ok);
            EXPECT_EQ(d.problem, k.problem);
        }
        if (!d.ok) {
            EXPECT_FALSE(d.problem.empty());
            EXPECT_TRUE(d.drawings.empty());
        }
    }
}

// A document naming a file beside it, by relative and by absolute name, or through an external
// entity, is drawn without it: the file's red never shows.
TEST_F(VectorRender, OtherFilesAreNotRead) {
    TempDir dir;
    const std::string red = dir.Join("red.png");
    {
        Buffer pixels;
        std::vector<uint8_t> bytes(size_t(Image_RowStride(4, 4)) * 4, 0);
        for (size_t i = 0; i < bytes.size(); i += 4) bytes[i + 2] = bytes[i + 3] = 255;
        ASSERT_TRUE(Buffer_AppendBytes(&pixels, bytes.data(), bytes.size()));
        ASSERT_TRUE(Image_WriteToFile(red.c_str(), "BGRA", &pixels, 4, 4, Image_RowStride(4, 4)));
    }
    const std::string image = "<image width=\"10\" height=\"10\" xlink:href=\"";
    const std::string documents[] = {
        MakeSvg("10", "10", image + "red.png\"/>"),
        MakeSvg("10", "10", image + "file://" + red + "\"/>"),
        MakeSvg("10", "10", "<use xlink:href=\"file://" + dir.Join("other.svg") + "#r\"/>"),
        "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY x SYSTEM \"file://" + dir.Join("other.svg") +
            "\">]><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">&x;</svg>",
    };
    WriteText(dir.Join("other.svg"),
              MakeSvg("10", "10", "<rect id=\"r\" width=\"10\" height=\"10\" fill=\"red\"/>"));
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        const Drawn d = Draw(VectorFormat::kSVG, document, {1});
        if (!d.ok) continue;  // refusing the document is as good
        const VectorDrawing& drawing = d.drawings[0];
        for (int32_t y = 0; y < drawing.height; ++y)
            for (int32_t x = 0; x < drawing.width; ++x) ASSERT_EQ(PixelAt(drawing, x, y)[3], 0);
    }
}

}  // namespace

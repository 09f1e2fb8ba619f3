// HEIC/HEIF and TIFF input, from small files the tests write with the libraries' own encoders:
// straight colour out (as from every decoder), alpha kept, orientation applied, bad files
// refused with the codec's errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifdef NIMBREL_TEST_HEIF
#include <libheif/heif.h>
#endif
#ifdef NIMBREL_TEST_TIFF
#include <tiffio.h>
#endif

#include "image/image.h"
#include "image/transform.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

// The test picture, straight RGBA: red rising to the right, green downward, blue fixed; alpha
// 255 on the left half and 96 on the right.
std::vector<uint8_t> Picture(int32_t w, int32_t h) {
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
            p[0] = uint8_t(x * 255 / (w - 1));
            p[1] = uint8_t(y * 255 / (h - 1));
            p[2] = 90;
            p[3] = x < w / 2 ? 255 : 96;
        }
    return rgba;
}

struct Read {
    bool ok = false;
    int error = 0;
    int32_t width = 0, height = 0, stride = 0;
    Buffer pixels;
};

Read ReadBgra(const std::string& path) {
    Read r;
    r.ok = Image_ReadFromFile(path.c_str(), "BGRA", &r.pixels, &r.width, &r.height, &r.stride);
    r.error = r.ok ? 0 : errno;
    return r;
}

// The largest difference of any channel between a decoded BGRA buffer and the straight RGBA
// picture (colour compared only where alpha is not small, where division blurs it).
int MostDifference(const Read& r, const std::vector<uint8_t>& rgba) {
    int most = 0;
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x) {
            const uint8_t* p = r.pixels.data + int64_t(y) * r.stride + int64_t(x) * 4;
            const uint8_t* want = &rgba[(size_t(y) * size_t(r.width) + size_t(x)) * 4];
            const int order[4] = {2, 1, 0, 3};  // BGRA positions of R, G, B, A
            for (int c = 0; c < 4; ++c)
                most = std::max(most, std::abs(int(p[order[c]]) - int(want[c])));
        }
    return most;
}

#ifdef NIMBREL_TEST_TIFF
// Writes rgba as an 8-bit RGBA TIFF with unassociated (straight) or associated alpha.
void WriteTiff(const std::string& path, const std::vector<uint8_t>& rgba, int32_t w, int32_t h,
               bool associated, uint16_t orientation = ORIENTATION_TOPLEFT) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    const uint16_t extra = associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    std::vector<uint8_t> row(size_t(w) * 4);
    for (int32_t y = 0; y < h; ++y) {
        for (size_t i = 0; i < row.size(); ++i) {
            const uint8_t v = rgba[size_t(y) * row.size() + i];
            const uint8_t a = rgba[size_t(y) * row.size() + (i | 3)];
            row[i] = associated && (i & 3) != 3 ? uint8_t((v * a + 127) / 255) : v;
        }
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), uint32_t(y), 0), 1);
    }
    TIFFClose(t);
}

// Straight and associated alpha both come out straight, within the rounding of a division.
TEST(TiffInput, AlphaComesOutStraight) {
    TempDir dir;
    const std::vector<uint8_t> picture = Picture(16, 8);
    for (bool associated : {false, true}) {
        SCOPED_TRACE(associated ? "associated" : "unassociated");
        const std::string path = dir.Join(associated ? "a.tiff" : "u.TIF");
        WriteTiff(path, picture, 16, 8, associated);
        const Read r = ReadBgra(path);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.width, 16);
        EXPECT_EQ(r.height, 8);
        EXPECT_LE(MostDifference(r, picture), 2);
        // Premultiplied again, as the compiler stores it: round(c x a / 255) of the source.
        Buffer again;
        ASSERT_TRUE(Buffer_AppendBytes(&again, r.pixels.data, r.pixels.length));
        ASSERT_TRUE(Image_Premultiply("BGRA", &again, r.width, r.height, r.stride));
        const uint8_t* p = again.data + 3 * int64_t(r.stride) + 12 * 4;  // x 12: alpha 96
        const uint8_t* want = &picture[(3 * 16 + 12) * 4];
        EXPECT_NEAR(p[2], (want[0] * 96 + 127) / 255, 1);
        EXPECT_EQ(p[3], 96);
    }
}

// The orientation tag is applied: a file stored bottom row first reads top row first.
TEST(TiffInput, OrientationIsApplied) {
    TempDir dir;
    const std::vector<uint8_t> picture = Picture(6, 4);
    std::vector<uint8_t> flipped(picture.size());
    for (int32_t y = 0; y < 4; ++y)
        std::copy_n(&picture[size_t(3 - y) * 24], 24, &flipped[size_t(y) * 24]);
    WriteTiff(dir.Join("f.tif"), flipped, 6, 4, false, ORIENTATION_BOTLEFT);
    const Read r = ReadBgra(dir.Join("f.tif"));
    ASSERT_TRUE(r.ok);
    EXPECT_LE(MostDifference(r, picture), 1);
}
#endif

#ifdef NIMBREL_TEST_HEIF
// Encodes rgba (straight) as a HEIF file: HEVC when this libheif can write it, else AV1 (an
// AVIF file is a HEIF file too). Lossless where the encoder offers it.
bool WriteHeif(const std::string& path, const std::vector<uint8_t>& rgba, int32_t w, int32_t h) {
    const heif_compression_format format = heif_have_encoder_for_format(heif_compression_HEVC)
                                               ? heif_compression_HEVC
                                               : heif_compression_AV1;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    bool ok = heif_context_get_encoder_for_format(context, format, &encoder).code == heif_error_Ok &&
              heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &image)
                      .code == heif_error_Ok &&
              heif_image_add_plane(image, heif_channel_interleaved, w, h, 8).code == heif_error_Ok;
    if (ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int32_t y = 0; y < h; ++y)
            std::copy_n(&rgba[size_t(y) * size_t(w) * 4], size_t(w) * 4, plane + int64_t(y) * stride);
        heif_encoder_set_lossless(encoder, 1);
        heif_encoder_set_lossy_quality(encoder, 100);
        ok = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
             heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok;
    }
    if (image != nullptr) heif_image_release(image);
    if (encoder != nullptr) heif_encoder_release(encoder);
    heif_context_free(context);
    return ok;
}

// Size, alpha and colour come through (within the encoder's loss), in both extensions' cases.
TEST(HeifInput, ReadsPixelsAndAlpha) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC) &&
        !heif_have_encoder_for_format(heif_compression_AV1))
        GTEST_SKIP() << "this libheif can write no HEIF file to test with";
    TempDir dir;
    const std::vector<uint8_t> picture = Picture(32, 16);
    for (const char* name : {"p.heic", "p.HEIF"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(WriteHeif(dir.Join(name), picture, 32, 16));
        const Read r = ReadBgra(dir.Join(name));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.width, 32);
        EXPECT_EQ(r.height, 16);
        // Alpha is coded exactly enough to tell the halves apart; colour within a few steps.
        EXPECT_LE(MostDifference(r, picture), 12);
        EXPECT_EQ(r.pixels.data[3], 255);
        EXPECT_NEAR(r.pixels.data[int64_t(8) * r.stride + 30 * 4 + 3], 96, 3);
    }
}
#endif

// Damaged, empty and missing files of both kinds fail with the codec's errors and no pixels.
TEST(HeifTiffInput, BadFilesAreRefused) {
    TempDir dir;
    WriteFileText(dir.Join("empty.heic"), "");
    WriteFileText(dir.Join("junk.heif"), std::string("\0\0\0\x18" "ftypheic", 12) + "garbage");
    WriteFileText(dir.Join("junk.tiff"), "II*\0garbage");
    WriteFileText(dir.Join("empty.tif"), "");
    for (const char* name : {"empty.heic", "junk.heif", "junk.tiff", "empty.tif", "gone.heic", "gone.tif"}) {
        SCOPED_TRACE(name);
        const Read r = ReadBgra(dir.Join(name));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.pixels.data, nullptr);
        const bool gone = std::string(name).rfind("gone", 0) == 0;
        [[maybe_unused]] const bool heif = std::string(name).find(".hei") != std::string::npos;
#ifndef NIMBREL_TEST_HEIF
        if (heif) {
            EXPECT_EQ(r.error, ENOTSUP);
            continue;
        }
#endif
#ifndef NIMBREL_TEST_TIFF
        if (!heif) {
            EXPECT_EQ(r.error, ENOTSUP);
            continue;
        }
#endif
        EXPECT_EQ(r.error, gone ? ENOENT : EINVAL);
    }
}

}  // namespace

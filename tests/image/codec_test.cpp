/*
 * Checks the image reader, encoder and writer for PNG, JPEG and BMP by passing files through a
 * temporary folder. Input files come from libpng, libjpeg or hand-built bytes, so the reader is
 * tested apart from the project's own writer. ReadImage gathers one read's result, errno, size and
 * pixels into a Read, which the Expect helpers then examine. Written files are examined by a small
 * PNG parser built on zlib, by fixed BMP offsets, or by reading them back. Later tests split
 * encoding from writing and compare encoded bytes with and without a task pool. Random data uses
 * fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "image/image.h"
#include "platform/buffer.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/task_pool.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An owned copy of bytes, for the writers that take a Buffer.
Buffer BufferOf(const Bytes& bytes) {
    // Buffer_AppendBytes copies into the empty Buffer, so the result does not depend on how long
    // the vector lives.
    Buffer out;
    Buffer_AppendBytes(&out, bytes.data(), bytes.size());
    return out;
}

// ---- fixtures written with the libraries directly ----

struct PngFixture {
    // The defaults describe one 8-bit RGB pixel, so a test sets only what differs. WritePng
    // derives the row length from `rows`, which must hold `height` rows of equal length.
    int width = 1, height = 1, color = PNG_COLOR_TYPE_RGB, depth = 8;
    bool interlaced = false;
    Bytes rows;  // packed rows as the file holds them
    std::vector<png_color> palette;
    // One alpha byte per palette entry, counted from entry 0. It may be shorter than the palette;
    // PNG treats the remaining entries as opaque.
    Bytes transparency;
};

// Returns void because ASSERT_NE needs that; a failure leaves this helper only, and the calling
// test goes on. No jump point is set for libpng, so an invalid fixture would abort the process
// instead of failing a test.
void WritePng(const std::string& path, const PngFixture& f) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    // The header goes first because libpng checks the palette and transparency against its colour
    // type. Both must be set before png_write_info, which writes them out ahead of the image data.
    png_set_IHDR(png, info, f.width, f.height, f.depth, f.color,
                 f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!f.palette.empty()) png_set_PLTE(png, info, f.palette.data(), int(f.palette.size()));
    if (!f.transparency.empty())
        png_set_tRNS(png, info, f.transparency.data(), int(f.transparency.size()), nullptr);
    png_write_info(png, info);
    // Dividing the data by the height works for every colour type and depth: 13 x 11 RGBA is 572
    // bytes, so 52 per row, and four 2-bit pixels in one row give 1.
    const size_t row_bytes = f.rows.size() / f.height;
    std::vector<png_bytep> pointers;
    for (int y = 0; y < f.height; ++y)
        pointers.push_back(const_cast<png_bytep>(f.rows.data() + y * row_bytes));
    // Takes the whole image rather than single rows because an Adam7 file needs several passes
    // over it; png_write_image makes those passes itself.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// `rows` is packed top first, exactly width * components bytes per row. JPEG is lossy even at
// quality 95, so readers of these files mostly compare with a tolerance.
void WriteJpeg(const std::string& path, int width, int height, int components,
               J_COLOR_SPACE space, const Bytes& rows) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error manager must be in place before jpeg_create_compress, which can already report
    // errors through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = space;
    // jpeg_set_defaults picks the file's colour space from in_color_space, so that must be set
    // before it. The quality is set afterwards, since the defaults would replace it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < height; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(rows.data() + size_t(y) * width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// A BMP with the 54-byte header; rows given top first are stored bottom-up unless top_down.
Bytes MakeBmp(int32_t width, int32_t height, int bits, const std::vector<Bytes>& rows_top_first,
              bool top_down = false, uint32_t compression = 0) {
    // `bits` must be a multiple of 8, as pixels are handled in whole bytes.
    const size_t b = size_t(bits) / 8;
    // BMP rows are padded to four bytes: three 24-bit pixels take 9 bytes, (9 + 3) & ~3 = 12. Four
    // 8-bit pixels stay at 4.
    const size_t stride = (width * b + 3) & ~size_t(3);
    // Header fields not stored below stay zero, among them the file size at offset 2 and the image
    // size at offset 34. Tests that read these files therefore also show that the reader copes
    // with zeros there.
    Bytes file(54, 0);
    file[0] = 'B';
    file[1] = 'M';
    // Pixels start right after the 14-byte file header and the 40-byte info header.
    Bytes_StoreU32LE(&file[10], 54);
    Bytes_StoreU32LE(&file[14], 40);
    Bytes_StoreU32LE(&file[18], uint32_t(width));
    // A negative height is how BMP marks rows stored top first; a height of 2 becomes -2, stored
    // as 0xFFFFFFFE.
    Bytes_StoreU32LE(&file[22], uint32_t(top_down ? -height : height));
    Bytes_StoreU16LE(&file[26], 1);
    Bytes_StoreU16LE(&file[28], uint16_t(bits));
    Bytes_StoreU32LE(&file[30], compression);
    for (size_t i = 0; i < rows_top_first.size(); ++i) {
        // With two rows stored bottom-up, i = 0 takes row 1 and i = 1 takes row 0; top_down keeps
        // the given order.
        const Bytes& row = rows_top_first[top_down ? i : rows_top_first.size() - 1 - i];
        Bytes padded = row;
        padded.resize(stride, 0);
        file.insert(file.end(), padded.begin(), padded.end());
    }
    return file;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    // The string is built from a range, not from a C string, so zero bytes inside the image data
    // are kept.
    WriteFileText(path, std::string(bytes.begin(), bytes.end()));
}

Bytes ReadBytes(const std::string& path) {
    const std::string text = ReadFileText(path);
    return Bytes(text.begin(), text.end());
}

// The result of one Image_ReadFromFile call.
struct Read {
    bool ok = false;
    int error = 0;
    // These start at -1, a value no test expects. A test that finds 0 after a failed read
    // therefore knows that the reader stored it.
    int32_t width = -1, height = -1, stride = -1;
    Bytes pixels;
    bool buffer_empty = false;

    // Does no bounds check, and with the starting stride of -1 the offset is meaningless, so call
    // it only after a read that succeeded.
    const uint8_t* Pixel(int x, int y, int channels) const {
        return pixels.data() + size_t(y) * stride + size_t(x) * channels;
    }
};

// Copies the pixels out and frees the Buffer before returning, so a Read stands on its own and
// tests need no cleanup.
Read ReadImage(const std::string& path, const char* layout) {
    Read r;
    Buffer buffer;
    // Cleared first so that an errno left by an earlier call cannot pass for this read's error,
    // and saved straight after the call, before Buffer_Free could change it.
    errno = 0;
    r.ok = Image_ReadFromFile(path.c_str(), layout, &buffer, &r.width, &r.height, &r.stride);
    r.error = errno;
    // Must be taken before Buffer_Free. Failure tests use it to check that no partly filled buffer
    // is handed back.
    r.buffer_empty = buffer.data == nullptr && buffer.length == 0;
    if (buffer.data != nullptr) r.pixels.assign(buffer.data, buffer.data + buffer.length);
    Buffer_Free(&buffer);
    return r;
}

// Compares as many bytes as `expected` holds, in the order of the layout that was read: {90, 80,
// 70, 255} with "BGRA" is red 70, green 80, blue 90.
void ExpectPixel(const Read& r, int x, int y, int channels, std::vector<int> expected) {
    const uint8_t* p = r.Pixel(x, y, channels);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(p[i], expected[i]) << "pixel " << x << "," << y << " byte " << i;
}

// Every byte between the last pixel and the end of a row is zero.
void ExpectZeroPadding(const Read& r, int channels) {
    // The reader rounds rows up to 32 bytes: three BGRA pixels are 12 bytes in a stride of 32,
    // sixteen are exactly 64. The size check comes before the loop because the loop indexes up to
    // the end of the last row.
    ASSERT_EQ(r.stride % 32, 0);
    ASSERT_EQ(r.pixels.size(), size_t(r.stride) * r.height);
    for (int y = 0; y < r.height; ++y)
        for (int i = r.width * channels; i < r.stride; ++i)
            ASSERT_EQ(r.pixels[size_t(y) * r.stride + i], 0) << "row " << y;
}

class ImageCodec : public testing::Test {
protected:
    // gtest builds a new fixture object for each test, so file names may repeat between tests.
    TempDir dir;
    std::string Path(const std::string& name) { return dir.Join(name); }
};

// ---- PNG ----

TEST_F(ImageCodec, PalettePngWithTransparencyGivesAlpha) {
    PngFixture f;
    f.width = 3;
    f.color = PNG_COLOR_TYPE_PALETTE;
    f.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    f.transparency = {0x40, 0xFF};
    // One palette index per pixel. The order 2, 0, 1 differs from the palette's order, so a reader
    // that ignored the indexes or shifted the transparency list would give other pixels.
    f.rows = {2, 0, 1};
    WritePng(Path("p.png"), f);
    const Read r = ReadImage(Path("p.png"), "BGRA");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.width, 3);
    EXPECT_EQ(r.height, 1);
    EXPECT_EQ(r.stride, 32);
    ExpectPixel(r, 0, 0, 4, {90, 80, 70, 255});  // entry 2 has no tRNS value: opaque
    ExpectPixel(r, 1, 0, 4, {30, 20, 10, 0x40});
    ExpectPixel(r, 2, 0, 4, {60, 50, 40, 255});
    ExpectZeroPadding(r, 4);
}

TEST_F(ImageCodec, GreyPngsBecomeEqualColoursAndOpaque) {
    PngFixture grey8;
    grey8.width = 2;
    grey8.color = PNG_COLOR_TYPE_GRAY;
    grey8.rows = {7, 200};
    WritePng(Path("g8.png"), grey8);
    Read r = ReadImage(Path("g8.png"), "BGRA");
    ASSERT_TRUE(r.ok);
    ExpectPixel(r, 0, 0, 4, {7, 7, 7, 255});
    ExpectPixel(r, 1, 0, 4, {200, 200, 200, 255});

    PngFixture grey2;  // two bits per pixel: 0, 1, 2, 3 scale to 0, 85, 170, 255
    grey2.width = 4;
    grey2.color = PNG_COLOR_TYPE_GRAY;
    grey2.depth = 2;
    // The leftmost pixel sits in the highest bits: 00, 01, 10, 11.
    grey2.rows = {0b00011011};
    WritePng(Path("g2.png"), grey2);
    r = ReadImage(Path("g2.png"), "RGBA");
    ASSERT_TRUE(r.ok);
    for (int x = 0; x < 4; ++x) ExpectPixel(r, x, 0, 4, {85 * x, 85 * x, 85 * x, 255});
}

TEST_F(ImageCodec, SixteenBitPngKeepsTheHighBytes) {
    PngFixture f;
    f.color = PNG_COLOR_TYPE_RGB_ALPHA;
    f.depth = 16;
    // Samples are stored high byte first: 0x1234, 0xABCD, 0xFF00, 0x807F. The third tells
    // truncation from rounding: scaling 0xFF00 to 8 bits gives 65280 / 257 = 254, while its high
    // byte is 255.
    f.rows = {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00, 0x80, 0x7F};
    WritePng(Path("d16.png"), f);
    const Read r = ReadImage(Path("d16.png"), "RGBA");
    ASSERT_TRUE(r.ok);
    ExpectPixel(r, 0, 0, 4, {0x12, 0xAB, 0xFF, 0x80});
}

TEST_F(ImageCodec, ColourPngReadAsGreyKeepsGreen) {
    PngFixture f;
    f.color = PNG_COLOR_TYPE_RGB;
    // Three distinct values tell green apart from a blend; the plain mean would be 410 / 3 = 136,
    // not 150.
    f.rows = {10, 150, 250};
    WritePng(Path("c.png"), f);
    const Read r = ReadImage(Path("c.png"), "MA");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.stride, 32);
    ExpectPixel(r, 0, 0, 2, {150, 255});
    ExpectZeroPadding(r, 2);
}

TEST_F(ImageCodec, InterlacedPngIsDeinterlaced) {
    PngFixture f;
    // Neither side is a multiple of 8, the size of the Adam7 pattern, so the passes end in
    // incomplete blocks at the right and bottom edges.
    f.width = 13;
    f.height = 11;
    f.color = PNG_COLOR_TYPE_RGB_ALPHA;
    std::mt19937 random(7);
    for (int i = 0; i < f.width * f.height * 4; ++i) f.rows.push_back(uint8_t(random()));
    WritePng(Path("plain.png"), f);
    f.interlaced = true;
    WritePng(Path("adam7.png"), f);
    const Read plain = ReadImage(Path("plain.png"), "RGBA");
    const Read adam7 = ReadImage(Path("adam7.png"), "RGBA");
    ASSERT_TRUE(plain.ok);
    ASSERT_TRUE(adam7.ok);
    EXPECT_EQ(adam7.pixels, plain.pixels);
    // Two equal reads could be wrong in the same way, so the last pixel is also compared with the
    // source: (10 * 13 + 12) * 4 = 568, the final four of the 572 bytes.
    ExpectPixel(adam7, 12, 10, 4,
                {f.rows[(10 * 13 + 12) * 4], f.rows[(10 * 13 + 12) * 4 + 1],
                 f.rows[(10 * 13 + 12) * 4 + 2], f.rows[(10 * 13 + 12) * 4 + 3]});
}

TEST_F(ImageCodec, PngRoundTripAndGreyWrite) {
    // Five pixels use 20 of the 32 bytes in a row. The stride equals the reader's own and the
    // padding stays zero, which is what lets the whole buffers be compared below.
    const int32_t width = 5, height = 3, stride = 32;
    Bytes bgra(stride * height, 0);
    std::mt19937 random(1);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * 4; ++i) bgra[y * stride + i] = uint8_t(random());
    const Buffer in = BufferOf(bgra);
    ASSERT_TRUE(Image_WriteToFile(Path("rt.png").c_str(), "BGRA", &in, width, height, stride));
    const Read r = ReadImage(Path("rt.png"), "BGRA");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.pixels, bgra);

    Bytes grey = {9, 99, 200, 50};  // "MA", 2 x 1, packed stride 4
    const Buffer grey_in = BufferOf(grey);
    // The stride of 4 shows that the writer takes packed rows and does not ask for the reader's
    // multiple of 32.
    ASSERT_TRUE(Image_WriteToFile(Path("grey.png").c_str(), "MA", &grey_in, 2, 1, 4));
    const Read g = ReadImage(Path("grey.png"), "RGBA");
    ASSERT_TRUE(g.ok);
    ExpectPixel(g, 0, 0, 4, {9, 9, 9, 99});
    ExpectPixel(g, 1, 0, 4, {200, 200, 200, 50});
}

// What a written PNG holds, read chunk by chunk with zlib alone (no libpng): every CRC and the
// zlib stream's checksum are checked, and the stream must end exactly at the end of the data.
struct PngFile {
    // Stays false on each early return and is set only after the data has been inflated and its
    // length compared.
    bool valid = false;
    uint32_t width = 0, height = 0;
    int depth = 0, color = -1;
    Bytes raw;  // the inflated image data: each row a filter-type byte and its bytes
};

// Walks the chunks, joins the IDAT data and inflates it once at the end. It handles only what
// these tests expect the writer to produce, grey with alpha or RGBA at 8 bits, and does not undo
// row filters.
PngFile ParsePng(const Bytes& file) {
    PngFile png;
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) return png;
    Bytes stream;
    bool ended = false;
    // Twelve is the least a chunk takes: 4 bytes of length, 4 of type, 4 of CRC.
    for (size_t at = 8; at + 12 <= file.size() && !ended;) {
        const uint32_t length = Bytes_LoadU32BE(&file[at]);
        // The loop condition guarantees at + 12 <= size, so this subtraction cannot wrap, as
        // adding a huge length to `at` might on a 32-bit size_t.
        if (length > file.size() - at - 12) return png;
        const std::string type(file.begin() + at + 4, file.begin() + at + 8);
        const uint8_t* data = &file[at + 8];
        // The CRC covers the type and the data but not the length field, hence length + 4 bytes
        // starting at the type.
        if (crc32(0, &file[at + 4], length + 4) != Bytes_LoadU32BE(data + length)) return png;
        if (type == "IHDR" && length == 13) {
            png.width = Bytes_LoadU32BE(data);
            png.height = Bytes_LoadU32BE(data + 4);
            png.depth = data[8];
            png.color = data[9];
        } else if (type == "IDAT") {
            // PNG may split one zlib stream over several IDAT chunks at any byte, so the pieces
            // are joined before inflating.
            stream.insert(stream.end(), data, data + length);
        } else if (type == "IEND") {
            // Bytes after IEND leave this false, and the file is then reported as not valid.
            ended = at + 12 == file.size();
        }
        at += 12 + length;
    }
    // A negative colour means no IHDR of the right length was seen, so the size below would be
    // unknown.
    if (!ended || png.color < 0) return png;
    const uint64_t pixel_bytes = png.color == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 4;
    // The spare byte exposes surplus data. One RGBA pixel should inflate to 1 + 4 = 5 bytes into a
    // buffer of 6; a sixth byte makes raw_size 6, and more makes uncompress fail.
    png.raw.resize((1 + png.width * pixel_bytes) * png.height + 1);  // one byte to spare
    uLongf raw_size = png.raw.size();
    png.valid = uncompress(png.raw.data(), &raw_size, stream.data(), stream.size()) == Z_OK &&
                raw_size == png.raw.size() - 1;
    png.raw.resize(raw_size);
    return png;
}

// The filter-type bytes of the rows.
std::set<uint8_t> RowFilters(const PngFile& png) {
    std::set<uint8_t> filters;
    // For 40 x 30 RGBA, 4830 / 30 = 161: one filter byte and 160 pixel bytes.
    const size_t row = png.raw.size() / png.height;
    for (size_t at = 0; at < png.raw.size(); at += row) filters.insert(png.raw[at]);
    return filters;
}

// A BGRA image of the given size: kind 0 is drawn artwork (shapes of one colour on a clear
// background, whose bytes are already cheap), kind 1 a photograph (smooth gradients with
// noise, whose left differences are far cheaper than its bytes), kind 2 the photograph in grey.
Bytes MakeBgra(int32_t width, int32_t height, int32_t stride, int kind) {
    Bytes bgra(size_t(stride) * height, 0);
    // Seeded inside the function, so equal arguments give equal images on every call.
    std::mt19937 random(7);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &bgra[size_t(y) * stride + size_t(x) * 4];
            if (kind == 0) {
                // Leaves the pixel fully zero, which is clear. The coloured ones form 16 x 16
                // squares along diagonals; square (0, 0) is one of them, so even the 1 x 1 image
                // has a coloured pixel.
                if ((x / 16 + y / 16) % 3 != 0) continue;
                p[0] = 200;
                p[1] = 30;
                p[2] = 90;
                p[3] = 255;
            } else {
                // One draw from 0 to 6 per pixel, added to each computed channel. Sums above 255
                // wrap: at x = 599 of 600, 254 + 6 = 260 is stored as 4.
                const int noise = int(random() % 7);
                p[0] = uint8_t(x * 255 / width + noise);
                // Kind 2 copies blue into green and red, so every pixel is grey although the
                // layout has colour. That is what lets the writer choose grey with alpha.
                p[1] = kind == 2 ? p[0] : uint8_t(y * 255 / height + noise);
                p[2] = kind == 2 ? p[0] : uint8_t((x + y) / 3 + noise);
                p[3] = 255;
            }
        }
    return bgra;
}

TEST_F(ImageCodec, PngWriterPlanKeepsEveryPixel) {
    struct Case {
        const char* what;
        int32_t width, height;
        int kind;
        int color;      // colour type written
        uint8_t filter; // the rows' filter: 0 none, 1 sub
    };
    // The large cases are deflated in several strips.
    for (const Case& c : {Case{"small artwork", 40, 30, 0, PNG_COLOR_TYPE_RGB_ALPHA, 0},
                          Case{"large artwork", 700, 500, 0, PNG_COLOR_TYPE_RGB_ALPHA, 0},
                          Case{"large photograph", 600, 400, 1, PNG_COLOR_TYPE_RGB_ALPHA, 1},
                          Case{"grey photograph", 900, 300, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 1},
                          Case{"one pixel", 1, 1, 0, PNG_COLOR_TYPE_RGB_ALPHA, 0}}) {
        SCOPED_TRACE(c.what);
        // Using the library's own stride makes the source rows line up with the reader's, so
        // r.pixels can be compared with bgra as a whole.
        const int32_t stride = Image_RowStride(4, c.width);
        const Bytes bgra = MakeBgra(c.width, c.height, stride, c.kind);
        const Buffer in = BufferOf(bgra);
        ASSERT_TRUE(Image_WriteToFile(Path("w.png").c_str(), "BGRA", &in, c.width, c.height,
                                      stride));
        const PngFile png = ParsePng(ReadBytes(Path("w.png")));
        // Stops here on a bad file, because RowFilters divides by the parsed height.
        ASSERT_TRUE(png.valid);
        EXPECT_EQ(png.width, uint32_t(c.width));
        EXPECT_EQ(png.height, uint32_t(c.height));
        EXPECT_EQ(png.depth, 8);
        EXPECT_EQ(png.color, c.color);
        // Comparing sets means that each row must carry the one expected filter; a single row with
        // another filter would add a second member.
        EXPECT_EQ(RowFilters(png), std::set<uint8_t>{c.filter});
        const Read r = ReadImage(Path("w.png"), "BGRA");
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.pixels, bgra);
    }
}

TEST_F(ImageCodec, GreyLayoutsAndOpaqueLayoutsArePlannedFromTheirChannels) {
    // "MA" is grey by its layout; a colour layout with one pixel off grey stays colour; a
    // layout without alpha is written opaque.
    Bytes grey = {9, 99, 200, 50};
    const Buffer grey_in = BufferOf(grey);
    ASSERT_TRUE(Image_WriteToFile(Path("ma.png").c_str(), "MA", &grey_in, 2, 1, 4));
    EXPECT_EQ(ParsePng(ReadBytes(Path("ma.png"))).color, PNG_COLOR_TYPE_GRAY_ALPHA);

    // Only the last pixel has a green that differs, by one, so the writer has to look at the whole
    // image before it may drop colour.
    Bytes almost = {5, 5, 5, 1, 7, 7, 7, 2, 7, 8, 7, 3};  // "RGBA", 3 x 1
    const Buffer almost_in = BufferOf(almost);
    ASSERT_TRUE(Image_WriteToFile(Path("c.png").c_str(), "RGBA", &almost_in, 3, 1, 12));
    EXPECT_EQ(ParsePng(ReadBytes(Path("c.png"))).color, PNG_COLOR_TYPE_RGB_ALPHA);
    const Read c = ReadImage(Path("c.png"), "RGBA");
    ASSERT_TRUE(c.ok);
    ExpectPixel(c, 2, 0, 4, {7, 8, 7, 3});

    Bytes rgb = {1, 2, 3, 4, 4, 4};  // "RGB", 2 x 1: the second pixel is grey, the first not
    const Buffer rgb_in = BufferOf(rgb);
    ASSERT_TRUE(Image_WriteToFile(Path("rgb.png").c_str(), "RGB", &rgb_in, 2, 1, 6));
    const PngFile png = ParsePng(ReadBytes(Path("rgb.png")));
    ASSERT_TRUE(png.valid);
    // Six input bytes become one row of nine: filter byte 0, then each pixel with 255 added as
    // alpha.
    EXPECT_EQ(png.raw, (Bytes{0, 1, 2, 3, 255, 4, 4, 4, 255}));
}

TEST_F(ImageCodec, PngBeyondTheLibraryLimitsIsACodecError) {
    // One pixel wider than 1000000, libpng's default width limit. The buffer really holds the
    // whole row, so its length is no reason to refuse it.
    Bytes row(size_t(1000001) * 4, 0);
    const Buffer in = BufferOf(row);
    errno = 0;
    EXPECT_FALSE(Image_WriteToFile(Path("wide.png").c_str(), "BGRA", &in, 1000001, 1,
                                   int32_t(row.size())));
    EXPECT_EQ(errno, EINVAL);
}

// Builds a PNG chunk: length, type, data, CRC.
void AppendChunk(Bytes* file, const char* type, const Bytes& data) {
    uint8_t length[4];
    Bytes_StoreU32BE(length, uint32_t(data.size()));
    file->insert(file->end(), length, length + 4);
    // `type` must have four characters. It is joined with the data first because the CRC is taken
    // over both together.
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    file->insert(file->end(), body.begin(), body.end());
    uint8_t crc[4];
    Bytes_StoreU32BE(crc, uint32_t(crc32(0, body.data(), uInt(body.size()))));
    file->insert(file->end(), crc, crc + 4);
}

TEST_F(ImageCodec, PngClaimingMorePixelsThanItsSizeIsRefusedBeforeAllocating) {
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header(13, 0);
    // A side of 1000000 is still within libpng's default limit, so the header is accepted and the
    // refusal must come from the total: 10^12 pixels of 4 bytes against a file of a few dozen
    // bytes.
    Bytes_StoreU32BE(&header[0], 1000000);
    Bytes_StoreU32BE(&header[4], 1000000);
    header[8] = 8;
    header[9] = PNG_COLOR_TYPE_RGB_ALPHA;
    AppendChunk(&file, "IHDR", header);
    // compress takes the room available here and stores the length it used, to which `packed` is
    // then cut. 64 bytes is ample for 16 bytes of input.
    uLongf packed_size = 64;
    Bytes packed(packed_size);
    const Bytes raw(16, 0);
    compress(packed.data(), &packed_size, raw.data(), uLong(raw.size()));
    packed.resize(packed_size);
    AppendChunk(&file, "IDAT", packed);
    AppendChunk(&file, "IEND", {});
    WriteBytes(Path("huge.png"), file);
    const Read r = ReadImage(Path("huge.png"), "BGRA");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, EINVAL);
    EXPECT_TRUE(r.buffer_empty);
    EXPECT_EQ(r.width, 1000000);  // known once the header was read
    EXPECT_EQ(r.height, 1000000);
}

TEST_F(ImageCodec, DamagedPngFailsWithCodecErrorAndKeepsItsSize) {
    PngFixture f;
    f.width = 64;
    f.height = 64;
    f.color = PNG_COLOR_TYPE_RGB;
    std::mt19937 random(3);
    // Random bytes barely compress, so half the file ends well inside the image data. The header
    // in front survives, which is why the size is still expected.
    for (int i = 0; i < 64 * 64 * 3; ++i) f.rows.push_back(uint8_t(random()));
    WritePng(Path("full.png"), f);
    Bytes bytes = ReadBytes(Path("full.png"));
    bytes.resize(bytes.size() / 2);
    WriteBytes(Path("cut.png"), bytes);
    Read r = ReadImage(Path("cut.png"), "BGRA");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, EINVAL);
    EXPECT_TRUE(r.buffer_empty);
    EXPECT_EQ(r.width, 64);
    EXPECT_EQ(r.height, 64);

    // No PNG signature, so there is no header to take a size from and the width must be set to 0.
    WriteBytes(Path("junk.png"), Bytes(100, 0x55));
    r = ReadImage(Path("junk.png"), "BGRA");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, EINVAL);
    EXPECT_EQ(r.width, 0);
}

// ---- JPEG ----

TEST_F(ImageCodec, GreyAndRgbJpegsAreRead) {
    // A flat block survives JPEG exactly. Its only coefficient is 8 * (100 - 128) = -224, a
    // multiple of the step of 2 that quality 95 gives, so equality can be asked for here.
    WriteJpeg(Path("grey.jpg"), 16, 8, 1, JCS_GRAYSCALE, Bytes(16 * 8, 100));
    Read r = ReadImage(Path("grey.jpg"), "BGRA");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.width, 16);
    EXPECT_EQ(r.height, 8);
    EXPECT_EQ(r.stride, 64);
    // Columns 0, 5, 10 and 15 touch both 8 x 8 blocks, in the last row.
    for (int x = 0; x < 16; x += 5) ExpectPixel(r, x, 7, 4, {100, 100, 100, 255});
    ExpectZeroPadding(r, 4);

    Bytes rgb;
    for (int i = 0; i < 16 * 16; ++i) rgb.insert(rgb.end(), {200, 60, 30});
    WriteJpeg(Path("rgb.jpeg"), 16, 16, 3, JCS_RGB, rgb);
    r = ReadImage(Path("rgb.jpeg"), "BGRA");
    ASSERT_TRUE(r.ok);
    const uint8_t* p = r.Pixel(9, 9, 4);
    // The colour conversion and quantisation both round, so each channel may be off by a few. Red
    // is at index 2 because the layout is "BGRA".
    EXPECT_NEAR(p[2], 200, 3);
    EXPECT_NEAR(p[1], 60, 3);
    EXPECT_NEAR(p[0], 30, 3);
    EXPECT_EQ(p[3], 255);
}

TEST_F(ImageCodec, CmykJpegIsUnsupported) {
    WriteJpeg(Path("cmyk.jpg"), 8, 8, 4, JCS_CMYK, Bytes(8 * 8 * 4, 128));
    const Read r = ReadImage(Path("cmyk.jpg"), "BGRA");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ENOTSUP);
    EXPECT_TRUE(r.buffer_empty);
    EXPECT_EQ(r.width, 0);  // the size is reported only after the component check
}

TEST_F(ImageCodec, DamagedJpegFailsInsteadOfEndingTheProcess) {
    // A start marker followed by a frame header whose length, 2, covers only the length field
    // itself. libjpeg's stock error handler would exit the process, so the checks below are
    // reached only if the reader handles the error itself.
    WriteBytes(Path("bad.jpg"), Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 0x12, 0x34});
    Read r = ReadImage(Path("bad.jpg"), "BGRA");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, EINVAL);
    EXPECT_TRUE(r.buffer_empty);

    // Too large for the format: the library refuses it, we report it.
    Bytes big(32, 0);
    const Buffer in = BufferOf(big);
    errno = 0;
    EXPECT_FALSE(Image_WriteToFile(Path("wide.jpg").c_str(), "BGRA", &in, 70000, 1, 280000));
}

TEST_F(ImageCodec, JpegRoundTripStaysClose) {
    const int32_t width = 24, height = 16, stride = 96;
    Bytes bgra(stride * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &bgra[y * stride + x * 4];
            // Gentle ramps, up to 92 in blue and 75 in green, keep the loss small enough for the
            // tolerance of 8 below.
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(y * 5);
            p[2] = 128;
            p[3] = 17;  // dropped: JPEG has no alpha
        }
    const Buffer in = BufferOf(bgra);
    ASSERT_TRUE(Image_WriteToFile(Path("rt.jpg").c_str(), "BGRA", &in, width, height, stride));
    const Read r = ReadImage(Path("rt.jpg"), "BGRA");
    ASSERT_TRUE(r.ok);
    for (int y = 0; y < height; y += 5)
        for (int x = 0; x < width; x += 7) {
            const uint8_t* got = r.Pixel(x, y, 4);
            const uint8_t* want = &bgra[y * stride + x * 4];
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 8) << x << "," << y;
            // The alpha of 17 must come back as 255, not as the value passed in.
            EXPECT_EQ(got[3], 255);
        }
}

// ---- BMP ----

TEST_F(ImageCodec, Bmp24IsReadBottomUpWithOpaqueAlpha) {
    // Three pixels per row: nine bytes, padded to twelve in the file.
    const std::vector<Bytes> rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {11, 12, 13, 14, 15, 16, 17, 18, 19}};
    WriteBytes(Path("a.bmp"), MakeBmp(3, 2, 24, rows));
    const Read r = ReadImage(Path("a.bmp"), "BGRA");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.width, 3);
    EXPECT_EQ(r.height, 2);
    ExpectPixel(r, 0, 0, 4, {1, 2, 3, 255});
    // The lower row's third pixel. It also shows that the three padding bytes of the row stored
    // before the upper one were skipped.
    ExpectPixel(r, 2, 1, 4, {17, 18, 19, 255});
    ExpectZeroPadding(r, 4);

    const Read grey = ReadImage(Path("a.bmp"), "MA");
    ASSERT_TRUE(grey.ok);
    // Pixel (1, 1) is stored as 14, 15, 16; grey takes the middle byte, green, as it does for PNG.
    ExpectPixel(grey, 1, 1, 2, {15, 255});
}

TEST_F(ImageCodec, Bmp32KeepsAlphaInBothRowOrders) {
    const std::vector<Bytes> rows = {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}};
    WriteBytes(Path("up.bmp"), MakeBmp(2, 2, 32, rows));
    // The same picture stored in the opposite row order, so both files must read alike.
    WriteBytes(Path("down.bmp"), MakeBmp(2, 2, 32, rows, true));
    for (const char* name : {"up.bmp", "down.bmp"}) {
        const Read r = ReadImage(Path(name), "RGBA");
        ASSERT_TRUE(r.ok) << name;
        EXPECT_EQ(r.height, 2);
        // The file holds blue, green, red, alpha, so 1, 2, 3, 4 becomes 3, 2, 1, 4 in "RGBA".
        ExpectPixel(r, 0, 0, 4, {3, 2, 1, 4});
        ExpectPixel(r, 1, 1, 4, {15, 14, 13, 16});
    }
}

TEST_F(ImageCodec, BmpOfOtherKindsIsUnsupportedWithSizeKnown) {
    WriteBytes(Path("p8.bmp"), MakeBmp(4, 1, 8, {{0, 1, 2, 3}}));
    Read r = ReadImage(Path("p8.bmp"), "BGRA");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ENOTSUP);
    EXPECT_EQ(r.width, 4);
    EXPECT_EQ(r.height, 1);
    // Width and height are known by now, but the stride stays 0 since no rows were produced.
    EXPECT_EQ(r.stride, 0);

    // The depth is the supported 24, so the compression field alone must cause the refusal.
    WriteBytes(Path("rle.bmp"), MakeBmp(1, 1, 24, {{1, 2, 3}}, false, 1));
    r = ReadImage(Path("rle.bmp"), "BGRA");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ENOTSUP);
}

TEST_F(ImageCodec, HostileBmpsAreRefusedWithoutReadingPastTheFile) {
    // A valid file of 54 + 2 * 12 = 78 bytes. Each case below spoils one aspect of a copy, so its
    // failure can be put down to that aspect.
    const Bytes good = MakeBmp(3, 2, 24, {Bytes(9, 1), Bytes(9, 2)});
    std::vector<std::pair<std::string, Bytes>> cases;
    cases.push_back({"too short for the header", Bytes(good.begin(), good.begin() + 30)});
    cases.push_back({"rows cut short", Bytes(good.begin(), good.end() - 4)});
    Bytes far = good;
    // Chosen to wrap: in 32 bits, 0xFFFFFFF0 plus the 24 bytes of pixels is 8, which would look as
    // if it lay inside the file.
    Bytes_StoreU32LE(&far[10], 0xFFFFFFF0u);
    cases.push_back({"pixel offset beyond the end", far});
    Bytes huge = good;
    // The product of these sides and the pixel size does not fit in 32 bits, so a wrapped size
    // could look small.
    Bytes_StoreU32LE(&huge[18], 0x7FFFFFFF);
    Bytes_StoreU32LE(&huge[22], 0x7FFFFFFF);
    cases.push_back({"absurd size", huge});
    Bytes tall = good;
    // Read as a signed value this is -2147483648, whose negation does not fit in int32_t, so it
    // cannot simply be turned into a top-down height.
    Bytes_StoreU32LE(&tall[22], 0x80000000u);
    cases.push_back({"most negative height", tall});
    Bytes wide = good;
    Bytes_StoreU32LE(&wide[18], uint32_t(-3));
    cases.push_back({"negative width", wide});
    Bytes empty = good;
    Bytes_StoreU32LE(&empty[22], 0);
    cases.push_back({"no rows", empty});
    for (const auto& [what, bytes] : cases) {
        WriteBytes(Path("h.bmp"), bytes);
        const Read r = ReadImage(Path("h.bmp"), "BGRA");
        // EXPECT rather than ASSERT, so one failing case does not hide the others.
        EXPECT_FALSE(r.ok) << what;
        EXPECT_EQ(r.error, EINVAL) << what;
        EXPECT_TRUE(r.buffer_empty) << what;
    }
}

TEST_F(ImageCodec, BmpWriteLayout) {
    Bytes bgra(64, 0);  // 3 x 2, stride 32
    // The upper row holds 0 to 11 and the lower 100 to 111, so a single byte tells which row was
    // stored where.
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 12; ++i) bgra[y * 32 + i] = uint8_t(y * 100 + i);
    const Buffer in = BufferOf(bgra);
    ASSERT_TRUE(Image_WriteToFile(Path("w.bmp").c_str(), "BGRA", &in, 3, 2, 32));
    const Bytes file = ReadBytes(Path("w.bmp"));
    // 54 header bytes and two rows of 3 * 4 = 12; at 32 bits a pixel no padding is needed, and the
    // input's stride of 32 must not leak into the file.
    ASSERT_EQ(file.size(), 78u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Bytes_LoadU32LE(&file[2]), 78u);
    EXPECT_EQ(Bytes_LoadU32LE(&file[10]), 54u);
    EXPECT_EQ(Bytes_LoadU32LE(&file[14]), 40u);
    EXPECT_EQ(Bytes_LoadU32LE(&file[18]), 3u);
    // Positive, so the rows are bottom-up, in keeping with the row check below.
    EXPECT_EQ(Bytes_LoadU32LE(&file[22]), 2u);
    EXPECT_EQ(Bytes_LoadU16LE(&file[28]), 32u);
    EXPECT_EQ(Bytes_LoadU32LE(&file[34]), 24u);
    EXPECT_EQ(Bytes_LoadU32LE(&file[38]), 2835u);
    EXPECT_EQ(file[54], 100);  // the bottom row comes first
    EXPECT_EQ(file[54 + 12], 0);

    // Without alpha in the layout, alpha is written opaque; the file reads back the same.
    Bytes rgb = {1, 2, 3};
    const Buffer rgb_in = BufferOf(rgb);
    ASSERT_TRUE(Image_WriteToFile(Path("rgb.bmp").c_str(), "RGB", &rgb_in, 1, 1, 3));
    const Read r = ReadImage(Path("rgb.bmp"), "RGBA");
    ASSERT_TRUE(r.ok);
    ExpectPixel(r, 0, 0, 4, {1, 2, 3, 255});
}

// Damaged copies of valid files either read or fail cleanly, never touching memory they do
// not own (the sanitizer build watches this).
TEST_F(ImageCodec, DamagedFilesFailCleanly) {
    PngFixture f;
    f.width = 9;
    f.height = 7;
    f.color = PNG_COLOR_TYPE_PALETTE;
    f.palette = {{1, 2, 3}, {4, 5, 6}};
    f.transparency = {9};
    // 9 * 7 = 63 indexes, alternating between the two palette entries so that the undamaged seed
    // is valid.
    for (int i = 0; i < 63; ++i) f.rows.push_back(uint8_t(i % 2));
    f.interlaced = true;
    WritePng(Path("seed.png"), f);
    Bytes rgb;
    for (int i = 0; i < 16 * 16 * 3; ++i) rgb.push_back(uint8_t(i * 7));
    WriteJpeg(Path("seed.jpg"), 16, 16, 3, JCS_RGB, rgb);
    WriteBytes(Path("seed.bmp"), MakeBmp(3, 3, 24, {Bytes(9, 1), Bytes(9, 2), Bytes(9, 3)}));

    std::mt19937 random(11);
    // Each name starts with the four letters "seed", so name + 4 below leaves the extension, by
    // which the reader picks the format.
    for (const char* name : {"seed.png", "seed.jpg", "seed.bmp"}) {
        const Bytes seed = ReadBytes(Path(name));
        for (int round = 0; round < 150; ++round) {
            // A new name each round: rewriting one file in place makes the file system flush.
            const std::string damaged = Path("damaged" + std::to_string(round) + (name + 4));
            // Starts from the intact seed in each round, so damage does not build up.
            Bytes bytes = seed;
            // One to four bytes are overwritten. Since C++17 the right side of the assignment is
            // evaluated first, so the new value is drawn before its position and the sequence does
            // not vary between compilers.
            for (int flips = 1 + int(random() % 4); flips > 0; --flips)
                bytes[random() % bytes.size()] = uint8_t(random());
            // Every third round also cuts the file, to anything from empty to one byte short.
            if (round % 3 == 0) bytes.resize(random() % bytes.size());
            WriteBytes(damaged, bytes);
            const Read r = ReadImage(damaged, "BGRA");
            if (r.ok) {
                // Damage may go unnoticed or hit harmless bytes, so success is allowed, but then
                // the pixels must match the reported size.
                EXPECT_EQ(r.pixels.size(), size_t(r.stride) * r.height);
            } else {
                EXPECT_TRUE(r.buffer_empty);
            }
        }
    }
}

// ---- names, layouts and error kinds ----

// Runs in the temporary folder so that names are short enough to show the length rules.
class ImageNames : public ImageCodec {
protected:
    void SetUp() override {
        // Saved before the change, as TearDown has nothing else to go back by.
        start = Dir_GetCurrent();
        ASSERT_TRUE(Dir_Change(dir.path().c_str()));
    }
    // gtest runs this even after a fatal failure, so the working folder is restored before `dir`
    // is destroyed and before other tests run.
    void TearDown() override { Dir_Change(start.c_str()); }
    std::string start;
};

struct NameCase {
    const char* name;
    // Its length is found with strlen, so it cannot contain a zero byte.
    const char* written_as;  // leading bytes of what the writer produces
    bool readable;
};

class ImageNameRules : public ImageNames, public testing::WithParamInterface<NameCase> {};

TEST_P(ImageNameRules, ChooseTheFormat) {
    const NameCase& c = GetParam();
    // Two rows of 32 bytes, of which the four pixels use 16 each.
    Bytes bgra(64, 0x80);
    const Buffer in = BufferOf(bgra);
    ASSERT_TRUE(Image_WriteToFile(c.name, "BGRA", &in, 4, 2, 32)) << errno;
    const Bytes file = ReadBytes(c.name);
    const size_t n = std::strlen(c.written_as);
    // Must come first: the next check builds a string from the first n bytes and would run past a
    // shorter file.
    ASSERT_GE(file.size(), n);
    EXPECT_EQ(std::string(file.begin(), file.begin() + n), c.written_as);
    const Read r = ReadImage(c.name, "BGRA");
    // Writing falls back to BMP for a name it does not recognise, but reading has no fallback:
    // "a.gif" is written as a BMP and then refused.
    EXPECT_EQ(r.ok, c.readable);
    if (!c.readable) {
        EXPECT_EQ(r.error, ENOTSUP);
    }
}

// The table fixes the name rules. PNG and BMP match in either case and need at least one character
// before the extension. ".jpg" needs two, so "a.jpg" falls back to BMP while "ab.jpg" is a JPEG;
// ".jpeg" needs one.
INSTANTIATE_TEST_SUITE_P(
    Names, ImageNameRules,
    testing::Values(NameCase{"a.png", "\x89PNG", true}, NameCase{"ICON.PNG", "\x89PNG", true},
                    NameCase{".png", "BM", false}, NameCase{"a.jpg", "BM", false},
                    NameCase{"ab.jpg", "\xFF\xD8", true}, NameCase{"x.jpeg", "\xFF\xD8", true},
                    NameCase{".jpeg", "BM", false}, NameCase{"B.JpG", "BM", false},
                    NameCase{"pic.Bmp", "BM", true}, NameCase{".bmp", "BM", false},
                    NameCase{"bare", "BM", false}, NameCase{"a.gif", "BM", false}));

TEST_F(ImageCodec, ErrorKinds) {
    Read r = ReadImage(Path("missing.png"), "BGRA");
    EXPECT_EQ(r.error, ENOENT);
    EXPECT_TRUE(r.buffer_empty);
    EXPECT_EQ(ReadImage(Path("missing.jpg"), "BGRA").error, ENOENT);
    EXPECT_EQ(ReadImage(Path("missing.bmp"), "BGRA").error, ENOENT);

    // Layout problems come first, even for a missing file.
    EXPECT_EQ(ReadImage(Path("missing.png"), "GA16").error, ERANGE);
    // ERANGE instead of ENOENT shows that the layout is checked before the file is opened.
    EXPECT_EQ(ReadImage(Path("missing.png"), "61AG").error, ERANGE);
    EXPECT_EQ(ReadImage(Path("missing.png"), "xRGB").error, ERANGE);  // position 3 of 3 bytes

    Bytes bgra(32, 0);
    const Buffer in = BufferOf(bgra);
    errno = 0;
    EXPECT_FALSE(Image_WriteToFile(Path("x.png").c_str(), "61AG", &in, 1, 1, 32));
    EXPECT_EQ(errno, ERANGE);
    // A regular file used as a folder below, so x.png cannot be created whatever rights the user
    // has.
    WriteFileText(Path("plain"), "x");
    errno = 0;
    EXPECT_FALSE(Image_WriteToFile(Path("plain/x.png").c_str(), "BGRA", &in, 1, 1, 32));
    EXPECT_EQ(errno, EACCES);
    // A buffer shorter than the rows it claims is refused before it is read.
    errno = 0;
    // Two rows of stride 32 need at least 32 + 2 * 4 = 40 bytes, but the buffer has 32.
    EXPECT_FALSE(Image_WriteToFile(Path("y.png").c_str(), "BGRA", &in, 2, 2, 32));
    EXPECT_EQ(errno, EINVAL);
}

// ---- encoding apart from writing ----

// Encoding in memory and writing later gives the file a direct write gives, in every format.
TEST_F(ImageCodec, EncodedImageWritesTheSameFileAsADirectWrite) {
    const Bytes bgra = MakeBgra(40, 30, 160, 1);
    const Buffer in = BufferOf(bgra);
    for (const char* name : {"a.png", "a.jpg", "a.bmp"}) {
        const std::string direct = Path(std::string("direct-") + name);
        const std::string later = Path(std::string("later-") + name);
        ASSERT_TRUE(Image_WriteToFile(direct.c_str(), "BGRA", &in, 40, 30, 160)) << name;
        // The name passed here selects the format; later tests encode as "x.png" and write to a
        // different path.
        const EncodedImage encoded = Image_Encode(later.c_str(), "BGRA", &in, 40, 30, 160);
        EXPECT_EQ(encoded.error, 0) << name;
        EXPECT_TRUE(encoded.creates) << name;
        EXPECT_FALSE(File_Exists(later.c_str())) << name;  // nothing touched the disk yet
        ASSERT_TRUE(Image_WriteEncoded(later.c_str(), encoded)) << name;
        EXPECT_EQ(ReadBytes(later), ReadBytes(direct)) << name;
    }
}

// Rows inside a larger buffer encode as the same rectangle cut out on its own.
TEST_F(ImageCodec, RowsInsideALargerBufferEncodeAsTheirRectangle) {
    const Bytes big = MakeBgra(64, 48, 256, 1);
    Bytes cut;
    // Rows 10 to 29 and columns 5 to 24, giving 20 rows of 80 bytes with nothing between them.
    for (int32_t y = 10; y < 30; ++y)
        cut.insert(cut.end(), big.begin() + y * 256 + 5 * 4, big.begin() + y * 256 + 25 * 4);
    const Buffer alone = BufferOf(cut);
    const EncodedImage expected = Image_Encode("x.png", "BGRA", &alone, 20, 20, 80);
    // Ten rows of 256 and five pixels of 4 bytes: 2580, the top left corner of the same rectangle.
    const uint64_t offset = 10 * 256 + 5 * 4;
    const EncodedImage inside =
        Image_EncodeRows("x.png", "BGRA", big.data() + offset, big.size() - offset, 20, 20, 256);
    ASSERT_EQ(inside.error, 0);
    // Without this, two empty results would pass as equal.
    ASSERT_GT(inside.bytes.length, 0u);
    EXPECT_EQ(Bytes(inside.bytes.data, inside.bytes.data + inside.bytes.length),
              Bytes(expected.bytes.data, expected.bytes.data + expected.bytes.length));
    // The last row must lie inside the bytes given.
    const EncodedImage short_rows = Image_EncodeRows("x.png", "BGRA", big.data() + offset,
                                                     19 * 256 + 20 * 4 - 1, 20, 20, 256);
    // The last row starts at 19 * 256 and needs 20 * 4 bytes more, 4944 in total; one byte less
    // must be refused, even though a full last stride is not required.
    EXPECT_EQ(short_rows.error, EINVAL);
    EXPECT_FALSE(short_rows.creates);
}

// Refused pixels create no file; a codec error leaves the file created; a file that cannot be
// created is EACCES.
TEST_F(ImageCodec, EncodedImageFailuresKeepTheirOrder) {
    Bytes bgra(32, 0);
    const Buffer in = BufferOf(bgra);
    const EncodedImage bad_layout = Image_Encode("x.png", "61AG", &in, 1, 1, 32);
    EXPECT_EQ(bad_layout.error, ERANGE);
    errno = 0;
    // The error found while encoding travels inside the EncodedImage and is reported only now,
    // through errno.
    EXPECT_FALSE(Image_WriteEncoded(Path("x.png").c_str(), bad_layout));
    EXPECT_EQ(errno, ERANGE);
    EXPECT_FALSE(File_Exists(Path("x.png").c_str()));

    // A codec error comes after the file is created, as with a direct write.
    const Buffer wide = BufferOf(Bytes(1000001 * 4, 0));
    // Encoding failed, yet `creates` is true: it tells the write step to create the file before
    // reporting the error, unlike the layout error above.
    const EncodedImage too_wide = Image_Encode("y.png", "BGRA", &wide, 1000001, 1, 1000001 * 4);
    EXPECT_EQ(too_wide.error, EINVAL);
    EXPECT_TRUE(too_wide.creates);
    errno = 0;
    EXPECT_FALSE(Image_WriteEncoded(Path("y.png").c_str(), too_wide));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(File_Exists(Path("y.png").c_str()));

    WriteFileText(Path("plain"), "x");
    // Encoding succeeds here, so the EACCES below can only come from the write.
    const EncodedImage good = Image_Encode("z.png", "BGRA", &in, 1, 1, 32);
    errno = 0;
    EXPECT_FALSE(Image_WriteEncoded(Path("plain/z.png").c_str(), good));
    EXPECT_EQ(errno, EACCES);
}

}  // namespace

namespace {

// Takes the length explicitly, so zero bytes in the file are kept and the comparison covers the
// full content.
std::string BytesOf(const EncodedImage& image) {
    return std::string(reinterpret_cast<const char*>(image.bytes.data), image.bytes.length);
}

// A large PNG is the same file whether its strips are deflated by the caller alone, with the
// pool's idle workers helping, from inside a worker, or while every worker is busy elsewhere:
// then the caller deflates every strip itself and never waits on the pool's queue.
TEST(PngStrips, SameFileWithOrWithoutThePoolsWorkers) {
    const int32_t w = 700, h = 500;  // 1.4 MB of rows: about eleven strips
    const int32_t stride = Image_RowStride(4, w);
    std::vector<uint8_t> bytes(size_t(stride) * size_t(h));
    // Scrambled bytes that deflate cannot shrink to almost nothing. The padding after each row's
    // 2800 pixel bytes is filled as well, so it holds values the reader will not return.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(((i * 2654435761u) >> 13) ^ (i / size_t(stride)));
    Buffer pixels;
    ASSERT_TRUE(Buffer_AppendBytes(&pixels, bytes.data(), bytes.size()));
    // No pool is passed, so this result is the reference for the three others.
    const EncodedImage alone = Image_Encode("x.png", "BGRA", &pixels, w, h, stride);
    ASSERT_EQ(alone.error, 0);
    ASSERT_GT(alone.bytes.length, 128u * 1024u);

    TaskPool pool(2);
    // The gate holds the workers until set_value; each task has its own copy of the shared future.
    std::promise<void> release;
    const std::shared_future<void> gate = release.get_future().share();
    // Two tasks for two workers, so nobody is left to take strips during the next encode.
    std::future<void> busy1 = pool.Run([gate] { gate.wait(); });
    std::future<void> busy2 = pool.Run([gate] { gate.wait(); });
    // If this call waited on the queue it would hang, because the gate is opened only after it
    // returns.
    const EncodedImage while_busy = Image_Encode("x.png", "BGRA", &pixels, w, h, stride, &pool);
    release.set_value();
    // Waits until both tasks have ended, so the workers are free for the next encode.
    busy1.get();
    busy2.get();
    const EncodedImage helped = Image_Encode("x.png", "BGRA", &pixels, w, h, stride, &pool);
    // Runs the encoder on a worker. The get() holds this function until it is done, which keeps
    // the variables captured by reference alive.
    const EncodedImage inside =
        pool.Run([&] { return Image_Encode("x.png", "BGRA", &pixels, w, h, stride, &pool); })
            .get();
    EXPECT_EQ(BytesOf(while_busy), BytesOf(alone));
    EXPECT_EQ(BytesOf(helped), BytesOf(alone));
    EXPECT_EQ(BytesOf(inside), BytesOf(alone));
    int32_t rw = 0, rh = 0, rs = 0;
    Buffer back;
    TempDir dir;
    // Writing one result is enough, since the checks above compare it with the others byte for
    // byte.
    ASSERT_TRUE(Image_WriteEncoded(dir.Join("x.png").c_str(), helped));
    ASSERT_TRUE(Image_ReadFromFile(dir.Join("x.png").c_str(), "BGRA", &back, &rw, &rh, &rs));
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    // Compared row by row over the 2800 pixel bytes only, because the source's padding is not zero
    // and the two strides need not agree.
    for (int32_t y = 0; y < h; ++y)
        ASSERT_EQ(std::memcmp(back.data + size_t(y) * size_t(rs), bytes.data() + size_t(y) * size_t(stride),
                              size_t(w) * 4), 0) << y;
}

}  // namespace

// PNG through libpng. libpng reports errors by longjmp, so everything that must survive the
// jump lives in a state record owned by the caller of the function that calls setjmp; that
// function keeps no locals of its own across library calls.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "image/image_internal.h"
#include "platform/bytes.h"
#include "platform/memory.h"
#include "platform/task_pool.h"

namespace image_internal {

namespace {

// The best ratio deflate can reach is about 1032 to 1: a file cannot describe more pixel
// bytes than that many times its own size.
constexpr uint64_t kDeflateMaxRatio = 1040;

// The library's messages are not ours to print: errors become EINVAL, warnings are dropped.
void SilentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void SilentWarning(png_structp, png_const_charp) {}

struct PngReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    uint8_t* rows = nullptr;  // one decoded row; the whole image when the file is interlaced
    int error = EINVAL;
};

// The size of a seekable file; 0 when it cannot be learnt.
uint64_t FileSize(FILE* file) {
    const long start = std::ftell(file);
    if (start < 0 || std::fseek(file, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(file);
    std::fseek(file, start, SEEK_SET);
    return end < 0 ? 0 : uint64_t(end);
}

void StoreRgbaRow(const PixelLayout& layout, const uint8_t* rgba, uint8_t* out, int32_t width) {
    const int32_t step = layout.channels;
    for (int32_t x = 0; x < width; ++x, rgba += 4, out += step)
        StorePixel(layout, out, rgba[0], rgba[1], rgba[2], rgba[3]);
}

bool ReadRecovering(FILE* file, uint64_t file_size, const PixelLayout& layout, Buffer* pixels,
                    int32_t* width, int32_t* height, int32_t* stride, PngReadState* s) {
    if (setjmp(png_jmpbuf(s->png))) return false;  // s->error is still EINVAL
    png_init_io(s->png, file);
    png_read_info(s->png, s->info);
    const int color = png_get_color_type(s->png, s->info);
    const int depth = png_get_bit_depth(s->png, s->info);
    const uint64_t file_bits_per_pixel = uint64_t(depth) * png_get_channels(s->png, s->info);
    if (depth == 16) png_set_strip_16(s->png);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s->png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s->png);
    if (png_get_valid(s->png, s->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s->png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_RGB ||
        color == PNG_COLOR_TYPE_PALETTE)
        png_set_filler(s->png, 0xFF, PNG_FILLER_AFTER);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(s->png);
    // Interlaced files are de-interlaced: their passes are combined into whole rows.
    const int passes = png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);

    const uint32_t w = png_get_image_width(s->png, s->info);
    const uint32_t h = png_get_image_height(s->png, s->info);
    const size_t row_bytes = png_get_rowbytes(s->png, s->info);
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX || row_bytes != size_t(w) * 4)
        return false;
    *width = int32_t(w);
    *height = int32_t(h);
    uint64_t length = 0;
    if (!NewBufferSize(layout, *width, *height, stride, &length)) {
        s->error = errno;
        return false;
    }
    // Refuse a header that claims more pixels than the file could hold, before allocating.
    // (A stream whose size cannot be learnt is left to the decoder.)
    if (file_size != 0 && uint64_t(w) * h / 8 * file_bits_per_pixel > file_size * kDeflateMaxRatio)
        return false;

    const uint64_t row_count = passes > 1 ? h : 1;
    s->rows = static_cast<uint8_t*>(std::malloc(row_count * row_bytes));
    if (s->rows == nullptr || !AllocatePixels(pixels, length)) {
        s->error = ENOMEM;
        return false;
    }
    uint8_t* const out = pixels->data;
    if (passes > 1) {
        for (int pass = 0; pass < passes; ++pass)
            for (uint32_t y = 0; y < h; ++y) png_read_row(s->png, s->rows + y * row_bytes, nullptr);
        for (uint32_t y = 0; y < h; ++y)
            StoreRgbaRow(layout, s->rows + y * row_bytes, out + uint64_t(y) * *stride, *width);
    } else {
        for (uint32_t y = 0; y < h; ++y) {
            png_read_row(s->png, s->rows, nullptr);
            StoreRgbaRow(layout, s->rows, out + uint64_t(y) * *stride, *width);
        }
    }
    return true;
}

// ---- writing ----
//
// The pixels are filtered and deflated here rather than by libpng, whose defaults (every row
// filter tried, deflate level 6) spent nine tenths of an extraction run. Each image gets one
// plan from a cheap look at its pixels:
// - grey images (R = G = B everywhere) are stored as grey + alpha: half the bytes to compress;
// - photographic images get the "sub" filter (each byte minus the one a pixel to its left) and
//   a slower deflate level that pays for itself on them. They are recognised by their left
//   differences needing kSubGainBits fewer bits per byte (order-0 entropy, counted on every
//   kSampleEvery-th row) than the bytes themselves;
// - drawn artwork, with flat areas and hard edges, compresses better and faster unfiltered, at
//   a fast level.
// Over the images extracted and decompiled from the real catalogs this takes about a quarter of
// the processor time of libpng's defaults and writes 5 to 9% fewer bytes.
//
// Large images are deflated in strips of whole rows, on the run's idle workers too. Each strip is primed with
// the kPrimeBytes before it, so the stream loses almost nothing at the cuts (0.1% more than
// priming with the whole 32 KiB window, which takes longer); the strips depend only on the
// image, so the file is the same whatever the number of cores.

constexpr double kSubGainBits = 1.5;
constexpr int kLevelPlain = 3;
constexpr int kLevelSub = 4;
constexpr uint64_t kStripBytes = 128 * 1024;
constexpr int32_t kSampleEvery = 8;
constexpr uint32_t kPrimeBytes = 8 * 1024;
// libpng's own limits on the image size (PNG_USER_WIDTH_MAX, PNG_USER_HEIGHT_MAX): larger
// images are refused as a codec error before any memory is spent on them.
constexpr int32_t kMaxSide = 1000000;

using Bytes = std::unique_ptr<uint8_t[]>;

// Uninitialised room for size bytes, or null.
Bytes NewBytes(uint64_t size) {
    Bytes bytes(size > SIZE_MAX ? nullptr : new (std::nothrow) uint8_t[size_t(size)]);
    if (bytes != nullptr) Memory_AdviseLarge(bytes.get(), size_t(size));
    return bytes;
}

// The image data as the file holds it before compression: each row a filter-type byte and the
// pixels as R, G, B, A or as grey, alpha.
struct PngRows {
    Bytes bytes;
    uint64_t size = 0;
    uint64_t row_bytes = 0;
    int32_t pixel_bytes = 0;
    bool sub = false;  // rows filtered with "sub" (else none)
    int level = 0;     // deflate level
};

bool IsGrey(const PixelLayout& layout, const uint8_t* pixels, int32_t width, int32_t height,
            int32_t stride) {
    if (layout.red == layout.green && layout.green == layout.blue) return true;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* p = pixels + int64_t(y) * stride;
        for (int32_t x = 0; x < width; ++x, p += layout.channels)
            if (p[layout.red] != p[layout.green] || p[layout.green] != p[layout.blue]) return false;
    }
    return true;
}

// One row unfiltered: filter-type byte 0, then the pixels as R, G, B, A from the channel
// positions R, G, B, A of each pixel of the given size; the compiler shuffles fixed positions
// many pixels at a time.
template <int32_t Size, int32_t R, int32_t G, int32_t B, int32_t A>
void FillRgbaRow(const uint8_t* in, int32_t width, uint8_t* out) {
    *out++ = 0;
    for (int32_t x = 0; x < width; ++x, in += Size, out += 4) {
        out[0] = in[R];
        out[1] = in[G];
        out[2] = in[B];
        out[3] = in[A];
    }
}

// The same for any layout (no alpha reads as opaque; the grey value is the green one).
void FillRow(const PixelLayout& layout, const uint8_t* in, int32_t width, int32_t pixel_bytes,
             uint8_t* out) {
    const int32_t step = layout.channels, r = layout.red, g = layout.green, b = layout.blue,
                  a = layout.alpha;
    if (pixel_bytes == 4 && step == 4 && r == 2 && g == 1 && b == 0 && a == 3)
        return FillRgbaRow<4, 2, 1, 0, 3>(in, width, out);  // BGRA, the catalogs' own order
    if (pixel_bytes == 4 && step == 4 && r == 0 && g == 1 && b == 2 && a == 3)
        return FillRgbaRow<4, 0, 1, 2, 3>(in, width, out);
    *out++ = 0;
    if (pixel_bytes == 2 && step == 2 && g == 0 && a == 1) {  // grey, alpha already
        std::memcpy(out, in, size_t(width) * 2);
        return;
    }
    if (pixel_bytes == 2) {
        for (int32_t x = 0; x < width; ++x, in += step, out += 2) {
            out[0] = in[g];
            out[1] = a >= 0 ? in[a] : 255;
        }
        return;
    }
    for (int32_t x = 0; x < width; ++x, in += step, out += 4) {
        out[0] = in[r];
        out[1] = in[g];
        out[2] = in[b];
        out[3] = a >= 0 ? in[a] : 255;
    }
}

// Order-0 entropy of a byte histogram, in bits per byte.
double Entropy(const uint64_t counts[256], uint64_t total) {
    double sum = 0;
    for (int i = 0; i < 256; ++i)
        if (counts[i] != 0) sum += double(counts[i]) * std::log2(double(counts[i]));
    return std::log2(double(total)) - sum / double(total);
}

// Whether the "sub" filter pays: the left differences of the sampled rows against their bytes.
bool SubPays(const PngRows& rows) {
    uint64_t plain[256] = {}, sub[256] = {}, total = 0;
    const uint64_t step = rows.row_bytes * kSampleEvery;
    for (uint64_t at = 0; at < rows.size; at += step) {
        const uint8_t* row = rows.bytes.get() + at + 1;
        const uint64_t n = rows.row_bytes - 1;
        for (uint64_t i = 0; i < n; ++i) {
            ++plain[row[i]];
            ++sub[uint8_t(row[i] - (i >= uint64_t(rows.pixel_bytes) ? row[i - rows.pixel_bytes] : 0))];
        }
        total += n;
    }
    return Entropy(sub, total) + kSubGainBits < Entropy(plain, total);
}

// Turns every row to the "sub" filter, from the right so each byte still sees its unfiltered
// left neighbour.
void ApplySub(PngRows* rows) {
    const uint64_t n = uint64_t(rows->pixel_bytes);
    for (uint64_t at = 0; at < rows->size; at += rows->row_bytes) {
        uint8_t* row = rows->bytes.get() + at;
        row[0] = 1;
        for (uint64_t i = rows->row_bytes - 1; i > n; --i) row[i] = uint8_t(row[i] - row[i - n]);
    }
}

bool BuildRows(const PixelLayout& layout, const uint8_t* pixels, int32_t width, int32_t height,
               int32_t stride, PngRows* rows) {
    rows->pixel_bytes = IsGrey(layout, pixels, width, height, stride) ? 2 : 4;
    rows->row_bytes = 1 + uint64_t(width) * uint64_t(rows->pixel_bytes);
    rows->size = rows->row_bytes * uint64_t(height);
    rows->bytes = NewBytes(rows->size);
    if (rows->bytes == nullptr) return Fail(ENOMEM);
    for (int32_t y = 0; y < height; ++y)
        FillRow(layout, pixels + int64_t(y) * stride, width, rows->pixel_bytes,
                rows->bytes.get() + uint64_t(y) * rows->row_bytes);
    rows->sub = SubPays(*rows);
    rows->level = rows->sub ? kLevelSub : kLevelPlain;
    if (rows->sub) ApplySub(rows);
    return true;
}

// The smallest window (9 to 15 bits) that spans the whole data: small images need less memory.
int WindowBits(uint64_t size) {
    int bits = 9;
    while (bits < 15 && (uint64_t(1) << bits) < size) ++bits;
    return bits;
}

// One strip of rows, deflated on its own as a piece of the image's zlib stream.
struct Strip {
    uint64_t begin = 0, end = 0;  // byte range of the rows
    Bytes out;                    // raw deflate data, ending on a byte boundary
    uint64_t out_size = 0;
    uint32_t adler = 1;           // checksum of the strip's bytes
    bool ok = false;
};

void DeflateStrip(const PngRows& rows, bool last, Strip* strip) {
    z_stream z{};
    if (deflateInit2(&z, rows.level, Z_DEFLATED, -WindowBits(rows.size), 8,
                     rows.sub ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    const uint8_t* data = rows.bytes.get() + strip->begin;
    const uint64_t size = strip->end - strip->begin;
    const uint64_t primed = std::min<uint64_t>(strip->begin, kPrimeBytes);
    // deflateBound covers the data; the bytes after it cover the flush marker.
    const uint64_t room = deflateBound(&z, uLong(size)) + 16;
    strip->out = NewBytes(room);
    if (strip->out != nullptr &&
        (primed == 0 || deflateSetDictionary(&z, data - primed, uInt(primed)) == Z_OK)) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = uInt(size);
        z.next_out = strip->out.get();
        z.avail_out = uInt(room);
        const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        strip->ok = status == (last ? Z_STREAM_END : Z_OK) && z.avail_in == 0 && z.avail_out > 0;
        strip->out_size = room - z.avail_out;
        strip->adler = uint32_t(adler32(1, data, uInt(size)));
    }
    deflateEnd(&z);
}

// Cuts the rows into strips of about kStripBytes, whole rows each.
bool CutStrips(const PngRows& rows, std::vector<Strip>* strips) {
    const uint64_t strip_bytes = std::max<uint64_t>(1, kStripBytes / rows.row_bytes) * rows.row_bytes;
    try {
        strips->resize((rows.size + strip_bytes - 1) / strip_bytes);
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM);
    }
    for (size_t i = 0; i < strips->size(); ++i) {
        (*strips)[i].begin = i * strip_bytes;
        (*strips)[i].end = std::min(rows.size, (i + 1) * strip_bytes);
    }
    return true;
}

// Deflates every strip: on the calling thread, and on as many of helpers' workers as are idle.
bool DeflateStrips(const PngRows& rows, std::vector<Strip>* strips, TaskPool* helpers) {
    const size_t count = strips->size();
    TaskPool_Share(helpers, count, [&rows, strips, count](size_t i) {
        DeflateStrip(rows, i + 1 == count, &(*strips)[i]);
    });
    for (const Strip& strip : *strips)
        if (!strip.ok) return Fail(ENOMEM);  // deflate fails only for want of memory
    return true;
}

// The zlib header for the rows' window and level, as deflate itself would write it.
void ZlibHeader(const PngRows& rows, uint8_t header[2]) {
    const int level = rows.level;
    header[0] = uint8_t(((WindowBits(rows.size) - 8) << 4) | Z_DEFLATED);
    header[1] = uint8_t((level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3) << 6);
    header[1] = uint8_t(header[1] + 31 - (header[0] * 256 + header[1]) % 31);
}

struct PngWriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
};

// No exception may cross libpng's frames: room is made first, and a failure is libpng's error.
void AppendToFile(png_structp png, png_bytep data, size_t length) {
    auto* file = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    bool room = file->capacity() - file->size() >= length;
    if (!room) {
        try {
            file->reserve(std::max(file->capacity() * 2, file->size() + length));
            room = true;
        } catch (const std::exception&) {
        }
    }
    if (!room) png_error(png, "out of memory");
    file->insert(file->end(), data, data + length);
}

void FlushNothing(png_structp) {}

// One IDAT chunk per strip: the zlib header goes before the first strip's data, the checksum of
// all the bytes after the last.
bool WriteRecovering(std::vector<uint8_t>* file, int32_t width, int32_t height,
                     const PngRows& rows, const std::vector<Strip>& strips, PngWriteState* s) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_set_write_fn(s->png, file, AppendToFile, FlushNothing);
    png_set_IHDR(s->png, s->info, uint32_t(width), uint32_t(height), 8,
                 rows.pixel_bytes == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s->png, s->info);
    static const png_byte kIdat[5] = "IDAT", kIend[5] = "IEND";
    uint8_t header[2], checksum[4];
    ZlibHeader(rows, header);
    uint32_t adler = 1;
    for (size_t i = 0; i < strips.size(); ++i) {
        const Strip& strip = strips[i];
        const bool first = i == 0, last = i + 1 == strips.size();
        adler = uint32_t(adler32_combine(adler, strip.adler, z_off_t(strip.end - strip.begin)));
        Bytes_StoreU32BE(checksum, adler);
        png_write_chunk_start(s->png, kIdat,
                              uint32_t(strip.out_size + (first ? 2 : 0) + (last ? 4 : 0)));
        if (first) png_write_chunk_data(s->png, header, 2);
        png_write_chunk_data(s->png, strip.out.get(), size_t(strip.out_size));
        if (last) png_write_chunk_data(s->png, checksum, 4);
        png_write_chunk_end(s->png);
    }
    png_write_chunk(s->png, kIend, nullptr, 0);
    return true;
}

}  // namespace

bool Png_Read(FILE* file, const PixelLayout& layout, Buffer* pixels, int32_t* width,
              int32_t* height, int32_t* stride) {
    const uint64_t file_size = FileSize(file);
    PngReadState s;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    const bool ok = s.info != nullptr &&
                    ReadRecovering(file, file_size, layout, pixels, width, height, stride, &s);
    png_destroy_read_struct(s.png != nullptr ? &s.png : nullptr, s.info != nullptr ? &s.info : nullptr,
                            nullptr);
    std::free(s.rows);
    if (!ok) {
        Buffer_Free(pixels);
        return Fail(s.error);
    }
    return true;
}

bool Png_Write(Buffer* out, const PixelLayout& layout, const uint8_t* pixels, int32_t width,
               int32_t height, int32_t stride, TaskPool* helpers) {
    if (width > kMaxSide || height > kMaxSide) return Fail(EINVAL);
    PngRows rows;
    std::vector<Strip> strips;
    if (!BuildRows(layout, pixels, width, height, stride, &rows) || !CutStrips(rows, &strips) ||
        !DeflateStrips(rows, &strips, helpers))
        return false;
    rows.bytes.reset();
    // Signature, header, one chunk per strip (12 bytes each, 6 more for the zlib framing) and
    // the end: the file's exact size, so it is laid out once.
    uint64_t size = 8 + 25 + 12 + 6;
    for (const Strip& strip : strips) size += 12 + strip.out_size;
    std::vector<uint8_t> file;
    try {
        file.reserve(size_t(size));
    } catch (const std::exception&) {
        return Fail(ENOMEM);
    }
    PngWriteState s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, SilentError, SilentWarning);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    const bool ok = s.info != nullptr && WriteRecovering(&file, width, height, rows, strips, &s);
    png_destroy_write_struct(s.png != nullptr ? &s.png : nullptr,
                             s.info != nullptr ? &s.info : nullptr);
    if (!file.empty() && !Buffer_AppendBytes(out, file.data(), file.size())) return Fail(ENOMEM);
    return ok ? true : Fail(EINVAL);
}

}  // namespace image_internal

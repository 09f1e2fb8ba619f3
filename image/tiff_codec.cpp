// TIFF through libtiff's RGBA interface, which reads every photometric kind it knows (grey,
// palette, RGB, CMYK, YCbCr, 1 to 16 bits) into 8-bit RGBA, the first image of the file.
// libtiff hands back colour multiplied by alpha; the codec's rule is straight colour, so it is
// divided out again here, which the store's premultiplication undoes exactly.
#include <tiffio.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "image/image_internal.h"

namespace image_internal {

bool Tiff_Available() { return true; }

namespace {

constexpr uint32_t kMaxTiffSide = 32768;

// libtiff's messages are not ours to print: a bad file is reported as EINVAL.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
    void operator()(TIFF* t) const { TIFFClose(t); }
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

uint8_t Straight(uint32_t c, uint32_t a) {
    if (a == 0) return 0;
    const uint32_t v = (c * 255 + a / 2) / a;
    return uint8_t(v > 255 ? 255 : v);
}

}  // namespace

bool Tiff_Read(const char* path, const PixelLayout& layout, Buffer* pixels, int32_t* width,
               int32_t* height, int32_t* stride) {
    std::unique_ptr<TIFFOpenOptions, TiffClose> options(TIFFOpenOptionsAlloc());
    if (!options) return Fail(ENOMEM);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Quiet, nullptr);
    std::unique_ptr<TIFF, TiffClose> tiff(TIFFOpenExt(path, "r", options.get()));
    if (!tiff) return Fail(errno == ENOENT ? ENOENT : EINVAL);
    uint32_t w = 0, h = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h);
    char reason[1024];
    if (w == 0 || h == 0 || w > kMaxTiffSide || h > kMaxTiffSide ||
        !TIFFRGBAImageOK(tiff.get(), reason))
        return Fail(EINVAL);
    *width = int32_t(w);
    *height = int32_t(h);
    uint64_t length = 0;
    if (!NewBufferSize(layout, *width, *height, stride, &length)) return false;
    std::vector<uint32_t> raster;
    try {
        raster.resize(size_t(w) * h);
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM);
    }
    if (!TIFFReadRGBAImageOriented(tiff.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
        return Fail(EINVAL);
    if (!AllocatePixels(pixels, length)) return false;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* to = pixels->data + uint64_t(y) * uint64_t(*stride);
        for (uint32_t x = 0; x < w; ++x, to += layout.channels) {
            const uint32_t p = raster[size_t(y) * w + x];
            const uint32_t a = TIFFGetA(p);
            StorePixel(layout, to, Straight(TIFFGetR(p), a), Straight(TIFFGetG(p), a),
                       Straight(TIFFGetB(p), a), uint8_t(a));
        }
    }
    return true;
}

}  // namespace image_internal

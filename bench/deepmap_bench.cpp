// Deepmap piece decoding against plain LZFSE decoding of the same pixels, on a synthetic
// 1024 x 1024 picture (gradients with slight noise). Throughput counts output pixel bytes.
#include <benchmark/benchmark.h>
#include <lzfse.h>

#include <algorithm>
#include <vector>

#include "codec/bitmap_piece.h"
#include "deepmap_builder.h"

namespace {

using namespace deepmap_builder;

// This one side sets the width and height of the source pictures, the dimensions of the decode
// target and the row length that StripRows divides by, so changing it changes them together.
constexpr uint32_t kSide = 1024;

// Both pictures are built on the first call and then shared, and the benchmarks call this before
// their timed loops. Code 4 selects the first picture, and any other code falls through to the
// second.
const Picture& Source(uint8_t code) {
    static const Picture argb = MakePicture(4, kSide, kSide, 1, true, 1);
    static const Picture ga8 = MakePicture(2, kSide, kSide, 1, true, 1);
    return code == 4 ? argb : ga8;
}

// Strip height as the encoder picks it: about 2 MiB of decoded unit per strip.
uint16_t StripRows(uint8_t code, uint8_t method) {
    // Bytes that one row adds to a decoded unit. Outside the lossless method, with k = 3 and
    // alpha, that is 1 + 6144 + 1024 = 7169.
    const uint32_t k = Components(code);
    const uint32_t row = method == kDeepmapLossless ? kSide * NativeBytes(code)
                                                    : 1 + 2 * k * kSide + (HasAlpha(code) ? kSide : 0);
    // Division rounds down, so a strip stays within the 2 MiB budget: 2097152 / 7169 gives 292
    // rows. Rows of 2048 bytes or less would give 1024 or more, so the cap holds the strip to the
    // picture height, which also fits uint16_t.
    return uint16_t(std::min<uint32_t>(kSide, (2u << 20) / row));
}

// The timed part shared by the deepmap benchmarks. The piece arrives already encoded, so building
// it is not measured, and decoder must match the layout the piece was built in.
void Run(benchmark::State& state, BitmapPieceDecoder decoder, const Bytes& piece, uint8_t code) {
    const BitmapPieceTarget target{PixelFormat(code), kSide, kSide, kSide, kSide * OutBytes(code)};
    // One buffer is allocated before the loop and overwritten by each decode, which keeps
    // allocation out of the timing. Its size is exactly rows times bytes per line.
    std::vector<uint8_t> out(size_t(kSide) * target.bytes_per_line);
    for (auto _ : state) {
        size_t produced = 0;
        if (!decoder(piece.data(), piece.size(), target, out.data(), out.size(), &produced))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
    state.counters["compressed"] = double(piece.size());
}

void BM_Dmp2(benchmark::State& state) {
    const uint8_t code = uint8_t(state.range(0)), method = uint8_t(state.range(1));
    const Bytes piece = Dmp2Piece(Source(code), 0, kSide, method, 1, StripRows(code, method), Codec::kLzfse);
    Run(state, Deepmap2_DecodePiece, piece, code);
}

void BM_Dmap(benchmark::State& state) {
    const uint8_t code = uint8_t(state.range(0)), method = uint8_t(state.range(1));
    const Bytes piece = DmapPiece(Source(code), 0, kSide, method, 1, Codec::kLzfse);
    Run(state, Deepmap_DecodePiece, piece, code);
}

// The argument picks the decoder and the piece builder in two separate conditions. They have to
// test the same value, or a piece of one layout would reach the other layout's decoder.
void BM_Palette(benchmark::State& state) {
    const PalettePicture p = MakePalettePicture(kSide, kSide, 200, 1);
    Run(state, state.range(0) == 10 ? Deepmap_DecodePiece : Deepmap2_DecodePiece,
        state.range(0) == 10 ? DmapPalettePiece(p, 0, kSide, Codec::kLzfse)
                             : Dmp2PalettePiece(p, 0, kSide, 4, Codec::kLzfse),
        4);
}

// The baseline: the same picture's pixels as one LZFSE stream (bitmap method 4).
void BM_Lzfse(benchmark::State& state) {
    const uint8_t code = uint8_t(state.range(0));
    const Bytes pixels = Native(Source(code), 0, 0, kSide, kSide);
    const Bytes stream = Lzfse(pixels);
    // The library fills the buffer and returns its full size when output is cut short, so one
    // spare byte makes a return of exactly pixels.size() mean a complete decode.
    std::vector<uint8_t> out(pixels.size() + 1);
    // Passing scratch memory spares the library an allocation of its own in each iteration.
    std::vector<uint8_t> scratch(lzfse_decode_scratch_size() + 1);
    for (auto _ : state) {
        const size_t n = lzfse_decode_buffer(out.data(), out.size(), stream.data(), stream.size(),
                                             scratch.data());
        if (n != pixels.size()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
    state.counters["compressed"] = double(stream.size());
}

// Arguments: format code (4 ARGB, 2 GA8), blob method (2 default, 3 lossless).
BENCHMARK(BM_Dmp2)->Args({4, 2})->Args({4, 3})->Args({2, 2})->Args({2, 3})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dmap)->Args({4, 2})->Args({4, 3})->Args({2, 2})->Args({2, 3})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Palette)->Arg(10)->Arg(11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lzfse)->Arg(4)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

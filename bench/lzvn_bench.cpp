// LZVN codec against the system LZFSE library, and bitmap payload decoding.
#include <benchmark/benchmark.h>
#include <lzfse.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/bitmap.h"
#include "codec/lzvn.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An icon-like BGRA image: soft gradients, flat discs with anti-aliased edges, a noisy patch.
Bytes MakeImage(uint32_t side) {
    // Rows are packed without padding, so the pixel at x, y starts at byte (y * side + x) * 4.
    Bytes px(size_t(side) * side * 4);
    // A fixed seed makes the noisy patch, and with it the compressed size, the same in each run.
    std::mt19937 rng(42);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            uint8_t* p = &px[(size_t(y) * side + x) * 4];
            p[0] = uint8_t(x * 255 / side);
            p[1] = uint8_t(y * 255 / side);
            p[2] = 128;
            p[3] = 255;
            // The discs are blended in index order over the gradient. Positions and radius are
            // fractions of side, so the 512 and 1024 pictures show the same scene.
            for (int d = 0; d < 6; ++d) {
                // The centres step to the right while d % 3 cycles through three heights: disc 5
                // sits at 0.85 of the width and 0.4 of the height.
                const double cx = side * (0.15 + 0.14 * d), cy = side * (0.2 + 0.1 * (d % 3));
                const double r = std::hypot(x - cx, y - cy), radius = side * 0.08;
                if (r < radius + 1) {
                    // Coverage is 1 up to the radius and falls linearly to 0 over the next pixel,
                    // which gives the soft edge: at radius + 0.25 it is 0.75. The outer test keeps
                    // it above zero.
                    const double cover = std::min(1.0, radius + 1 - r);
                    p[0] = uint8_t(p[0] * (1 - cover) + 40 * d * cover);
                    p[1] = uint8_t(p[1] * (1 - cover) + 200 * cover);
                    p[2] = uint8_t(p[2] * (1 - cover) + 30 * cover);
                }
            }
            // The patch is the lower right corner, where random bytes replace the first channel,
            // even over a disc. For side 512 it covers x and y from 385 to 511.
            if (x > side * 3 / 4 && y > side * 3 / 4) p[0] = uint8_t(rng());
        }
    }
    return px;
}

Bytes MakeText(size_t n) {
    static const char* words[] = {"asset ", "catalog ", "rendition ", "image ", "key ",
                                  "facet ", "\n", "0x1F ", "packed ", "ZZZZ ", "{\"idiom\": ",
                                  "\"universal\", ", "\"scale\": \"2x\" }"};
    std::mt19937 rng(7);
    Bytes s;
    // Whole words are appended until the text reaches at least n bytes. The resize after the loop
    // then trims it to exactly n, possibly in the middle of a word.
    while (s.size() < n) {
        const char* w = words[rng() % std::size(words)];
        s.insert(s.end(), w, w + std::strlen(w));
    }
    s.resize(n);
    return s;
}

// The first call builds both inputs, whichever one is asked for, and later calls share them. They
// are equally large: 512 * 512 * 4 and 1 << 20 are both 1048576 bytes, so results for the two can
// be compared directly.
const Bytes& Input(int which) {
    static const Bytes image = MakeImage(512);
    static const Bytes text = MakeText(1 << 20);
    return which == 0 ? image : text;
}

const char* InputName(int which) { return which == 0 ? "image" : "text"; }

Bytes LzvnEncode(const Bytes& input) {
    // The output is allocated at the encoder's bound for this input size, then cut to the bytes
    // produced, so that size() is the true stream length for the decoders.
    Bytes out(Lzvn_EncodeBound(input.size()));
    size_t produced = 0;
    Lzvn_Encode(input.data(), input.size(), out.data(), out.size(), &produced);
    out.resize(produced);
    return out;
}

// The stream as an LZVN block of an LZFSE container, for the library's decoder.
Bytes Wrap(const Bytes& stream, size_t decoded) {
    // The block header is the magic followed by two 32-bit sizes, decoded size first and then
    // stream size. The end-of-stream marker after the data tells the library that no further block
    // follows.
    Bytes framed = {'b', 'v', 'x', 'n'};
    for (uint32_t v : {uint32_t(decoded), uint32_t(stream.size())})
        for (int i = 0; i < 4; ++i) framed.push_back(uint8_t(v >> (8 * i)));
    framed.insert(framed.end(), stream.begin(), stream.end());
    framed.insert(framed.end(), {'b', 'v', 'x', '$'});
    return framed;
}

void BM_LzvnDecodeOurs(benchmark::State& state) {
    const Bytes& input = Input(int(state.range(0)));
    const Bytes stream = LzvnEncode(input);
    // The output has exactly the input's size, so the decoder has no slack. The loop checks the
    // produced count as well as the return value, to catch a decode that ends early.
    Bytes out(input.size());
    for (auto _ : state) {
        size_t produced = 0;
        if (!Lzvn_Decode(stream.data(), stream.size(), out.data(), out.size(), &produced) ||
            produced != input.size())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(InputName(int(state.range(0))));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

void BM_LzvnDecodeLibrary(benchmark::State& state) {
    const Bytes& input = Input(int(state.range(0)));
    // The library decodes the same LZVN stream as BM_LzvnDecodeOurs, only framed, so the two
    // results differ by decoder and not by compression.
    const Bytes framed = Wrap(LzvnEncode(input), input.size());
    // The spare byte tells a complete decode from one cut off by a full buffer, since the library
    // returns the buffer size in the second case.
    Bytes out(input.size() + 1);
    std::vector<uint8_t> scratch(lzfse_decode_scratch_size());
    for (auto _ : state) {
        if (lzfse_decode_buffer(out.data(), out.size(), framed.data(), framed.size(),
                                scratch.data()) != input.size())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(InputName(int(state.range(0))));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

// Output size relative to the input (counter "ratio"): our LZVN against the library's LZFSE.
void BM_LzvnEncodeOurs(benchmark::State& state) {
    const Bytes& input = Input(int(state.range(0)));
    Bytes out(Lzvn_EncodeBound(input.size()));
    // Declared outside the loop because the ratio is computed afterwards. The input does not
    // change, so the last iteration's size stands for the whole run.
    size_t produced = 0;
    for (auto _ : state) {
        Lzvn_Encode(input.data(), input.size(), out.data(), out.size(), &produced);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(InputName(int(state.range(0))));
    state.counters["ratio"] = double(produced) / double(input.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

void BM_LzfseEncodeLibrary(benchmark::State& state) {
    const Bytes& input = Input(int(state.range(0)));
    // The library returns 0 when the output does not fit, which would show up as a ratio of 0.
    // Twice the input leaves ample room for these inputs.
    Bytes out(input.size() * 2);
    std::vector<uint8_t> scratch(lzfse_encode_scratch_size());
    size_t produced = 0;
    for (auto _ : state) {
        produced = lzfse_encode_buffer(out.data(), out.size(), input.data(), input.size(),
                                       scratch.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(InputName(int(state.range(0))));
    state.counters["ratio"] = double(produced) / double(input.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

// A 1024 x 1024 ARGB bitmap stored as the compiler stores images: LZFSE in 4 chunks.
void BM_DecodeBitmapLzfse4Chunks(benchmark::State& state) {
    const uint32_t side = 1024, stride = side * 4;
    const Bytes pixels = MakeImage(side);
    Buffer payload;
    // Encoding happens once, before the loop, and only decoding is timed. On failure the function
    // returns before the loop, because there would be no payload to decode.
    if (!Bitmap_EncodePayload(1, kBitmapLzfse, 4, pixels.data(), pixels.size(), side, side,
                              stride, 4, &payload)) {
        state.SkipWithError("encode failed");
        return;
    }
    for (auto _ : state) {
        // A new buffer is filled and freed in each iteration, so the time includes allocating the
        // 4 MiB output. The length check catches a decode that yields the wrong number of bytes.
        Buffer out;
        if (!Bitmap_DecodePayload(payload.data, payload.length, kPixelFormatARGB, side, side,
                                  stride, &out) ||
            out.length != pixels.size())
            state.SkipWithError("decode failed");
        Buffer_Free(&out);
    }
    state.counters["payload_ratio"] = double(payload.length) / double(pixels.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
    Buffer_Free(&payload);
}

}  // namespace

// For the four codec benchmarks, argument 0 is the image and 1 the text, as Input and InputName
// map them.
BENCHMARK(BM_LzvnDecodeOurs)->Arg(0)->Arg(1);
BENCHMARK(BM_LzvnDecodeLibrary)->Arg(0)->Arg(1);
BENCHMARK(BM_LzvnEncodeOurs)->Arg(0)->Arg(1);
BENCHMARK(BM_LzfseEncodeLibrary)->Arg(0)->Arg(1);
BENCHMARK(BM_DecodeBitmapLzfse4Chunks)->Unit(benchmark::kMillisecond);

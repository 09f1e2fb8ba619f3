// Image operations at the sizes the compiler meets: a 1024 x 1024 icon source.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/transform.h"
#include "platform/buffer.h"

namespace {

// Side of the generated picture. The fill formulas in MakePicture divide by 4 and 8 so that their
// gradients span 0 to 255 at this size, so a larger side would make them wrap.
constexpr int32_t kSize = 1024;

// A smooth picture with some noise, closer to real artwork than pure noise or a flat colour.
std::vector<uint8_t> MakePicture(int32_t* stride) {
    *stride = Image_RowStride(4, kSize);
    // The row stride may be larger than 4 * kSize, so the buffer is sized by stride and
    // zero-filled to give any padding a fixed content. Callers get the stride back and must pass
    // it on with the pixels.
    std::vector<uint8_t> bytes(size_t(*stride) * kSize, 0);
    // The fixed seed gives the same bytes in each run, so timings and PNG sizes stay comparable.
    std::mt19937 random(5);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            uint8_t* p = &bytes[size_t(y) * *stride + size_t(x) * 4];
            // Noise of 0 to 7 is added to a ramp of 0 to 255, and the cast wraps at the right
            // edge: at x = 1023 the ramp is 255, and noise of 7 gives 262, stored as 6.
            p[0] = uint8_t(x / 4 + random() % 8);
            p[1] = uint8_t(y / 4);
            p[2] = uint8_t((x + y) / 8);
            p[3] = 255;
        }
    return bytes;
}

// Holds a private copy of the given bytes for the image functions, which work on a Buffer, and
// frees whatever that Buffer holds when the scope ends.
struct OwnedBuffer {
    Buffer buffer{};
    explicit OwnedBuffer(const std::vector<uint8_t>& bytes) {
        Buffer_AppendBytes(&buffer, bytes.data(), bytes.size());
    }
    ~OwnedBuffer() { Buffer_Free(&buffer); }
};

// The process id keeps two benchmark runs at the same time from overwriting each other's files.
std::string TempName(const char* name) {
    return "/tmp/nimbrel_bench_" + std::to_string(getpid()) + "_" + name;
}

// The resize replaces the pixels in the buffer it is given, so each iteration needs a fresh
// full-size copy. Making that copy happens while the timer is paused, but its release at the end
// of the loop body is timed.
void BM_Resize1024To180(benchmark::State& state) {
    int32_t stride = 0;
    const std::vector<uint8_t> picture = MakePicture(&stride);
    for (auto _ : state) {
        state.PauseTiming();
        OwnedBuffer pixels(picture);
        state.ResumeTiming();
        int32_t new_stride = 0;
        if (!Image_Resize("BGRA", &pixels.buffer, kSize, kSize, stride, 180, 180, &new_stride))
            state.SkipWithError("resize failed");
        benchmark::DoNotOptimize(pixels.buffer.data);
    }
}
BENCHMARK(BM_Resize1024To180)->Unit(benchmark::kMillisecond);

void BM_Resize180To1024(benchmark::State& state) {
    int32_t stride = 0;
    std::vector<uint8_t> picture = MakePicture(&stride);
    OwnedBuffer source(picture);
    int32_t small_stride = 0;
    // The small input is made once, before the loop, by shrinking the large picture in place. From
    // here source holds the 180 x 180 result, whose rows are small_stride bytes apart.
    Image_Resize("BGRA", &source.buffer, kSize, kSize, stride, 180, 180, &small_stride);
    // Keeps the shrunken pixels as a plain vector, from which each iteration refills its own
    // buffer before enlarging it.
    const std::vector<uint8_t> small(source.buffer.data, source.buffer.data + source.buffer.length);
    for (auto _ : state) {
        state.PauseTiming();
        OwnedBuffer pixels(small);
        state.ResumeTiming();
        int32_t new_stride = 0;
        if (!Image_Resize("BGRA", &pixels.buffer, 180, 180, small_stride, kSize, kSize, &new_stride))
            state.SkipWithError("resize failed");
        benchmark::DoNotOptimize(pixels.buffer.data);
    }
}
BENCHMARK(BM_Resize180To1024)->Unit(benchmark::kMillisecond);

// Each iteration writes to the same path, so the time covers the encoding and the file write
// together. The file is removed only after the loop.
void BM_PngWrite1024(benchmark::State& state) {
    int32_t stride = 0;
    OwnedBuffer pixels(MakePicture(&stride));
    const std::string path = TempName("write.png");
    for (auto _ : state)
        if (!Image_WriteToFile(path.c_str(), "BGRA", &pixels.buffer, kSize, kSize, stride))
            state.SkipWithError("write failed");
    unlink(path.c_str());
}
BENCHMARK(BM_PngWrite1024)->Unit(benchmark::kMillisecond);

void BM_PngRead1024(benchmark::State& state) {
    int32_t stride = 0;
    OwnedBuffer pixels(MakePicture(&stride));
    const std::string path = TempName("read.png");
    // The file is written once before the timing starts, so the loop measures reading and decoding
    // alone.
    Image_WriteToFile(path.c_str(), "BGRA", &pixels.buffer, kSize, kSize, stride);
    for (auto _ : state) {
        // Each read starts from an empty buffer and frees it within the loop, so allocation and
        // release count towards the time and memory does not grow with the iterations.
        Buffer out{};
        int32_t width = 0, height = 0, out_stride = 0;
        if (!Image_ReadFromFile(path.c_str(), "BGRA", &out, &width, &height, &out_stride))
            state.SkipWithError("read failed");
        Buffer_Free(&out);
    }
    unlink(path.c_str());
}
BENCHMARK(BM_PngRead1024)->Unit(benchmark::kMillisecond);

// The target layout comes from the BENCHMARK_CAPTURE lines below. As with resizing, the conversion
// changes the buffer in place, so the source copy is renewed outside the timing.
void BM_ConvertLayout(benchmark::State& state, const char* target) {
    int32_t stride = 0;
    const std::vector<uint8_t> picture = MakePicture(&stride);
    for (auto _ : state) {
        state.PauseTiming();
        OwnedBuffer pixels(picture);
        state.ResumeTiming();
        int32_t new_stride = 0;
        if (!Image_ConvertLayout("BGRA", &pixels.buffer, kSize, kSize, stride, target, &new_stride))
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(pixels.buffer.data);
    }
}
BENCHMARK_CAPTURE(BM_ConvertLayout, BgraToRgba, "RGBA")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertLayout, BgraToGreyAlpha, "MA")->Unit(benchmark::kMillisecond);

}  // namespace

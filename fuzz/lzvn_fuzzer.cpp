// The raw LZVN decoder. The first two input bytes choose the output capacity (up to 64 KiB), so
// that both roomy and tight outputs are exercised; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/lzvn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t capacity = size_t(data[0]) | size_t(data[1]) << 8;
    // An exact-size heap buffer, so that a write one byte past it is caught.
    std::vector<uint8_t> out(capacity);
    size_t produced = 0, consumed = 0;
    if (Lzvn_Decode(data + 2, size - 2, out.data(), capacity, &produced, &consumed)) {
        if (produced > capacity || consumed > size - 2) __builtin_trap();
    }
    return 0;
}

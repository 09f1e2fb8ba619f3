// -unlzfse: decompresses a file holding one LZFSE stream.
#include <lzfse.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/modes.h"
#include "platform/buffer.h"
#include "platform/file.h"

namespace {

// The largest output this mode produces. A stream that fills the whole area is refused rather
// than cut short, since the decoder cannot tell a full area from a longer stream.
constexpr size_t kOutputArea = 104857600;

int Fail(const char* format, const char* path) {
    std::fprintf(stderr, format, path);
    return 1;
}

// Whether data starts with a block the format defines: LZFSE version 1 or 2, LZVN (what the
// library's encoder makes of small inputs) or stored (small inputs it cannot shrink).
// The end-of-stream marker alone is no stream.
bool StartsWithBlockMagic(const Buffer& data) {
    if (data.length < 4 || std::memcmp(data.data, "bvx", 3) != 0) return false;
    const uint8_t kind = data.data[3];
    return kind == '1' || kind == '2' || kind == 'n' || kind == '-';
}

}  // namespace

int Mode_Unlzfse(const CommandLine& line) {
    const char* input = line.input_path;
    const char* output = line.output_path.c_str();
    Buffer compressed;
    if (!Buffer_ReadFromFile(&compressed, input))
        return Fail("vontu: failed to open %s for LZFSE extraction\n", input);
    std::unique_ptr<uint8_t, decltype(&std::free)> area(
        static_cast<uint8_t*>(std::malloc(kOutputArea)), &std::free);
    if (area == nullptr)
        return Fail("vontu: unable to allocate 100 Mb for LZFSE extraction of %s\n", input);
    if (!StartsWithBlockMagic(compressed))
        return Fail("vontu: %s doesn't contain the LZFSE magic tag\n", input);
    const size_t size = lzfse_decode_buffer(area.get(), kOutputArea, compressed.data,
                                            compressed.length, nullptr);
    Buffer_Free(&compressed);
    if (size == 0) return Fail("vontu: LZFSE library error while extracting %s\n", input);
    if (size >= kOutputArea)
        return Fail("vontu: %s decompresses to 100 Mb or more; nothing written\n", input);
    Buffer decoded;
    if (!Buffer_AppendBytes(&decoded, area.get(), size))
        return Fail("vontu: unable to allocate 100 Mb for LZFSE extraction of %s\n", input);
    area.reset();
    // Written beside the target and renamed over it, so a failure never destroys the input.
    if (!Buffer_WriteToFileReplacing(&decoded, output))
        return Fail("vontu: failed to write LZFSE extracted data to %s\n", output);
    std::printf("Successfully extracted %zd LZFSE-compressed bytes to %s\n",
                static_cast<ssize_t>(size), output);
    return 0;
}

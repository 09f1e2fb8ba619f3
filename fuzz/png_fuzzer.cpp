// The PNG reader (libpng with this program's transforms and size bounds).
#include "image_fuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzImageFile(data, size, ".png");
}

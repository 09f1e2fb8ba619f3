// The inspection modes over one catalog: -info, -list-all, -dump-all (block dump files and every
// rendition in full) and -extract, their text going to /dev/null and their files to the scratch
// folder; then -replace_img with a 2 x 2 picture into a new file and in place, and -compile-add
// of an image set of that picture (the input may change only when such a run succeeds).
#include "mode_fuzzer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mode_fuzzer::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mode_fuzzer::Run(data, size, {{"-info", "@"}, {"-list-all", "@"}, {"-dump-all", "@"},
                                    {"-extract", "@"}, {"-replace_img", "%", "@", "-out", "r.car"},
                                    {"-replace_img", "%", "@"}, {"-compile-add", "#", "-out", "@"}});
    return 0;
}

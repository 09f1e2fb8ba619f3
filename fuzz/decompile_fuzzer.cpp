// The decompiler writing a whole .xcassets tree into the scratch folder.
#include "mode_fuzzer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mode_fuzzer::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mode_fuzzer::Run(data, size, {{"-decompile", "@", "-out", "Out"}});
    return 0;
}

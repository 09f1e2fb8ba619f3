// The two command lines: the input is split at NUL bytes into arguments (at most 64), which go
// through nimbrel's parser and output-path rules and through the actool front end's parser and
// checks. Nothing runs a mode, so no file is written; their messages go to /dev/null (the
// fuzzer's own report still reaches standard error).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/actool.h"
#include "app/command_line.h"

namespace {
int g_stderr = -1;     // the fuzzer's standard error
int g_dev_null = -1;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_stderr = dup(2);
    g_dev_null = open("/dev/null", O_WRONLY);
    if (g_stderr < 0 || g_dev_null < 0) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> owned = {"nimbrel"};
    std::string current;
    for (size_t i = 0; i < size && owned.size() < 64; ++i) {
        if (data[i] == 0) {
            owned.push_back(current);
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    if (!current.empty() && owned.size() < 64) owned.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& a : owned) argv.push_back(a.c_str());

    std::fflush(stderr);
    dup2(g_dev_null, 2);
    CommandLine line = CommandLine_Parse(int(argv.size()), argv.data());
    if (line.mode != kModeNone && line.input_path != nullptr) CommandLine_ResolveOutputPath(&line);

    ActoolOptions options;
    if (Actool_ParseOptions(int(argv.size()), argv.data(), &options)) {
        std::vector<std::string> errors;
        Actool_CheckOptions(options, &errors);
    }
    std::fflush(stderr);
    dup2(g_stderr, 2);
    return 0;
}

// Runs whole run modes on each input, as the command line would: the input is written to a
// scratch folder, the mode runs with its working directory in the scratch folder's "work"
// subfolder, standard output goes to /dev/null. After each run the scratch folder must hold
// nothing but the unchanged input and "work" (no write escaped the output folder), and "work" is
// emptied for the next run. Each run starts with an empty link-file cache, as a process would.
// The fuzzer's own working directory is restored after each run (its corpus paths may be
// relative) and the scratch folder removed at exit.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/command_line.h"
#include "app/modes.h"
#include "image/image.h"
#include "platform/buffer.h"
#include "platform/file.h"
#include "platform/symlinks.h"

namespace mode_fuzzer {

namespace fs = std::filesystem;

inline const fs::path& Scratch() {
    static const fs::path path =
        fs::temp_directory_path() / ("nimbrel-fuzz-" + std::to_string(getpid()));
    return path;
}

inline std::string& Home() {
    static std::string home;
    return home;
}

// A 2 x 2 picture beside the input for -replace_img ("%" in an argument list).
inline fs::path Picture() { return Scratch() / "picture.png"; }
// A source tree of one image set of that picture for -compile-add ("#").
inline fs::path Source() { return Scratch() / "Add.xcassets"; }

inline void Setup() {
    std::error_code error;
    fs::remove_all(Scratch(), error);
    fs::create_directories(Scratch() / "work");
    Buffer pixels;
    const uint8_t rows[64] = {10, 20, 30, 255, 40, 50, 60, 128, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              70, 80, 90, 0, 1, 2, 3, 4};
    if (!Buffer_AppendBytes(&pixels, rows, sizeof rows) ||
        !Image_WriteToFile(Picture().c_str(), "RGBA", &pixels, 2, 2, 32))
        __builtin_trap();
    fs::create_directories(Source() / "Added.imageset");
    fs::copy_file(Picture(), Source() / "Added.imageset" / "a.png");
    FILE* json = std::fopen((Source() / "Added.imageset" / "Contents.json").c_str(), "w");
    if (json == nullptr) __builtin_trap();
    std::fputs("{\"images\":[{\"filename\":\"a.png\",\"idiom\":\"universal\",\"scale\":\"2x\"}]}", json);
    std::fclose(json);
    Home() = Dir_GetCurrent();
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(Scratch(), ignored);
    });
    if (!std::freopen("/dev/null", "w", stdout)) __builtin_trap();
}

// Read directly, not through the file layer: an input that reads as a link file must be
// compared as itself.
inline bool SameFile(const fs::path& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::vector<uint8_t> bytes(size + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return got == size && (size == 0 || std::memcmp(bytes.data(), data, size) == 0);
}

// Runs each mode on the input (argument lists without the program name; "@" stands for the
// input's path, "%" for the picture's, "#" for the source tree's). -replace_img and -compile-add
// may change their input only when they succeed; the input is then restored for the next run.
inline void Run(const uint8_t* data, size_t size,
                const std::vector<std::vector<std::string>>& runs) {
    const fs::path input = Scratch() / "input.car";
    const fs::path work = Scratch() / "work";
    FILE* f = std::fopen(input.c_str(), "wb");
    if (!f) __builtin_trap();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (const auto& args : runs) {
        symlinks_reset();  // each run is a process of its own, with a cache of its own
        if (!Dir_Change(work.c_str())) __builtin_trap();
        std::vector<std::string> owned = {"nimbrel"};
        for (const std::string& a : args)
            owned.push_back(a == "@"   ? input.string()
                            : a == "%" ? Picture().string()
                            : a == "#" ? Source().string()
                                       : a);
        std::vector<const char*> argv;
        for (const std::string& a : owned) argv.push_back(a.c_str());
        CommandLine line = CommandLine_Parse(int(argv.size()), argv.data());
        CommandLine_ResolveOutputPath(&line);
        int status = 0;
        switch (line.mode) {
        case kModeInfo: Mode_Info(line); break;
        case kModeReplaceImage: status = Mode_ReplaceImage(line); break;
        case kModeList:
        case kModeDump: Mode_ListOrDump(line); break;
        case kModeExtract: Mode_Extract(line); break;
        case kModeDecompile: Mode_Decompile(line); break;
        case kModeCompile: status = Mode_Compile(line); break;
        default: __builtin_trap();
        }
        std::fflush(stdout);
        // The mode must come back to where it started, leave its input alone and write nothing
        // beside its output folder.
        if (Dir_GetCurrent() != work.string()) __builtin_trap();
        const bool may_change = (line.mode == kModeReplaceImage || line.mode == kModeCompile) &&
                                status == 0 && line.output_path == input.string();
        if (!may_change && !SameFile(input, data, size)) __builtin_trap();
        if (may_change && !SameFile(input, data, size)) {
            f = std::fopen(input.c_str(), "wb");
            if (!f) __builtin_trap();
            if (size) std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
        for (const auto& entry : fs::directory_iterator(Scratch()))
            if (entry.path() != input && entry.path() != work && entry.path() != Picture() &&
                entry.path() != Source())
                __builtin_trap();
        for (const auto& entry : fs::directory_iterator(work)) fs::remove_all(entry.path());
        if (!Dir_Change(Home().c_str())) __builtin_trap();
    }
}

}  // namespace mode_fuzzer

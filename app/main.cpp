#include <cstdio>
#include <new>

#include "app/command_line.h"
#include "app/modes.h"
#include "platform/file.h"
#include "platform/memory.h"

namespace {

int RunSelectedMode(const CommandLine& line) {
    switch (line.mode) {
    case kModeInfo: return Mode_Info(line);
    case kModeList:
    case kModeDump: return Mode_ListOrDump(line);
    case kModeExtract: return Mode_Extract(line);
    case kModeDecompile: return Mode_Decompile(line);
    case kModeCompile: return Mode_Compile(line);
    case kModeReplaceImage: return Mode_ReplaceImage(line);
    case kModeUnlzfse: return Mode_Unlzfse(line);
    default: return 1;
    }
}

int Run(int argc, char** argv) {
    const std::string start_directory = Dir_GetCurrent();
    CommandLine line = CommandLine_Parse(argc, argv);
    line.start_directory = start_directory;
    if (line.mode == kModeVersion) return 0;
    if (line.refused) return 1;
    if (line.mode == kModeNone || line.input_path == nullptr) {
        std::fprintf(stderr, "%s\n", kVersionText);
        return 1;
    }
    CommandLine_ResolveOutputPath(&line);
    if (!File_Exists(line.input_path)) {
        std::printf("file %s not exist.\n", line.input_path);
        return 1;
    }
    const int status = RunSelectedMode(line);
    std::fflush(stdout);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Memory_KeepLargeBlocks();
    File_SetStandardStreamsBinary();
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        return App_OutOfMemory();
    }
}

#include <cstdio>
#include <new>

#include "app/actool.h"
#include "app/command_line.h"
#include "app/modes.h"
#include "platform/file.h"
#include "platform/memory.h"

namespace {

int RunSelectedMode(const CommandLine& line) {
    switch (line.mode) {
    case kModeInfo: return line.json ? Mode_InfoJson(line) : Mode_Info(line);
    case kModeList: return line.json ? Mode_ListJson(line) : Mode_ListOrDump(line);
    case kModeDump: return Mode_ListOrDump(line);
    case kModeExtract: return Mode_Extract(line);
    case kModeDecompile: return Mode_Decompile(line);
    case kModeCompile: return Mode_Compile(line);
    case kModeReplaceImage: return Mode_ReplaceImage(line);
    case kModeUnlzfse: return Mode_Unlzfse(line);
    case kModeSheet: return Mode_Sheet(line);
    default: return 1;
    }
}

int Run(int argc, char** argv) {
    CommandLine line = CommandLine_Parse(argc, argv);
    if (line.help) {
        std::fputs(kHelpText, stdout);
        return 0;
    }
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
        if (argc > 0 && Actool_IsProgramName(argv[0])) return Actool_Main(argc, argv);
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        return App_OutOfMemory();
    }
}

#include <cerrno>
#include <cstdio>
#include <new>

#include "app/actool.h"
#include "app/command_line.h"
#include "app/modes.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/warning_watch.h"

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

// -strict: the mode runs to its end as usual; a warning on the way turns success into status 1,
// so a build server notices an asset that was left out.
int RunStrict(const CommandLine& line) {
    WarningWatch watch;
    if (!watch.watching())
        return App_Fatal("-strict: cannot watch standard error for warnings (errno = %d)\n", errno);
    int status = RunSelectedMode(line);
    std::fflush(stdout);
    const size_t warnings = watch.Stop();
    if (warnings > 0 && status == 0) {
        std::fprintf(stderr, "nimbrel: -strict: %zu warning%s; exit status 1\n", warnings,
                     warnings == 1 ? "" : "s");
        status = 1;
    }
    return status;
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
    if (!line.strict) {
        const int status = RunSelectedMode(line);
        std::fflush(stdout);
        return status;
    }
    return RunStrict(line);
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

#include "app/command_line.h"

#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/text.h"

namespace {

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The option's argument, or null after printing its message when it is the last argument.
const char* TakeArgument(int argc, const char* const* argv, int* i, const char* missing) {
    if (*i + 1 >= argc) {
        std::fputs(missing, stderr);
        return nullptr;
    }
    return argv[++*i];
}

}  // namespace

CommandLine CommandLine_Parse(int argc, const char* const* argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "-version") || !std::strcmp(arg, "--version")) {
            line.mode = kModeVersion;
        } else if (!std::strcmp(arg, "-idioms")) {
            const char* list = TakeArgument(argc, argv, &i,
                "nimbrel: -idioms: missing arguments (must supply comma-separated idioms list)\n");
            if (list == nullptr) continue;
            if (std::strlen(list) > kMaxIdiomsLength) {
                std::fprintf(stderr, "nimbrel: -idioms: list too long (at most %zu characters)\n",
                             kMaxIdiomsLength);
                line.refused = true;
                continue;
            }
            line.idioms = std::string(",") + list + ",";
        } else if (!std::strcmp(arg, "-out")) {
            const char* out = TakeArgument(argc, argv, &i,
                "nimbrel: -out: must specify output file name or pathname\n");
            if (out == nullptr) continue;
            if (std::strlen(out) > kMaxPathLength) {
                std::fprintf(stderr, "nimbrel: -out: pathname too long (at most %zu characters)\n",
                             kMaxPathLength);
                line.refused = true;
                continue;
            }
            line.output_path = out;
        } else if (!std::strcmp(arg, "-info")) {
            line.mode = kModeInfo;
        } else if (StartsWith(arg, "-list")) {
            line.mode = kModeList;
            line.all = !std::strcmp(arg, "-list-all");
        } else if (!std::strcmp(arg, "-dump_res")) {
            line.mode = kModeExtract;
        } else if (StartsWith(arg, "-dump")) {
            line.mode = kModeDump;
            line.all = !std::strcmp(arg, "-dump-all");
        } else if (!std::strcmp(arg, "-extract")) {
            line.mode = kModeExtract;
        } else if (!std::strcmp(arg, "-sheet")) {
            line.mode = kModeSheet;
        } else if (!std::strcmp(arg, "-decompile")) {
            line.mode = kModeDecompile;
        } else if (StartsWith(arg, "-compile")) {
            line.mode = kModeCompile;
            line.compile_add = !std::strcmp(arg, "-compile-add");
        } else if (!std::strcmp(arg, "-replace_img")) {
            const char* image = TakeArgument(argc, argv, &i,
                "nimbrel: -replace_img: missing arguments (must supply replacement image pathname)\n");
            if (image == nullptr) continue;
            line.mode = kModeReplaceImage;
            line.replacement_image_path = image;
        } else if (!std::strcmp(arg, "-asset")) {
            const char* name = TakeArgument(argc, argv, &i,
                "nimbrel: -asset: missing arguments (must supply asset name)\n");
            if (name != nullptr) line.asset_name = name;
        } else if (!std::strcmp(arg, "-target_platform")) {
            const char* platform = TakeArgument(argc, argv, &i,
                "nimbrel: -target_platform: missing arguments (must supply target platform name "
                "such as 'ios' or 'macosx')\n");
            if (platform != nullptr) line.target_platform = platform;
        } else if (!std::strcmp(arg, "-target_platform_version")) {
            const char* version = TakeArgument(argc, argv, &i,
                "nimbrel: -target_platform_version: missing arguments (must supply target "
                "platform OS version)\n");
            if (version != nullptr) line.target_platform_version = version;
        } else if (!std::strcmp(arg, "-v")) {
            line.verbose = true;
        } else if (!std::strcmp(arg, "-nobanner")) {
        } else if (!std::strcmp(arg, "-unlzfse")) {
            line.mode = kModeUnlzfse;
        } else if (arg[0] == '-') {
            std::fprintf(stderr, "nimbrel: unknown argument: %s\n", arg);
        } else {
            line.input_path = arg;
        }
    }
    return line;
}

void CommandLine_ResolveOutputPath(CommandLine* line) {
    std::string& out = line->output_path;
    if (out.empty()) out = line->input_path;
    if (line->mode == kModeDecompile) {
        if (out.size() > 4 && Text_EndsWith(out, ".car")) out.resize(out.size() - 4);
        if (!(out.size() >= 9 && Text_EndsWith(out, ".xcassets"))) out += ".xcassets";
    } else if (line->mode == kModeSheet) {
        if (out.size() > 4 && Text_EndsWith(out, ".car")) out.resize(out.size() - 4);
        if (!(out.size() >= 6 && Text_EndsWith(out, ".sheet"))) out += ".sheet";
    } else if (line->mode == kModeCompile) {
        if (out == line->input_path) out = "Assets.car";
        if (!Text_EndsWith(out, ".car")) out += ".car";
    }
}

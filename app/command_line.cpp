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

// Numbers separated by single dots, as in 11, 11.0 or 10.15.4.
bool IsVersion(const char* text) {
    int digits = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c >= '0' && *c <= '9') {
            ++digits;
        } else if (*c == '.' && digits > 0) {
            digits = 0;
        } else {
            return false;
        }
    }
    return digits > 0;
}

// The last component of a path, without the slashes after it.
std::string FileNameOf(const char* path) {
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

const char* const kCommandLineOptions[] = {
    "-h", "-help", "--help", "-version", "--version", "-idioms", "-out", "-info", "-list",
    "-list-all", "-dump", "-dump-all", "-dump_res", "-extract", "-decompile", "-compile",
    "-compile-add", "-replace_img", "-asset", "-target_platform", "-target_platform_version", "-v",
    "-nobanner", "-unlzfse", "-json", "-sheet", "-app_icon", "-strict",
};
const size_t kCommandLineOptionCount = sizeof kCommandLineOptions / sizeof kCommandLineOptions[0];

const char kHelpText[] =
    "usage: nimbrel MODE INPUT [OPTIONS]\n"
    "Inspect, extract, decompile and compile Apple asset catalogs (Assets.car).\n"
    "\n"
    "Modes:\n"
    "  -info CATALOG             summary: assets, renditions, packed atlases\n"
    "                            (-json: as JSON, in the shape of assetutil --info)\n"
    "  -list CATALOG             every block, annotated (-list-all: empty ones too;\n"
    "                            -json: each block's number, label, role and length)\n"
    "  -dump CATALOG, -dump-all  the listing, plus every block and rendition as files\n"
    "  -extract CATALOG          every image and data item as files in the working\n"
    "                            folder (-dump_res is the same)\n"
    "  -decompile CATALOG        an .xcassets folder tree (-out NAME: NAME.xcassets)\n"
    "  -compile SRC.xcassets     a new catalog (-out PATH, default Assets.car;\n"
    "                            -compile-add extends an existing one)\n"
    "  -replace_img IMAGE CATALOG  IMAGE into every rendition of its size, in place\n"
    "                            without -out (-asset NAME: only that asset's)\n"
    "  -unlzfse FILE             unpacks an LZFSE file (in place without -out)\n"
    "  -sheet CATALOG            a contact sheet web page (-out NAME: NAME.sheet)\n"
    "  -version, --version; -h, -help, --help: the version number; this summary\n"
    "\n"
    "Options:\n"
    "  -out PATH                 output of -decompile, -compile, -replace_img and\n"
    "                            -unlzfse; a PATH ending in / names a folder\n"
    "  -target_platform ios|macosx, -target_platform_version X.Y, -idioms phone,pad\n"
    "                            what -compile makes (-app_icon NAME: NAME.icns too)\n"
    "  -v                        more detail (-compile, -decompile); -nobanner: no-op\n"
    "  -strict                   exit status 1 if any warning (at the end)\n"
    "\n"
    "Exit status 0 on success; 1 after an error or when an output was not written.\n"
    "See nimbrel(1).\n";

CommandLine CommandLine_Parse(int argc, const char* const* argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "-version") || !std::strcmp(arg, "--version")) {
            line.mode = kModeVersion;
        } else if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "-help") ||
                   !std::strcmp(arg, "--help")) {
            line.help = true;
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
            if (version == nullptr) continue;
            if (!IsVersion(version)) {
                std::fprintf(stderr,
                             "nimbrel: -target_platform_version: '%s' is not a version (such as "
                             "11.0)\n",
                             version);
                line.refused = true;
                continue;
            }
            line.target_platform_version = version;
        } else if (!std::strcmp(arg, "-app_icon")) {
            const char* name = TakeArgument(argc, argv, &i,
                "nimbrel: -app_icon: missing arguments (must supply app icon set name)\n");
            if (name == nullptr) continue;
            // The name becomes a file name beside the catalog: no folders, nothing hidden.
            if (name[0] == '\0' || name[0] == '.' || std::strpbrk(name, "/\\") != nullptr ||
                std::strlen(name) > 255) {
                std::fprintf(stderr, "nimbrel: -app_icon: '%s' is not an asset name\n", name);
                line.refused = true;
                continue;
            }
            line.app_icon = name;
        } else if (!std::strcmp(arg, "-strict")) {
            line.strict = true;
        } else if (!std::strcmp(arg, "-json")) {
            line.json = true;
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
    // An -out ending in "/" names the folder to write into; the file keeps its usual name.
    if (!out.empty() && out.back() == '/') {
        if (line->mode == kModeCompile) {
            out += "Assets.car";
        } else {
            out += FileNameOf(line->input_path);
            if (line->mode == kModeDecompile && out.back() == '/') out += "Assets";
        }
    }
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

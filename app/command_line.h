// The parsed command line: one record filled by a single pass over the arguments.
#pragma once

#include <string>
#include <vector>

enum RunMode {
    kModeNone = 0,
    kModeVersion = 1,
    kModeInfo = 2,
    kModeList = 3,
    kModeDump = 4,
    kModeExtract = 5,
    kModeDecompile = 6,
    kModeCompile = 7,
    kModeReplaceImage = 8,
    kModeUnlzfse = 9,
    kModeSheet = 10,
};

inline constexpr const char* kVersionText = "20211212";
// Stored forms: the idiom list gets a comma at each end and must fit 63 characters.
inline constexpr size_t kMaxIdiomsLength = 61;

struct CommandLine {
    RunMode mode = kModeNone;
    bool help = false;  // -h, -help, --help: the summary of modes and options, then exit 0
    bool all = false;
    bool compile_add = false;
    bool verbose = false;
    bool json = false;  // -json: -info and -list print JSON for scripts
    bool strict = false;  // -strict: a run that printed a warning ends with exit status 1
    const char* input_path = nullptr;
    std::string output_path;
    const char* replacement_image_path = nullptr;
    const char* asset_name = nullptr;  // -asset: -replace_img changes only this facet
    std::string idioms;
    std::string target_platform = "ios";
    std::string target_platform_version = "11.0";
    std::string app_icon;  // -app_icon: the set whose .icns -compile writes for macOS
    // A limit was exceeded (an over-long -idioms list or -out path): refuse the run.
    bool refused = false;
};

// Every option the parser accepts, by its exact spelling (the -list, -dump and -compile families
// by their members); the manual page names each of them.
extern const char* const kCommandLineOptions[];
extern const size_t kCommandLineOptionCount;

// The one-screen summary that -h, -help and --help print on standard output.
extern const char kHelpText[];

// Parses argv[1..argc-1], printing the messages for missing option arguments and unknown
// arguments to standard error as it goes.
CommandLine CommandLine_Parse(int argc, const char* const* argv);

// Derives the final output path from the mode's rules.
void CommandLine_ResolveOutputPath(CommandLine* line);

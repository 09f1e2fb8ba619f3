// nimbrel-actool: the program started under that name (a link beside nimbrel) takes the command
// line of Apple's actool, as build systems call it: it compiles the .xcassets inputs into
// OUTDIR/Assets.car, writes the loose app icon files older iOS systems read and the partial
// Info.plist, and prints the results document on standard output.
#pragma once

#include <string>
#include <vector>

struct ActoolOptions {
    std::string output_folder;
    std::string platform = "iphoneos";
    std::string deployment_target;
    std::vector<std::string> devices;
    std::string app_icon;
    std::string accent_color;
    std::string partial_plist;
    std::string format = "human-readable-text";
    std::string dependency_info;
    bool notices = false, warnings = false, errors = false;
    bool version = false, help = false;
    std::vector<std::string> inputs;
};

// Parses argv[1..argc-1] ("--name value" or "--name=value"; other arguments are inputs); false,
// with a message on standard error, for an unknown option or a missing value.
bool Actool_ParseOptions(int argc, const char* const* argv, ActoolOptions* options);

// The checks made before anything is written (platform, devices, version, output folder,
// inputs); each problem is appended to errors. Touches no file but to look at the inputs.
bool Actool_CheckOptions(const ActoolOptions& options, std::vector<std::string>* errors);

// Whether the program was started as the actool front end (by the file name in argv[0]).
bool Actool_IsProgramName(const char* argv0);

// The whole run; returns the exit status (1 when an error was reported).
int Actool_Main(int argc, const char* const* argv);

// Every option the front end accepts, by its exact spelling.
extern const char* const kActoolOptions[];
extern const unsigned kActoolOptionCount;

// The compiler: an .xcassets folder tree into a catalog.
//
// Catalog_Compile creates a new catalog (or opens the one to extend), walks the source tree with
// AssetDirectory_Compile and saves the catalog once at the end. The walk changes the working
// directory as it descends, strictly nested, only through Compile_EnterDirectory and
// Compile_LeaveDirectory; it takes the entries of every folder in byte order of their names, so
// the catalog's bytes do not depend on the file system. Asset folders go to the compiler of
// their kind (kAssetCompilers); folders without an extension are groups.
#pragma once

#include <string>
#include <vector>

#include "catalog/car_store.h"

struct JsonNode;

struct CompileSettings {
    bool compile_add = false;
    bool verbose = false;
    std::string idioms;  // with a comma at each end, as the command line stores it
    std::string target_platform = "ios";
    std::string target_platform_version = "11.0";
    std::string start_directory;  // where the run started; the current directory when empty
};

// What the asset compilers share during one walk.
struct CompileRun {
    CARStore* catalog = nullptr;
    bool verbose = false;
    std::string idioms;
    std::string platform;         // "ios" or "macosx": chooses the appearance names
    std::string name_prefix;      // "Group/" for every enclosing namespace group
    int depth = 0;                // folders entered by the walk below the root
    std::vector<std::string> way_back;  // the folder to return to, per folder entered
};

// The whole -compile / -compile-add run into output_path (already named by the command line's
// rule, relative to the start directory); returns the exit status. Nothing is written when the
// platform is unknown or the catalog cannot be created, opened or extended.
int Catalog_Compile(const char* input_path, const char* output_path,
                    const CompileSettings& settings);

// Walks one directory (path as given: the input path, then bare folder names). True when some
// asset compiler below it succeeded.
bool AssetDirectory_Compile(CompileRun* run, const char* path);

// Asset compilers: each enters its folder, compiles it into one facet and returns to the folder
// being walked; true when the asset was compiled to the end. The folder name is cut at its first
// '.' in place.
bool ImageSet_Compile(CompileRun* run, char* folder_name);
bool AppIconSet_Compile(CompileRun* run, char* folder_name);
bool ColorSet_Compile(CompileRun* run, char* folder_name);
bool DataSet_Compile(CompileRun* run, char* folder_name);
bool ARResourceGroup_Compile(CompileRun* run, char* folder_name);

struct AssetCompiler {
    const char* extension;  // whole extension, from the first '.'
    bool (*compile)(CompileRun* run, char* folder_name);
};
// The asset kinds the walk compiles.
extern const AssetCompiler kAssetCompilers[];
extern const size_t kAssetCompilerCount;

// The only places the compiler changes the working directory. Leaving returns to the folder
// the matching entry left, not to "..": a folder entered through a link file has the link's
// target's parent as its "..", and the walk must go on beside the link.
bool Compile_EnterDirectory(CompileRun* run, const char* path);
bool Compile_LeaveDirectory(CompileRun* run);

// The appearance name and value for a luminosity ("light" or "dark") on a platform ("ios",
// "macosx"); false when the table has none.
bool Compile_AppearanceFor(const std::string& platform, const char* luminosity, const char** name,
                           uint16_t* value);

// The appearance an entry's "appearances" array names: 0 without one, the value of a luminosity
// the platform has (added to the catalog with the any appearance), or -1 for one the catalog
// has no value for (a notice names the item of the kind's set, which is skipped).
int32_t Compile_EntryAppearance(CompileRun* run, const JsonNode* entry, const char* kind,
                                const char* facet, int item);

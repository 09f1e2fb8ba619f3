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
#include "catalog/value_tables.h"

struct JsonNode;
struct JsonTree;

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
    bool asked_for_report = false;  // the unknown-kind plea was printed: later ones leave it out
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

// --- What the asset compilers share -----------------------------------------------------------
// kind is the word their messages use ("image set", "named color set", "data set", ...).

// Enters an asset's folder, cuts folder_name at its first '.' and makes the facet name (the
// namespace prefix and the cut name); prints "Info: compiling <kind> '<facet>'." when verbose.
// False, with the kind's warning, when the folder cannot be entered.
bool Compile_EnterAsset(CompileRun* run, char* folder_name, const char* kind, std::string* facet);

// Reads and parses the current folder's Contents.json into tree; false, with the kind's warning
// ("no Contents.json file" or "bogus syntax"), when it cannot. The text is read up to its
// first NUL byte.
bool Compile_ReadContents(const char* kind, const char* facet, JsonTree* tree);

// The kind's warning "... has unexpected syntax in Contents.json file (<what>)! ignoring.";
// always false.
bool Compile_Unexpected(const char* kind, const char* facet, const char* what);

// Warns that the folder name in where is of a kind the compiler does not know; lead is the
// warning's opening words. The plea to report it ends only the run's first such warning.
void Compile_WarnUnknownKind(CompileRun* run, const char* lead, const char* name,
                             const char* where);

// The default of a table: its first row with the omit flag.
int32_t Compile_TableDefault(const ValueNameTable& table);

// A condition key's value: the row matching its text, else the table's default (with the kind's
// warning, naming default_word, when the key holds no text at all).
int32_t Compile_ConditionValue(const JsonNode* entry, const char* key, const ValueNameTable& table,
                               const char* kind, const char* facet, int item,
                               const char* default_word);

// The appearance of an entry: 0 without "appearances", the luminosity's value (its name added
// to APPEARANCEKEYS), or -1 for a variant the catalog has no value for (a notice names it).
int32_t Compile_EntryAppearance(CompileRun* run, const JsonNode* entry, const char* kind,
                                const char* facet, int item);

// Whether a file or folder name from Contents.json would reach outside the folder it is read
// in: empty, absolute, a drive, or with a ".." component.
bool Compile_LeavesFolder(const std::string& name);

// The compiler: an .xcassets folder tree into a catalog.
//
// Catalog_Compile creates a new catalog (or opens the one to extend), walks the source tree with
// AssetDirectory_Compile and saves the catalog once at the end. The walk never changes the
// working directory: it keeps the path of the folder it is in (CompileRun::folder), strictly
// nested through Compile_EnterDirectory and Compile_LeaveDirectory, and every file is read by
// that path joined with its name (Compile_Path), so worker threads may read files while it runs.
// It takes the entries of every folder in byte order of their names, so the catalog's bytes do
// not depend on the file system. Asset folders go to the compiler of their kind (the registry of
// asset kinds, Compile_KindCompiler); folders without an extension are groups.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "catalog/car_store.h"
#include "xcassets/asset_kinds.h"
#include "xcassets/vocabulary.h"

class ImagePrefetch;
struct JsonNode;
struct JsonTree;

struct CompileSettings {
    bool compile_add = false;
    bool verbose = false;
    std::string idioms;  // with a comma at each end, as the command line stores it
    std::string target_platform = "ios";
    std::string target_platform_version = "11.0";
    // macOS: the app icon set (or .iconset) whose NAME.icns is written beside the catalog.
    std::string app_icon;
};

// The stacks of an Icon Composer icon whose facet an app icon set of its name replaced in the
// catalog being extended: each rendition's key attributes and record, put back into the new
// facet once the walk is done.
struct KeptIconStacks {
    std::string facet;
    std::vector<std::vector<uint32_t>> keys;
    std::vector<std::vector<uint8_t>> records;
};

// What the asset compilers share during one walk.
struct CompileRun {
    CARStore* catalog = nullptr;
    bool verbose = false;
    std::string idioms;
    std::string platform;         // "ios", "macosx", "tvos" or "watchos": idioms, appearance names
    std::string name_prefix;      // "Group/" for every enclosing namespace group
    int depth = 0;                // folders entered by the walk below the root
    std::string folder;           // path of the folder being compiled, with a final '/'
    std::vector<std::string> way_back;  // the folder to return to, per folder entered
    ImagePrefetch* prefetch = nullptr;  // images prepared on the workers; null: none
    uint32_t bitmap_method = 4;   // compression of bitmaps for the target (Compile_BitmapMethod)
    bool small_images = false;    // iOS below 9.0: small images apart (BitmapCompression_Method)
    bool asked_for_report = false;  // the unknown-kind plea was printed: later ones leave it out
    std::string app_icon;           // the set -app_icon names, and the folder it was found in
    std::string app_icon_folder;
    std::unordered_set<std::string> assets;  // names of the assets this run has compiled
    std::vector<KeptIconStacks> kept_stacks;
};

// The whole -compile / -compile-add run into output_path (already named by the command line's
// rule); returns the exit status. Nothing is written when the
// platform is unknown or the catalog cannot be created, opened or extended.
int Catalog_Compile(const char* input_path, const char* output_path,
                    const CompileSettings& settings);

// The bitmap compression for a deployment target: LZVN (3) below iOS 9.0 and macOS 10.11, whose
// systems cannot decode LZFSE, and LZFSE (4) from there on (and for a version that does not read
// as one).
uint32_t Compile_BitmapMethod(const std::string& platform, const std::string& version);
// Whether the target is one for which Apple's compilers store small images uncompressed or with
// RLE: iOS below 9.0.
bool Compile_SmallImagesApart(const std::string& platform, const std::string& version);

// Walks one directory (path as given: the input path, then bare folder names). True when some
// asset compiler below it succeeded.
bool AssetDirectory_Compile(CompileRun* run, const char* path);

// Asset compilers: each enters its folder, compiles it into one facet and leaves it again; true
// when the asset was compiled to the end. The folder name is cut before its kind's extension in
// place.
bool ImageSet_Compile(CompileRun* run, char* folder_name);
bool AppIconSet_Compile(CompileRun* run, char* folder_name);
bool IconSet_Compile(CompileRun* run, char* folder_name);
bool ColorSet_Compile(CompileRun* run, char* folder_name);
bool DataSet_Compile(CompileRun* run, char* folder_name);
bool ARResourceGroup_Compile(CompileRun* run, char* folder_name);
// An Icon Composer icon (compile/icon_composer.cpp); folder_name may be a path, the icon is named
// by its last component. The walk compiles it after the other entries of its folder, so that it
// joins an app icon set of its name.
bool IconComposer_Compile(CompileRun* run, char* folder_name);
// Before an app icon set replaces the facet of an icon's stacks: keeps them (run->kept_stacks).
void IconComposer_KeepStacks(CompileRun* run, const Facet& facet);
// After the walk: the kept stacks go back into the facet of their name (made again when the app
// icon set left none), which becomes the icon's; a warning names any that cannot.
void IconComposer_RestoreStacks(CompileRun* run);

using AssetCompileFn = bool (*)(CompileRun* run, char* folder_name);
// The compiler of a kind that the walk compiles wherever it stands; null for the others.
AssetCompileFn Compile_KindCompiler(AssetKindId kind);

// The only places the walk's folder changes. Entering joins path (the input path, then bare
// folder names) to the folder's path; false when that names no directory. Leaving returns to the
// folder the matching entry left. Names along the path that are link files are followed by the
// file layer each time the path is used.
bool Compile_EnterDirectory(CompileRun* run, const char* path);
void Compile_LeaveDirectory(CompileRun* run);

// The path of the file or folder name in the folder being compiled.
std::string Compile_Path(const CompileRun* run, const char* name);

// --- What the asset compilers share -----------------------------------------------------------
// kind is the word their messages use ("image set", "named color set", "data set", ...).

// Enters an asset's folder, cuts folder_name before its last '.' and makes the facet name (the
// namespace prefix and the cut name); prints "Info: compiling <kind> '<facet>'." when verbose.
// An asset of that name in the catalog being extended is taken out first (the new one replaces
// it, with a notice). False, with the kind's warning, when the folder cannot be entered or
// another folder of this run made an asset of that name already (nothing entered then).
bool Compile_EnterAsset(CompileRun* run, char* folder_name, const char* kind, std::string* facet);

// Reads and parses the Contents.json of the folder being compiled into tree; false, with the kind's warning
// ("no Contents.json file" or "bogus syntax"), when it cannot. The text is read up to its
// first NUL byte.
bool Compile_ReadContents(const CompileRun* run, const char* kind, const char* facet,
                          JsonTree* tree);

// The kind's warning "... has unexpected syntax in Contents.json file (<what>)! ignoring.";
// always false.
bool Compile_Unexpected(const char* kind, const char* facet, const char* what);

// Warns that the folder name in where is of a kind the compiler does not know; lead is the
// warning's opening words. The plea to report it ends only the run's first such warning.
void Compile_WarnUnknownKind(CompileRun* run, const char* lead, const char* name,
                             const char* where);

// A condition key's value: the value its word stands for (ValueNameTable_Read), else the table's
// default, with the kind's warning naming the key and default_word when the key holds no text or
// a word the table does not know.
int32_t Compile_ConditionValue(const JsonNode* entry, const char* key, const ValueNameTable& table,
                               const char* kind, const char* facet, int item,
                               const char* default_word);

// The notice that item's key names a word (an idiom, a platform, a size class) that catalogs for
// the run's platform leave out, so the entry is skipped; always false.
bool Compile_NoticeLeftOut(const CompileRun* run, const char* kind, const char* facet, int item,
                           const char* key, const char* word);

// A set that gave no rendition makes no asset: Apple's catalogs hold no facet without
// renditions, and reading modes report one as damaged. The facet named facet, if it has none, is
// taken out again; when the set was compiled to its end (every entry empty, unreadable or left
// out for the run's platform), a notice names it, while a set given up on has had its warning already.
// Returns compiled.
bool Compile_DropEmptyFacet(CompileRun* run, const char* kind, const char* facet, bool compiled);

// The entry's idiom and, when subtype is not null, its subtype ("subtype", or the case size a
// watch entry's "screen-width" stands for; the two contradicting draws a warning, and "subtype"
// stands). False, with a notice naming it, for a localised entry (nimbrel writes no
// localisations) and for an idiom the run's platform leaves out (Vocabulary_PlatformKeepsIdiom).
bool Compile_DeviceConditions(const CompileRun* run, const JsonNode* entry, const char* kind,
                              const char* facet, int item, uint32_t* idiom, uint32_t* subtype);

// The appearance of an entry: 0 without "appearances", the luminosity's value (its name added
// to APPEARANCEKEYS), or -1 for a variant the catalog has no value for (a notice names it).
int32_t Compile_EntryAppearance(CompileRun* run, const JsonNode* entry, const char* kind,
                                const char* facet, int item);

// The name under which a file named in Contents.json is read in the folder being compiled: the
// name itself when it exists, else the folder's only entry that matches it without regard to case
// (the folder was made on a case-insensitive disk), with a notice naming both. A name that is a
// link file whose target does not exist draws a warning naming it (its read then fails).
std::string Compile_FindFile(const CompileRun* run, const char* kind, const char* facet,
                             const char* name);

// Whether path is a link file whose target does not exist. Any short file of plain name bytes
// reads as a link file; unless it could be nothing else (an asset folder that is a file), only
// the explicit "!<symlink>" form counts.
bool Compile_IsDeadLink(const std::string& path, bool marked_only);

// Notes the folder being compiled as the -app_icon set when the facet is the one it names (the
// first such folder of the walk counts).
void Compile_NoteAppIcon(CompileRun* run, const std::string& facet);

// Whether a file or folder name from Contents.json would reach outside the folder it is read
// in: empty, absolute, a drive, or with a ".." component.
bool Compile_LeavesFolder(const std::string& name);

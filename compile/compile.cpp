#include "compile/compile.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/car_writer.h"
#include "codec/bitmap.h"
#include "compile/image_prefetch.h"
#include "xcassets/json.h"
#include "xcassets/asset_kinds.h"
#include "compile/mac_icon_family.h"
#include "platform/buffer.h"
#include "platform/file.h"
#include "platform/symlinks.h"
#include "platform/task_pool.h"
#include "xcassets/vocabulary.h"


AssetCompileFn Compile_KindCompiler(AssetKindId kind) {
    switch (kind) {
        case AssetKindId::kImageSet: return ImageSet_Compile;
        case AssetKindId::kAppIconSet: return AppIconSet_Compile;
        case AssetKindId::kIconSet: return IconSet_Compile;
        case AssetKindId::kColorSet: return ColorSet_Compile;
        case AssetKindId::kDataSet: return DataSet_Compile;
        case AssetKindId::kARResourceGroup: return ARResourceGroup_Compile;
        case AssetKindId::kIconComposer: return IconComposer_Compile;
        // Compiled by their group, or not compiled at all.
        case AssetKindId::kARReferenceImage:
        case AssetKindId::kARObject:
        case AssetKindId::kLaunchImage: return nullptr;
    }
    return nullptr;
}

namespace {

// Whether the group folder's Contents.json asks for its name to prefix the assets below it.
bool ProvidesNamespace(const CompileRun* run) {
    Buffer file;
    if (!Buffer_ReadFromFile(&file, Compile_Path(run, "Contents.json").c_str())) return false;
    const char* text = reinterpret_cast<const char*>(file.data);
    JsonTree json(Json_Parse(text, std::strlen(text)));
    const JsonNode* flag =
        Json_GetObjectItem(Json_GetObjectItem(json.root, "properties"), "provides-namespace");
    return flag != nullptr && flag->type == kJsonTrue;
}

bool IsAssetFolderName(const std::string& name) {
    const AssetKind* kind = AssetKind_ForFolder(name);
    return kind != nullptr && Compile_KindCompiler(kind->id) != nullptr;
}

// One entry of the directory being walked; true when an asset below it was compiled.
bool CompileEntry(CompileRun* run, const std::string& name, const char* path) {
    if (name.find('.') == std::string::npos) return AssetDirectory_Compile(run, name.c_str());
    const AssetKind* kind = AssetKind_ForFolder(name);
    const AssetCompileFn compile = kind != nullptr ? Compile_KindCompiler(kind->id) : nullptr;
    if (compile != nullptr && kind->placement == KindPlacement::kCompiled) {
        std::vector<char> folder(name.begin(), name.end());
        folder.push_back('\0');
        return compile(run, folder.data());
    }
    if (kind != nullptr && kind->placement == KindPlacement::kGroupMember) {
        std::fprintf(stderr,
                     "Warning: AR reference image directory '%s' should be in an AR resource "
                     "group! Ignoring.\n",
                     name.c_str());
        return false;
    }
    if (kind != nullptr && kind->placement == KindPlacement::kSkipped) return false;
    Compile_WarnUnknownKind(run, "Warning:  asset tool", name.c_str(), path);
    return false;
}

bool WalkDirectory(CompileRun* run, const char* path, bool group) {
    if (!Compile_EnterDirectory(run, path)) {
        std::fprintf(stderr, "Warning: failed to enter assets directory '%s'. Ignoring.\n", path);
        return false;
    }
    if (run->verbose) std::printf("Info: compiling directory '%s'.\n", path);
    std::vector<std::string> names;
    if (!Dir_List(run->folder.c_str(), &names)) {
        std::fprintf(stderr, "nimbrel: failed to search into assets directory %s (errno = %d)\n",
                     path, errno);
        Compile_LeaveDirectory(run);
        return false;
    }
    const std::string outer_prefix = run->name_prefix;
    if (group && ProvidesNamespace(run)) run->name_prefix += std::string(path) + "/";
    bool compiled = false;
    size_t planned = 0;  // entries whose images are queued
    std::vector<std::string> last;  // Icon Composer icons: after the app icon sets they join
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const std::string inside = Compile_Path(run, name.c_str());
        if (!File_IsDirectory(inside.c_str())) {
            if (Compile_IsDeadLink(inside, !IsAssetFolderName(name)))
                std::fprintf(stderr,
                             "Warning: link file '%s' in %s names an item that does not exist! "
                             "ignoring.\n",
                             name.c_str(), path);
            continue;
        }
        for (; run->prefetch != nullptr && planned < names.size() &&
               (planned <= i || run->prefetch->queued() < kPrefetchAhead);
             ++planned)
            Compile_PlanImages(run, names[planned]);
        const AssetKind* kind = AssetKind_ForFolder(name);
        if (kind != nullptr && kind->id == AssetKindId::kIconComposer) {
            last.push_back(name);
            continue;
        }
        if (CompileEntry(run, name, path)) compiled = true;
        if (run->prefetch != nullptr) run->prefetch->Drop(inside + "/");
    }
    for (const std::string& name : last)
        if (CompileEntry(run, name, path)) compiled = true;
    run->name_prefix = outer_prefix;
    Compile_LeaveDirectory(run);
    return compiled;
}

// The leading "major.minor" of a version text; false when it has none.
bool ParseVersion(const std::string& text, int* major, int* minor) {
    *minor = 0;
    return std::sscanf(text.c_str(), "%d.%d", major, minor) >= 1;
}

// The bitmap key records of the assets this run compiled cover the values their renditions use.
// App icon sets set theirs as they are made.
void CoverAssetValues(CompileRun* run) {
    for (const std::string& name : run->assets) {
        const Facet* facet = CARStore_FindFacet(static_cast<const CARStore*>(run->catalog),
                                                name.c_str());
        if (facet == nullptr || facet->part == int32_t(kPartAppIconSet)) continue;
        CARStore_CoverFacetValues(run->catalog, facet->identifier);
    }
}

bool KnownPlatform(const std::string& platform) { return Vocabulary_IsPlatform(platform); }

// The last component of a path, without the separators that may end it.
std::string BaseName(const char* path) {
    std::string name = path;
    while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

bool Compile_EnterDirectory(CompileRun* run, const char* path) {
    std::string inside = Compile_Path(run, path);
    if (!File_IsDirectory(inside.c_str())) return false;
    if (inside.back() != '/') inside += '/';
    run->way_back.push_back(std::move(run->folder));
    run->folder = std::move(inside);
    return true;
}

void Compile_LeaveDirectory(CompileRun* run) {
    if (run->way_back.empty()) return;
    run->folder = std::move(run->way_back.back());
    run->way_back.pop_back();
}

std::string Compile_Path(const CompileRun* run, const char* name) { return run->folder + name; }

bool Compile_IsDeadLink(const std::string& path, bool marked_only) {
    const FsItem* item = fsitem_peekandcache(path.c_str());
    // A link whose target resolves comes back under another name; a dead one comes back as is.
    if (item == nullptr || !item->link || path != follow_symlinks(path.c_str())) return false;
    if (!marked_only) return true;
    static constexpr char kMark[] = "!<symlink>";
    Buffer bytes;
    return Buffer_ReadFromFile(&bytes, path.c_str()) && bytes.length >= sizeof kMark - 1 &&
           std::memcmp(bytes.data, kMark, sizeof kMark - 1) == 0;
}

std::string Compile_FindFile(const CompileRun* run, const char* kind, const char* facet,
                             const char* name) {
    const std::string path = Compile_Path(run, name);
    if (File_Exists(path.c_str())) {
        if (Compile_IsDeadLink(path, true))
            std::fprintf(stderr,
                         "Warning: %s '%s' names the file '%s', a link file whose target does not "
                         "exist! ignoring.\n",
                         kind, facet, name);
        return name;
    }
    std::vector<std::string> names;
    if (std::strpbrk(name, "/\\") != nullptr || !Dir_List(run->folder.c_str(), &names)) return name;
    const std::string* match = nullptr;
    for (const std::string& entry : names) {
        if (entry == name) return name;  // reached through a link file of the folder's path
        if (strcasecmp(entry.c_str(), name) != 0) continue;
        if (match != nullptr) return name;  // ambiguous: only an exact name would do
        match = &entry;
    }
    if (match == nullptr) return name;
    std::fprintf(stderr, "Notice: %s '%s' names the file '%s': using '%s', its name on disk.\n",
                 kind, facet, name, match->c_str());
    return *match;
}

bool Compile_EnterAsset(CompileRun* run, char* folder_name, const char* kind, std::string* facet) {
    if (!Compile_EnterDirectory(run, folder_name)) {
        std::fprintf(stderr, "Warning: failed to enter %s directory '%s'. Ignoring.\n", kind,
                     folder_name);
        return false;
    }
    if (char* dot = std::strrchr(folder_name, '.')) *dot = '\0';
    *facet = run->name_prefix + folder_name;
    if (!run->assets.insert(*facet).second) {
        // One name, one asset: a second facet of the name would make lookups ambiguous.
        std::fprintf(stderr,
                     "Warning: %s '%s' has the name of an asset compiled before it! ignoring.\n",
                     kind, facet->c_str());
        Compile_LeaveDirectory(run);
        return false;
    }
    if (const Facet* old = CARStore_FindFacet(static_cast<const CARStore*>(run->catalog),
                                              facet->c_str())) {
        std::fprintf(stderr, "Notice: %s '%s' replaces the asset of that name in the catalog.\n",
                     kind, facet->c_str());
        // An app icon set joins the Icon Composer icon of its name: the icon's stacks stay.
        if (old->part == int32_t(kPartIconStack) &&
            (std::strcmp(kind, kAppIconSetKind.word) == 0 || std::strcmp(kind, kIconSetKind.word) == 0))
            IconComposer_KeepStacks(run, *old);
        if (!CARStore_RemoveFacet(run->catalog, old->identifier)) {
            std::fprintf(stderr,
                         "Warning: unable to take the old asset '%s' out of the catalog! [errno = "
                         "%d] ignoring.\n",
                         facet->c_str(), errno);
            Compile_LeaveDirectory(run);
            return false;
        }
    }
    if (run->verbose) std::printf("Info: compiling %s '%s'.\n", kind, facet->c_str());
    return true;
}

bool Compile_ReadContents(const CompileRun* run, const char* kind, const char* facet,
                          JsonTree* tree) {
    Buffer file;
    if (!Buffer_ReadFromFile(&file, Compile_Path(run, "Contents.json").c_str())) {
        std::fprintf(stderr, "Warning: %s '%s' has no Contents.json file! ignoring.\n", kind, facet);
        return false;
    }
    const char* text = reinterpret_cast<const char*>(file.data);
    tree->root = Json_Parse(text, std::strlen(text));
    if (tree->root == nullptr) {
        std::fprintf(stderr, "Warning: %s '%s' has bogus syntax in Contents.json file! ignoring.\n",
                     kind, facet);
        return false;
    }
    return true;
}

bool Compile_Unexpected(const char* kind, const char* facet, const char* what) {
    std::fprintf(stderr,
                 "Warning: %s '%s' has unexpected syntax in Contents.json file (%s)! ignoring.\n",
                 kind, facet, what);
    return false;
}

void Compile_WarnUnknownKind(CompileRun* run, const char* lead, const char* name,
                             const char* where) {
    if (run->asked_for_report) {
        std::fprintf(stderr, "%s doesn't know (yet) how to compile '%s' in %s.\n", lead, name,
                     where);
        return;
    }
    run->asked_for_report = true;
    std::fprintf(stderr,
                 "%s doesn't know (yet) how to compile '%s' in %s. PLEASE do notify the author of "
                 "this problem at %s so as to obtain a patch quickly (attach your .xcassets "
                 "directory).\n",
                 lead, name, where, NIMBREL_ISSUE_TRACKER);
}

int32_t Compile_ConditionValue(const JsonNode* entry, const char* key, const ValueNameTable& table,
                               const char* kind, const char* facet, int item,
                               const char* default_word) {
    const JsonNode* node = Json_GetObjectItem(entry, key);
    if (node == nullptr) return ValueNameTable_Default(table);
    if (node->text == nullptr) {
        std::fprintf(stderr,
                     "Warning: %s '%s' has unexpected syntax in Contents.json file (item #%d's '%s' "
                     "key is '%s')! defaulting to '%s'.\n",
                     kind, facet, item, key, "(null)", default_word);
        return ValueNameTable_Default(table);
    }
    int32_t value = 0;
    if (ValueNameTable_Read(table, node->text, &value)) return value;
    // A word no table knows would otherwise turn the entry into its default twin unseen.
    std::fprintf(stderr,
                 "Warning: %s '%s' has an unknown '%s' value '%s' (item #%d)! defaulting to '%s'.\n",
                 kind, facet, key, node->text, item, default_word);
    return ValueNameTable_Default(table);
}

bool Compile_NoticeLeftOut(const CompileRun* run, const char* kind, const char* facet, int item,
                           const char* key, const char* word) {
    std::fprintf(stderr,
                 "Notice: item #%d in %s '%s' is for the %s '%s', which %s catalogs leave out: "
                 "skipping it.\n",
                 item, kind, facet, key, word, run->platform.c_str());
    return false;
}

bool Compile_DropEmptyFacet(CompileRun* run, const char* kind, const char* facet, bool compiled) {
    const Facet* f = CARStore_FindFacet(run->catalog, facet);
    if (f == nullptr || !f->renditions.empty()) return compiled;
    if (CARStore_RemoveFacet(run->catalog, f->identifier) && compiled)
        std::fprintf(stderr, "Notice: %s '%s' has nothing to store: no asset is made.\n", kind,
                     facet);
    return compiled;
}

bool Compile_DeviceConditions(const CompileRun* run, const JsonNode* entry, const char* kind,
                              const char* facet, int item, uint32_t* idiom, uint32_t* subtype) {
    const int32_t device = Compile_ConditionValue(entry, "idiom", kIdiomTable, kind, facet, item,
                                                  "universal");
    // Localised variants would need the catalog's localisation table, which nimbrel does not write.
    if (const JsonNode* locale = Json_GetObjectItem(entry, "locale")) {
        std::fprintf(stderr,
                     "Notice: item #%d in %s '%s' is for the locale '%s', which nimbrel does not "
                     "compile: skipping it.\n",
                     item, kind, facet, locale->text != nullptr ? locale->text : "?");
        return false;
    }
    const JsonNode* word = Json_GetObjectItem(entry, "idiom");
    if (word != nullptr && word->text != nullptr &&
        !Vocabulary_PlatformKeepsIdiom(run->platform, word->text))
        return Compile_NoticeLeftOut(run, kind, facet, item, "idiom", word->text);
    *idiom = uint32_t(device);
    if (subtype == nullptr) return true;
    const int32_t named =
        Compile_ConditionValue(entry, "subtype", kSubtypeTable, kind, facet, item, "none");
    const int32_t width =
        Compile_ConditionValue(entry, "screen-width", kScreenWidthTable, kind, facet, item, "any");
    if (named != 0 && width != 0 && named != width)
        std::fprintf(stderr,
                     "Warning: %s '%s' has contradicting 'subtype' and 'screen-width' keys (item "
                     "#%d)! using 'subtype'.\n",
                     kind, facet, item);
    *subtype = uint32_t(named != 0 ? named : width);
    return true;
}

int32_t Compile_EntryAppearance(CompileRun* run, const JsonNode* entry, const char* kind,
                                const char* facet, int item) {
    const JsonNode* list = Json_GetObjectItem(entry, "appearances");
    if (list == nullptr || list->child == nullptr) return 0;
    // The luminosity and the contrast make one word of the vocabulary: "dark", "any+high", ...
    std::string luminosity = "any", contrast, described;
    bool known = true;
    for (const JsonNode* a = list->child; a != nullptr; a = a->next) {
        const JsonNode* what = Json_GetObjectItem(a, "appearance");
        const JsonNode* word = Json_GetObjectItem(a, "value");
        const char* what_text = what != nullptr && what->text != nullptr ? what->text : "";
        const char* word_text = word != nullptr && word->text != nullptr ? word->text : "";
        described += (described.empty() ? "" : ", ") + std::string(what_text) + ": " + word_text;
        if (std::strcmp(what_text, "luminosity") == 0) luminosity = word_text;
        else if (std::strcmp(what_text, "contrast") == 0 && std::strcmp(word_text, "high") == 0)
            contrast = word_text;
        else known = false;
    }
    const std::string word = contrast.empty() ? luminosity : luminosity + "+" + contrast;
    const char* name = nullptr;
    uint16_t number = 0;
    if (!known || !Vocabulary_Appearance(run->platform, word.c_str(), &name, &number)) {
        std::fprintf(stderr,
                     "Notice: item #%d in %s '%s' is for the appearance '%s', which nimbrel does "
                     "not compile: skipping it.\n",
                     item, kind, facet, described.c_str());
        return -1;
    }
    // A catalog with variants names the plain appearance too.
    const char* any_name = nullptr;
    uint16_t any = 0;
    if (Vocabulary_Appearance(run->platform, "any", &any_name, &any))
        CARStore_AddAppearance(run->catalog, any_name, any);
    if (CARStore_AddAppearance(run->catalog, name, number) < 0) return -1;
    return number;
}

bool Compile_LeavesFolder(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (end - start == 2 && name.compare(start, 2, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

bool AssetDirectory_Compile(CompileRun* run, const char* path) {
    // The root folder's own Contents.json never names a namespace.
    const bool group = run->depth > 0;
    ++run->depth;
    const bool compiled = WalkDirectory(run, path, group);
    --run->depth;
    return compiled;
}

uint32_t Compile_BitmapMethod(const std::string& platform, const std::string& version) {
    int major = 0, minor = 0;
    if (!ParseVersion(version, &major, &minor)) return kBitmapLzfse;
    const bool old = platform == "ios"
                         ? major < 9
                         : platform == "macosx" && (major < 10 || (major == 10 && minor < 11));
    return old ? kBitmapLzvn : kBitmapLzfse;
}

bool Compile_SmallImagesApart(const std::string& platform, const std::string& version) {
    int major = 0, minor = 0;
    return platform == "ios" && ParseVersion(version, &major, &minor) && major < 9;
}

void Compile_NoteAppIcon(CompileRun* run, const std::string& facet) {
    if (run->app_icon.empty() || facet != run->app_icon || !run->app_icon_folder.empty()) return;
    run->app_icon_folder = run->folder;
    while (run->app_icon_folder.size() > 1 && run->app_icon_folder.back() == '/')
        run->app_icon_folder.pop_back();
}

namespace {

// -app_icon NAME: NAME.icns beside the catalog for a macOS target. Returns the exit status.
int WriteAppIconFile(const CompileRun& run, const char* output_path, TaskPool* pool) {
    if (run.app_icon.empty()) return 0;
    if (run.platform != "macosx") {
        std::fprintf(stderr, "Notice: -app_icon writes an .icns file for macosx targets only.\n");
        return 0;
    }
    if (run.app_icon_folder.empty()) {
        std::fprintf(stderr, "nimbrel: no app icon set or .iconset named '%s': %s.icns not "
                             "written\n",
                     run.app_icon.c_str(), run.app_icon.c_str());
        return 1;
    }
    std::string path = output_path;
    const size_t slash = path.find_last_of('/');
    path = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + run.app_icon + ".icns";
    std::string problem;
    const bool written = MacIcon_WriteIcns(run.app_icon_folder, path, &problem, pool);
    if (!problem.empty())
        std::fprintf(stderr, "%s: %s\n", written ? "Warning" : "nimbrel", problem.c_str());
    return written ? 0 : 1;
}

}  // namespace

int Catalog_Compile(const char* input_path, const char* output_path,
                    const CompileSettings& settings) {
    if (!KnownPlatform(settings.target_platform)) {
        std::fprintf(stderr,
                     "nimbrel: unknown target platform '%s' (supported: 'ios', 'macosx', 'tvos', "
                     "'watchos')\n",
                     settings.target_platform.c_str());
        return 1;
    }
    CARStore catalog;
    std::string platform = settings.target_platform;
    std::string version = settings.target_platform_version;
    if (settings.compile_add && File_Exists(output_path)) {
        if (!CARStore_Open(&catalog, output_path)) {
            std::fprintf(stderr, "nimbrel: failed to parse %s as an assets catalog file\n",
                         output_path);
            return 1;
        }
        const char* reason = nullptr;
        if (!CARStore_IsExtensible(&catalog, &reason)) {
            std::fprintf(stderr, "nimbrel: cannot add to %s: %s; nothing written\n", output_path,
                         reason != nullptr ? reason : std::strerror(errno));
            return 1;
        }
        const ExtendedMetadata metadata = CARStore_GetMetadata(&catalog);
        if (KnownPlatform(metadata.platform)) {
            platform = metadata.platform;
            version = metadata.platform_version;
        }
    } else if (!CARStore_CreateEmpty(&catalog, settings.target_platform.c_str(),
                                     settings.target_platform_version.c_str())) {
        std::fprintf(stderr, "nimbrel: unable to create a new empty CAR store\n");
        return 1;
    }
    CompileRun run;
    run.catalog = &catalog;
    run.verbose = settings.verbose;
    run.idioms = settings.idioms;
    run.platform = platform;
    run.bitmap_method = Compile_BitmapMethod(platform, version);
    run.small_images = Compile_SmallImagesApart(platform, version);
    run.app_icon = settings.app_icon;
    // One pool for the run; the walk plans images on it ahead of the asset it compiles.
    TaskPool pool(TaskPool_DefaultThreads());
    ImagePrefetch prefetch(&pool, Compile_Compression(run));
    run.prefetch = &prefetch;
    // An Icon Composer icon is compiled as given; anything else is a tree of assets.
    const AssetKind* input_kind = AssetKind_ForFolder(BaseName(input_path));
    if (input_kind != nullptr && input_kind->id == AssetKindId::kIconComposer) {
        std::vector<char> folder(input_path, input_path + std::strlen(input_path) + 1);
        IconComposer_Compile(&run, folder.data());
    } else {
        AssetDirectory_Compile(&run, input_path);
    }
    IconComposer_RestoreStacks(&run);
    CoverAssetValues(&run);
    std::fflush(stdout);
    uint32_t attribute = 0;
    std::string rendition;
    if (CARStore_RefusedRendition(&catalog, &attribute, &rendition)) {
        const char* name = nullptr;
        CARStore_DescribeAttribute(attribute, 0, &name, nullptr);
        std::fprintf(stderr,
                     "nimbrel: cannot add to %s: its key format has no place for the %s (attribute "
                     "%u) of rendition '%s', and adding one would change every existing key; "
                     "nothing written\n",
                     output_path, name, attribute, rendition.c_str());
        return 1;
    }
    // A failed save must not look like success: the caller's build would go on without it.
    if (!CARStore_WriteToFile(&catalog, output_path)) {
        std::fprintf(stderr, "nimbrel: unable to write %s (errno = %d)\n", output_path, errno);
        return 1;
    }
    return WriteAppIconFile(run, output_path, &pool);
}

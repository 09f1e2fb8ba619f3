#include "app/actool.h"

#include <plist/plist.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "compile/compile.h"
#include "compile/mac_icon_family.h"
#include "xcassets/json.h"
#include "image/image.h"
#include "image/transform.h"
#include "platform/buffer.h"
#include "platform/file.h"
#include "platform/task_pool.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: nimbrel-actool [options] INPUT.xcassets... --compile OUTDIR\n"
    "Compiles asset catalogs as Apple's actool does: OUTDIR/Assets.car, the loose app icon\n"
    "files of iOS, the partial Info.plist, and the results document on standard output.\n"
    "\n"
    "  --compile OUTDIR                       where Assets.car and the icon files go\n"
    "  --platform NAME                        iphoneos, iphonesimulator, macosx, appletvos,\n"
    "                                         appletvsimulator, watchos, watchsimulator\n"
    "  --minimum-deployment-target VERSION    such as 12.0\n"
    "  --target-device DEVICE                 iphone, ipad, mac, tv, watch (repeatable)\n"
    "  --app-icon NAME                        the app icon set to install\n"
    "  --accent-color NAME                    the colour set named in NSAccentColorName\n"
    "  --output-partial-info-plist FILE       the Info.plist keys for the icons and colour\n"
    "  --output-format FORMAT                 human-readable-text (default), xml1, binary1\n"
    "  --notices, --warnings, --errors        which messages the results document lists\n"
    "  --export-dependency-info FILE          inputs and outputs, in Xcode's binary form\n"
    "  --compress-pngs, --development-region REGION, --product-type TYPE,\n"
    "  --enable-on-demand-resources NO        accepted; they change nothing\n"
    "  --version, --help\n"
    "\n"
    "Exit status 1 when an error was reported. See nimbrel(1).\n";

// What the run reports: the messages of each kind and the files it wrote.
struct ActoolReport {
    std::vector<std::string> errors, warnings, notices;
    std::vector<std::string> outputs;
};

struct OptionRow {
    const char* name;
    bool takes_value;
};
const OptionRow kOptionRows[] = {
    {"--compile", true}, {"--platform", true}, {"--minimum-deployment-target", true},
    {"--target-device", true}, {"--app-icon", true}, {"--accent-color", true},
    {"--output-partial-info-plist", true}, {"--output-format", true}, {"--notices", false},
    {"--warnings", false}, {"--errors", false}, {"--compress-pngs", false},
    {"--development-region", true}, {"--product-type", true},
    {"--enable-on-demand-resources", true}, {"--export-dependency-info", true},
    {"--version", false}, {"--help", false},
};

void Set(ActoolOptions* o, const std::string& name, const std::string& value) {
    if (name == "--compile") o->output_folder = value;
    else if (name == "--platform") o->platform = value;
    else if (name == "--minimum-deployment-target") o->deployment_target = value;
    else if (name == "--target-device") o->devices.push_back(value);
    else if (name == "--app-icon") o->app_icon = value;
    else if (name == "--accent-color") o->accent_color = value;
    else if (name == "--output-partial-info-plist") o->partial_plist = value;
    else if (name == "--output-format") o->format = value;
    else if (name == "--export-dependency-info") o->dependency_info = value;
    else if (name == "--notices") o->notices = true;
    else if (name == "--warnings") o->warnings = true;
    else if (name == "--errors") o->errors = true;
    else if (name == "--version") o->version = true;
    else if (name == "--help") o->help = true;
}

}  // namespace

bool Actool_ParseOptions(int argc, const char* const* argv, ActoolOptions* o) {
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.empty() || arg[0] != '-') {
            o->inputs.push_back(arg);
            continue;
        }
        std::string value;
        bool has_value = false;
        const size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
            has_value = true;
        }
        const OptionRow* row = nullptr;
        for (const OptionRow& r : kOptionRows)
            if (arg == r.name) row = &r;
        if (row == nullptr) {
            std::fprintf(stderr, "nimbrel-actool: unknown option: %s\n", argv[i]);
            ok = false;
            continue;
        }
        if (row->takes_value && !has_value) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "nimbrel-actool: %s: missing value\n", row->name);
                ok = false;
                continue;
            }
            value = argv[++i];
        }
        Set(o, arg, value);
    }
    return ok;
}

namespace {

bool IsVersion(const std::string& text) {
    int digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') ++digits;
        else if (c == '.' && digits > 0) digits = 0;
        else return false;
    }
    return digits > 0;
}

bool IsMacPlatform(const std::string& platform) { return platform == "macosx"; }
bool IsPhonePlatform(const std::string& platform) {
    return platform == "iphoneos" || platform == "iphonesimulator";
}

// --- Messages of the compiler -----------------------------------------------------------------

// Sorts the compiler's lines into the report: "Notice: " lines are notices, warnings begin
// "Warning:", "WARNING:" or "nimbrel: warning: ", every other line is an error.
void SortMessages(const std::string& text, ActoolReport* report) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const auto strip = [&line](const char* prefix) {
            if (line.rfind(prefix, 0) != 0) return false;
            line.erase(0, std::strlen(prefix));
            while (!line.empty() && line[0] == ' ') line.erase(0, 1);
            return true;
        };
        if (strip("Notice:")) report->notices.push_back(line);
        else if (strip("nimbrel: warning:") || strip("Warning:") || strip("WARNING:"))
            report->warnings.push_back(line);
        else if (strip("nimbrel:")) report->errors.push_back(line);
        else report->errors.push_back(line);
    }
}

// Runs the compiler with its standard error caught in a temporary file, so that its messages
// reach the results document instead of the terminal.
int CompileCaught(const std::string& input, const std::string& output,
                  const CompileSettings& settings, std::string* messages) {
    std::fflush(stderr);
    std::FILE* caught = std::tmpfile();
    const int saved = caught != nullptr ? dup(2) : -1;
    if (saved < 0 || dup2(fileno(caught), 2) < 0) {
        if (caught != nullptr) std::fclose(caught);
        if (saved >= 0) close(saved);
        return Catalog_Compile(input.c_str(), output.c_str(), settings);
    }
    const int status = Catalog_Compile(input.c_str(), output.c_str(), settings);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::rewind(caught);
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, caught)) > 0;) messages->append(chunk, n);
    std::fclose(caught);
    return status;
}

// --- Finding assets in the inputs ------------------------------------------------------------

// The folder NAME + extension anywhere below the inputs (groups included), or empty.
std::string FindAssetFolder(const std::vector<std::string>& inputs, const std::string& name,
                            const char* extension) {
    const std::string wanted = name + extension;
    for (const std::string& input : inputs) {
        std::error_code error;
        if (!fs::is_directory(input, error)) continue;
        std::vector<fs::path> found;
        for (auto it = fs::recursive_directory_iterator(input, error);
             it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (error) break;
            if (it->is_directory(error) && it->path().filename() == wanted)
                found.push_back(it->path());
        }
        // The same name in two groups: the first in byte order, as the compiler walks.
        std::sort(found.begin(), found.end());
        if (!found.empty()) return found.front().string();
    }
    return "";
}

// Whether an Icon Composer icon of the name is an input or inside one.
bool IsIconInput(const std::vector<std::string>& inputs, const std::string& name) {
    for (const std::string& input : inputs) {
        std::string base = fs::path(input).filename().string();
        if (base.empty()) base = fs::path(input).parent_path().filename().string();
        if (base == name + ".icon") return true;
    }
    return !FindAssetFolder(inputs, name, ".icon").empty();
}

// --- Loose app icons -------------------------------------------------------------------------

struct LooseIcon {
    const char* device;  // the target device that wants it
    const char* idiom;   // the Contents.json idiom of its source
    const char* size;    // point size as Contents.json writes it
    int scale;
    int pixels;
    const char* suffix;  // after NAME in the file name
};
const LooseIcon kLooseIcons[] = {
    {"iphone", "iphone", "60x60", 2, 120, "60x60@2x.png"},
    {"iphone", "iphone", "60x60", 3, 180, "60x60@3x.png"},
    {"ipad", "ipad", "76x76", 2, 152, "76x76@2x~ipad.png"},
    {"ipad", "ipad", "83.5x83.5", 2, 167, "83.5x83.5@2x~ipad.png"},
};

std::string Word(const JsonNode* object, const char* key) {
    const JsonNode* node = Json_GetObjectItem(object, key);
    return node != nullptr && node->text != nullptr ? node->text : "";
}

// The image file of the set for the icon: its own entry, else the single 1024-point icon of a
// set that has only one (resized). Empty when the set has neither.
std::string IconSource(const JsonNode* images, const LooseIcon& icon) {
    std::string single;
    for (const JsonNode* e = images != nullptr ? images->child : nullptr; e != nullptr; e = e->next) {
        const std::string file = Word(e, "filename");
        if (file.empty() || Compile_LeavesFolder(file)) continue;
        const std::string scale = Word(e, "scale");
        if (Word(e, "idiom") == icon.idiom && Word(e, "size") == icon.size &&
            scale == std::to_string(icon.scale) + "x")
            return file;
        if (Word(e, "size") == "1024x1024" && (Word(e, "idiom") == "universal" ||
                                               Word(e, "idiom") == "ios-marketing"))
            if (single.empty()) single = file;
    }
    return single;
}

// Reads the source, brings it to the icon's pixel size and writes it as PNG; false with the
// reason in the report.
bool WriteIcon(const std::string& source, const std::string& target, int side,
               ActoolReport* report) {
    Buffer pixels;
    int32_t width = 0, height = 0, stride = 0;
    if (!Image_ReadFromFile(source.c_str(), "RGBA", &pixels, &width, &height, &stride)) {
        report->errors.push_back("unable to read the app icon image " + source);
        return false;
    }
    if (width != side || height != side) {
        int32_t resized = 0;
        if (!Image_Resize("RGBA", &pixels, width, height, stride, side, side, &resized)) {
            report->errors.push_back("unable to resize the app icon image " + source);
            return false;
        }
        stride = resized;
    }
    if (!Image_WriteToFile(target.c_str(), "RGBA", &pixels, side, side, stride)) {
        std::string message = Image_WriteErrorMessage(target.c_str(), errno);
        if (message.rfind("nimbrel: ", 0) == 0) message.erase(0, 9);
        while (!message.empty() && message.back() == '\n') message.pop_back();
        report->errors.push_back(message);
        return false;
    }
    report->outputs.push_back(target);
    return true;
}

// The loose icon files of the target devices, and the Info.plist keys that name them.
void InstallPhoneIcons(const ActoolOptions& o, const std::string& set, plist_t info,
                       ActoolReport* report) {
    Buffer text;
    if (!Buffer_ReadFromFile(&text, (set + "/Contents.json").c_str())) {
        report->errors.push_back("the app icon set \"" + o.app_icon + "\" has no Contents.json");
        return;
    }
    const char* json = reinterpret_cast<const char*>(text.data);
    JsonTree tree(Json_Parse(json, std::strlen(json)));
    const JsonNode* images = Json_GetObjectItem(tree.root, "images");
    std::vector<std::string> devices = o.devices;
    if (devices.empty()) devices = {"iphone", "ipad"};
    const auto wants = [&devices](const char* device) {
        return std::find(devices.begin(), devices.end(), device) != devices.end();
    };
    for (const LooseIcon& icon : kLooseIcons) {
        if (!wants(icon.device)) continue;
        const std::string source = IconSource(images, icon);
        if (source.empty()) {
            report->warnings.push_back("the app icon set \"" + o.app_icon + "\" has no " +
                                       icon.size + " @" + std::to_string(icon.scale) +
                                       "x image for " + icon.idiom);
            continue;
        }
        WriteIcon(set + "/" + source, o.output_folder + "/" + o.app_icon + icon.suffix,
                  icon.pixels, report);
    }
    // iPhones read the 60-point files; iPads those and the 76-point ones.
    const auto primary = [&o](std::vector<const char*> sizes) {
        plist_t files = plist_new_array();
        for (const char* size : sizes)
            plist_array_append_item(files, plist_new_string((o.app_icon + size).c_str()));
        plist_t icon = plist_new_dict();
        plist_dict_set_item(icon, "CFBundleIconFiles", files);
        plist_dict_set_item(icon, "CFBundleIconName", plist_new_string(o.app_icon.c_str()));
        plist_t icons = plist_new_dict();
        plist_dict_set_item(icons, "CFBundlePrimaryIcon", icon);
        return icons;
    };
    if (wants("iphone")) plist_dict_set_item(info, "CFBundleIcons", primary({"60x60"}));
    if (wants("ipad")) plist_dict_set_item(info, "CFBundleIcons~ipad", primary({"60x60", "76x76"}));
}

// macOS reads its icon from the catalog (CFBundleIconName) and, before macOS 11, from
// OUTDIR/<NAME>.icns, which the bundle names in CFBundleIconFile.
void InstallMacIcon(const ActoolOptions& o, const std::string& set, plist_t info,
                    ActoolReport* report) {
    const std::string icns = o.output_folder + "/" + o.app_icon + ".icns";
    std::string problem;
    TaskPool pool(TaskPool_DefaultThreads());
    const bool written = MacIcon_WriteIcns(set, icns, &problem, &pool);
    if (written) report->outputs.push_back(icns);
    if (!problem.empty()) (written ? report->warnings : report->errors).push_back(problem);
    plist_dict_set_item(info, "CFBundleIconFile", plist_new_string(o.app_icon.c_str()));
    plist_dict_set_item(info, "CFBundleIconName", plist_new_string(o.app_icon.c_str()));
}

void InstallAppIcon(const ActoolOptions& o, plist_t info, ActoolReport* report) {
    std::string set = FindAssetFolder(o.inputs, o.app_icon, ".appiconset");
    if (set.empty() && IsMacPlatform(o.platform))
        set = FindAssetFolder(o.inputs, o.app_icon, ".iconset");
    if (set.empty() && IsIconInput(o.inputs, o.app_icon)) {
        // The system draws such an icon from its stacks; nimbrel cannot draw it into loose
        // files or an .icns.
        report->notices.push_back("The app icon \"" + o.app_icon + "\" is an Icon Composer icon: "
                                  "no loose icon files or .icns are drawn from it.");
        plist_dict_set_item(info, "CFBundleIconName", plist_new_string(o.app_icon.c_str()));
        return;
    }
    if (set.empty()) {
        report->errors.push_back("None of the input catalogs contained a matching stickers icon "
                                 "set or app icon set named  \"" + o.app_icon + "\".");
        return;
    }
    if (IsMacPlatform(o.platform)) {
        InstallMacIcon(o, set, info, report);
    } else if (IsPhonePlatform(o.platform)) {
        InstallPhoneIcons(o, set, info, report);
    } else {
        // tvOS and watchOS read their icons from the catalog alone.
        plist_t icon = plist_new_dict();
        plist_dict_set_item(icon, "CFBundleIconName", plist_new_string(o.app_icon.c_str()));
        plist_t icons = plist_new_dict();
        plist_dict_set_item(icons, "CFBundlePrimaryIcon", icon);
        plist_dict_set_item(info, "CFBundleIcons", icons);
    }
}

// --- Output documents ------------------------------------------------------------------------

// A plist in XML or binary form; false when the library gives nothing.
bool PlistBytes(plist_t plist, bool binary, std::string* bytes) {
    char* data = nullptr;
    uint32_t length = 0;
    if (binary) plist_to_bin(plist, &data, &length);
    else plist_to_xml(plist, &data, &length);
    if (data == nullptr) return false;
    bytes->assign(data, length);
    if (binary) plist_to_bin_free(data);
    else plist_to_xml_free(data);
    return true;
}

struct PlistOwner {
    plist_t plist;
    ~PlistOwner() { plist_free(plist); }
};

bool WriteBytes(const std::string& path, const std::string& bytes) {
    Buffer buffer;
    return Buffer_AppendBytes(&buffer, bytes.data(), bytes.size()) &&
           Buffer_WriteToFile(&buffer, path.c_str());
}

// Xcode's dependency file: a version record, then one record per input and per output (a kind
// byte and a NUL-terminated path each).
std::string DependencyInfo(const ActoolOptions& o, const ActoolReport& report) {
    std::string bytes;
    const auto record = [&bytes](char kind, const std::string& text) {
        bytes += kind;
        bytes += text;
        bytes += '\0';
    };
    record('\x00', std::string("nimbrel-actool-") + kVersionText);
    for (const std::string& input : o.inputs) {
        std::error_code error;
        record('\x10', input);
        for (auto it = fs::recursive_directory_iterator(input, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            if (it->is_regular_file(error)) record('\x10', it->path().generic_string());
    }
    for (const std::string& output : report.outputs) record('\x40', output);
    return bytes;
}

plist_t Messages(const std::vector<std::string>& texts) {
    plist_t list = plist_new_array();
    for (const std::string& text : texts) {
        plist_t item = plist_new_dict();
        plist_dict_set_item(item, "description", plist_new_string(text.c_str()));
        plist_array_append_item(list, item);
    }
    return list;
}

// The results document in the chosen form, on standard output. Errors are always listed;
// warnings and notices when asked for.
void PrintResults(const ActoolOptions& o, const ActoolReport& report) {
    if (o.format == "human-readable-text") {
        std::string text;
        const auto section = [&text](const char* name, const char* tag,
                                     const std::vector<std::string>& lines) {
            if (lines.empty()) return;
            text += std::string("/* com.apple.actool.") + name + " */\n";
            for (const std::string& line : lines) text += std::string(": ") + tag + ": " + line + "\n";
        };
        section("errors", "error", report.errors);
        if (o.warnings) section("warnings", "warning", report.warnings);
        if (o.notices) section("notices", "note", report.notices);
        text += "/* com.apple.actool.compilation-results */\n";
        for (const std::string& file : report.outputs) text += file + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    PlistOwner results{plist_new_dict()};
    if (!report.errors.empty())
        plist_dict_set_item(results.plist, "com.apple.actool.errors", Messages(report.errors));
    if (o.warnings && !report.warnings.empty())
        plist_dict_set_item(results.plist, "com.apple.actool.warnings", Messages(report.warnings));
    if (o.notices && !report.notices.empty())
        plist_dict_set_item(results.plist, "com.apple.actool.notices", Messages(report.notices));
    plist_t files = plist_new_array();
    for (const std::string& file : report.outputs)
        plist_array_append_item(files, plist_new_string(file.c_str()));
    plist_t compilation = plist_new_dict();
    plist_dict_set_item(compilation, "output-files", files);
    plist_dict_set_item(results.plist, "com.apple.actool.compilation-results", compilation);
    std::string bytes;
    if (PlistBytes(results.plist, o.format == "binary1", &bytes))
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void PrintVersion(const ActoolOptions& o) {
    PlistOwner version{plist_new_dict()};
    plist_t numbers = plist_new_dict();
    plist_dict_set_item(numbers, "bundle-version", plist_new_string(kVersionText));
    plist_dict_set_item(numbers, "short-bundle-version", plist_new_string(kVersionText));
    plist_dict_set_item(version.plist, "com.apple.actool.version", numbers);
    if (o.format == "human-readable-text") {
        std::printf("/* com.apple.actool.version */\nbundle-version: %s\nshort-bundle-version: "
                    "%s\n", kVersionText, kVersionText);
        return;
    }
    std::string bytes;
    if (PlistBytes(version.plist, o.format == "binary1", &bytes))
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

}  // namespace

bool Actool_CheckOptions(const ActoolOptions& o, std::vector<std::string>* errors) {
    static const char* const kPlatforms[] = {"iphoneos", "iphonesimulator", "macosx",
                                             "appletvos", "appletvsimulator", "watchos",
                                             "watchsimulator"};
    static const char* const kDevices[] = {"iphone", "ipad", "mac", "tv", "watch"};
    bool known = false;
    for (const char* p : kPlatforms) known = known || o.platform == p;
    if (!known) errors->push_back("unknown platform '" + o.platform + "'");
    for (const std::string& d : o.devices) {
        bool device = false;
        for (const char* k : kDevices) device = device || d == k;
        if (!device) errors->push_back("unknown target device '" + d + "'");
    }
    if (!o.deployment_target.empty() && !IsVersion(o.deployment_target))
        errors->push_back("'" + o.deployment_target +
                                 "' is not a version (such as 12.0) for "
                                 "--minimum-deployment-target");
    if (o.output_folder.empty()) errors->push_back("no --compile OUTDIR given");
    if (o.inputs.empty()) errors->push_back("no input .xcassets given");
    for (const std::string& input : o.inputs)
        if (!File_IsDirectory(input.c_str()))
            errors->push_back(input + " is not an .xcassets or .icon folder");
    return errors->empty();
}

namespace {

// Compiles every input into OUTDIR/Assets.car, the first anew, the others added.
void CompileInputs(const ActoolOptions& o, ActoolReport* report) {
    CompileSettings settings;
    settings.target_platform = IsMacPlatform(o.platform) ? "macosx" : "ios";
    if (!o.deployment_target.empty()) settings.target_platform_version = o.deployment_target;
    for (const std::string& d : o.devices) settings.idioms += "," + d;
    if (!settings.idioms.empty()) settings.idioms += ",";
    const std::string catalog = o.output_folder + "/Assets.car";
    bool compiled = false;
    // Icon Composer icons go last: each joins the app icon set of its name, wherever it is.
    std::vector<std::string> inputs;
    for (bool icons : {false, true})
        for (const std::string& input : o.inputs)
            if ((Text_EndsWith(input, ".icon") || Text_EndsWith(input, ".icon/")) == icons)
                inputs.push_back(input);
    for (const std::string& input : inputs) {
        std::string messages;
        settings.compile_add = compiled;
        if (CompileCaught(input, catalog, settings, &messages) == 0) compiled = true;
        SortMessages(messages, report);
    }
    if (compiled) report->outputs.push_back(catalog);
    else if (report->errors.empty()) report->errors.push_back("no catalog was written");
}

}  // namespace

const char* const kActoolOptions[] = {
    "--compile", "--platform", "--minimum-deployment-target", "--target-device", "--app-icon",
    "--accent-color", "--output-partial-info-plist", "--output-format", "--notices",
    "--warnings", "--errors", "--compress-pngs", "--development-region", "--product-type",
    "--enable-on-demand-resources", "--export-dependency-info", "--version", "--help",
};
const unsigned kActoolOptionCount = sizeof kActoolOptions / sizeof kActoolOptions[0];

bool Actool_IsProgramName(const char* argv0) {
    if (argv0 == nullptr) return false;
    // The last component, whichever separator the host uses; Windows names end in ".exe", in
    // any letter case.
    std::string name = argv0;
    const size_t separator = name.find_last_of("/\\");
    if (separator != std::string::npos) name.erase(0, separator + 1);
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
        name.resize(name.size() - 4);
    return name == "nimbrel-actool" || name == "actool";
}

int Actool_Main(int argc, const char* const* argv) {
    ActoolOptions o;
    if (!Actool_ParseOptions(argc, argv, &o)) return 1;
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (o.format != "human-readable-text" && o.format != "xml1" && o.format != "binary1") {
        std::fprintf(stderr, "nimbrel-actool: --output-format: unknown format '%s' (use "
                     "human-readable-text, xml1 or binary1)\n", o.format.c_str());
        return 1;
    }
    if (o.version) {
        PrintVersion(o);
        return 0;
    }
    // The results name files by absolute paths, as build systems expect, with "/" between
    // components on every host (the names the tool joins to them use it too).
    std::error_code error;
    for (std::string* path : {&o.output_folder, &o.partial_plist, &o.dependency_info})
        if (!path->empty()) *path = fs::absolute(*path, error).lexically_normal().generic_string();
    ActoolReport report;
    if (Actool_CheckOptions(o, &report.errors)) {
        for (size_t slash = o.output_folder.find('/', 1); slash != std::string::npos;
             slash = o.output_folder.find('/', slash + 1))
            Dir_Create(o.output_folder.substr(0, slash).c_str());
        Dir_Create(o.output_folder.c_str());
        CompileInputs(o, &report);
        PlistOwner info{plist_new_dict()};
        if (!o.app_icon.empty()) InstallAppIcon(o, info.plist, &report);
        if (!o.accent_color.empty()) {
            if (FindAssetFolder(o.inputs, o.accent_color, ".colorset").empty())
                report.warnings.push_back("Accent color '" + o.accent_color +
                                          "' is not present in any asset catalogs.");
            else
                plist_dict_set_item(info.plist, "NSAccentColorName",
                                    plist_new_string(o.accent_color.c_str()));
        }
        std::string bytes;
        if (!o.partial_plist.empty()) {
            if (PlistBytes(info.plist, false, &bytes) && WriteBytes(o.partial_plist, bytes))
                report.outputs.push_back(o.partial_plist);
            else
                report.errors.push_back("unable to write " + o.partial_plist);
        }
    }
    if (!o.dependency_info.empty() && !WriteBytes(o.dependency_info, DependencyInfo(o, report)))
        report.errors.push_back("unable to write " + o.dependency_info);
    PrintResults(o, report);
    std::fflush(stdout);
    return report.errors.empty() ? 0 : 1;
}

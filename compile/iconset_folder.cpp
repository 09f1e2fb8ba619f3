// .iconset folders inside a catalog: macOS icon families named by their files alone
// (icon_16x16.png ... icon_512x512@2x.png), no Contents.json. Apple compiles each into an app
// icon facet of the folder's name whose icon indexes count from 1.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compile/compile.h"
#include "compile/mac_icon_family.h"
#include "platform/file.h"

namespace {

constexpr const char kKind[] = "icon set";
constexpr int32_t kLargestIcon = 4096;

// The slot a file fills; false (with a warning naming the set) for a file that fills none.
bool SlotOf(const char* facet, const std::string& name, MacIconSlot* slot) {
    int32_t w = 0, h = 0, scale = 0;
    if (!MacIcon_ParseIconsetName(name, &w, &h, &scale)) {
        std::fprintf(stderr,
                     "Warning: %s '%s' holds '%s', which is no icon_<size>x<size>[@2x].png "
                     "file! ignoring.\n",
                     kKind, facet, name.c_str());
        return false;
    }
    if (w != h || w * scale > kLargestIcon) {
        std::fprintf(stderr,
                     "Warning: %s '%s' holds '%s' of %dx%d points at %dx, which is no square "
                     "icon of 1 to %d pixels! ignoring.\n",
                     kKind, facet, name.c_str(), int(w), int(h), int(scale), int(kLargestIcon));
        return false;
    }
    slot->name = name;
    slot->points = float(w);
    slot->scale = scale;
    slot->size = w * scale;
    return true;
}

}  // namespace

bool IconSet_Compile(CompileRun* run, char* folder_name) {
    std::string facet_name;
    if (!Compile_EnterAsset(run, folder_name, kKind, &facet_name)) return false;
    const char* facet = facet_name.c_str();
    Compile_NoteAppIcon(run, facet_name);
    std::vector<std::string> names;
    if (!Dir_List(run->folder.c_str(), &names)) {
        std::fprintf(stderr, "Warning: unable to list %s '%s' (errno = %d)! ignoring.\n", kKind,
                     facet, errno);
        Compile_LeaveDirectory(run);
        return false;
    }
    std::sort(names.begin(), names.end());
    std::vector<MacIconSlot> slots;
    MacIconSource source;
    for (const std::string& name : names) {
        if (name == "." || name == ".." || name[0] == '.' || name == "Contents.json") continue;
        if (File_IsDirectory(Compile_Path(run, name.c_str()).c_str())) continue;
        MacIconSlot slot;
        if (SlotOf(facet, name, &slot) && MacIcon_Load(run, kKind, facet, name.c_str(), &slot, &source))
            slots.push_back(std::move(slot));
    }
    const bool result = MacIcon_CompileFamily(run, kKind, facet, &slots, 1);
    Compile_LeaveDirectory(run);
    return result;
}

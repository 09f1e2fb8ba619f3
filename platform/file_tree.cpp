// Removing a folder tree, for either host: the standard library's removal never follows a link,
// which is what makes it safe on an output folder that may hold links of a catalog's making.
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file.h"
#include "platform/symlinks.h"

bool Dir_RemoveTree(const char* path) {
    // Link files may lead to the folder holding the tree, never to the tree itself.
    std::string name = path;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos && slash > 0)
        name = std::string(follow_symlinks(name.substr(0, slash).c_str())) + name.substr(slash);
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::u8path(name), error);
    if (!error) return true;
    errno = error.value();
    return false;
}

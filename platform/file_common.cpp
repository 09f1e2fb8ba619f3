// The file layer's host-neutral parts: mode parsing, streams by name, whole-buffer writes.
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/file_host.h"
#include "platform/symlinks.h"

namespace {

bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(*text) != lower(*prefix)) return false;
    }
    return true;
}

bool WriteAll(FILE* stream, const Buffer* buffer) {
    if (buffer->length == 0) return true;
    return std::fwrite(buffer->data, 1, buffer->length, stream) == buffer->length;
}

}  // namespace

bool File_PathTooLong(const char* path) {
    if (std::strlen(path) > kMaxPathLength) return !Fail(ENAMETOOLONG);
    return false;
}

void File_CreateParentDirectories(const char* path) {
    std::string copy(path);
    const size_t last = copy.find_last_of("/\\");
    if (last == std::string::npos) return;
    copy.resize(last);
    for (size_t i = 1; i <= copy.size(); ++i) {
        if (i == copy.size() || copy[i] == '/' || copy[i] == '\\') {
            const std::string prefix = copy.substr(0, i);
            Host_MakeDirectory(follow_symlinks(prefix.c_str()));
        }
    }
}

bool File_ParseMode(const char* mode, unsigned* flags) {
    if (mode == nullptr) return false;
    switch (mode[0]) {
    case 'r': *flags = kFileReadOnly | kFileBinary; break;
    case 'w': *flags = kFileWriteOnly | kFileCreate | kFileTruncate | kFileBinary; break;
    case 'a': *flags = kFileWriteOnly | kFileAppend | kFileCreate | kFileBinary; break;
    default: return false;
    }
    const char* comma = std::strchr(mode, ',');
    if (comma == nullptr) return true;
    const char* rest = comma + 1;
    while (*rest == ' ') ++rest;
    if (!StartsWithNoCase(rest, "ccs=")) return true;
    const char* encoding = rest + 4;
    if (StartsWithNoCase(encoding, "unicode")) *flags |= kFileWideText;
    else if (StartsWithNoCase(encoding, "utf-16")) *flags |= kFileUtf16Text;
    else *flags |= kFileUtf8Text;
    return true;
}

FILE* File_OpenStream(const char* path, const char* mode) {
    unsigned flags = 0;
    if (!File_ParseMode(mode, &flags)) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = File_OpenDescriptor(path, flags);
    if (fd < 0) return nullptr;
    // The descriptor carries any translation already: the stream gets only the mode letters.
    std::string letters(mode, std::strcspn(mode, ","));
    letters.erase(std::remove(letters.begin(), letters.end(), ' '), letters.end());
    return Host_StreamOnDescriptor(fd, letters.c_str());
}

int Buffer_WriteToFile(const Buffer* buffer, const char* path) {
    if (path == nullptr || path[0] == '\0') {
        errno = EINVAL;
        return 0;
    }
    FILE* standard = nullptr;
    if (std::strcmp(path, "/stdout/") == 0) standard = stdout;
    if (std::strcmp(path, "/stderr/") == 0) standard = stderr;
    if (standard != nullptr) {
        const bool ok = WriteAll(standard, buffer) && std::fflush(standard) == 0;
        if (!ok) return 0;
        errno = 0;
        return 1;
    }
    if (File_PathTooLong(path)) return 0;
    File_CreateParentDirectories(path);
    bool opened = false;
    if (!File_WriteBytes(path, buffer->data, buffer->length, &opened)) return 0;
    errno = 0;
    return 1;
}

// POSIX implementation of the file layer.
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/error.h"
#include "platform/file_host.h"
#include "platform/host.h"
#include "platform/memory.h"
#include "platform/symlinks.h"

namespace {

// Maps our flags to the host's, following the creation dispositions: exclusive only
// matters together with create (a new file only); truncate without create truncates an
// existing file only.
int HostOpenFlags(unsigned flags) {
    int host = 0;
    switch (flags & kFileAccessMask) {
    case kFileWriteOnly: host = O_WRONLY; break;
    case kFileReadWrite: host = O_RDWR; break;
    default: host = O_RDONLY; break;
    }
    const bool create = flags & kFileCreate;
    const bool exclusive = flags & kFileExclusive;
    if (create) host |= O_CREAT;
    if (create && exclusive) host |= O_EXCL;
    else if (flags & kFileTruncate) host |= O_TRUNC;
    if (flags & kFileAppend) host |= O_APPEND;
    return host | O_CLOEXEC;
}

}  // namespace

int File_OpenDescriptor(const char* path, unsigned flags) {
    if (path == nullptr || path[0] == '\0') {
        errno = path == nullptr ? EINVAL : ENOENT;
        return -1;
    }
    path = follow_symlinks(path);
    if (File_PathTooLong(path)) return -1;
    int fd;
    do {
        fd = ::open(path, HostOpenFlags(flags), 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int Buffer_ReadFromFile(Buffer* buffer, const char* path) {
    buffer->data = nullptr;
    buffer->length = 0;
    const int fd = File_OpenDescriptor(path, kFileReadOnly | kFileBinary);
    if (fd < 0) return 0;
    struct stat info;
    int failure = 0;
    if (::fstat(fd, &info) != 0) failure = errno;
    else if (S_ISDIR(info.st_mode)) failure = EISDIR;
    if (failure != 0) {
        ::close(fd);
        errno = failure;
        return 0;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (!Buffer_AppendRoom(buffer, size)) {  // the read fills it: no need to zero it first
        ::close(fd);
        errno = ENOMEM;
        return 0;
    }
    Memory_AdviseLarge(buffer->data, size_t(size));
    uint64_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer->data + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            const int saved = got == 0 ? EIO : errno;  // the file shrank under us
            ::close(fd);
            Buffer_Free(buffer);
            errno = saved;
            return 0;
        }
        done += static_cast<uint64_t>(got);
    }
    ::close(fd);
    return 1;
}

namespace {

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

bool WriteAll(int fd, const uint8_t* data, uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<uint64_t>(put);
    }
    return true;
}

}  // namespace

MemoryStream::MemoryStream() : file_(open_memstream(&data_, &size_)) {}

MemoryStream::~MemoryStream() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(data_);
}

bool MemoryStream::Finish(Buffer* bytes) {
    if (file_ == nullptr) return Fail(ENOMEM);
    const bool flushed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed) return Fail(ENOMEM);
    return size_ == 0 || Buffer_AppendBytes(bytes, data_, size_) || Fail(ENOMEM);
}

bool File_WriteBytes(const char* path, const uint8_t* data, uint64_t size, bool* opened) {
    const int fd = File_OpenDescriptor(path, kFileWriteOnly | kFileCreate | kFileTruncate |
                                                 kFileBinary);
    *opened = fd >= 0;
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data, size);
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    errno = saved;
    return ok;
}

int Buffer_WriteToFileReplacing(const Buffer* buffer, const char* given_path) {
    if (given_path == nullptr || given_path[0] == '\0') {
        errno = EINVAL;
        return 0;
    }
    // The file replaced is the one the name leads to; everything below works on that name.
    const std::string resolved = follow_symlinks(given_path);
    const char* path = resolved.c_str();
    if (File_PathTooLong(path)) return 0;
    File_CreateParentDirectories(path);
    std::string temp = std::string(path) + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return 0;
    struct stat existing;
    if (::stat(path, &existing) == 0) ::fchmod(fd, existing.st_mode & 07777);
    else ::fchmod(fd, 0666 & ~CurrentUmask());
    bool ok = WriteAll(fd, buffer->data, buffer->length);
    int saved = errno;
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        saved = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && ::rename(temp.c_str(), path) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = saved;
        return 0;
    }
    errno = 0;
    return 1;
}

bool File_Exists(const char* path) { return ::access(path, F_OK) == 0; }

namespace {

bool IsDirectoryAsGiven(const char* path) {
    struct stat info;
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool File_IsDirectory(const char* path) { return IsDirectoryAsGiven(follow_symlinks(path)); }

bool Dir_Create(const char* path) {
    path = follow_symlinks(path);
    if (File_PathTooLong(path)) return false;
    if (::mkdir(path, 0777) == 0) return true;
    if (errno == EEXIST && IsDirectoryAsGiven(path)) return true;
    return false;
}

bool Dir_Change(const char* path) {
    path = follow_symlinks(path);
    return !File_PathTooLong(path) && ::chdir(path) == 0;
}

std::string Dir_GetCurrent() {
    std::vector<char> area(4096);
    while (::getcwd(area.data(), area.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        area.resize(area.size() * 2);
    }
    return std::string(area.data());
}

bool Dir_List(const char* path, std::vector<std::string>* names) {
    names->clear();
    DIR* dir = ::opendir(follow_symlinks(path));
    if (dir == nullptr) return false;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names->emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names->begin(), names->end());
    return true;
}

void Host_MakeDirectory(const char* name) { ::mkdir(name, 0777); }

FILE* Host_StreamOnDescriptor(int fd, const char* letters) {
    FILE* stream = ::fdopen(fd, letters);
    if (stream == nullptr) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return stream;
}

bool File_Rename(const char* source, const char* target) {
    return ::rename(source, target) == 0;
}

bool File_Remove(const char* path) { return ::unlink(path) == 0; }

void File_SetStandardStreamsBinary() {}  // streams carry bytes unchanged here

// --- Host calls of the link-file emulation -----------------------------------------------------

bool Host_CurrentDirectory(std::string* directory) {
    char area[4096];
    if (::getcwd(area, sizeof area) == nullptr) return false;
    directory->assign(area);
    return true;
}

bool Host_IsAbsolute(const char* name) { return name[0] == '/'; }

std::string Host_ProgramName() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::string();
    path[length] = '\0';
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

int Host_ThreadId() { return int(::gettid()); }

bool Host_UsesLongNameCalls(size_t) { return false; }

bool Host_Status(const char* name, bool* regular, uint64_t* size) {
    struct stat info;
    if (::stat(name, &info) != 0) return false;
    *regular = S_ISREG(info.st_mode);
    *size = uint64_t(info.st_size);
    return true;
}

bool Host_DescriptorStatus(int fd, bool* regular, uint64_t* size) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    *regular = S_ISREG(info.st_mode);
    *size = uint64_t(info.st_size);
    return true;
}

int Host_OpenForPeek(const char* name) { return ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

void Host_ForgetNames() {}  // the POSIX layer keeps nothing

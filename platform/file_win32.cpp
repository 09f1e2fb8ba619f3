// Windows implementation of the file layer. Names are texts in the code page the system's file
// functions use (ANSI, or OEM when the process asked for it; UTF-8 where the process code page is
// UTF-8), turned into UTF-16 and made absolute behind the long-path prefix "\\?\", so paths past
// the classic 260 characters work. Windows error codes become errno values by one table.
#include "platform/file.h"

#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/error.h"
#include "platform/file_host.h"
#include "platform/host.h"
#include "platform/memory.h"
#include "platform/symlinks.h"
#include "platform/sync.h"
#include "platform/windows_errors.h"

namespace {

// Wide characters of a converted name, with the terminator.
constexpr size_t kWideNameMax = 1024;
// Wide characters of an absolute name behind the prefix (the prefix's four make 1024).
constexpr size_t kAbsoluteNameMax = 1020;

// Sets errno from the thread's last Windows error; returns false for `return FailFromWindows();`.
bool FailFromWindows() { return Fail(WindowsError_ToErrno(GetLastError())); }

UINT FileCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

// One name converted for the system, per thread: the name in UTF-16, then behind the prefix.
struct WideName {
    wchar_t wide[kWideNameMax];
    wchar_t full[4 + kAbsoluteNameMax + 4];  // room for "\\?\UNC\"
};

bool ToWide(const char* name, wchar_t* wide) {
    if (std::strlen(name) > kMaxPathLength) return Fail(ENAMETOOLONG);
    if (MultiByteToWideChar(FileCodePage(), 0, name, -1, wide, int(kWideNameMax)) == 0)
        return FailFromWindows();
    return true;
}

// The name as UTF-16, absolute; null with errno set. The text lives until the thread's next call.
const wchar_t* AbsoluteName(const char* name, bool prefixed) {
    thread_local WideName scratch;
    if (!ToWide(name, scratch.wide)) return nullptr;
    wchar_t* absolute = scratch.full + 4;
    const DWORD length = GetFullPathNameW(scratch.wide, DWORD(kAbsoluteNameMax), absolute, nullptr);
    if (length == 0) {
        FailFromWindows();
        return nullptr;
    }
    if (length >= kAbsoluteNameMax) {
        Fail(ENAMETOOLONG);
        return nullptr;
    }
    if (!prefixed || std::wcsncmp(absolute, L"\\\\?\\", 4) == 0) return absolute;
    if (absolute[0] == L'\\' && absolute[1] == L'\\') {  // \\server\share: \\?\UNC\server\share
        std::wmemmove(scratch.full + 8, absolute + 2, length - 1);
        std::wmemcpy(scratch.full, L"\\\\?\\UNC\\", 8);
        return scratch.full;
    }
    std::wmemcpy(scratch.full, L"\\\\?\\", 4);
    return scratch.full;
}

const wchar_t* LongName(const char* name) { return AbsoluteName(name, true); }

std::string ToNarrow(const wchar_t* wide, UINT code_page) {
    const int size = WideCharToMultiByte(code_page, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string text(size_t(size), '\0');
    WideCharToMultiByte(code_page, 0, wide, -1, text.data(), size, nullptr, nullptr);
    text.resize(size_t(size) - 1);
    return text;
}

// --- Names known to be missing ------------------------------------------------------------------
// Under Wine, asking about a name that does not exist costs a scan of its whole folder (names are
// compared without regard to letter case), so a run writing thousands of files into one folder
// scanned it twice a file: the link-file check's status call, then the open that creates it.
// After the first name found missing in a folder, the folder is listed once; from then on the
// link-file check knows a name is missing, without asking, when it is neither in the listing nor
// among the names this process made there through this layer (files created, folders, renames).
// What other programs make in the folder meanwhile is not seen, as the link-file cache's
// verdicts are not refreshed either. Names Windows may match otherwise than by their letters
// (short names with "~", streams, trailing dots and spaces, devices) are always asked about, and
// making one forgets its folder's listing.

struct FolderNames {
    bool listed = false;
    std::unordered_set<std::wstring> names;  // upper-cased
};

struct KnownNames {
    SyncLock lock;
    std::unordered_map<std::wstring, FolderNames> folders;  // upper-cased, without "\\?\"
    unsigned long forgotten = 0;  // listings forgotten so far: a listing taken meanwhile is stale
};

// Never destroyed: worker threads may still ask while the process ends.
KnownNames& Known() {
    static KnownNames* known = new KnownNames();
    return *known;
}

std::wstring UpperCase(const wchar_t* text, size_t length) {
    std::wstring upper(length, L'\0');
    if (length > 0 && LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text, int(length),
                                    upper.data(), int(length), nullptr, nullptr, 0) != int(length))
        upper.assign(text, length);
    return upper;
}

bool IsDeviceName(const std::wstring& upper_leaf) {
    const std::wstring stem = upper_leaf.substr(0, upper_leaf.find(L'.'));
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL") return true;
    return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           stem[3] >= L'0' && stem[3] <= L'9';
}

// An absolute name as its folder and leaf, upper-cased.
struct KnownKey {
    std::wstring folder, leaf;
    bool plain = false;  // matched by its letters alone (see above)
};

// False when the name has no folder and leaf.
bool SplitKnown(const wchar_t* full, KnownKey* key) {
    std::wstring name(full);
    if (name.compare(0, 8, L"\\\\?\\UNC\\") == 0) name = L"\\\\" + name.substr(8);
    else if (name.compare(0, 4, L"\\\\?\\") == 0) name.erase(0, 4);
    const size_t separator = name.rfind(L'\\');
    if (separator == std::wstring::npos || separator + 1 == name.size()) return false;
    key->folder = UpperCase(name.data(), separator);
    key->leaf = UpperCase(name.data() + separator + 1, name.size() - separator - 1);
    key->plain = name.find_first_of(L"~*?") == std::wstring::npos &&
                 key->leaf.find(L':') == std::wstring::npos && key->leaf.back() != L'.' &&
                 key->leaf.back() != L' ' && !IsDeviceName(key->leaf);
    return true;
}

bool KnownMissing(const wchar_t* full) {
    KnownKey key;
    if (!SplitKnown(full, &key) || !key.plain) return false;
    KnownNames& known = Known();
    std::lock_guard<SyncLock> hold(known.lock);
    const auto found = known.folders.find(key.folder);
    return found != known.folders.end() && found->second.listed &&
           found->second.names.count(key.leaf) == 0;
}

// Lists the folder of a name just found missing, unless it is listed already.
void ListFolderOf(const wchar_t* full) {
    KnownKey key;
    if (!SplitKnown(full, &key) || !key.plain) return;
    KnownNames& known = Known();
    unsigned long forgotten = 0;
    {
        std::lock_guard<SyncLock> hold(known.lock);
        const auto found = known.folders.find(key.folder);
        if (found != known.folders.end() && found->second.listed) return;
        forgotten = known.forgotten;
    }
    const std::wstring prefixed(full);
    const std::wstring pattern = prefixed.substr(0, prefixed.rfind(L'\\') + 1) + L'*';
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return;
    std::unordered_set<std::wstring> names;
    do {
        names.insert(UpperCase(entry.cFileName, std::wcslen(entry.cFileName)));
    } while (FindNextFileW(search, &entry));
    const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    if (!complete) return;
    // Names made while the folder was being listed were noted meanwhile: both are kept.
    std::lock_guard<SyncLock> hold(known.lock);
    if (known.forgotten != forgotten) return;
    FolderNames& folder = known.folders[key.folder];
    folder.names.merge(names);
    folder.listed = true;
}

// A name this process has just made; a folder made is known to be empty.
void NoteMade(const wchar_t* full, bool folder_made) {
    KnownKey key;
    if (!SplitKnown(full, &key)) return;
    KnownNames& known = Known();
    std::lock_guard<SyncLock> hold(known.lock);
    if (!key.plain) {
        known.folders.erase(key.folder);
        ++known.forgotten;
        return;
    }
    known.folders[key.folder].names.insert(key.leaf);
    if (folder_made) {
        FolderNames& made = known.folders[key.folder + L'\\' + key.leaf];
        made.names.clear();
        made.listed = true;
    }
}

DWORD CreationDisposition(unsigned flags) {
    const bool create = flags & kFileCreate;
    const bool truncate = flags & kFileTruncate;
    if (flags & kFileExclusive) {
        if (create) return CREATE_NEW;
        return truncate ? TRUNCATE_EXISTING : OPEN_EXISTING;
    }
    if (create) return truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
    return truncate ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

// The runtime's flags for a descriptor wrapped around a handle.
int RuntimeFlags(unsigned flags) {
    int runtime = _O_BINARY;
    switch (flags & kFileAccessMask) {
    case kFileWriteOnly: runtime |= _O_WRONLY; break;
    case kFileReadWrite: runtime |= _O_RDWR; break;
    default: runtime |= _O_RDONLY; break;
    }
    if (flags & kFileAppend) runtime |= _O_APPEND;
    if (flags & kFileWideText) runtime = (runtime & ~_O_BINARY) | _O_WTEXT;
    if (flags & kFileUtf16Text) runtime = (runtime & ~_O_BINARY) | _O_U16TEXT;
    if (flags & kFileUtf8Text) runtime = (runtime & ~_O_BINARY) | _O_U8TEXT;
    return runtime;
}

// Opens a name as given (links already followed, or not to be followed).
int OpenGiven(const char* path, unsigned flags) {
    const wchar_t* name = LongName(path);
    if (name == nullptr) return -1;
    DWORD access = GENERIC_READ;
    if ((flags & kFileAccessMask) == kFileWriteOnly) access = GENERIC_WRITE;
    if ((flags & kFileAccessMask) == kFileReadWrite) access = GENERIC_READ | GENERIC_WRITE;
    HANDLE handle = CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, CreationDisposition(flags), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        FailFromWindows();
        return -1;
    }
    if (flags & kFileCreate) NoteMade(name, false);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), RuntimeFlags(flags));
    if (fd < 0) {
        const int saved = errno;
        CloseHandle(handle);
        errno = saved;
    }
    return fd;
}

// The runtime reads and writes at most INT_MAX bytes a call.
constexpr uint64_t kChunk = 1u << 30;

bool WriteAll(int fd, const uint8_t* data, uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        const int put = _write(fd, data + done, unsigned(std::min(size - done, kChunk)));
        if (put <= 0) return false;
        done += uint64_t(put);
    }
    return true;
}

bool Attributes(const char* path, WIN32_FILE_ATTRIBUTE_DATA* data) {
    const wchar_t* name = LongName(path);
    if (name == nullptr) return false;
    if (!GetFileAttributesExW(name, GetFileExInfoStandard, data)) return FailFromWindows();
    return true;
}

bool IsDirectoryAsGiven(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return Attributes(path, &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

int WindowsError_ToErrno(unsigned long code) {
    switch (code) {
    case 0: return 0;
    case 1: case 12: case 13: case 87: case 131: case 203: case 204: case 205: case 207:
    case 208: case 209: case 210: case 211: case 212: case 213: case 214: case 216: case 217:
    case 218: case 219:
        return EINVAL;
    case 2: case 3: case 15: case 17: case 18: case 53: case 67: case 161: case 206:
        return ENOENT;
    case 4: return EMFILE;
    case 5: case 14: case 16: case 65: case 82: case 83: case 108: case 132: case 158: case 167:
        return EACCES;
    case 6: case 114: case 130: return EBADF;
    case 7: case 8: case 9: return ENOMEM;
    case 10: return E2BIG;
    case 80: case 183: return EEXIST;
    case 89: case 164: case 215: return EAGAIN;
    case 109: return EPIPE;
    case 112: return ENOSPC;
    case 128: case 129: return ECHILD;
    case 145: return ENOTEMPTY;
    case 1816: return ENOMEM;
    default: break;
    }
    if (code >= 19 && code <= 36) return EACCES;
    return code <= 202 ? ENOEXEC : EINVAL;
}

int File_OpenDescriptor(const char* path, unsigned flags) {
    if (path == nullptr || path[0] == '\0') {
        errno = path == nullptr ? EINVAL : ENOENT;
        return -1;
    }
    path = follow_symlinks(path);
    if (File_PathTooLong(path)) return -1;
    _fmode = _O_BINARY;  // the default translation of streams opened later
    return OpenGiven(path, flags);
}

int Buffer_ReadFromFile(Buffer* buffer, const char* path) {
    buffer->data = nullptr;
    buffer->length = 0;
    const int fd = File_OpenDescriptor(path, kFileReadOnly | kFileBinary);
    if (fd < 0) return 0;
    LARGE_INTEGER file_size;
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &file_size)) {
        const int saved = WindowsError_ToErrno(GetLastError());
        _close(fd);
        errno = saved;
        return 0;
    }
    const uint64_t size = uint64_t(file_size.QuadPart);
    if (!Buffer_AppendRoom(buffer, size)) {  // the read fills it: no need to zero it first
        _close(fd);
        errno = ENOMEM;
        return 0;
    }
    uint64_t done = 0;
    while (done < size) {
        const int got = _read(fd, buffer->data + done, unsigned(std::min(size - done, kChunk)));
        if (got <= 0) {
            const int saved = got == 0 ? EIO : errno;  // the file shrank under us
            _close(fd);
            Buffer_Free(buffer);
            errno = saved;
            return 0;
        }
        done += uint64_t(got);
    }
    _close(fd);
    return 1;
}

// Bytes collect in a temporary file that the system deletes when it is closed; it mostly stays
// in the file cache. (The C runtime has no stream over memory.)
MemoryStream::MemoryStream() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"nim", 0, name) == 0) {
        FailFromWindows();
        return;
    }
    NoteMade(name, false);  // GetTempFileNameW made it
    HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        FailFromWindows();
        DeleteFileW(name);
        return;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return;
    }
    file_ = _fdopen(fd, "w+b");
    if (file_ == nullptr) _close(fd);
}

MemoryStream::~MemoryStream() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(data_);
}

bool MemoryStream::Finish(Buffer* bytes) {
    if (file_ == nullptr) return Fail(ENOMEM);
    bool ok = std::fflush(file_) == 0 && _fseeki64(file_, 0, SEEK_END) == 0;
    const int64_t size = ok ? _ftelli64(file_) : -1;
    ok = ok && size >= 0 && _fseeki64(file_, 0, SEEK_SET) == 0;
    if (ok && size > 0) {
        const uint64_t start = bytes->length;
        ok = Buffer_AppendRoom(bytes, uint64_t(size));
        if (ok && std::fread(bytes->data + start, 1, size_t(size), file_) != size_t(size)) {
            bytes->length = start;
            ok = false;
        }
    }
    std::fclose(file_);
    file_ = nullptr;
    return ok || Fail(ENOMEM);
}

bool File_WriteBytes(const char* path, const uint8_t* data, uint64_t size, bool* opened) {
    const int fd = File_OpenDescriptor(path, kFileWriteOnly | kFileCreate | kFileTruncate |
                                                 kFileBinary);
    *opened = fd >= 0;
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data, size);
    int saved = errno;
    if (_close(fd) != 0 && ok) {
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
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = std::string(path) + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(counter++);
        fd = OpenGiven(temp.c_str(), kFileWriteOnly | kFileCreate | kFileExclusive | kFileBinary);
        if (fd < 0 && errno != EEXIST) return 0;
    }
    if (fd < 0) return 0;
    bool ok = WriteAll(fd, buffer->data, buffer->length);
    int saved = errno;
    if (ok && _commit(fd) != 0) {
        ok = false;
        saved = errno;
    }
    if (_close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && !File_Rename(temp.c_str(), path)) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        File_Remove(temp.c_str());
        errno = saved;
        return 0;
    }
    errno = 0;
    return 1;
}

bool File_Exists(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return path[0] != '\0' && Attributes(path, &data);
}

bool File_IsDirectory(const char* path) { return IsDirectoryAsGiven(follow_symlinks(path)); }

bool Dir_Create(const char* path) {
    path = follow_symlinks(path);
    if (File_PathTooLong(path)) return false;
    const wchar_t* name = LongName(path);
    if (name == nullptr) return false;
    if (CreateDirectoryW(name, nullptr)) {
        NoteMade(name, true);
        return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && IsDirectoryAsGiven(path)) return true;
    return Fail(WindowsError_ToErrno(error));
}

bool Dir_Change(const char* path) {
    path = follow_symlinks(path);
    if (File_PathTooLong(path)) return false;
    // The working directory is set without the prefix, which it does not accept everywhere.
    const wchar_t* name = AbsoluteName(path, false);
    if (name == nullptr) return false;
    return SetCurrentDirectoryW(name) || FailFromWindows();
}

std::string Dir_GetCurrent() {
    std::wstring area(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(DWORD(area.size()), area.data());
        if (length == 0) {
            FailFromWindows();
            return std::string();
        }
        if (length < area.size()) break;
        area.resize(length + 1);
    }
    return ToNarrow(area.c_str(), FileCodePage());
}

bool Dir_List(const char* path, std::vector<std::string>* names) {
    names->clear();
    const wchar_t* folder = LongName(follow_symlinks(path));
    if (folder == nullptr) return false;
    std::wstring pattern(folder);
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return FailFromWindows();
    const UINT code_page = FileCodePage();
    do {
        if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0)
            continue;
        names->push_back(ToNarrow(entry.cFileName, code_page));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(names->begin(), names->end());
    return true;
}

void Host_MakeDirectory(const char* name) {
    const wchar_t* wide = LongName(name);
    if (wide != nullptr && CreateDirectoryW(wide, nullptr)) NoteMade(wide, true);
}

FILE* Host_StreamOnDescriptor(int fd, const char* letters) {
    FILE* stream = _fdopen(fd, letters);
    if (stream == nullptr) {
        const int saved = errno;
        _close(fd);
        errno = saved;
    }
    return stream;
}

bool File_Rename(const char* source, const char* target) {
    const wchar_t* from = LongName(source);
    if (from == nullptr) return false;
    const std::wstring from_copy(from);  // the next conversion reuses the thread's scratch
    const wchar_t* to = LongName(target);
    if (to == nullptr) return false;
    if (!MoveFileExW(from_copy.c_str(), to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return FailFromWindows();
    NoteMade(to, false);
    return true;
}

bool File_Remove(const char* path) {
    const wchar_t* name = LongName(path);
    return name != nullptr && (DeleteFileW(name) || FailFromWindows());
}

namespace {

bool IsConsole(FILE* stream) {
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), &mode);
}

}  // namespace

void File_SetStandardStreamsBinary() {
    _fmode = _O_BINARY;  // the default translation of streams opened later
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    // mingw-w64's printf hands an unbuffered stream its text one character at a time, a system
    // call each (under Wine a round trip to its server: 3,000 warnings took half a minute), and
    // the runtime leaves every stream that is not a disk file unbuffered. Streams that are not a
    // console are buffered; a console keeps what is printed appearing at once. Everything is
    // flushed at exit, and the link emulation's fatal error flushes before it ends the process.
    for (FILE* stream : {stdout, stderr}) {
        if (!IsConsole(stream)) std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);
    }
    // A console program run unattended: no dialog boxes for missing drives or crashes.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

// --- Host calls of the link-file emulation -----------------------------------------------------

bool Host_CurrentDirectory(std::string* directory) {
    std::string current = Dir_GetCurrent();
    if (current.empty()) return false;
    std::replace(current.begin(), current.end(), '\\', '/');
    *directory = std::move(current);
    return true;
}

bool Host_IsAbsolute(const char* name) {
    if (name[0] == '/' || name[0] == '\\') return true;
    const bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
    return letter && name[1] == ':' && (name[2] == '/' || name[2] == '\\');
}

std::string Host_ProgramName() {
    char path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) return std::string();
    const char* slash = std::strrchr(path, '\\');
    return slash != nullptr ? slash + 1 : path;
}

int Host_ThreadId() { return int(GetCurrentThreadId()); }

bool Host_UsesLongNameCalls(size_t length) { return length > 255; }

bool Host_Status(const char* name, bool* regular, uint64_t* size) {
    const wchar_t* full = LongName(name);
    if (full == nullptr) return false;
    if (KnownMissing(full)) return Fail(ENOENT);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(full, GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) ListFolderOf(full);
        return Fail(WindowsError_ToErrno(error));
    }
    *regular = !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    *size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

bool Host_DescriptorStatus(int fd, bool* regular, uint64_t* size) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info))
        return FailFromWindows();
    *regular = !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    *size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

int Host_OpenForPeek(const char* name) { return OpenGiven(name, kFileReadOnly | kFileBinary); }

void Host_ForgetNames() {
    KnownNames& known = Known();
    std::lock_guard<SyncLock> hold(known.lock);
    known.folders.clear();
    ++known.forgotten;
}

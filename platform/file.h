// File access by name. Everything the tool reads or writes by name goes through here, so that
// another platform needs only another implementation of this header.
//
// Every name these functions hand to the operating system passes through follow_symlinks first
// (platform/symlinks.h), so link files along it are followed: the file opened, each directory
// created above a file written, the directory created, entered, listed or tested. The exceptions
// are stated below.
//
// Failures return 0, null or -1 and leave the reason in errno (the host's values).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/buffer.h"

// Longest path the tool handles, as its fixed path areas allow (1024 bytes with the terminator).
inline constexpr size_t kMaxPathLength = 1023;

// Open flags, independent of the host's own constants. Exactly one access mode.
enum FileOpenFlags : unsigned {
    kFileReadOnly = 0x0,
    kFileWriteOnly = 0x1,
    kFileReadWrite = 0x2,
    kFileAccessMask = 0x3,
    kFileCreate = 0x10,
    kFileTruncate = 0x20,
    kFileExclusive = 0x40,
    kFileAppend = 0x80,
    kFileBinary = 0x100,
    kFileWideText = 0x1000,   // Unicode translations: they only mean something where the
    kFileUtf16Text = 0x2000,  // runtime translates text; elsewhere they are accepted and
    kFileUtf8Text = 0x4000,   // change nothing.
};

// Parses an fopen-style mode ("rb", "w", "a+, ccs=UTF-8", ...) into open flags; false for a
// null mode or one whose first letter is not r, w or a.
bool File_ParseMode(const char* mode, unsigned* flags);

// A stream whose bytes collect in memory: a file made on one thread and written by another.
class MemoryStream {
public:
    MemoryStream();  // stream() is null when no stream could be had (errno set)
    ~MemoryStream();
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    FILE* stream() const { return file_; }
    // Closes the stream and appends what it holds to bytes; false when memory ran out.
    bool Finish(Buffer* bytes);

private:
    FILE* file_ = nullptr;
    char* data_ = nullptr;
    size_t size_ = 0;
};

// Opens a descriptor. A path longer than kMaxPathLength fails with ENAMETOOLONG.
int File_OpenDescriptor(const char* path, unsigned flags);
FILE* File_OpenStream(const char* path, const char* mode);

// Creates or empties the file and writes size bytes to it. False with errno when it cannot be
// opened (*opened false: the caller's "cannot create" case) or written to the end.
bool File_WriteBytes(const char* path, const uint8_t* data, uint64_t size, bool* opened);

// Reads a whole file. The buffer is emptied first and stays empty on failure.
int Buffer_ReadFromFile(Buffer* buffer, const char* path);
// Writes a whole buffer, creating the directories above the file; "/stdout/" and "/stderr/"
// name the standard streams. Sets errno to 0 on success.
int Buffer_WriteToFile(const Buffer* buffer, const char* path);

// Writes a whole buffer to a temporary file beside path and renames it over path only once it
// is complete, so an existing file is never lost or left half-written. The directories above the
// file are created; an existing file's permissions are kept.
int Buffer_WriteToFileReplacing(const Buffer* buffer, const char* path);

// Puts standard output and standard error into binary mode where the host translates line ends,
// so every byte printed reaches the stream as printed. Called once at start.
void File_SetStandardStreamsBinary();

// Directory and name operations used by the run modes.
// Tests the name exactly as typed, link files not followed: the run modes' existence test of
// their input.
bool File_Exists(const char* path);
bool File_IsDirectory(const char* path);
// Creates one directory; an existing one is success.
bool Dir_Create(const char* path);
// Changes the working directory through the link files along the name. No run mode changes it
// (they name every file by path, so workers may touch files while they run); embedding code and
// test harnesses do.
bool Dir_Change(const char* path);
// The working directory, or an empty text (errno set) when it cannot be had.
std::string Dir_GetCurrent();
// Names inside a directory, without "." and "..", sorted bytewise.
bool Dir_List(const char* path, std::vector<std::string>* names);
// Replaces target with source in one step (used to rewrite a file without ever losing it).
// Renaming and removing act on the names as given, as they would on a symbolic link itself.
bool File_Rename(const char* source, const char* target);
bool File_Remove(const char* path);
// Removes a folder and everything below it. The last component of path is taken as it is:
// a link there, and every link below it (symbolic link or link file), is removed itself and
// never followed, so nothing outside the folder is touched. True when nothing is left of it
// (also when there was nothing); false with errno otherwise.
bool Dir_RemoveTree(const char* path);

// What the two file layers (file_posix.cpp, file_win32.cpp) share: the host-neutral parts live in
// file_common.cpp and reach the host only through these calls.
#pragma once

#include <cstdio>

// True, with errno ENAMETOOLONG, for a path longer than kMaxPathLength.
bool File_PathTooLong(const char* path);
// Creates every directory above the file named by path, each through the link files along its
// name (errors such as "exists" are ignored: the open that follows reports what matters).
void File_CreateParentDirectories(const char* path);

// Creates one directory, the name as given; failures are the caller's to notice later.
void Host_MakeDirectory(const char* name);
// A stream over an open descriptor with fopen's mode letters; on failure the descriptor is closed
// and null returned with errno set.
FILE* Host_StreamOnDescriptor(int fd, const char* letters);

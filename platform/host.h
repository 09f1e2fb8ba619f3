// The few host calls the link-file emulation makes beside the file layer's own operations; each
// file layer (file_posix.cpp, file_win32.cpp) implements them for its host.
#pragma once

#include <cstdint>
#include <string>

// The working directory with "/" between its components, false when it cannot be had.
bool Host_CurrentDirectory(std::string* directory);
// Whether a name (with "/" separators) stands on its own, without the working directory: "/x",
// and on Windows also "C:/x" and "//server/share".
bool Host_IsAbsolute(const char* name);
// The executable's file name without its folder; empty when it cannot be had.
std::string Host_ProgramName();
// The calling thread's identifier, as the debug log prints it.
int Host_ThreadId();
// Whether a name of this length is examined through the host's long-name calls (logged apart).
bool Host_UsesLongNameCalls(size_t length);
// Status of a name as given (links not followed): false when it cannot be had.
bool Host_Status(const char* name, bool* regular, uint64_t* size);
// The same for an open descriptor.
bool Host_DescriptorStatus(int fd, bool* regular, uint64_t* size);
// Opens a name as given for reading, without waiting on a device: a descriptor or -1.
int Host_OpenForPeek(const char* name);
// Forgets what the file layer learnt of folders' contents (symlinks_reset, for tests that run
// many runs in one process).
void Host_ForgetNames();

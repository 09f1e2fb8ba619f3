// Included ahead of every test source in the Windows build: the few POSIX calls the tests use to
// set up their cases, on top of the C runtime's own.
#pragma once

#if defined(_WIN32)
#include <cstdlib>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name) != nullptr) return 0;
    return _putenv_s(name, value);
}

inline int unsetenv(const char* name) { return _putenv_s(name, ""); }

// mkdir with POSIX's mode argument, which Windows has no use for.
#include <direct.h>
inline int mkdir(const char* path, int /*mode*/) { return _mkdir(path); }

// Standard output and error in binary mode, as the program sets them, so that texts printed
// with "\n" arrive as printed.
void File_SetStandardStreamsBinary();
inline const bool kTestStreamsBinary = (File_SetStandardStreamsBinary(), true);
#endif

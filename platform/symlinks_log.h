// The link-file emulation's debug log and fatal exit, shared by its source files.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/printf_format.h"

// The debug level read from the environment (0 until the settings are read).
int symlinks_debug_level();

// One message of the debug log, after the "SYMLINK DEBUG: program[thread]: function line N: "
// prefix; function is the name with its parentheses, line identifies the statement.
void symlinks_log(const char* function, unsigned line, const char* format, ...)
    NIMBREL_PRINTF_FORMAT(3, 4);

// Prints the "SYMLINK EMULATION CODE: ... fatal: " message and ends the program with status 1.
[[noreturn]] void symlinks_fatal(const char* function, unsigned line, const char* format, ...)
    NIMBREL_PRINTF_FORMAT(3, 4);

#define SYMLINK_LOG(level, function, ...)                                            \
    do {                                                                             \
        if (symlinks_debug_level() >= (level)) symlinks_log(function, __LINE__, __VA_ARGS__); \
    } while (0)

inline constexpr char kFollowSymlinks[] = "follow_symlinks()";
inline constexpr char kPeekAndCache[] = "fsitem_peekandcache()";
inline constexpr char kPathnameSplit[] = "pathname_split_or_die()";

// Makes room for count elements, growing the array 16 entries at a time; the emulation cannot go
// on without the room, so running out of memory ends the program.
template <class T>
void symlinks_reserve(std::vector<T>* array, size_t count, const char* function, unsigned line) {
    if (count <= array->capacity()) return;
    const size_t wanted = (count + 15) / 16 * 16;
    if (symlinks_debug_level() >= 3)
        symlinks_log(function, line, "REALLOCATING TSARRAY FOR %zd ELEMENTS\n", wanted);
    try {
        array->reserve(wanted);
    } catch (const std::bad_alloc&) {
        symlinks_fatal(function, line, "realloc() failure\n");
    } catch (const std::length_error&) {
        symlinks_fatal(function, line, "realloc() failure\n");
    }
}

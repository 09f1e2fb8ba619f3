// Marks a printf-like function so the compiler checks its calls against the C standard's formats
// (mingw-w64 prints through its own standard printf, not the system's).
#pragma once

#if defined(__MINGW32__)
#define NIMBREL_PRINTF_FORMAT(format_index, first_index) \
    __attribute__((format(gnu_printf, format_index, first_index)))
#else
#define NIMBREL_PRINTF_FORMAT(format_index, first_index) \
    __attribute__((format(printf, format_index, first_index)))
#endif

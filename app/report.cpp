#include <cstdarg>
#include <cstdio>

#include "app/modes.h"

int App_Fatal(const char* format, ...) {
    std::fputs("nimbrel: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    return 1;
}

int App_OutOfMemory() {
    std::fflush(stdout);
    return App_Fatal("out of memory\n");
}

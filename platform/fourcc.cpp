#include "platform/fourcc.h"

const char* Fourcc_ToText(uint32_t code) {
    // One area per thread: worker threads describe renditions too.
    thread_local char text[17];
    static const char kHex[] = "0123456789abcdef";
    char* out = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned byte = (code >> shift) & 0xFF;
        if (byte >= 0x20 && byte <= 0x7E) {
            *out++ = static_cast<char>(byte);
        } else {
            *out++ = '\\';
            *out++ = 'x';
            *out++ = kHex[byte >> 4];
            *out++ = kHex[byte & 0xF];
        }
    }
    *out = '\0';
    return text;
}

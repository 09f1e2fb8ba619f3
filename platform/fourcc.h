#pragma once

#include <cstdint>

// Renders a four-character code, most significant byte first; bytes outside 0x20..0x7E are
// written as \xHH. The text lives in a static area of the calling thread that its next call
// overwrites.
const char* Fourcc_ToText(uint32_t code);

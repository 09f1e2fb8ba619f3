// Raw LZVN streams (bitmap compression method 3, and the small segments of deepmap bitmaps):
// the instruction stream without any LZFSE block framing, ending with the 8-byte end-of-stream
// instruction.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes src[0, src_size) into out[0, capacity). Stops at the end-of-stream instruction and
// reports the bytes produced and, when consumed is given, the bytes of src used up to and
// including that instruction. Fails with errno EINVAL for a corrupt or truncated stream (undefined
// opcode, missing bytes, a distance of 0, before the start of the output or not yet set), and
// ENOSPC when the output would not fit in capacity. Never reads or writes outside the buffers.
bool Lzvn_Decode(const uint8_t* src, size_t src_size, uint8_t* out, size_t capacity,
                 size_t* produced, size_t* consumed = nullptr);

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
// ENOSPC when the output would not fit in capacity. Never reads or writes outside the buffers;
// bytes of out past the reported output may be overwritten.
bool Lzvn_Decode(const uint8_t* src, size_t src_size, uint8_t* out, size_t capacity,
                 size_t* produced, size_t* consumed = nullptr);

// Largest stream Lzvn_Encode can produce for src_size input bytes.
size_t Lzvn_EncodeBound(size_t src_size);

// Encodes src[0, src_size) as a raw LZVN stream, end-of-stream instruction included, into
// out[0, capacity), and stores its length. A greedy matcher over a hash table of recent 4-byte
// sequences, with one step of lookahead; matches reach back at most 65535 bytes. Fails with
// ENOSPC when the stream would not fit (a capacity of Lzvn_EncodeBound never fails), E2BIG for
// inputs of 4 GiB or more, ENOMEM.
bool Lzvn_Encode(const uint8_t* src, size_t src_size, uint8_t* out, size_t capacity,
                 size_t* produced);

// Growable byte buffer: the one container for variable-length bytes.
//
// Invariant: whenever data is not null, the allocation holds exactly length + 8 bytes and the
// eight bytes after the content are zero, so the content is always a NUL-terminated string and
// a reader may look a few bytes past its end. Every operation reallocates to the exact size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/printf_format.h"

int Buffer_Free(struct Buffer* buffer);

// Owns its bytes: moving hands them over; copying is not allowed (two owners would free twice).
struct Buffer {
    uint8_t* data = nullptr;
    uint64_t length = 0;

    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& other) noexcept : data(other.data), length(other.length) {
        other.data = nullptr;
        other.length = 0;
    }
    Buffer& operator=(Buffer&& other) noexcept {
        if (this != &other) {
            Buffer_Free(this);
            data = other.data;
            length = other.length;
            other.data = nullptr;
            other.length = 0;
        }
        return *this;
    }
    ~Buffer() { Buffer_Free(this); }
};

// Number of zero bytes kept after the content.
inline constexpr size_t kBufferSlack = 8;

// All operations return 1 on success and 0 on failure (allocation failure or bad arguments);
// a failed operation leaves the buffer as it was.
int Buffer_AppendBytes(Buffer* buffer, const void* bytes, uint64_t count);
// Appends count bytes left unset, for the caller to fill (a null bytes above zeroes them).
int Buffer_AppendRoom(Buffer* buffer, uint64_t count);
int Buffer_AppendFormat(Buffer* buffer, const char* format, ...)
    NIMBREL_PRINTF_FORMAT(2, 3);
int Buffer_PrependBytes(Buffer* buffer, const void* bytes, uint64_t count);
// Returns the number of replacements made (0 on failure). count > 0: at most count from the
// front; count == 0: all, front to back; count < 0: at most -count from the back.
int Buffer_ReplaceBytes(Buffer* buffer, const void* needle, uint64_t needle_length,
                        const void* replacement, uint64_t replacement_length, int64_t count);
int Buffer_KeepRange(Buffer* buffer, uint64_t begin, uint64_t end);
int Buffer_WriteBytesAt(Buffer* buffer, uint64_t position, const void* bytes, uint64_t count);
// Releases the bytes and leaves the buffer empty; always returns 0.
int Buffer_Free(Buffer* buffer);


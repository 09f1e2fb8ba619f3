// Growable byte buffer: the one container for variable-length bytes.
//
// Invariant: whenever data is not null, the allocation holds exactly length + 8 bytes and the
// eight bytes after the content are zero, so the content is always a NUL-terminated string and
// a reader may look a few bytes past its end. Every operation reallocates to the exact size.
#pragma once

#include <cstddef>
#include <cstdint>

struct Buffer {
    uint8_t* data = nullptr;
    uint64_t length = 0;
};

// Number of zero bytes kept after the content.
inline constexpr size_t kBufferSlack = 8;

// All operations return 1 on success and 0 on failure (allocation failure or bad arguments);
// a failed operation leaves the buffer as it was.
int Buffer_AppendBytes(Buffer* buffer, const void* bytes, uint64_t count);
int Buffer_AppendFormat(Buffer* buffer, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int Buffer_PrependBytes(Buffer* buffer, const void* bytes, uint64_t count);
// Returns the number of replacements made (0 on failure). count > 0: at most count from the
// front; count == 0: all, front to back; count < 0: at most -count from the back.
int Buffer_ReplaceBytes(Buffer* buffer, const void* needle, uint64_t needle_length,
                        const void* replacement, uint64_t replacement_length, int64_t count);
int Buffer_KeepRange(Buffer* buffer, uint64_t begin, uint64_t end);
int Buffer_WriteBytesAt(Buffer* buffer, uint64_t position, const void* bytes, uint64_t count);
// Releases the bytes and leaves the buffer empty; always returns 0.
int Buffer_Free(Buffer* buffer);

// Owns a Buffer for the length of a scope.
struct ScopedBuffer {
    Buffer buffer;
    ScopedBuffer() = default;
    ScopedBuffer(const ScopedBuffer&) = delete;
    ScopedBuffer& operator=(const ScopedBuffer&) = delete;
    ~ScopedBuffer() { Buffer_Free(&buffer); }
    Buffer* operator->() { return &buffer; }
    Buffer* get() { return &buffer; }
};

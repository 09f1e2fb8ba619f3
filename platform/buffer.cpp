#include "platform/buffer.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Reallocates to new_length + slack without touching the length field; zeroes nothing.
bool ResizeAllocation(Buffer* buffer, uint64_t new_length) {
    if (new_length > SIZE_MAX - kBufferSlack) {
        errno = ENOMEM;
        return false;
    }
    void* grown = std::realloc(buffer->data, static_cast<size_t>(new_length) + kBufferSlack);
    if (grown == nullptr) {
        errno = ENOMEM;
        return false;
    }
    buffer->data = static_cast<uint8_t*>(grown);
    return true;
}

void ZeroSlack(Buffer* buffer) {
    std::memset(buffer->data + buffer->length, 0, kBufferSlack);
}

bool AddWouldOverflow(uint64_t a, uint64_t b) { return a > UINT64_MAX - b; }

}  // namespace

int Buffer_AppendRoom(Buffer* buffer, uint64_t count) {
    if (AddWouldOverflow(buffer->length, count) || !ResizeAllocation(buffer, buffer->length + count))
        return 0;
    buffer->length += count;
    ZeroSlack(buffer);
    return 1;
}

int Buffer_AppendBytes(Buffer* buffer, const void* bytes, uint64_t count) {
    if (!Buffer_AppendRoom(buffer, count)) return 0;
    uint8_t* at = buffer->data + buffer->length - count;
    if (bytes != nullptr)
        std::memcpy(at, bytes, count);
    else
        std::memset(at, 0, count);
    return 1;
}

int Buffer_AppendFormat(Buffer* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A format the C library cannot render adds nothing and fails.
    if (n < 0 || !ResizeAllocation(buffer, buffer->length + static_cast<uint64_t>(n))) {
        va_end(args);
        if (n < 0) errno = EINVAL;
        return 0;
    }
    if (n != 0) {
        std::vsnprintf(reinterpret_cast<char*>(buffer->data + buffer->length),
                       static_cast<size_t>(n) + 1, format, args);
        buffer->length += static_cast<uint64_t>(n);
    }
    va_end(args);
    ZeroSlack(buffer);
    return 1;
}

int Buffer_PrependBytes(Buffer* buffer, const void* bytes, uint64_t count) {
    if (AddWouldOverflow(buffer->length, count) || !ResizeAllocation(buffer, buffer->length + count))
        return 0;
    std::memmove(buffer->data + count, buffer->data, buffer->length);
    if (count != 0) std::memcpy(buffer->data, bytes, count);
    buffer->length += count;
    ZeroSlack(buffer);
    return 1;
}

int Buffer_ReplaceBytes(Buffer* buffer, const void* needle, uint64_t needle_length,
                        const void* replacement, uint64_t replacement_length, int64_t count) {
    const uint64_t k = needle_length;
    const uint64_t m = replacement_length;
    if (k == 0 || buffer->length < k) return 0;

    // The needle may live inside the buffer, which the replacements move; keep a copy.
    std::vector<uint8_t> needle_copy;
    const uint8_t* n = static_cast<const uint8_t*>(needle);
    const uint8_t* begin = buffer->data;
    if (count != 1 && count != -1 && n >= begin && n < begin + buffer->length) {
        needle_copy.assign(n, n + k);
        n = needle_copy.data();
    }

    bool grown = false;
    int replaced = 0;
    auto replace_at = [&](uint64_t p) -> bool {
        if (m > k) {
            if (!ResizeAllocation(buffer, buffer->length + (m - k))) return false;
            grown = true;
        }
        std::memmove(buffer->data + p + m, buffer->data + p + k, buffer->length - p - k);
        std::memcpy(buffer->data + p, replacement, m);
        buffer->length = buffer->length - k + m;
        ++replaced;
        return true;
    };

    if (count >= 0) {
        uint64_t p = 0;
        while (buffer->length >= k && p <= buffer->length - k) {
            if (std::memcmp(buffer->data + p, n, k) != 0) {
                ++p;
                continue;
            }
            if (!replace_at(p)) return 0;
            if (count > 0 && replaced == count) break;
            p += m;
        }
    } else {
        for (uint64_t p = buffer->length - k + 1; p-- > 0;) {
            if (p + k > buffer->length || std::memcmp(buffer->data + p, n, k) != 0) continue;
            if (!replace_at(p)) return 0;
            if (replaced == -count) break;
        }
    }
    if (!grown) ResizeAllocation(buffer, buffer->length);  // shrinking cannot lose content
    ZeroSlack(buffer);
    return replaced;
}

int Buffer_KeepRange(Buffer* buffer, uint64_t begin, uint64_t end) {
    if (end < begin || end > buffer->length) return 0;
    if (buffer->data == nullptr) return Buffer_AppendBytes(buffer, nullptr, 0);
    if (begin != 0) std::memmove(buffer->data, buffer->data + begin, end - begin);
    buffer->length = end - begin;
    ResizeAllocation(buffer, buffer->length);  // a failed shrink keeps the larger block
    ZeroSlack(buffer);
    return 1;
}

int Buffer_WriteBytesAt(Buffer* buffer, uint64_t position, const void* bytes, uint64_t count) {
    if (AddWouldOverflow(position, count)) return 0;
    const uint64_t end = position + count;
    if (end > buffer->length || buffer->data == nullptr) {
        const uint64_t new_length = end > buffer->length ? end : buffer->length;
        if (!ResizeAllocation(buffer, new_length)) return 0;
        // Zero any gap between the old end and the position, so no byte is ever left undefined.
        if (position > buffer->length)
            std::memset(buffer->data + buffer->length, 0, position - buffer->length);
        buffer->length = new_length;
    }
    if (count != 0) std::memcpy(buffer->data + position, bytes, count);
    ZeroSlack(buffer);
    return 1;
}

int Buffer_Free(Buffer* buffer) {
    std::free(buffer->data);
    buffer->data = nullptr;
    buffer->length = 0;
    return 0;
}

// Failure results. An operation that fails returns false (or null, or -1) and leaves the reason
// in errno, which its caller turns into a message of its own; library code prints nothing.
#pragma once

#include <cerrno>

// Sets errno and returns false: `return Fail(EINVAL);`.
inline bool Fail(int error) {
    errno = error;
    return false;
}

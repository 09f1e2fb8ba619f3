// Windows only: the errno value a Windows error code (GetLastError) stands for, so callers turn
// file-layer failures into messages as on every other host. Codes 0 to 219 by a fixed table,
// 1816 (not enough quota) is ENOMEM, any other code above 219 EINVAL.
#pragma once

int WindowsError_ToErrno(unsigned long code);

// Apple icon files (.icns), the icon a macOS app bundle names in CFBundleIconFile: a header
// ("icns", the file's length), a table of contents ("TOC ": each later entry's type and length),
// then one entry per icon, each a PNG file under the four-character type of its pixel size and
// scale. Numbers are big-endian; an entry's length counts its 8-byte header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/buffer.h"

struct IcnsEntry {
    char type[5] = {};          // four characters and a NUL
    std::vector<uint8_t> data;  // a PNG file's bytes
};

// The entry type of a square icon of points at scale (1 or 2): icp4, icp5, icp6, ic07, ic08,
// ic09 and ic10 at 1x for 16 to 1024 pixels; ic11, ic12, ic13, ic14 and ic10 at 2x for 16, 32,
// 128, 256 and 512 points. Null for a size the format has no type for.
const char* Icns_TypeOf(int32_t points, int32_t scale);

// The file's bytes: header, table of contents and entries in the order given. False (errno
// EOVERFLOW) when it would exceed 4 GiB, or ENOMEM.
bool Icns_Write(const std::vector<IcnsEntry>& entries, Buffer* out);

// Reads a file's entries (the table of contents among them, as it stands) in file order. False
// when the header is not "icns", its length is not the data's, or an entry's length runs past
// the end or is shorter than its header.
bool Icns_Read(const uint8_t* data, size_t size, std::vector<IcnsEntry>* entries);

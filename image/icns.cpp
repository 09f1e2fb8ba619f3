#include "image/icns.h"

#include <cerrno>
#include <cstring>

#include "platform/bytes.h"

namespace {

constexpr uint64_t kLargest = 0xFFFFFFFFu;

struct TypeRow {
    int32_t points, scale;
    const char* type;
};
constexpr TypeRow kTypes[] = {
    {16, 1, "icp4"},  {32, 1, "icp5"},  {64, 1, "icp6"},  {128, 1, "ic07"}, {256, 1, "ic08"},
    {512, 1, "ic09"}, {1024, 1, "ic10"}, {16, 2, "ic11"}, {32, 2, "ic12"},  {128, 2, "ic13"},
    {256, 2, "ic14"}, {512, 2, "ic10"},
};

bool AppendHeader(Buffer* out, const char* type, uint64_t length) {
    uint8_t header[8];
    std::memcpy(header, type, 4);
    Bytes_StoreU32BE(header + 4, uint32_t(length));
    return Buffer_AppendBytes(out, header, sizeof header) != 0;
}

}  // namespace

const char* Icns_TypeOf(int32_t points, int32_t scale) {
    for (const TypeRow& row : kTypes)
        if (row.points == points && row.scale == scale) return row.type;
    return nullptr;
}

bool Icns_Write(const std::vector<IcnsEntry>& entries, Buffer* out) {
    const uint64_t toc = 8 + 8 * uint64_t(entries.size());
    uint64_t total = 8 + toc;
    for (const IcnsEntry& e : entries) total += 8 + uint64_t(e.data.size());
    if (total > kLargest) {
        errno = EOVERFLOW;
        return false;
    }
    Buffer_Free(out);
    if (!AppendHeader(out, "icns", total) || !AppendHeader(out, "TOC ", toc)) return false;
    for (const IcnsEntry& e : entries)
        if (!AppendHeader(out, e.type, 8 + e.data.size())) return false;
    for (const IcnsEntry& e : entries)
        if (!AppendHeader(out, e.type, 8 + e.data.size()) ||
            (!e.data.empty() && !Buffer_AppendBytes(out, e.data.data(), e.data.size())))
            return false;
    return true;
}

bool Icns_Read(const uint8_t* data, size_t size, std::vector<IcnsEntry>* entries) {
    entries->clear();
    ByteCursor c = Cursor_Make(data, size);
    const uint8_t* magic = Cursor_Take(&c, 4);
    const uint8_t* length = Cursor_Take(&c, 4);
    if (length == nullptr || std::memcmp(magic, "icns", 4) != 0 || Bytes_LoadU32BE(length) != size)
        return false;
    while (Cursor_Remaining(&c) > 0) {
        const uint8_t* type = Cursor_Take(&c, 4);
        const uint8_t* entry_length = Cursor_Take(&c, 4);
        if (entry_length == nullptr || Bytes_LoadU32BE(entry_length) < 8) return false;
        const uint32_t body = Bytes_LoadU32BE(entry_length) - 8;
        const uint8_t* bytes = Cursor_Take(&c, body);
        if (bytes == nullptr) return false;
        IcnsEntry e;
        std::memcpy(e.type, type, 4);
        e.data.assign(bytes, bytes + body);
        entries->push_back(std::move(e));
    }
    return Cursor_Ok(&c);
}

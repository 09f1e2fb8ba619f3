#include "app/hex_dump.h"

#include <cstdarg>
#include <string>

void HexDump_Write(FILE* stream, const uint8_t* bytes, uint64_t count, unsigned bytes_per_row,
                   const char* header_format, ...) {
    va_list args;
    va_start(args, header_format);
    std::vfprintf(stream, header_format, args);
    va_end(args);
    if (bytes_per_row == 0) bytes_per_row = 1;
    std::string row;
    for (uint64_t r = 0; r < count; r += bytes_per_row) {
        char cell[16];
        std::snprintf(cell, sizeof cell, "    %05u  ", unsigned(r));
        row = cell;
        for (unsigned c = 0; c < bytes_per_row; ++c) {
            if (r + c < count) {
                std::snprintf(cell, sizeof cell, " %02X", bytes[r + c]);
                row += cell;
            } else {
                row += "   ";
            }
        }
        row += "   ";
        for (unsigned c = 0; c < bytes_per_row; ++c) {
            if (r + c >= count) {
                row += ' ';
                continue;
            }
            const uint8_t b = bytes[r + c];
            row += b >= 0x20 && b <= 0x7E && b != '%' ? char(b) : '.';
        }
        row += '\n';
        std::fwrite(row.data(), 1, row.size(), stream);
    }
}

void Listing_PrintShortfall(FILE* stream, const char* indent, const ReadShortfall& s,
                            uint64_t length) {
    using ull = unsigned long long;
    if (s.kind == ReadShortfall::kNone) return;
    std::fprintf(stream, "%s+ ??? TRUNCATED: ", indent);
    switch (s.kind) {
    case ReadShortfall::kTooShort:
        std::fprintf(stream, "%s needs %llu bytes", s.what, ull(s.wanted));
        break;
    case ReadShortfall::kCut:
        std::fprintf(stream, "%s needs %llu bytes, %llu present", s.what, ull(s.wanted),
                     ull(s.present));
        break;
    case ReadShortfall::kItems:
        std::fprintf(stream, "%llu of %llu %s missing", ull(s.wanted - s.present), ull(s.wanted),
                     s.what);
        break;
    case ReadShortfall::kField: std::fprintf(stream, "%s missing", s.what); break;
    case ReadShortfall::kFieldAt:
        std::fprintf(stream, "%s at offset %llu missing", s.what, ull(s.offset));
        break;
    case ReadShortfall::kNone: break;
    }
    std::fprintf(stream, " (block ends at %llu bytes)\n", ull(length));
}

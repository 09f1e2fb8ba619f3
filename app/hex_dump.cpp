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

void Listing_PrintTruncated(FILE* stream, const char* indent, const char* what, uint64_t length) {
    std::fprintf(stream, "%s+ ??? TRUNCATED: %s (block ends at %llu bytes)\n", indent, what,
                 static_cast<unsigned long long>(length));
}

std::string Listing_Format(const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

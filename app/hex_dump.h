// Output shared by the readings of the block listing: the hex dump (rows of offset, hexadecimal
// bytes and characters) and the line that says what a short block lacks.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/printf_format.h"
#include "platform/read_shortfall.h"

// Prints the header (a printf format and its arguments), then one row per bytes_per_row bytes
// (at least 1): "    %05u  ", " %02X" per byte (three spaces past the end), three spaces, and the
// characters (printable ASCII except "%" as itself, any other byte as ".", a space past the end).
void HexDump_Write(FILE* stream, const uint8_t* bytes, uint64_t count, unsigned bytes_per_row,
                   const char* header_format, ...) NIMBREL_PRINTF_FORMAT(5, 6);

// The line that closes a reading whose block ends before what its fields and counts call for:
// "<indent>+ ??? TRUNCATED: <what the reading lacks> (block ends at <length> bytes)". Nothing
// when the reading lacks nothing.
void Listing_PrintShortfall(FILE* stream, const char* indent, const ReadShortfall& shortfall,
                            uint64_t length);

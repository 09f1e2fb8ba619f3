// What a reading of a record could not read. Readers that show what a block holds (the block
// listing) read as far as the bytes go and say, in one of these, where and why they stopped:
// the block ended before what its fixed layout or its own counts call for.
#pragma once

#include <cstdint>

struct ReadShortfall {
    enum Kind : uint8_t {
        kNone,         // nothing missing
        kTooShort,     // `what` needs `wanted` bytes; the block is shorter
        kCut,          // `what` needs `wanted` bytes, `present` of them are there
        kItems,        // `present` of `wanted` `what` (entries, pairs, ...) are there
        kField,        // `what` (one field) is missing
        kFieldAt,      // `what`, at `offset` from the block's start, is missing
    };
    Kind kind = kNone;
    const char* what = "";  // a constant text naming the field or the items
    uint64_t wanted = 0;
    uint64_t present = 0;
    uint64_t offset = 0;
};

inline bool ReadShortfall_Any(const ReadShortfall& s) { return s.kind != ReadShortfall::kNone; }

inline ReadShortfall ReadShortfall_TooShort(const char* what, uint64_t wanted) {
    return ReadShortfall{ReadShortfall::kTooShort, what, wanted, 0, 0};
}
inline ReadShortfall ReadShortfall_Cut(const char* what, uint64_t wanted, uint64_t present) {
    return ReadShortfall{ReadShortfall::kCut, what, wanted, present, 0};
}
inline ReadShortfall ReadShortfall_Items(const char* what, uint64_t wanted, uint64_t present) {
    return ReadShortfall{ReadShortfall::kItems, what, wanted, present, 0};
}
inline ReadShortfall ReadShortfall_Field(const char* what) {
    return ReadShortfall{ReadShortfall::kField, what, 0, 0, 0};
}
inline ReadShortfall ReadShortfall_FieldAt(const char* what, uint64_t offset) {
    return ReadShortfall{ReadShortfall::kFieldAt, what, 0, 0, offset};
}

// The tables that turn attribute and header values into Contents.json words, and back.
//
// The decompiler looks a row up by value (first row of that value wins); the compiler looks a
// row up by text. A row with the omit flag is never written: its key is left out so that the
// compiler's default stands.
#pragma once

#include <cstddef>
#include <cstdint>

struct ValueNameRow {
    bool omit;
    int32_t value;
    const char* text;
};

struct ValueNameTable {
    const char* name;
    const ValueNameRow* rows;
    size_t count;
};

extern const ValueNameTable kColorSpaceTable;          // CSI header colour-space field
extern const ValueNameTable kCompressionTable;         // bitmap compression method
extern const ValueNameTable kDisplayGamutTable;        // attribute 24
extern const ValueNameTable kGraphicsFeatureSetTable;  // attribute 23
extern const ValueNameTable kIdiomTable;               // attribute 15
extern const ValueNameTable kLanguageDirectionTable;   // attribute 4
extern const ValueNameTable kMemoryTable;              // attribute 22
extern const ValueNameTable kScaleTable;               // attribute 12
extern const ValueNameTable kWidthClassTable;          // attribute 20
extern const ValueNameTable kHeightClassTable;         // attribute 21
extern const ValueNameTable kIconSizeTable;            // app icon point size
extern const ValueNameTable kSubtypeTable;             // attribute 16
extern const ValueNameTable kUnitTable;                // properties subblock unit
extern const ValueNameTable kAppearanceTable;          // attribute 7: the luminosity word

// The first row holding the value, or null.
const ValueNameRow* ValueNameTable_FindValue(const ValueNameTable& table, int32_t value);
// The first row holding the text (omitted rows included), or null.
const ValueNameRow* ValueNameTable_FindText(const ValueNameTable& table, const char* text);

// The word written for a value into a slot of slot_size bytes: nothing (the slot untouched) for
// -1 (value not available) and for an omitted row; the row's text; "??? UNKNOWN VALUE (%d)"
// when no row holds the value. Returns whether the slot was written. Every word fits 32 bytes.
bool ValueNameTable_Fill(const ValueNameTable& table, int32_t value, char* slot,
                         size_t slot_size);

// A 32-bit field or key attribute read as a table value: 0xFFFFFFFF (not available) is -1.
inline int32_t TableValue(uint32_t field) { return static_cast<int32_t>(field); }

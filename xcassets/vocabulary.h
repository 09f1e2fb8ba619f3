// The tables that turn attribute and header values into Contents.json words, and back, and into
// the listing's words: one table per attribute.
//
// The decompiler looks a row up by value (first row of that value wins); the compiler looks a
// row up by text. A row with the omit flag is never written: its key is left out so that the
// compiler's default stands. A row's listing word is what -list prints for the value (the first
// row of the value that has one); a row without text is the listing's only, and Contents.json
// has no word for its value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ValueNameRow {
    bool omit;
    int32_t value;
    const char* text;               // the Contents.json word; null: none
    const char* listing = nullptr;  // the listing's word; null: none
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
extern const ValueNameTable kScreenWidthTable;         // attribute 16 from a watch screen width
extern const ValueNameTable kUnitTable;                // properties subblock unit
extern const ValueNameTable kAppearanceTable;          // attribute 7: the luminosity word
extern const ValueNameTable kDeploymentTargetTable;    // attribute 25 (listing words only)

// The first row holding the value with a Contents.json word, or null.
const ValueNameRow* ValueNameTable_FindValue(const ValueNameTable& table, int32_t value);
// The first row holding the text (omitted rows included), or null.
const ValueNameRow* ValueNameTable_FindText(const ValueNameTable& table, const char* text);

// The word written for a value into a slot of slot_size bytes: nothing (the slot untouched) for
// -1 (value not available) and for an omitted row; the row's text; the value in decimal when no
// row holds it (ValueNameTable_Read takes that back as the same value). Returns whether the slot was written. Every word fits 32 bytes.
bool ValueNameTable_Fill(const ValueNameTable& table, int32_t value, char* slot,
                         size_t slot_size);

// A 32-bit field or key attribute read as a table value: 0xFFFFFFFF (not available) is -1.
inline int32_t TableValue(uint32_t field) { return static_cast<int32_t>(field); }

// The default of a table: its first row with the omit flag (0 when none has it).
int32_t ValueNameTable_Default(const ValueNameTable& table);

// The value a Contents.json word stands for: the row holding the text, else a decimal number of
// at most nine digits for a value no row names (what ValueNameTable_Fill writes for it). False
// for any other text.
bool ValueNameTable_Read(const ValueNameTable& table, const char* text, int32_t* value);

// The point size an app icon's "size" word stands for: a row's word by its side ("83.5x83.5" is
// 83.5 points, stored as 83), or the decompiler's number for a size no row names ("100").
// False for any other text, and for none.
bool Vocabulary_IconPoints(const char* word, float* points);

// The appearance name and value for an appearance word of kAppearanceTable ("any", "light",
// "dark", each with "+high" for high contrast) on a platform ("ios", "tvos", "watchos" or
// "macosx"); false when there is none.
bool Vocabulary_Appearance(const std::string& platform, const char* luminosity, const char** name,
                           uint16_t* value);

// Whether platform is one a catalog can be made for: "ios", "macosx", "tvos" or "watchos" (the
// names Apple's catalogs store).
bool Vocabulary_IsPlatform(const std::string& platform);

// Whether a catalog for platform keeps the entries of an "idiom" word: "universal" (or no word,
// or one the vocabulary does not know, which stands for universal) everywhere; "iphone", "ipad",
// "car" and "ios-marketing" on ios, "mac" on macosx, "tv" on tvos, "watch" and
// "watch-marketing" on watchos. Apple's tools leave the other devices' entries out.
bool Vocabulary_PlatformKeepsIdiom(const std::string& platform, const char* idiom);

// Whether a catalog for platform keeps entries for a width or height class: Apple's tvOS
// catalogs hold none, and watchOS has no size classes.
bool Vocabulary_PlatformHasSizeClasses(const std::string& platform);

// The scales a vector document of a set without a scale is drawn at on platform, as a mask
// (bit s for scale s): 1x and 2x for "macosx", 1x, 2x and 3x for any other (Apple's catalogs
// draw every idiom at those, TV images and tvOS included). The compiler draws them and the
// decompiler leaves them to the document.
uint32_t Vocabulary_VectorScales(const std::string& platform);

// The listing's name and value text of a key attribute's value (constants; "???" when
// unknown). Either output may be null.
void CARStore_DescribeAttribute(uint32_t attribute, uint32_t value, const char** name,
                                const char** value_text);


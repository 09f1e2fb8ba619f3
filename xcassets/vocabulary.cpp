#include "xcassets/vocabulary.h"

#include "catalog/rendition_key.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr bool kOmit = true;
constexpr bool kKeep = false;

// Rows after the first of each table, where marked, give the words Xcode writes for values that
// real catalogs use: grey images carry colour space 2, wide-gamut half-float and photo
// renditions 4 (their stored values reach outside [0, 1]: extended-range sRGB); compression
// methods 0, 3 and 10 are what "automatic" gives; size class 2 is "regular", the value Xcode
// stores for it, so "regular" compiles to 2 (the row for 0 stays for the decompiler's omission).
// Named colours hold the same numbers in their payload: "srgb" 1, "extended-srgb" 4 (Xcode's
// AccentColor beside its catalog), and the two grey spaces of two-component colours, 2 and 6
// ("gray-gamma-22" and "extended-gray").
constexpr ValueNameRow kColorSpaceRows[] = {
    {kKeep, 0, "generic"},       {kOmit, 1, "srgb"},           {kKeep, 3, "display-p3"},
    {kOmit, 15, "pdf"},          {kKeep, 2, "gray-gamma-22"},  {kKeep, 4, "extended-srgb"},
    {kKeep, 6, "extended-gray"},
};
constexpr ValueNameRow kCompressionRows[] = {
    {kOmit, 1, ""},
    {kKeep, 1, "lossless"},
    {kOmit, 2, "lossy"},
    {kOmit, 2, "gpu-optimized-best"},
    {kOmit, 4, "gpu-optimized-smallest"},
    {kOmit, 7, "gpu-optimized-smallest"},
    {kOmit, 8, "lossy"},
    {kOmit, 8, "gpu-optimized-best"},
    {kOmit, 9, "gpu-optimized-smallest"},
    {kOmit, 11, "lossy"},
    {kOmit, 11, "gpu-optimized-best"},
    {kOmit, 0, "automatic"},
    {kOmit, 3, "automatic"},
    {kOmit, 10, "automatic"},
};
constexpr ValueNameRow kDisplayGamutRows[] = {
    {kOmit, 0, "sRGB", "srgb"}, {kKeep, 1, "display-P3", "display-p3"},
};
constexpr ValueNameRow kGraphicsFeatureSetRows[] = {
    {kOmit, 0, ""},         {kKeep, 1, "metal1v2"}, {kKeep, 2, "metal2v2"},
    {kKeep, 3, "metal3v1"}, {kKeep, 4, "metal3v2"}, {kKeep, 5, "metal4v1"},
};
// Idioms: Apple's numbers for the device families. "mac" is 7 and "vision" 8 (no catalog at hand
// holds either; these are the values Apple's tools document); every marketing kind is 6.
constexpr ValueNameRow kIdiomRows[] = {
    {kOmit, 0, "", "universal"},          {kOmit, 0, "universal"},
    {kKeep, 1, "iphone", "iphone"},       {kKeep, 2, "ipad", "ipad"},
    {kKeep, 3, "tv", "tv"},               {kKeep, 4, "car", "car"},
    {kKeep, 5, "watch", "watch"},         {kKeep, 6, "ios-marketing", "ios-marketing"},
    {kKeep, 6, "watch-marketing"},        {kKeep, 7, "mac"},
    {kKeep, 8, "vision"},
};
// Direction (attribute 4): the writing directions of image sets are 4 and 5; the listing names
// every value as the direction of a theme element.
constexpr ValueNameRow kLanguageDirectionRows[] = {
    {kOmit, 0, "", "horizontal"},
    {kKeep, 4, "right-to-left", "pointing left"},
    {kKeep, 5, "left-to-right", "pointing right"},
    {kKeep, 1, nullptr, "vertical"},
    {kKeep, 2, nullptr, "pointing up"},
    {kKeep, 3, nullptr, "pointing down"},
};
// 3 is 4 GB and 4 is 3 GB: the order the values were introduced in.
constexpr ValueNameRow kMemoryRows[] = {
    {kOmit, 0, "", "unspecified"}, {kKeep, 1, "1GB", "1gb"}, {kKeep, 2, "2GB", "2gb"},
    {kKeep, 3, "4GB", "4gb"},      {kKeep, 4, "3GB", "3gb"}, {kKeep, 6, "6GB"},
};
constexpr ValueNameRow kScaleRows[] = {
    {kKeep, 0, "", ""}, {kKeep, 1, "1x", "1x"}, {kKeep, 2, "2x", "2x"}, {kKeep, 3, "3x", "3x"},
};
constexpr ValueNameRow kWidthClassRows[] = {
    {kOmit, 0, "", "regular"}, {kKeep, 2, "regular"}, {kOmit, 0, "regular"},
    {kKeep, 1, "compact", "compact"},
};
constexpr ValueNameRow kHeightClassRows[] = {
    {kOmit, 0, "", "regular"}, {kKeep, 2, "regular"}, {kOmit, 0, "regular"},
    {kKeep, 1, "compact", "compact"},
};
// Attributes that Contents.json has no words for: the listing's words only.
constexpr ValueNameRow kDeploymentTargetRows[] = {
    {kKeep, 0, nullptr, "unspecified"}, {kKeep, 3, nullptr, "2018"}, {kKeep, 5, nullptr, "2019"},
};
constexpr ValueNameRow kPartRows[] = {
    {kKeep, 181, nullptr, "arreferenceimage OR packed asset"},
    {kKeep, 206, nullptr, "arresourcegroup"},
    {kKeep, 207, nullptr, "arreferenceobject"},
    {kKeep, 217, nullptr, "named color"},
    {kKeep, 218, nullptr, "scaling information"},
    {kKeep, 220, nullptr, "appiconset"},
};
constexpr ValueNameRow kSizeRows[] = {
    {kKeep, 0, nullptr, "regular"}, {kKeep, 1, nullptr, "small"},
    {kKeep, 2, nullptr, "mini"},    {kKeep, 3, nullptr, "large"},
};
constexpr ValueNameRow kOnOffRows[] = {
    {kKeep, 0, nullptr, "off"}, {kKeep, 1, nullptr, "on"}, {kKeep, 2, nullptr, "mixed"},
};
constexpr ValueNameRow kStateRows[] = {
    {kKeep, 0, nullptr, "normal"},  {kKeep, 1, nullptr, "rollover"},
    {kKeep, 2, nullptr, "pressed"}, {kKeep, 3, nullptr, "obsolete inactive"},
    {kKeep, 4, nullptr, "disabled"}, {kKeep, 5, nullptr, "deeply pressed"},
};
constexpr ValueNameRow kLayerRows[] = {
    {kKeep, 0, nullptr, "base"},     {kKeep, 1, nullptr, "highlight"},
    {kKeep, 2, nullptr, "mask"},     {kKeep, 3, nullptr, "pulse"},
    {kKeep, 4, nullptr, "hit mask"}, {kKeep, 5, nullptr, "pattern overlay"},
    {kKeep, 6, nullptr, "outline"},  {kKeep, 7, nullptr, "interior"},
};
constexpr ValueNameRow kPresentationRows[] = {
    {kKeep, 0, nullptr, "active"}, {kKeep, 1, nullptr, "inactive"},
    {kKeep, 2, nullptr, "active main"},
};
// Appearance (attribute 7): the words of an entry's "appearances", the luminosity ("any" when
// only the contrast is named), with "+high" for high contrast. The numbers are those of the
// APPEARANCEKEYS trees of every real catalog: UIAppearanceAny and NSAppearanceNameSystem 0,
// UIAppearanceDark and NSAppearanceNameDarkAqua 1, UIAppearanceLight 4, NSAppearanceNameAqua 8,
// ISAppearanceTintable 10. High contrast is in no catalog at hand: its names are the platforms'
// documented ones, numbered in the gaps Apple's own order leaves (2, 3 and 5).
constexpr ValueNameRow kAppearanceRows[] = {
    {kOmit, 0, ""},       {kKeep, 1, "dark"},           {kKeep, 4, "light"},
    {kKeep, 8, "light"},  {kKeep, 10, "tinted"},        {kKeep, 2, "any+high"},
    {kKeep, 3, "dark+high"}, {kKeep, 5, "light+high"},
};
// App icon sizes (the "size" words of Xcode's iOS, older iOS, watchOS and macOS slots): the whole
// points of the side; the decompiler finds a size from the pixels and the scale factor.
constexpr ValueNameRow kIconSizeRows[] = {
    {kOmit, 0, ""},
    {kKeep, 16, "16x16"},
    {kKeep, 20, "20x20"},
    {kKeep, 24, "24x24"},
    {kKeep, 27, "27.5x27.5"},
    {kKeep, 29, "29x29"},
    {kKeep, 32, "32x32"},
    {kKeep, 33, "33x33"},
    {kKeep, 40, "40x40"},
    {kKeep, 44, "44x44"},
    {kKeep, 45, "45x45"},
    {kKeep, 46, "46x46"},
    {kKeep, 50, "50x50"},
    {kKeep, 51, "51x51"},
    {kKeep, 54, "54x54"},
    {kKeep, 57, "57x57"},
    {kKeep, 60, "60x60"},
    {kKeep, 72, "72x72"},
    {kKeep, 76, "76x76"},
    {kKeep, 83, "83.5x83.5"},
    {kKeep, 86, "86x86"},
    {kKeep, 90, "90x90"},
    {kKeep, 98, "98x98"},
    {kKeep, 108, "108x108"},
    {kKeep, 117, "117x117"},
    {kKeep, 128, "128x128"},
    {kKeep, 129, "129x129"},
    {kKeep, 256, "256x256"},
    {kKeep, 512, "512x512"},
    {kKeep, 1024, "1024x1024"},
};
// Subtypes: the 4-inch iPhone is 568 (Apple's catalogs store it so); the watch case sizes are the
// values Apple documents for them (no catalog at hand holds one). 1792 is the subtype Apple's app
// icon sets give the 90-point iPhone icon, a slot Contents.json does not name.
constexpr ValueNameRow kSubtypeRows[] = {
    {kOmit, 0, ""},       {kKeep, 568, "retina4"}, {kKeep, 320, "38mm"}, {kKeep, 384, "42mm"},
    {kKeep, 394, "40mm"}, {kKeep, 448, "44mm"},    {kKeep, 430, "41mm"}, {kKeep, 484, "45mm"},
    {kKeep, 502, "49mm"}, {kKeep, 1792, ""},
};
// "screen-width" of watch image sets: the case size each width class stands for (subtype values).
constexpr ValueNameRow kScreenWidthRows[] = {
    {kOmit, 0, ""},        {kKeep, 320, "<=145"}, {kKeep, 384, ">145"},
    {kKeep, 394, ">161"},  {kKeep, 448, ">183"},
};
constexpr ValueNameRow kUnitRows[] = {
    {kOmit, 0, "meters"}, {kKeep, 1, "centimeters"}, {kKeep, 2, "feet"},
    {kKeep, 3, "inches"}, {kKeep, 4, "yards"},
};

template <size_t N>
constexpr ValueNameTable Table(const char* name, const ValueNameRow (&rows)[N]) {
    return ValueNameTable{name, rows, N};
}

}  // namespace

const ValueNameTable kColorSpaceTable = Table("color-space", kColorSpaceRows);
const ValueNameTable kCompressionTable = Table("compression-type", kCompressionRows);
const ValueNameTable kDisplayGamutTable = Table("display-gamut", kDisplayGamutRows);
const ValueNameTable kGraphicsFeatureSetTable =
    Table("graphics-feature-set", kGraphicsFeatureSetRows);
const ValueNameTable kIdiomTable = Table("idiom", kIdiomRows);
const ValueNameTable kLanguageDirectionTable =
    Table("language-direction", kLanguageDirectionRows);
const ValueNameTable kMemoryTable = Table("memory", kMemoryRows);
const ValueNameTable kScaleTable = Table("scale", kScaleRows);
const ValueNameTable kWidthClassTable = Table("width-class", kWidthClassRows);
const ValueNameTable kHeightClassTable = Table("height-class", kHeightClassRows);
const ValueNameTable kIconSizeTable = Table("size", kIconSizeRows);
const ValueNameTable kSubtypeTable = Table("subtype", kSubtypeRows);
const ValueNameTable kScreenWidthTable = Table("screen-width", kScreenWidthRows);
const ValueNameTable kUnitTable = Table("unit", kUnitRows);
const ValueNameTable kAppearanceTable = Table("appearances", kAppearanceRows);
const ValueNameTable kDeploymentTargetTable = Table("deployment-target", kDeploymentTargetRows);

const ValueNameRow* ValueNameTable_FindValue(const ValueNameTable& table, int32_t value) {
    for (size_t i = 0; i < table.count; ++i)
        if (table.rows[i].value == value && table.rows[i].text != nullptr) return &table.rows[i];
    return nullptr;
}

const ValueNameRow* ValueNameTable_FindText(const ValueNameTable& table, const char* text) {
    if (text == nullptr) return nullptr;
    for (size_t i = 0; i < table.count; ++i)
        if (table.rows[i].text != nullptr && std::strcmp(table.rows[i].text, text) == 0)
            return &table.rows[i];
    return nullptr;
}

bool ValueNameTable_Fill(const ValueNameTable& table, int32_t value, char* slot,
                         size_t slot_size) {
    if (value == -1 || slot_size == 0) return false;
    const ValueNameRow* row = ValueNameTable_FindValue(table, value);
    char word[32];
    if (row == nullptr) {
        // A value no row names is written as its number, which reads back as the same value.
        std::snprintf(word, sizeof word, "%d", value);
    } else if (row->omit) {
        return false;
    } else {
        std::snprintf(word, sizeof word, "%s", row->text);
    }
    const size_t length = std::strlen(word);
    if (length >= slot_size) return false;
    std::memcpy(slot, word, length + 1);
    return true;
}

int32_t ValueNameTable_Default(const ValueNameTable& table) {
    for (size_t i = 0; i < table.count; ++i)
        if (table.rows[i].omit) return table.rows[i].value;
    return 0;
}

bool ValueNameTable_Read(const ValueNameTable& table, const char* text, int32_t* value) {
    if (const ValueNameRow* row = ValueNameTable_FindText(table, text)) {
        *value = row->value;
        return true;
    }
    if (text == nullptr || text[0] < '0' || text[0] > '9' || std::strlen(text) > 9) return false;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return false;
    const int32_t number = int32_t(std::strtol(text, nullptr, 10));
    // The decompiler writes a number only for a value that no row names.
    if (ValueNameTable_FindValue(table, number) != nullptr) return false;
    *value = number;
    return true;
}

bool Vocabulary_IconPoints(const char* word, float* points) {
    int32_t value = 0;
    if (word == nullptr || !ValueNameTable_Read(kIconSizeTable, word, &value) || value <= 0)
        return false;
    *points = float(value);
    // A half point ("27.5x27.5", "83.5x83.5"): the value holds the whole points only.
    const ValueNameRow* row = ValueNameTable_FindText(kIconSizeTable, word);
    const char* dot = row != nullptr ? std::strchr(row->text, '.') : nullptr;
    if (dot != nullptr && dot[1] == '5') *points += 0.5f;
    return true;
}

bool Vocabulary_Appearance(const std::string& platform, const char* luminosity, const char** name,
                           uint16_t* value) {
    struct Row {
        bool mac;  // macOS names, else those of iOS, tvOS and watchOS
        const char* luminosity;
        const char* name;
        uint16_t value;
    };
    // The names and numbers of the APPEARANCEKEYS trees of real catalogs; high contrast (no real
    // catalog at hand) by the platforms' documented names.
    static const Row kRows[] = {
        {false, "any", "UIAppearanceAny", 0},
        {false, "dark", "UIAppearanceDark", 1},
        {false, "any+high", "UIAppearanceHighContrastAny", 2},
        {false, "dark+high", "UIAppearanceHighContrastDark", 3},
        {false, "light", "UIAppearanceLight", 4},
        {false, "light+high", "UIAppearanceHighContrastLight", 5},
        {true, "any", "NSAppearanceNameSystem", 0},
        {true, "dark", "NSAppearanceNameDarkAqua", 1},
        {true, "any+high", "NSAppearanceNameAccessibilityHighContrastAqua", 2},
        {true, "dark+high", "NSAppearanceNameAccessibilityHighContrastDarkAqua", 3},
        {true, "light", "NSAppearanceNameAqua", 8},
    };
    const bool mac = platform == "macosx";
    for (const Row& row : kRows)
        if (mac == row.mac && std::strcmp(luminosity, row.luminosity) == 0) {
            *name = row.name;
            *value = row.value;
            return true;
        }
    return false;
}

bool Vocabulary_IsPlatform(const std::string& platform) {
    return platform == "ios" || platform == "macosx" || platform == "tvos" || platform == "watchos";
}

bool Vocabulary_PlatformKeepsIdiom(const std::string& platform, const char* idiom) {
    // By word, not by value: the marketing kinds share one value.
    struct Row {
        const char* platform;
        const char* idiom;
    };
    static const Row kRows[] = {
        {"ios", "iphone"},   {"ios", "ipad"},    {"ios", "car"},
        {"ios", "ios-marketing"},                {"macosx", "mac"},
        {"tvos", "tv"},      {"watchos", "watch"}, {"watchos", "watch-marketing"},
    };
    const ValueNameRow* row = ValueNameTable_FindText(kIdiomTable, idiom);
    if (row == nullptr || row->value == 0) return true;
    for (const Row& r : kRows)
        if (platform == r.platform && std::strcmp(idiom, r.idiom) == 0) return true;
    return false;
}

bool Vocabulary_PlatformHasSizeClasses(const std::string& platform) {
    return platform != "tvos" && platform != "watchos";
}

uint32_t Vocabulary_VectorScales(const std::string& platform) {
    return platform == "macosx" ? (1u << 1 | 1u << 2) : (1u << 1 | 1u << 2 | 1u << 3);
}

namespace {

// --- The listing's words for every attribute of a rendition key ---------------------------

// One attribute of the listing: its name, and the table whose listing words name its values,
// or one text for any value.
struct AttributeWords {
    const char* name;
    const ValueNameTable* table;
    const char* any_value;
};

constexpr const char* kUnknown = "???";

template <size_t N>
constexpr ValueNameTable ListingTable(const ValueNameRow (&rows)[N]) {
    return ValueNameTable{"", rows, N};
}

const ValueNameTable kPartTable = ListingTable(kPartRows);
const ValueNameTable kSizeTable = ListingTable(kSizeRows);
const ValueNameTable kOnOffTable = ListingTable(kOnOffRows);
const ValueNameTable kStateTable = ListingTable(kStateRows);
const ValueNameTable kLayerTable = ListingTable(kLayerRows);
const ValueNameTable kPresentationTable = ListingTable(kPresentationRows);

#define WORDS(name, table) {name, &table, nullptr}
#define NAME_ONLY(name) {name, nullptr, nullptr}
#define ANY(name, text) {name, nullptr, text}

const AttributeWords kVocabulary[kAttributeCount] = {
    NAME_ONLY("theme look"),
    NAME_ONLY("element"),
    WORDS("part", kPartTable),
    WORDS("size", kSizeTable),
    WORDS("direction", kLanguageDirectionTable),
    NAME_ONLY(nullptr),
    WORDS("value", kOnOffTable),
    WORDS("appearance", kAppearanceTable),
    ANY("dimension 1", "pack index"),
    ANY("dimension 2", "icon index"),
    WORDS("state", kStateTable),
    WORDS("layer", kLayerTable),
    WORDS("scale", kScaleTable),
    NAME_ONLY("theme localization"),
    WORDS("presentation state", kPresentationTable),
    WORDS("idiom", kIdiomTable),
    WORDS("subtype", kSubtypeTable),
    ANY("facet id", "arbitrary unique ID"),
    WORDS("previous value", kOnOffTable),
    WORDS("previous state", kStateTable),
    WORDS("width class", kWidthClassTable),
    WORDS("height class", kHeightClassTable),
    WORDS("memory class", kMemoryTable),
    WORDS("graphics class", kGraphicsFeatureSetTable),
    WORDS("display gamut", kDisplayGamutTable),
    WORDS("deployment target", kDeploymentTargetTable),
    NAME_ONLY("glyph weight"),
    NAME_ONLY("glyph size"),
};

#undef WORDS
#undef NAME_ONLY
#undef ANY

}  // namespace

void CARStore_DescribeAttribute(uint32_t attribute, uint32_t value, const char** name,
                                const char** value_text) {
    const char* n = kUnknown;
    const char* v = kUnknown;
    if (attribute < kAttributeCount && kVocabulary[attribute].name != nullptr) {
        const AttributeWords& row = kVocabulary[attribute];
        n = row.name;
        if (row.any_value != nullptr) v = row.any_value;
        if (row.table != nullptr)
            for (size_t i = 0; i < row.table->count; ++i) {
                const ValueNameRow& word = row.table->rows[i];
                if (uint32_t(word.value) == value && word.listing != nullptr) {
                    v = word.listing;
                    break;
                }
            }
    }
    if (name != nullptr) *name = n;
    if (value_text != nullptr) *value_text = v;
}

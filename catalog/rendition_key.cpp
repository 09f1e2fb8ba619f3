#include "catalog/rendition_key.h"

#include <algorithm>

#include "catalog/car_store.h"
#include "platform/bytes.h"

namespace {

struct ValueText {
    uint32_t value;
    const char* text;
};

// One row of the vocabulary: either a list of named values, or one text for any value.
struct AttributeWords {
    const char* name;
    const ValueText* values;
    size_t value_count;
    const char* any_value;
};

constexpr const char* kUnknown = "???";

constexpr ValueText kPartValues[] = {{181, "arreferenceimage OR packed asset"},
                                     {206, "arresourcegroup"},
                                     {207, "arreferenceobject"},
                                     {217, "named color"},
                                     {218, "scaling information"},
                                     {220, "appiconset"}};
constexpr ValueText kSizeValues[] = {{0, "regular"}, {1, "small"}, {2, "mini"}, {3, "large"}};
constexpr ValueText kDirectionValues[] = {{0, "horizontal"},   {1, "vertical"},
                                          {2, "pointing up"},  {3, "pointing down"},
                                          {4, "pointing left"}, {5, "pointing right"}};
constexpr ValueText kOnOffValues[] = {{0, "off"}, {1, "on"}, {2, "mixed"}};
constexpr ValueText kStateValues[] = {{0, "normal"},  {1, "rollover"},          {2, "pressed"},
                                      {3, "obsolete inactive"}, {4, "disabled"}, {5, "deeply pressed"}};
constexpr ValueText kLayerValues[] = {{0, "base"},     {1, "highlight"},        {2, "mask"},
                                      {3, "pulse"},    {4, "hit mask"},         {5, "pattern overlay"},
                                      {6, "outline"},  {7, "interior"}};
constexpr ValueText kScaleValues[] = {{0, ""}, {1, "1x"}, {2, "2x"}, {3, "3x"}};
constexpr ValueText kPresentationValues[] = {{0, "active"}, {1, "inactive"}, {2, "active main"}};
constexpr ValueText kIdiomValues[] = {{0, "universal"}, {1, "iphone"}, {2, "ipad"},
                                      {3, "tv"},        {4, "car"},    {5, "watch"},
                                      {6, "ios-marketing"}};
constexpr ValueText kSizeClassValues[] = {{0, "regular"}, {1, "compact"}};
// 3 is 4 GB and 4 is 3 GB: the order the values were introduced in.
constexpr ValueText kMemoryValues[] = {{0, "unspecified"}, {1, "1gb"}, {2, "2gb"}, {3, "4gb"},
                                       {4, "3gb"}};
constexpr ValueText kGamutValues[] = {{0, "srgb"}, {1, "display-p3"}};
constexpr ValueText kDeploymentValues[] = {{0, "unspecified"}, {3, "2018"}, {5, "2019"}};

#define WORDS(name, table) {name, table, sizeof(table) / sizeof(table[0]), nullptr}
#define NAME_ONLY(name) {name, nullptr, 0, nullptr}
#define ANY(name, text) {name, nullptr, 0, text}

constexpr AttributeWords kVocabulary[kAttributeCount] = {
    NAME_ONLY("theme look"),
    NAME_ONLY("element"),
    WORDS("part", kPartValues),
    WORDS("size", kSizeValues),
    WORDS("direction", kDirectionValues),
    NAME_ONLY(nullptr),
    WORDS("value", kOnOffValues),
    NAME_ONLY("appearance"),
    ANY("dimension 1", "pack index"),
    ANY("dimension 2", "icon index"),
    WORDS("state", kStateValues),
    WORDS("layer", kLayerValues),
    WORDS("scale", kScaleValues),
    NAME_ONLY("theme localization"),
    WORDS("presentation state", kPresentationValues),
    WORDS("idiom", kIdiomValues),
    NAME_ONLY("subtype"),
    ANY("facet id", "arbitrary unique ID"),
    WORDS("previous value", kOnOffValues),
    WORDS("previous state", kStateValues),
    WORDS("width class", kSizeClassValues),
    WORDS("height class", kSizeClassValues),
    WORDS("memory class", kMemoryValues),
    NAME_ONLY("graphics class"),
    WORDS("display gamut", kGamutValues),
    WORDS("deployment target", kDeploymentValues),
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
        for (size_t i = 0; i < row.value_count; ++i)
            if (row.values[i].value == value) v = row.values[i].text;
    }
    if (name != nullptr) *name = n;
    if (value_text != nullptr) *value_text = v;
}

uint32_t RenditionKey_GetAttributeFromData(const CARStore* catalog, const uint8_t* key,
                                           uint64_t length, uint32_t attribute) {
    int position = KeyFormat_FindAttribute(catalog->key_attributes, attribute);
    if (position < 0 || key == nullptr) return 0xFFFFFFFF;
    ByteCursor c = Cursor_Make(key, length, size_t(position) * 2);
    uint16_t value = Cursor_ReadU16LE(&c);
    return Cursor_Ok(&c) ? value : 0xFFFFFFFF;
}

uint32_t RenditionKey_GetAttribute(const CARStore* catalog, int64_t key_block, uint32_t attribute) {
    const BOMBlock* block = BOMStore_GetBlock(&catalog->store, key_block);
    if (block == nullptr) return 0xFFFFFFFF;
    return RenditionKey_GetAttributeFromData(catalog, block->data, block->length, attribute);
}

std::vector<uint8_t> RenditionKey_Build(const uint32_t values[kAttributeCount],
                                        const uint32_t* key_format, size_t count) {
    std::vector<uint8_t> key(count * 2, 0);
    for (size_t i = 0; i < count; ++i) {
        uint32_t attribute = key_format[i];
        uint32_t value = attribute < kAttributeCount ? values[attribute] : 0;
        Bytes_StoreU16LE(key.data() + 2 * i, uint16_t(value));
    }
    return key;
}

void FacetValue_Read(const uint8_t* data, uint64_t length, FacetValue* out) {
    *out = FacetValue{};
    if (data == nullptr || length < kFacetValueHeaderSize) {
        out->stop = ReadShortfall_TooShort("facet value", kFacetValueHeaderSize);
        return;
    }
    ByteCursor c = Cursor_Make(data, length);
    out->reserved = Cursor_ReadU32LE(&c);
    out->count = Cursor_ReadU16LE(&c);
    const uint64_t present = std::min<uint64_t>(out->count, Cursor_Remaining(&c) / 4);
    out->pairs.reserve(present);
    for (uint64_t i = 0; i < present; ++i) {
        const uint16_t a = Cursor_ReadU16LE(&c);
        out->pairs.push_back(KeyPair{a, Cursor_ReadU16LE(&c)});
    }
    out->end = c.offset;
    if (present < out->count) out->stop = ReadShortfall_Items("pairs", out->count, present);
}

int32_t FacetValue_GetAttribute(const uint8_t* data, uint64_t length, uint32_t attribute) {
    FacetValue value;
    FacetValue_Read(data, length, &value);
    for (const KeyPair& pair : value.pairs)
        if (pair.attribute == attribute) return pair.value;
    return -1;
}

std::vector<uint8_t> FacetValue_Build(uint32_t element, uint32_t part, uint32_t identifier) {
    std::vector<uint8_t> value(18, 0);
    Bytes_StoreU16LE(value.data() + 4, 3);
    const uint32_t pairs[3][2] = {{kAttrElement, element}, {kAttrPart, part}, {kAttrFacetID, identifier}};
    for (int i = 0; i < 3; ++i) {
        Bytes_StoreU16LE(value.data() + 6 + 4 * i, uint16_t(pairs[i][0]));
        Bytes_StoreU16LE(value.data() + 8 + 4 * i, uint16_t(pairs[i][1]));
    }
    return value;
}

/*
 * Reads and builds two small binary forms: keys, whose values are found by position in the key
 * format, and facet values, whose pairs carry their attribute numbers. Key lookups go from block
 * to bytes to one 16-bit value; facet lookups parse the whole block, then search its pairs.
 */
#include "catalog/rendition_key.h"

#include <algorithm>

#include "catalog/car_store.h"
#include "platform/bytes.h"

uint32_t RenditionKey_GetAttributeFromData(const CARStore* catalog, const uint8_t* key,
                                           uint64_t length, uint32_t attribute) {
    int position = KeyFormat_FindAttribute(catalog->key_attributes, attribute);
    // The failure value lies outside the 16-bit range, so it cannot be confused with a stored
    // value. A block without data also ends here.
    if (position < 0 || key == nullptr) return 0xFFFFFFFF;
    // Values are two bytes wide: position 3 is read at offset 6.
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
        // An attribute numbered 28 or more has no slot in the array; it is stored as 0 and keeps
        // its position, so later values stay aligned.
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
    // A count of 5 with 14 bytes left gives 3 pairs, end at 18 and a shortfall in stop. The clamp
    // also bounds the reserve.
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
    // Values are unsigned 16-bit, so -1 is free to mean absent.
    return -1;
}

std::vector<uint8_t> FacetValue_Build(uint32_t element, uint32_t part, uint32_t identifier) {
    // Six header bytes and three 4-byte pairs make 18; attributes land at offsets 6, 10 and 14,
    // their values two bytes after each.
    std::vector<uint8_t> value(18, 0);
    Bytes_StoreU16LE(value.data() + 4, 3);
    const uint32_t pairs[3][2] = {{kAttrElement, element}, {kAttrPart, part}, {kAttrFacetID, identifier}};
    for (int i = 0; i < 3; ++i) {
        Bytes_StoreU16LE(value.data() + 6 + 4 * i, uint16_t(pairs[i][0]));
        Bytes_StoreU16LE(value.data() + 8 + 4 * i, uint16_t(pairs[i][1]));
    }
    return value;
}

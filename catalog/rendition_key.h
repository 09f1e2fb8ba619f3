// Rendition keys, facet values and the attribute vocabulary.
//
// A rendition key is one unsigned 16-bit little-endian value per KEYFORMAT position. A facet
// value is a reserved word, a 16-bit pair count and (attribute, value) 16-bit pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/read_shortfall.h"

struct CARStore;

// Attribute numbers (names as printed: CARStore_DescribeAttribute).
enum RenditionAttribute : uint32_t {
    kAttrThemeLook = 0,
    kAttrElement = 1,
    kAttrPart = 2,
    kAttrSize = 3,
    kAttrDirection = 4,
    kAttrPlaceholder = 5,
    kAttrValue = 6,
    kAttrAppearance = 7,
    kAttrDimension1 = 8,
    kAttrDimension2 = 9,
    kAttrState = 10,
    kAttrLayer = 11,
    kAttrScale = 12,
    kAttrThemeLocalization = 13,
    kAttrPresentationState = 14,
    kAttrIdiom = 15,
    kAttrSubtype = 16,
    kAttrFacetID = 17,
    kAttrPreviousValue = 18,
    kAttrPreviousState = 19,
    kAttrWidthClass = 20,
    kAttrHeightClass = 21,
    kAttrMemoryClass = 22,
    kAttrGraphicsClass = 23,
    kAttrDisplayGamut = 24,
    kAttrDeploymentTarget = 25,
    kAttrGlyphWeight = 26,
    kAttrGlyphSize = 27,
};
// Attribute numbers 0 .. kAttributeCount - 1 have a place in an attribute-value array.
inline constexpr uint32_t kAttributeCount = 28;

// Asset kinds: values of the part attribute.
inline constexpr uint32_t kPartImageSet = 181;        // also data sets, AR reference images, packs
inline constexpr uint32_t kPartARResourceGroup = 206;
inline constexpr uint32_t kPartARObject = 207;
inline constexpr uint32_t kPartNamedColor = 217;
inline constexpr uint32_t kPartScalingInfo = 218;
inline constexpr uint32_t kPartAppIconSet = 220;
// An Icon Composer icon: its stacks (in the facet of the icon's name, beside any app icons of
// that name), its groups and its gradients.
inline constexpr uint32_t kPartIconStack = 245;
inline constexpr uint32_t kPartIconGroup = 246;
inline constexpr uint32_t kPartIconGradient = 247;
// Element value of every facet the compiler adds, and of packed renditions.
inline constexpr uint32_t kElementDefault = 85;
inline constexpr uint32_t kElementPacked = 9;

// The value of attribute in the rendition key held by key_block, zero-extended; 0xFFFFFFFF when
// the key format does not list the attribute, the block is missing, or the key block ends before
// that position. Uses the key format with KEYFORMATWORKAROUND applied.
uint32_t RenditionKey_GetAttribute(const CARStore* catalog, int64_t key_block, uint32_t attribute);
// The same over key bytes held elsewhere.
uint32_t RenditionKey_GetAttributeFromData(const CARStore* catalog, const uint8_t* key,
                                           uint64_t length, uint32_t attribute);
// Builds a key from an attribute-value array (indexed by attribute number, low 16 bits used) in
// the order of key_format.
std::vector<uint8_t> RenditionKey_Build(const uint32_t values[kAttributeCount],
                                        const uint32_t* key_format, size_t count);

// Reserved word and pair count.
inline constexpr uint64_t kFacetValueHeaderSize = 6;

// An (attribute, value) pair of a facet value or of a reference subblock.
struct KeyPair {
    uint16_t attribute;
    uint16_t value;
};

// A facet value block as far as its bytes go: the pairs present (at most count), end after the
// last of them, and stop naming what is missing (fewer than 6 bytes: nothing read).
struct FacetValue {
    uint32_t reserved = 0;
    uint16_t count = 0;
    std::vector<KeyPair> pairs;
    uint64_t end = 0;
    ReadShortfall stop;
};
void FacetValue_Read(const uint8_t* data, uint64_t length, FacetValue* out);
// The value of the first pair of a facet value block with that attribute, or -1 (also when the
// pairs run past the block's end: only whole pairs inside the block are read).
int32_t FacetValue_GetAttribute(const uint8_t* data, uint64_t length, uint32_t attribute);
// An 18-byte facet value: reserved 0, three pairs element, part, facet id.
std::vector<uint8_t> FacetValue_Build(uint32_t element, uint32_t part, uint32_t identifier);

// Named colours of macOS system appearance catalogs: the entries of the COLORS tree (the
// system's colours such as "labelColor", which people who theme macOS want to see and change).
//
// Layout, measured on every such catalog at hand (storage versions 8 to 15):
//   key block (132 bytes in all of them): a 32-bit word, always 0, then the colour's name,
//     NUL-padded;
//   value block (12 bytes): a 32-bit version (1), a 32-bit word (always 0), then the colour as
//     four bytes blue, green, red, alpha (the little-endian 32-bit word 0xAARRGGBB).
// The colour is straight, not premultiplied: translucent white is stored as 255, 255, 255 under
// a lower alpha. What the two zero words mean is not known; they are kept as read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/car_store.h"

inline constexpr uint64_t kSystemColorNameOffset = 4;
inline constexpr uint64_t kSystemColorValueSize = 12;

struct SystemColor {
    std::string name;         // up to the first NUL of the key's name field
    uint32_t key_word = 0;    // the key's first word
    uint32_t version = 0;
    uint32_t value_word = 0;  // the value's second word
    uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

// Parse a key block (at least 4 bytes) and a value block (at least 12 bytes) into the record;
// false, the record unchanged, when the block is shorter.
bool SystemColor_ReadKey(const uint8_t* data, uint64_t length, SystemColor* color);
bool SystemColor_ReadValue(const uint8_t* data, uint64_t length, SystemColor* color);

// The catalog's named colours in tree order; entries whose blocks are too short are left out.
// Empty when the catalog has no (loadable) COLORS tree.
std::vector<SystemColor> CARStore_ReadSystemColors(const CARStore* catalog);

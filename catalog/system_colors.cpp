/*
 * Reads the named colours out of a catalog. CARStore_ReadSystemColors walks the colour tree, looks
 * up the two blocks each entry refers to, and lets the key parser and the value parser fill in
 * their own halves of one record. An entry that fails at any step is skipped, and the walk goes
 * on.
 */
#include "catalog/system_colors.h"

#include <cstring>

#include "platform/bytes.h"

bool SystemColor_ReadKey(const uint8_t* data, uint64_t length, SystemColor* color) {
    ByteCursor c = Cursor_Make(data, length);
    const uint32_t word = Cursor_ReadU32LE(&c);
    const size_t field = Cursor_Remaining(&c);
    const char* name = reinterpret_cast<const char*>(Cursor_Take(&c, field));
    if (!Cursor_Ok(&c)) return false;
    // A key of exactly four bytes gives an empty name, and memchr is not called on an empty field.
    // Without a NUL the whole field is the name.
    const void* end = field == 0 ? nullptr : std::memchr(name, '\0', field);
    color->key_word = word;
    color->name.assign(name == nullptr ? "" : name,
                       end == nullptr ? field : size_t(static_cast<const char*>(end) - name));
    return true;
}

bool SystemColor_ReadValue(const uint8_t* data, uint64_t length, SystemColor* color) {
    ByteCursor c = Cursor_Make(data, length);
    const uint32_t version = Cursor_ReadU32LE(&c);
    const uint32_t word = Cursor_ReadU32LE(&c);
    const uint8_t* bgra = Cursor_Take(&c, 4);
    // Nothing is stored until all 12 bytes have been read, so a failure leaves color as it was.
    if (!Cursor_Ok(&c) || bgra == nullptr) return false;
    color->version = version;
    color->value_word = word;
    color->blue = bgra[0];
    color->green = bgra[1];
    color->red = bgra[2];
    color->alpha = bgra[3];
    return true;
}

std::vector<SystemColor> CARStore_ReadSystemColors(const CARStore* catalog) {
    std::vector<SystemColor> colors;
    const BOMTree& tree = catalog->color_tree;
    for (uint64_t i = 0; i < BOMTree_EntryCount(&tree); ++i) {
        uint32_t value = 0, key = 0;
        if (!BOMTree_GetEntry(&tree, i, &value, &key)) continue;
        const BOMBlock* k = BOMStore_GetBlock(&catalog->store, key);
        const BOMBlock* v = BOMStore_GetBlock(&catalog->store, value);
        SystemColor color;
        if (k == nullptr || v == nullptr || !SystemColor_ReadKey(k->data, k->length, &color) ||
            !SystemColor_ReadValue(v->data, v->length, &color))
            continue;
        colors.push_back(std::move(color));
    }
    return colors;
}

#include "app/color_listing.h"

#include "app/hex_dump.h"
#include "catalog/system_colors.h"

uint64_t Listing_PrintColorKey(FILE* out, const BOMBlock& block) {
    SystemColor color;
    if (!SystemColor_ReadKey(block.data, block.length, &color)) {
        Listing_PrintShortfall(out, "  ", ReadShortfall{ReadShortfall::kTooShort, "color key", 4}, block.length);
        return 0;
    }
    std::fprintf(out, "  + reserved: 0x%08x (%u)\n", color.key_word, color.key_word);
    std::fprintf(out, "  + color name: \"%s\"\n", color.name.c_str());
    return block.length;
}

uint64_t Listing_PrintColorValue(FILE* out, const BOMBlock& block) {
    SystemColor color;
    if (!SystemColor_ReadValue(block.data, block.length, &color)) {
        Listing_PrintShortfall(out, "  ",
                               ReadShortfall{ReadShortfall::kTooShort, "color value", kSystemColorValueSize},
                               block.length);
        return 0;
    }
    std::fprintf(out, "  + version: %u\n", color.version);
    std::fprintf(out, "  + reserved: 0x%08x (%u)\n", color.value_word, color.value_word);
    std::fprintf(out, "  + color (blue, green, red, alpha): %u, %u, %u, %u\n", color.blue,
                 color.green, color.red, color.alpha);
    return kSystemColorValueSize;
}

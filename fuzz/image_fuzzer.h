// Image file readers work on names, so each input goes through a scratch file of this process.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "image/image.h"

inline int FuzzImageFile(const uint8_t* data, size_t size, const char* extension) {
    static const std::string path =
        "/tmp/nimbrel-fuzz-" + std::to_string(getpid()) + extension;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    static const char* const kLayouts[] = {"BGRA", "RGBA", "MA"};
    for (const char* layout : kLayouts) {
        Buffer pixels{};
        int32_t width = 0, height = 0, stride = 0;
        if (Image_ReadFromFile(path.c_str(), layout, &pixels, &width, &height, &stride)) {
            // The last row must lie inside the buffer the reader says it filled.
            const uint64_t last = uint64_t(stride) * uint64_t(height - 1) + uint64_t(width);
            if (width <= 0 || height <= 0 || last > pixels.length) __builtin_trap();
            volatile uint8_t byte = pixels.data[pixels.length - 1];
            (void)byte;
        }
        Buffer_Free(&pixels);
    }
    std::remove(path.c_str());
    return 0;
}

// The four-character codes of pixel formats and payload kinds. Tags are stored as 32-bit
// little-endian numbers named by their reading, so their bytes lie reversed in files.
#pragma once

#include <cstdint>

// Pixel formats.
inline constexpr uint32_t kPixelFormatARGB = 0x41524742;
inline constexpr uint32_t kPixelFormatRGB5 = 0x52474235;
inline constexpr uint32_t kPixelFormatRGBW = 0x52474257;
inline constexpr uint32_t kPixelFormatGA8 = 0x47413820;   // "GA8 "
inline constexpr uint32_t kPixelFormatGA16 = 0x47413136;
inline constexpr uint32_t kPixelFormatJPEG = 0x4A504547;
inline constexpr uint32_t kPixelFormatHEIF = 0x48454946;
inline constexpr uint32_t kPixelFormatWebP = 0x57656250;
inline constexpr uint32_t kPixelFormatDATA = 0x44415441;
inline constexpr uint32_t kPixelFormatPDF = 0x50444620;   // "PDF "
inline constexpr uint32_t kPixelFormatSVG = 0x53564720;   // "SVG "

// Payload tags.
inline constexpr uint32_t kPayloadBitmap = 0x43454C4D;      // CELM, bytes "MLEC"
inline constexpr uint32_t kPayloadRawData = 0x52415744;     // RAWD, bytes "DWAR"
inline constexpr uint32_t kPayloadColor = 0x434F4C52;       // COLR, bytes "RLOC"
inline constexpr uint32_t kPayloadScaling = 0x4D534953;     // MSIS, bytes "SISM"


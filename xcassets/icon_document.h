// Icon Composer documents (an ".icon" folder: icon.json and its layers' files under Assets/):
// the record icon.json is read into and written from, and the size of a layer's document.
//
// icon.json describes one icon for every appearance: a fill (a linear gradient of two colours,
// a solid colour, "automatic" or "none"), with per-appearance "fill-specializations", and groups
// of layers, each layer an image file with its position (a scale of the document's size and a
// translation in points on the 1024-point canvas) and whether it is drawn as glass (per
// appearance through "glass-specializations"). Groups carry lighting, shadow, specular and
// translucency. The reader keeps what the catalog stores and warns, naming the icon, about what
// it cannot read; the writer writes every field, so a written document reads back the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The appearances an icon is compiled for, in the order of their stacks.
enum IconAppearance : uint8_t { kIconDark, kIconLight, kIconTinted, kIconAppearanceCount };
// The word of icon.json's "appearance" for each.
const char* IconAppearance_Word(IconAppearance appearance);

struct IconColor {
    uint32_t colorspace = 1;  // kColorSpaceTable's value
    uint32_t count = 4;       // 4: red, green, blue, alpha; 2: grey, alpha
    double components[4] = {};
};

enum class IconFillKind : uint8_t { kNone, kAutomatic, kSolid, kLinearGradient };
struct IconFill {
    IconFillKind kind = IconFillKind::kNone;
    std::vector<IconColor> colors;  // one (solid) or the gradient's, first to last
    bool operator==(const IconFill& other) const;
};

struct IconLayer {
    std::string name;
    std::string image_name;  // the file under Assets/
    bool glass[kIconAppearanceCount] = {true, true, true};
    double scale = 1.0;
    double translation[2] = {0, 0};
    double opacity = 1.0;
};

struct IconGroup {
    std::vector<IconLayer> layers;
    bool individual_lighting = false;  // "lighting": "individual", else "combined"
    std::string shadow_kind = "neutral";
    double shadow_opacity = 0.5;
    bool specular = true;
    bool translucency = false;
    double translucency_value = 0.5;
};

struct IconDocument {
    IconFill fill;  // "fill"; absent: automatic
    // "fill-specializations": the fill of an appearance that has its own.
    bool specialized[kIconAppearanceCount] = {};
    IconFill special[kIconAppearanceCount];
    std::vector<IconGroup> groups;
    // "supported-platforms": the "squares" (a list of platform names, or the word "shared") and
    // "circles" (watchOS).
    std::vector<std::string> squares, circles;
    bool squares_shared = false;
};

// The fill an appearance draws: its own ("fill-specializations"), else the icon's; a gradient
// without a dark fill of its own is drawn in dark with Apple's dark grey gradient (grey 0.192 to
// 0.078), as Apple's catalog holds it.
IconFill IconDocument_FillOf(const IconDocument& document, IconAppearance appearance);

// A group's shadow kind as its stack entry stores it ("neutral" 3 is Apple's; "none" 0 and
// "layer-color" 2 are assumed), and back; false / null for a kind without a number.
bool IconShadow_Value(const std::string& word, uint32_t* value);
const char* IconShadow_Word(uint32_t value);

// Reads icon.json's text. Warnings name the icon ("Warning: Icon Composer icon '<icon>' ...");
// false for a text that is no JSON object (the icon is then not compiled). Members that cannot
// be read are left out or take their defaults, each with its warning.
bool IconDocument_Read(const char* text, size_t length, const char* icon, IconDocument* out);

// icon.json's text for a document.
std::string IconDocument_Write(const IconDocument& document);

// A colour of icon.json ("srgb:0.09020,0.19216,0.25882,1.00000", "extended-gray:1,1", ...), its
// components rounded to three places and held in single precision, as Apple's catalogs hold
// them; false for a text that is no such colour.
bool IconColor_Parse(const char* text, IconColor* out);
std::string IconColor_Format(const IconColor& color);

// The size in points of a layer's document: an SVG's absolute width and height, else its
// viewBox; a PDF's first MediaBox. False when the bytes give none.
bool IconDocument_LayerSize(const uint8_t* data, size_t size, bool pdf, double* width,
                            double* height);

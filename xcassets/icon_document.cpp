#include "xcassets/icon_document.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "xcassets/json.h"
#include "xcassets/vocabulary.h"

namespace {

constexpr const char* kAppearanceWords[kIconAppearanceCount] = {"dark", "light", "tinted"};
// Bounds that keep every record within what the reader of the catalog's records takes back.
constexpr size_t kIconLayersMax = 1024;
constexpr size_t kIconGroupsMax = 64;

// Icon Composer's name of a grey space beside the vocabulary's own words.
constexpr struct {
    const char* word;
    const char* stored_as;
} kColorSpaceAliases[] = {{"gray", "gray-gamma-22"}};

void Warn(const char* icon, const char* what) {
    std::fprintf(stderr, "Warning: Icon Composer icon '%s' has %s in icon.json! ignoring it.\n",
                 icon, what);
}

const char* Text(const JsonNode* node) {
    return node != nullptr && node->text != nullptr ? node->text : nullptr;
}

bool IsNumber(const JsonNode* node) { return node != nullptr && node->type == kJsonNumber; }

// A number member; the default when absent, with a warning when it is there and no number.
double Number(const JsonNode* object, const char* key, double fallback, const char* icon) {
    const JsonNode* node = Json_GetObjectItem(object, key);
    if (node == nullptr) return fallback;
    if (!IsNumber(node) || !std::isfinite(Json_GetNumber(node))) {
        Warn(icon, (std::string("a '") + key + "' that is no number").c_str());
        return fallback;
    }
    return Json_GetNumber(node);
}

bool Flag(const JsonNode* object, const char* key, bool fallback) {
    const JsonNode* node = Json_GetObjectItem(object, key);
    if (node == nullptr || (node->type != kJsonTrue && node->type != kJsonFalse)) return fallback;
    return node->type == kJsonTrue;
}

int AppearanceOf(const JsonNode* specialization) {
    const char* word = Text(Json_GetObjectItem(specialization, "appearance"));
    for (int a = 0; word != nullptr && a < kIconAppearanceCount; ++a)
        if (std::strcmp(word, kAppearanceWords[a]) == 0) return a;
    return -1;
}

bool ReadFill(const JsonNode* node, const char* icon, IconFill* fill) {
    fill->colors.clear();
    if (node == nullptr) {
        fill->kind = IconFillKind::kAutomatic;
        return true;
    }
    if (const char* word = Text(node)) {
        if (std::strcmp(word, "none") == 0) fill->kind = IconFillKind::kNone;
        else if (std::strcmp(word, "automatic") == 0) fill->kind = IconFillKind::kAutomatic;
        else return Warn(icon, "a fill that is neither 'none' nor 'automatic'"), false;
        return true;
    }
    const JsonNode* gradient = Json_GetObjectItem(node, "linear-gradient");
    const JsonNode* solid = Json_GetObjectItem(node, "solid");
    if (gradient != nullptr && gradient->type == kJsonArray) {
        fill->kind = IconFillKind::kLinearGradient;
        for (const JsonNode* c = gradient->child; c != nullptr; c = c->next) {
            IconColor color;
            if (!IconColor_Parse(Text(c), &color) || fill->colors.size() >= 16)
                return Warn(icon, "a gradient colour it cannot read"), false;
            fill->colors.push_back(color);
        }
        if (fill->colors.size() < 2) return Warn(icon, "a gradient of fewer than two colours"), false;
        return true;
    }
    IconColor color;
    if (solid != nullptr && IconColor_Parse(Text(solid), &color)) {
        fill->kind = IconFillKind::kSolid;
        fill->colors.push_back(color);
        return true;
    }
    return Warn(icon, "a fill it cannot read"), false;
}

void ReadGlass(const JsonNode* layer, IconLayer* out) {
    const bool glass = Flag(layer, "glass", true);
    for (bool& g : out->glass) g = glass;
    const JsonNode* list = Json_GetObjectItem(layer, "glass-specializations");
    for (const JsonNode* s = list != nullptr ? list->child : nullptr; s != nullptr; s = s->next) {
        const int a = AppearanceOf(s);
        if (a >= 0) out->glass[a] = Flag(s, "value", glass);
    }
}

bool ReadLayer(const JsonNode* node, const char* icon, IconLayer* out) {
    const char* image = Text(Json_GetObjectItem(node, "image-name"));
    if (image == nullptr || node->type != kJsonObject)
        return Warn(icon, "a layer without an 'image-name'"), false;
    out->image_name = image;
    const char* name = Text(Json_GetObjectItem(node, "name"));
    out->name = name != nullptr ? name : image;
    ReadGlass(node, out);
    out->opacity = Number(node, "opacity", 1.0, icon);
    const JsonNode* position = Json_GetObjectItem(node, "position");
    out->scale = Number(position, "scale", 1.0, icon);
    if (!(out->scale > 0 && out->scale <= 64)) {
        Warn(icon, "a layer scale outside (0, 64]");
        out->scale = 1.0;
    }
    const JsonNode* move = Json_GetObjectItem(position, "translation-in-points");
    for (int i = 0; i < 2; ++i) {
        const JsonNode* v = Json_GetArrayItem(move, i);
        const double d = IsNumber(v) ? Json_GetNumber(v) : 0.0;
        out->translation[i] = std::isfinite(d) && std::fabs(d) <= 1e6 ? d : 0.0;
    }
    return true;
}

void ReadGroup(const JsonNode* node, const char* icon, IconGroup* out) {
    const JsonNode* layers = Json_GetObjectItem(node, "layers");
    for (const JsonNode* l = layers != nullptr ? layers->child : nullptr; l != nullptr; l = l->next) {
        if (out->layers.size() >= kIconLayersMax) {
            Warn(icon, "a group of more than 1024 layers");
            break;
        }
        IconLayer layer;
        if (ReadLayer(l, icon, &layer)) out->layers.push_back(std::move(layer));
    }
    const char* lighting = Text(Json_GetObjectItem(node, "lighting"));
    out->individual_lighting = lighting != nullptr && std::strcmp(lighting, "individual") == 0;
    const JsonNode* shadow = Json_GetObjectItem(node, "shadow");
    if (const char* kind = Text(Json_GetObjectItem(shadow, "kind"))) out->shadow_kind = kind;
    out->shadow_opacity = Number(shadow, "opacity", out->shadow_opacity, icon);
    out->specular = Flag(node, "specular", out->specular);
    const JsonNode* translucency = Json_GetObjectItem(node, "translucency");
    out->translucency = Flag(translucency, "enabled", out->translucency);
    out->translucency_value = Number(translucency, "value", out->translucency_value, icon);
}

void ReadWords(const JsonNode* list, std::vector<std::string>* out) {
    for (const JsonNode* w = list != nullptr ? list->child : nullptr; w != nullptr; w = w->next)
        if (const char* text = Text(w)) out->push_back(text);
}

void ReadPlatforms(const JsonNode* node, IconDocument* out) {
    const JsonNode* squares = Json_GetObjectItem(node, "squares");
    out->squares_shared = Text(squares) != nullptr && std::strcmp(Text(squares), "shared") == 0;
    ReadWords(squares, &out->squares);
    ReadWords(Json_GetObjectItem(node, "circles"), &out->circles);
}

// ---- Writing ----

std::string Number(double v) {
    char text[32];
    for (int precision : {3, 6, 9, 17}) {
        std::snprintf(text, sizeof text, "%.*g", precision, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

std::string Quoted(const std::string& text) { return "\"" + Json_Escape(text.c_str()) + "\""; }

std::string FillText(const IconFill& fill, const std::string& indent) {
    switch (fill.kind) {
        case IconFillKind::kNone: return "\"none\"";
        case IconFillKind::kAutomatic: return "\"automatic\"";
        case IconFillKind::kSolid:
            return "{\n" + indent + "  \"solid\" : " + Quoted(IconColor_Format(fill.colors[0])) +
                   "\n" + indent + "}";
        case IconFillKind::kLinearGradient: break;
    }
    std::string text = "{\n" + indent + "  \"linear-gradient\" : [\n";
    for (size_t i = 0; i < fill.colors.size(); ++i)
        text += indent + "    " + Quoted(IconColor_Format(fill.colors[i])) +
                (i + 1 < fill.colors.size() ? ",\n" : "\n");
    return text + indent + "  ]\n" + indent + "}";
}

std::string LayerText(const IconLayer& layer) {
    std::string text = "        {\n";
    std::string specials;
    for (int a = 0; a < kIconAppearanceCount; ++a)
        if (!layer.glass[a])
            specials += std::string(specials.empty() ? "" : ",\n") +
                        "            {\n              \"appearance\" : \"" + kAppearanceWords[a] +
                        "\",\n              \"value\" : false\n            }";
    if (!specials.empty()) text += "          \"glass-specializations\" : [\n" + specials + "\n          ],\n";
    text += "          \"image-name\" : " + Quoted(layer.image_name) + ",\n";
    text += "          \"name\" : " + Quoted(layer.name) + ",\n";
    if (layer.opacity != 1.0) text += "          \"opacity\" : " + Number(layer.opacity) + ",\n";
    text += "          \"position\" : {\n            \"scale\" : " + Number(layer.scale) +
            ",\n            \"translation-in-points\" : [\n              " +
            Number(layer.translation[0]) + ",\n              " + Number(layer.translation[1]) +
            "\n            ]\n          }\n        }";
    return text;
}

std::string GroupText(const IconGroup& group) {
    std::string text = "    {\n      \"layers\" : [\n";
    for (size_t i = 0; i < group.layers.size(); ++i)
        text += LayerText(group.layers[i]) + (i + 1 < group.layers.size() ? ",\n" : "\n");
    text += "      ],\n";
    text += std::string("      \"lighting\" : \"") +
            (group.individual_lighting ? "individual" : "combined") + "\",\n";
    text += "      \"shadow\" : {\n        \"kind\" : " + Quoted(group.shadow_kind) +
            ",\n        \"opacity\" : " + Number(group.shadow_opacity) + "\n      },\n";
    text += std::string("      \"specular\" : ") + (group.specular ? "true" : "false") + ",\n";
    text += std::string("      \"translucency\" : {\n        \"enabled\" : ") +
            (group.translucency ? "true" : "false") + ",\n        \"value\" : " +
            Number(group.translucency_value) + "\n      }\n    }";
    return text;
}

std::string WordsText(const std::vector<std::string>& words) {
    std::string text = "[\n";
    for (size_t i = 0; i < words.size(); ++i)
        text += "      " + Quoted(words[i]) + (i + 1 < words.size() ? ",\n" : "\n");
    return text + "    ]";
}

// The number after a name in a text of bounded length (an SVG attribute's value or a PDF
// array), strtod's reading; false when none follows.
bool NumberAt(const char* p, const char* end, double* out, const char** after) {
    while (p < end && (*p == ' ' || *p == ',' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    if (p >= end) return false;
    char buffer[64];
    size_t n = 0;
    while (p + n < end && n + 1 < sizeof buffer && std::strchr("+-.0123456789eE", p[n]) != nullptr)
        buffer[n] = p[n], ++n;
    buffer[n] = '\0';
    char* stop = nullptr;
    *out = std::strtod(buffer, &stop);
    if (stop == buffer || !std::isfinite(*out)) return false;
    *after = p + (stop - buffer);
    return true;
}

// The value of attribute name in the tag [tag, end): its text between quotes.
bool Attribute(const char* tag, const char* end, const char* name, const char** value,
               const char** value_end) {
    const size_t length = std::strlen(name);
    for (const char* p = tag; p + length + 2 < end; ++p) {
        if (std::memcmp(p, name, length) != 0 || (p > tag && std::strchr(" \t\r\n", p[-1]) == nullptr))
            continue;
        const char* q = p + length;
        while (q < end && (*q == ' ' || *q == '=')) ++q;
        if (q >= end || (*q != '"' && *q != '\'')) continue;
        const char quote = *q++;
        const char* close = static_cast<const char*>(std::memchr(q, quote, size_t(end - q)));
        if (close == nullptr) return false;
        *value = q;
        *value_end = close;
        return true;
    }
    return false;
}

// An absolute length: a number in px (or none), pt, in, cm, mm or pc, in points.
bool Length(const char* p, const char* end, double* out) {
    const char* unit = nullptr;
    if (!NumberAt(p, end, out, &unit)) return false;
    const std::string rest(unit, size_t(end - unit));
    static const struct {
        const char* unit;
        double points;
    } kUnits[] = {{"", 1}, {"px", 1}, {"pt", 1}, {"in", 72}, {"cm", 72 / 2.54}, {"mm", 72 / 25.4}, {"pc", 12}};
    for (const auto& u : kUnits)
        if (rest == u.unit) return *out *= u.points, *out > 0;
    return false;
}

bool SvgSize(const char* text, size_t size, double* width, double* height) {
    const char* end = text + size;
    const char* tag = nullptr;
    for (const char* p = text; p + 4 < end; ++p)
        if (std::memcmp(p, "<svg", 4) == 0 && std::strchr(" \t\r\n>", p[4]) != nullptr) {
            tag = p + 4;
            break;
        }
    if (tag == nullptr) return false;
    const char* tag_end = static_cast<const char*>(std::memchr(tag, '>', size_t(end - tag)));
    if (tag_end == nullptr) return false;
    const char *w = nullptr, *we = nullptr, *h = nullptr, *he = nullptr;
    if (Attribute(tag, tag_end, "width", &w, &we) && Attribute(tag, tag_end, "height", &h, &he) &&
        Length(w, we, width) && Length(h, he, height))
        return true;
    const char *v = nullptr, *ve = nullptr;
    if (!Attribute(tag, tag_end, "viewBox", &v, &ve)) return false;
    double box[4];
    for (double& d : box)
        if (!NumberAt(v, ve, &d, &v)) return false;
    *width = box[2];
    *height = box[3];
    return *width > 0 && *height > 0;
}

bool PdfSize(const char* text, size_t size, double* width, double* height) {
    static constexpr char kMark[] = "/MediaBox";
    const char* end = text + size;
    for (const char* p = text; p + sizeof kMark < end; ++p) {
        if (std::memcmp(p, kMark, sizeof kMark - 1) != 0) continue;
        const char* q = p + sizeof kMark - 1;
        while (q < end && (*q == ' ' || *q == '[')) ++q;
        double box[4];
        for (double& d : box)
            if (!NumberAt(q, end, &d, &q)) return false;
        *width = box[2] - box[0];
        *height = box[3] - box[1];
        return *width > 0 && *height > 0;
    }
    return false;
}

}  // namespace

const char* IconAppearance_Word(IconAppearance appearance) { return kAppearanceWords[appearance]; }

IconFill IconDocument_FillOf(const IconDocument& d, IconAppearance a) {
    static const IconColor kDarkGradient[2] = {{2, 2, {double(0.192f), 1.0, 0, 0}},
                                               {2, 2, {double(0.078f), 1.0, 0, 0}}};
    if (d.specialized[a]) return d.special[a];
    IconFill fill = d.fill;
    if (a == kIconDark && fill.kind == IconFillKind::kLinearGradient)
        fill.colors.assign(std::begin(kDarkGradient), std::end(kDarkGradient));
    return fill;
}

namespace {

constexpr struct {
    const char* word;
    uint32_t value;
} kShadowKinds[] = {{"none", 0}, {"layer-color", 2}, {"neutral", 3}};

}  // namespace

bool IconShadow_Value(const std::string& word, uint32_t* value) {
    for (const auto& k : kShadowKinds)
        if (word == k.word) return *value = k.value, true;
    return false;
}

const char* IconShadow_Word(uint32_t value) {
    for (const auto& k : kShadowKinds)
        if (value == k.value) return k.word;
    return nullptr;
}

bool IconFill::operator==(const IconFill& other) const {
    if (kind != other.kind || colors.size() != other.colors.size()) return false;
    for (size_t i = 0; i < colors.size(); ++i) {
        const IconColor &a = colors[i], &b = other.colors[i];
        if (a.colorspace != b.colorspace || a.count != b.count ||
            std::memcmp(a.components, b.components, sizeof a.components) != 0)
            return false;
    }
    return true;
}

bool IconColor_Parse(const char* text, IconColor* out) {
    if (text == nullptr) return false;
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr || colon - text > 32) return false;
    std::string space(text, size_t(colon - text));
    for (const auto& alias : kColorSpaceAliases)
        if (space == alias.word) space = alias.stored_as;
    const ValueNameRow* row = ValueNameTable_FindText(kColorSpaceTable, space.c_str());
    if (row == nullptr || space == "pdf") return false;
    double values[4];
    uint32_t n = 0;
    const char* p = colon + 1;
    const char* end = p + std::strlen(p);
    while (n < 4 && NumberAt(p, end, &values[n], &p)) ++n;
    while (p < end && *p == ' ') ++p;
    const bool grey = space == "gray-gamma-22" || space == "extended-gray";
    if (p != end || n != (grey ? 2u : 4u)) return false;
    out->colorspace = uint32_t(row->value);
    out->count = n;
    for (uint32_t i = 0; i < 4; ++i)
        out->components[i] =
            i < n ? double(float(std::round(values[i] * 1000.0) / 1000.0)) : 0.0;
    return true;
}

std::string IconColor_Format(const IconColor& color) {
    const ValueNameRow* row = ValueNameTable_FindValue(kColorSpaceTable, int32_t(color.colorspace));
    std::string text = row != nullptr && row->text != nullptr ? row->text : "srgb";
    text += ":";
    char number[32];
    for (uint32_t i = 0; i < color.count && i < 4; ++i) {
        std::snprintf(number, sizeof number, "%s%.5f", i == 0 ? "" : ",", color.components[i]);
        text += number;
    }
    return text;
}

bool IconDocument_Read(const char* text, size_t length, const char* icon, IconDocument* out) {
    JsonTree json(Json_Parse(text, length));
    if (json.root == nullptr || json.root->type != kJsonObject) {
        std::fprintf(stderr, "Warning: Icon Composer icon '%s' has bogus syntax in icon.json "
                             "file! ignoring.\n", icon);
        return false;
    }
    *out = IconDocument();
    if (!ReadFill(Json_GetObjectItem(json.root, "fill"), icon, &out->fill))
        out->fill = IconFill{};
    const JsonNode* specials = Json_GetObjectItem(json.root, "fill-specializations");
    for (const JsonNode* s = specials != nullptr ? specials->child : nullptr; s != nullptr; s = s->next) {
        const int a = AppearanceOf(s);
        const JsonNode* value = Json_GetObjectItem(s, "value");
        if (a < 0 || value == nullptr) continue;  // the default fill: read already
        out->specialized[a] = ReadFill(value, icon, &out->special[a]);
    }
    const JsonNode* groups = Json_GetObjectItem(json.root, "groups");
    for (const JsonNode* g = groups != nullptr ? groups->child : nullptr; g != nullptr; g = g->next) {
        if (out->groups.size() >= kIconGroupsMax) {
            Warn(icon, "more than 64 groups");
            break;
        }
        IconGroup group;
        ReadGroup(g, icon, &group);
        out->groups.push_back(std::move(group));
    }
    ReadPlatforms(Json_GetObjectItem(json.root, "supported-platforms"), out);
    return true;
}

std::string IconDocument_Write(const IconDocument& d) {
    std::string text = "{\n  \"fill\" : " + FillText(d.fill, "  ") + ",\n";
    std::string specials;
    for (int a = 0; a < kIconAppearanceCount; ++a)
        if (d.specialized[a])
            specials += std::string(specials.empty() ? "" : ",\n") + "    {\n      \"appearance\" : \"" +
                        kAppearanceWords[a] + "\",\n      \"value\" : " + FillText(d.special[a], "      ") +
                        "\n    }";
    if (!specials.empty()) text += "  \"fill-specializations\" : [\n" + specials + "\n  ],\n";
    text += "  \"groups\" : [\n";
    for (size_t i = 0; i < d.groups.size(); ++i)
        text += GroupText(d.groups[i]) + (i + 1 < d.groups.size() ? ",\n" : "\n");
    text += "  ],\n  \"supported-platforms\" : {\n";
    std::string platforms;
    if (d.squares_shared) platforms = "    \"squares\" : \"shared\"";
    else if (!d.squares.empty()) platforms = "    \"squares\" : " + WordsText(d.squares);
    if (!d.circles.empty())
        platforms += std::string(platforms.empty() ? "" : ",\n") + "    \"circles\" : " + WordsText(d.circles);
    return text + platforms + (platforms.empty() ? "" : "\n") + "  }\n}\n";
}

bool IconDocument_LayerSize(const uint8_t* data, size_t size, bool pdf, double* width,
                            double* height) {
    const char* text = reinterpret_cast<const char*>(data);
    return pdf ? PdfSize(text, size, width, height) : SvgSize(text, size, width, height);
}

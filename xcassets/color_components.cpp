#include "xcassets/color_components.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool AllOf(const char* text, int (*is)(int)) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (is(static_cast<unsigned char>(*text)) == 0) return false;
    return true;
}

// The largest 8-bit-style value read as n / 255 (extended-range colours reach above 1).
constexpr double kLargestByteValue = 65535;

bool ByteQuotient(double value, double* n) {
    if (!(value >= 0) || value > kLargestByteValue / 255) return false;
    *n = std::nearbyint(value * 255);
    return *n / 255 == value;
}

bool ReadsBack(const char* text, double value) {
    double again = 0;
    return ColorComponent_Parse(text, &again) &&
           std::memcmp(&again, &value, sizeof value) == 0;
}

}  // namespace

bool ColorComponent_Parse(const char* text, double* value) {
    if (text == nullptr) return false;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (!AllOf(text + 2, isxdigit) || std::strlen(text + 2) > 8) return false;
        *value = double(std::strtoul(text + 2, nullptr, 16)) / 255;
        return true;
    }
    if (AllOf(text, isdigit)) {
        const double n = std::strtod(text, nullptr);
        if (!std::isfinite(n)) return false;
        *value = n > 1 ? n / 255 : n;
        return true;
    }
    char* end = nullptr;
    const double n = std::strtod(text, &end);
    if (end == text || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0])) != 0)
        return false;
    const float narrow = static_cast<float>(n);
    if (!std::isfinite(narrow)) return false;
    *value = narrow;
    return true;
}

bool ColorComponent_Format(double value, char* text, size_t size) {
    if (!std::isfinite(value)) return false;
    char candidate[400];
    std::snprintf(candidate, sizeof candidate, "%.3f", value);
    bool found = std::strlen(candidate) < size && ReadsBack(candidate, value);
    double n = 0;
    if (!found && ByteQuotient(value, &n)) {
        std::snprintf(candidate, sizeof candidate, "\"0x%02X\"", unsigned(n));
        found = true;
    }
    // A single-precision number (what a fraction is stored as): its shortest text.
    const bool single = static_cast<double>(static_cast<float>(value)) == value;
    for (int digits = 4; !found && single && digits <= 9; ++digits) {
        std::snprintf(candidate, sizeof candidate, "%.*g", digits, value);
        found = ReadsBack(candidate, value);
    }
    // Any other number cannot be given back exactly: the usual three decimals.
    if (!found) std::snprintf(candidate, sizeof candidate, "%.3f", value);
    const size_t length = std::strlen(candidate);
    if (length >= size) return false;
    std::memcpy(text, candidate, length + 1);
    return true;
}

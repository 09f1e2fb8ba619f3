#include "platform/safe_name.h"

std::string SafeName_FromCatalog(const std::string& name) {
    std::string result;
    std::string component;
    auto flush = [&] {
        if (component.empty() || component == ".") {
            component.clear();
            return;
        }
        if (component == "..") component = "__";
        if (!result.empty()) result += '/';
        result += component;
        component.clear();
    };
    for (const char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '/') {
            flush();
        } else if (c < 0x20 || c == 0x7F || c == '\\' || c == ':') {
            component += '_';
        } else {
            component += ch;
        }
    }
    flush();
    return result.empty() ? std::string("_") : result;
}

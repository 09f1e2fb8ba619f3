// Small text tests shared by the naming rules of the run modes, the image codecs and the
// decompiler.
#pragma once

#include <strings.h>

#include <string_view>

// Whether text ends with suffix, byte for byte.
inline bool Text_EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whether text ends with suffix, ASCII letters compared without regard to case (file name
// extensions).
inline bool Text_EndsWithNoCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    return strncasecmp(tail.data(), suffix.data(), suffix.size()) == 0;
}

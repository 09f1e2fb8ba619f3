#include "xcassets/json.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct Parser {
    const char* text;
    size_t length;
    size_t offset;
    int depth;
};

bool AtEnd(const Parser& p) { return p.offset >= p.length; }
uint8_t Byte(const Parser& p) { return uint8_t(p.text[p.offset]); }

void SkipWhitespace(Parser* p) {
    while (!AtEnd(*p) && Byte(*p) <= 0x20) ++p->offset;
}

char* CopyText(const char* bytes, size_t count) {
    char* out = static_cast<char*>(std::malloc(count + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, bytes, count);
    out[count] = '\0';
    return out;
}

bool Remains(const Parser& p, const char* word) {
    const size_t n = std::strlen(word);
    return p.length - p.offset >= n && std::memcmp(p.text + p.offset, word, n) == 0;
}

bool ParseValue(Parser* p, JsonNode* node);

bool ParseNumber(Parser* p, JsonNode* node) {
    char run[64];
    size_t n = 0;
    while (n < sizeof run - 1 && p->offset + n < p->length &&
           std::strchr("+-.0123456789Ee", p->text[p->offset + n]) != nullptr &&
           p->text[p->offset + n] != '\0')
        run[n] = p->text[p->offset + n], ++n;
    run[n] = '\0';
    char* end = nullptr;
    std::strtod(run, &end);
    if (end == run) return false;
    node->text = CopyText(run, n);
    if (node->text == nullptr) return false;
    node->type = kJsonNumber;
    p->offset += size_t(end - run);
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code of the four hexadecimal digits at at, or -1.
long HexCode(const char* at) {
    long code = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = HexDigit(at[i]);
        if (d < 0) return -1;
        code = code * 16 + d;
    }
    return code;
}

size_t PutUtf8(char* out, unsigned long cp) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

// A \u escape at in (before close): the code point and the bytes it takes, or false.
bool UnicodeEscape(const char* in, const char* close, unsigned long* cp, size_t* used) {
    if (close - in < 6) return false;
    const long high = HexCode(in + 2);
    if (high < 0 || (high >= 0xDC00 && high <= 0xDFFF)) return false;
    if (high < 0xD800 || high > 0xDBFF) {
        *cp = unsigned(high);
        *used = 6;
        return true;
    }
    if (close - in < 12 || in[6] != '\\' || in[7] != 'u') return false;
    const long low = HexCode(in + 8);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    *cp = 0x10000 + (((unsigned long)(high) & 0x3FF) << 10 | ((unsigned long)(low) & 0x3FF));
    *used = 12;
    return true;
}

// A string at the offset into out (malloc'd); false on a syntax error or no memory.
bool ParseString(Parser* p, char** out) {
    if (AtEnd(*p) || Byte(*p) != '"') return false;
    const char* start = p->text + p->offset + 1;
    const char* end = p->text + p->length;
    const char* at = start;
    size_t backslashes = 0;
    while (at < end && *at != '"') {
        if (*at == '\\') {
            if (at + 1 >= end) return false;
            ++backslashes;
            ++at;
        }
        ++at;
    }
    if (at >= end) return false;
    const char* close = at;
    char* text = static_cast<char*>(std::malloc(size_t(close - start) - backslashes + 1));
    if (text == nullptr) return false;
    char* w = text;
    for (const char* r = start; r < close;) {
        if (*r != '\\') {
            *w++ = *r++;
            continue;
        }
        const char c = r[1];
        static const char kEscapes[] = "\"\\/bfnrt";
        static const char kResolved[] = "\"\\/\b\f\n\r\t";
        const char* simple = std::strchr(kEscapes, c);
        if (c != '\0' && simple != nullptr) {
            *w++ = kResolved[simple - kEscapes];
            r += 2;
            continue;
        }
        unsigned long cp = 0;
        size_t used = 0;
        if (c != 'u' || !UnicodeEscape(r, close, &cp, &used)) {
            std::free(text);
            return false;
        }
        w += PutUtf8(w, cp);
        r += used;
    }
    *w = '\0';
    *out = text;
    p->offset = size_t(close - p->text) + 1;
    return true;
}

// Parses the members or elements of a container whose opening byte is at the offset.
bool ParseContainer(Parser* p, JsonNode* node, bool object) {
    if (p->depth >= kJsonMaxDepth) return false;
    ++p->depth;
    const char closer = object ? '}' : ']';
    ++p->offset;
    SkipWhitespace(p);
    node->type = object ? kJsonObject : kJsonArray;
    if (!AtEnd(*p) && Byte(*p) == uint8_t(closer)) {
        ++p->offset;
        --p->depth;
        return true;
    }
    if (AtEnd(*p)) return false;
    JsonNode* last = nullptr;
    for (;;) {
        JsonNode* item = new (std::nothrow) JsonNode;
        if (item == nullptr) return false;
        if (last == nullptr) {
            node->child = item;
        } else {
            last->next = item;
            item->prev = last;
        }
        last = item;
        SkipWhitespace(p);
        if (object) {
            if (!ParseString(p, &item->name)) return false;
            SkipWhitespace(p);
            if (AtEnd(*p) || Byte(*p) != ':') return false;
            ++p->offset;
            SkipWhitespace(p);
        }
        if (!ParseValue(p, item)) return false;
        SkipWhitespace(p);
        if (AtEnd(*p)) return false;
        if (Byte(*p) == ',') {
            ++p->offset;
            continue;
        }
        if (Byte(*p) != uint8_t(closer)) return false;
        ++p->offset;
        --p->depth;
        return true;
    }
}

bool SetLiteral(Parser* p, JsonNode* node, JsonType type, const char* word) {
    node->text = CopyText(word, std::strlen(word));
    if (node->text == nullptr) return false;
    node->type = type;
    p->offset += std::strlen(word);
    return true;
}

bool ParseValue(Parser* p, JsonNode* node) {
    if (Remains(*p, "null")) return SetLiteral(p, node, kJsonNull, "null");
    if (Remains(*p, "false")) return SetLiteral(p, node, kJsonFalse, "false");
    if (Remains(*p, "true")) return SetLiteral(p, node, kJsonTrue, "true");
    if (AtEnd(*p)) return false;
    const uint8_t c = Byte(*p);
    if (c == '"') {
        node->type = kJsonString;
        return ParseString(p, &node->text);
    }
    if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber(p, node);
    if (c == '[' || c == '{') return ParseContainer(p, node, c == '{');
    return false;
}

void FreeOne(JsonNode* node) {
    std::free(node->name);
    std::free(node->text);
    delete node;
}

}  // namespace

JsonNode* Json_Parse(const char* text, size_t length, size_t* end_out) {
    if (text == nullptr) return nullptr;
    JsonNode* root = new (std::nothrow) JsonNode;
    if (root == nullptr) return nullptr;
    Parser p{text, length, 0, 0};
    if (length >= 4 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) p.offset = 3;
    SkipWhitespace(&p);
    const bool ok = ParseValue(&p, root);
    if (end_out != nullptr) {
        if (ok || p.offset < length) *end_out = p.offset;
        else *end_out = length == 0 ? 0 : length - 1;
    }
    if (!ok) {
        Json_Delete(root);
        return nullptr;
    }
    return root;
}

void Json_Delete(JsonNode* node) {
    while (node != nullptr) {
        JsonNode* next = node->next;
        Json_Delete(node->child);
        FreeOne(node);
        node = next;
    }
}

JsonNode* Json_GetObjectItem(const JsonNode* object, const char* name) {
    if (object == nullptr || name == nullptr) return nullptr;
    for (JsonNode* c = object->child; c != nullptr; c = c->next)
        if (c->name != nullptr && std::strcmp(c->name, name) == 0) return c;
    return nullptr;
}

int Json_GetArraySize(const JsonNode* array) {
    if (array == nullptr) return 0;
    int n = 0;
    for (const JsonNode* c = array->child; c != nullptr; c = c->next) ++n;
    return n;
}

JsonNode* Json_GetArrayItem(const JsonNode* array, int index) {
    if (array == nullptr || index < 0) return nullptr;
    JsonNode* c = array->child;
    while (c != nullptr && index-- > 0) c = c->next;
    return c;
}

double Json_GetNumber(const JsonNode* node) {
    if (node == nullptr || node->text == nullptr) return 0;
    // The leading decimal number only: strtod alone would also take hexadecimal, "inf" and
    // "nan", none of which Contents.json means by a number.
    const char* t = node->text;
    size_t n = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    const size_t digits_start = n;
    while (t[n] >= '0' && t[n] <= '9') ++n;
    if (t[n] == '.') {
        ++n;
        while (t[n] >= '0' && t[n] <= '9') ++n;
    }
    if (n == digits_start || (n == digits_start + 1 && t[digits_start] == '.')) return 0;
    if (t[n] == 'e' || t[n] == 'E') {
        size_t e = n + 1;
        if (t[e] == '-' || t[e] == '+') ++e;
        if (t[e] >= '0' && t[e] <= '9') {
            while (t[e] >= '0' && t[e] <= '9') ++e;
            n = e;
        }
    }
    const std::string number(t, n);
    return std::strtod(number.c_str(), nullptr);
}

void JsonText_Line(JsonText* json, const char* format, ...) {
    if (!json->ok) return;
    char small[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        json->ok = false;
        return;
    }
    if (size_t(length) < sizeof small) {
        json->ok = Buffer_AppendBytes(&json->text, small, size_t(length)) != 0;
        return;
    }
    std::string large(size_t(length) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(large.data(), large.size(), format, args);
    va_end(args);
    json->ok = Buffer_AppendBytes(&json->text, large.data(), size_t(length)) != 0;
}

void JsonText_Close(JsonText* json, const char* closer) {
    if (!json->ok) return;
    const Buffer& text = json->text;
    if (text.length >= 2 && text.data[text.length - 2] == ',' && text.data[text.length - 1] == '\n')
        json->ok = Buffer_ReplaceBytes(&json->text, ",\n", 2, "\n", 1, -1) == 1;
    if (json->ok) json->ok = Buffer_AppendBytes(&json->text, closer, std::strlen(closer)) != 0;
}

void JsonText_Info(JsonText* json) {
    JsonText_Line(json, "    \"info\": {\n");
    JsonText_Line(json, "        \"version\": 1,\n");
    JsonText_Line(json, "        \"author\": \"xcode\",\n");
    JsonText_Close(json, "    },\n");
}

std::string Json_Escape(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out;
}

// Contents.json both ways: the reader, a tree of nodes that keeps every scalar as its text, and
// the writer, text built line by line. Both escape and unescape strings by the same rule.
//
// Numbers, true, false and null are kept as the characters written; callers read numbers with
// Json_GetNumber and words through the value tables. Nesting is bounded (kJsonMaxDepth arrays
// and objects), so a hostile Contents.json cannot exhaust the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/buffer.h"
#include "platform/printf_format.h"

enum JsonType : int32_t {
    kJsonFalse = 0,
    kJsonTrue = 1,
    kJsonNull = 2,
    kJsonNumber = 3,
    kJsonString = 4,
    kJsonArray = 5,
    kJsonObject = 6,
};

// Deepest nesting of arrays and objects that parses.
inline constexpr int kJsonMaxDepth = 1000;

struct JsonNode {
    char* name = nullptr;   // member name inside an object, else null
    JsonType type = kJsonNull;
    char* text = nullptr;   // scalar text (NUL-terminated), null for arrays and objects
    JsonNode* child = nullptr;
    JsonNode* next = nullptr;
    JsonNode* prev = nullptr;
};

// Parses length bytes of text. On success returns the root (owned by the caller, freed with
// Json_Delete) and stores the position after the value in end_out; on failure returns null and
// stores where parsing stopped (inside the text; the last byte, or 0 for an empty text).
// Bytes after the value are not examined.
JsonNode* Json_Parse(const char* text, size_t length, size_t* end_out = nullptr);

// Frees node, every node after it in its sibling chain, and all their descendants.
void Json_Delete(JsonNode* node);

// The first member named name (byte for byte), or null.
JsonNode* Json_GetObjectItem(const JsonNode* object, const char* name);
// Number of children; 0 for null.
int Json_GetArraySize(const JsonNode* array);
// The child at index, or null (negative or too large index, null array).
JsonNode* Json_GetArrayItem(const JsonNode* array, int index);
// The number a value's text stands for: its leading decimal number ("2x" is 2, "0x4D" is 0), 0
// when the text has none. A node without text (array, object) reads as 0. Colour components,
// which Xcode also writes in hexadecimal, have their own reader (ColorComponent_Parse).
double Json_GetNumber(const JsonNode* node);

// Owns a parsed tree.
struct JsonTree {
    JsonNode* root = nullptr;
    JsonTree() = default;
    explicit JsonTree(JsonNode* node) : root(node) {}
    JsonTree(const JsonTree&) = delete;
    JsonTree& operator=(const JsonTree&) = delete;
    ~JsonTree() { Json_Delete(root); }
};

// --- Writing ----------------------------------------------------------------------------------

// The text is built from whole lines. Every member line ends with ",\n"; before a closing line
// the last member's comma is taken back, so no object or array ends with a comma.
struct JsonText {
    Buffer text;
    bool ok = true;  // false once an append failed for lack of memory

    JsonText() = default;
    JsonText(const JsonText&) = delete;
    JsonText& operator=(const JsonText&) = delete;
    ~JsonText() { Buffer_Free(&text); }
};

void JsonText_Line(JsonText* json, const char* format, ...) NIMBREL_PRINTF_FORMAT(2, 3);
// Applies the comma rule, then appends the closing line.
void JsonText_Close(JsonText* json, const char* closer);
// The "info" object (version 1, author xcode).
void JsonText_Info(JsonText* json);

// A text as the inside of a JSON string: quote, backslash and control characters escaped.
std::string Json_Escape(const char* text);

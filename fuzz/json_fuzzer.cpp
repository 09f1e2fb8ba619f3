// The JSON reader on any bytes: parse, walk every node, look members up, free.
#include <cstddef>
#include <cstdint>

#include "xcassets/json.h"

namespace {

// Visits every node with an explicit stack (the tree may be kJsonMaxDepth deep).
void Walk(const JsonNode* root) {
    const JsonNode* stack[kJsonMaxDepth + 2];
    int depth = 0;
    stack[depth++] = root;
    while (depth > 0) {
        const JsonNode* node = stack[--depth];
        for (; node != nullptr; node = node->next) {
            (void)Json_GetNumber(node);
            (void)Json_GetObjectItem(node, "images");
            (void)Json_GetArrayItem(node, Json_GetArraySize(node) - 1);
            if ((node->type == kJsonArray || node->type == kJsonObject) != (node->text == nullptr))
                __builtin_trap();
            if (node->child != nullptr) {
                if (depth >= kJsonMaxDepth + 2) __builtin_trap();
                stack[depth++] = node->child;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t end = 0;
    JsonNode* root = Json_Parse(reinterpret_cast<const char*>(data), size, &end);
    if (end > size || (size > 0 && end >= size && root == nullptr)) __builtin_trap();
    if (root != nullptr) Walk(root);
    Json_Delete(root);
    return 0;
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xcassets/json.h"

namespace {

struct ParseCase {
    const char* what;
    std::string text;
    bool parses;
    size_t end;  // end position reported, success or failure
};

class JsonParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(JsonParseTable, ResultAndEndPosition) {
    const ParseCase& c = GetParam();
    size_t end = 999999;
    JsonTree tree(Json_Parse(c.text.data(), c.text.size(), &end));
    EXPECT_EQ(tree.root != nullptr, c.parses) << c.what;
    EXPECT_EQ(end, c.end) << c.what;
}

const std::string k70Digits(70, '7');

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonParseTable,
    ::testing::Values(
        ParseCase{"empty array", "[]", true, 2},
        ParseCase{"empty object", "{ }", true, 3},
        ParseCase{"comma before ]", "[1,]", false, 3},
        ParseCase{"comma before }", "{\"a\":1,}", false, 7},
        ParseCase{"unquoted member name", "{a:1}", false, 1},
        ParseCase{"member without colon", "{\"a\" 1}", false, 5},
        ParseCase{"lone minus", "-", false, 0},
        ParseCase{"1-2 stops after the 1", "1-2", true, 1},
        ParseCase{"plus first", "+1", false, 0},
        ParseCase{"point first", ".5", false, 0},
        ParseCase{"1.2.3 inside an array", "[1.2.3]", false, 4},
        ParseCase{"BOM then object", "\xEF\xBB\xBF{}", true, 5},
        ParseCase{"BOM alone", "\xEF\xBB\xBF", false, 0},
        ParseCase{"trailing text accepted", "{} and more", true, 2},
        ParseCase{"nullx at top", "nullx", true, 4},
        ParseCase{"nullx in array", "[nullx]", false, 5},
        ParseCase{"70 digits in array", "[" + k70Digits + "]", false, 64},
        ParseCase{"high byte between tokens", "[1,\x80 2]", false, 3},
        ParseCase{"empty text", "", false, 0},
        ParseCase{"unterminated string", "\"abc", false, 0},
        ParseCase{"backslash last", "\"ab\\", false, 0},
        ParseCase{"unknown escape", "\"\\q\"", false, 0},
        ParseCase{"lone high surrogate", "\"\\ud83d\"", false, 0},
        ParseCase{"lone low surrogate", "\"\\ude00\"", false, 0},
        ParseCase{"bad hex", "\"\\u12g4\"", false, 0},
        ParseCase{"short escape", "\"\\u12\"", false, 0},
        ParseCase{"unclosed array", "[1", false, 1},
        ParseCase{"control bytes are whitespace", "\x01[\x1f" "1\x02]", true, 6}));

std::string Nested(int depth) {
    return std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
}

TEST(JsonParse, DepthLimitCountsArraysAndObjectsTogether) {
    const std::string ok = Nested(kJsonMaxDepth);
    JsonTree deepest(Json_Parse(ok.data(), ok.size()));
    EXPECT_NE(deepest.root, nullptr);
    const std::string too_deep = Nested(kJsonMaxDepth + 1);
    EXPECT_EQ(Json_Parse(too_deep.data(), too_deep.size()), nullptr);
    std::string mixed;
    for (int i = 0; i < kJsonMaxDepth / 2 + 1; ++i) mixed += "{\"a\":[";
    EXPECT_EQ(Json_Parse(mixed.data(), mixed.size()), nullptr);
    // Far deeper input fails without exhausting the stack.
    const std::string hostile(1 << 20, '[');
    EXPECT_EQ(Json_Parse(hostile.data(), hostile.size()), nullptr);
}

TEST(JsonParse, ScalarsKeepTheirText) {
    const std::string text = "[1.5e3, -0, true, null, false]";
    JsonTree tree(Json_Parse(text.data(), text.size()));
    ASSERT_NE(tree.root, nullptr);
    ASSERT_EQ(Json_GetArraySize(tree.root), 5);
    const std::vector<std::pair<JsonType, std::string>> expected = {
        {kJsonNumber, "1.5e3"}, {kJsonNumber, "-0"}, {kJsonTrue, "true"}, {kJsonNull, "null"},
        {kJsonFalse, "false"}};
    for (int i = 0; i < 5; ++i) {
        const JsonNode* n = Json_GetArrayItem(tree.root, i);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->type, expected[size_t(i)].first);
        EXPECT_STREQ(n->text, expected[size_t(i)].second.c_str());
    }
    EXPECT_EQ(Json_GetArrayItem(tree.root, -1), nullptr);
    EXPECT_EQ(Json_GetArrayItem(tree.root, 5), nullptr);
    EXPECT_EQ(Json_GetArraySize(nullptr), 0);
    EXPECT_EQ(tree.root->type, kJsonArray);
    EXPECT_EQ(tree.root->text, nullptr);
    EXPECT_EQ(Json_GetArrayItem(tree.root, 1)->prev, Json_GetArrayItem(tree.root, 0));
}

TEST(JsonParse, SeventyDigitsKeepSixtyThree) {
    const std::string text = std::string(70, '7');
    size_t end = 0;
    JsonTree tree(Json_Parse(text.data(), text.size(), &end));
    ASSERT_NE(tree.root, nullptr);
    EXPECT_EQ(std::string(tree.root->text), std::string(63, '7'));
    EXPECT_EQ(end, 63u);
}

struct StringCase {
    const char* json;
    std::string bytes;
};

TEST(JsonParse, StringEscapes) {
    const StringCase cases[] = {
        {"\"caf\\u00e9\"", "caf\xC3\xA9"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\u0041\\u07FF\\uFFFF\"", "A\xDF\xBF\xEF\xBF\xBF"},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
        {"\"raw \x01 \xC3\xA9\"", "raw \x01 \xC3\xA9"},
        {"\"a\\u0000b\"", "a"},
    };
    for (const StringCase& c : cases) {
        const std::string text = c.json;
        JsonTree tree(Json_Parse(text.data(), text.size()));
        ASSERT_NE(tree.root, nullptr) << c.json;
        EXPECT_EQ(tree.root->type, kJsonString);
        EXPECT_EQ(std::string(tree.root->text), c.bytes) << c.json;
    }
}

TEST(JsonParse, MembersKeepFileOrderAndFirstNameWins) {
    const std::string text = "{\"scale\": \"2x\", \"b\": {}, \"scale\": \"3x\"}";
    JsonTree tree(Json_Parse(text.data(), text.size()));
    ASSERT_NE(tree.root, nullptr);
    EXPECT_STREQ(Json_GetObjectItem(tree.root, "scale")->text, "2x");
    EXPECT_EQ(Json_GetObjectItem(tree.root, "Scale"), nullptr);
    EXPECT_EQ(Json_GetObjectItem(nullptr, "scale"), nullptr);
    EXPECT_EQ(Json_GetObjectItem(tree.root, nullptr), nullptr);
    EXPECT_EQ(Json_GetArraySize(tree.root), 3);
    EXPECT_EQ(Json_GetObjectItem(tree.root, "b")->child, nullptr);
}

TEST(JsonGetNumber, TextsAsNumbers) {
    const std::pair<const char*, double> cases[] = {
        {"\"0xFF\"", 0.0},       {"\"0X7f\"", 0.0},        {"\"3x\"", 3.0},
        {"-1.25", -1.25},        {"\"83.5x83.5\"", 83.5}, {"\"\"", 0.0},
        {"\"x2\"", 0.0},         {"[1]", 0.0},           {"\"inf\"", 0.0},
        {"\"nan\"", 0.0},        {"1e3", 1000.0},        {"\"2e\"", 2.0},
        {"\".5\"", 0.5},         {"\".\"", 0.0},         {"\"-\"", 0.0},
    };
    for (const auto& [json, value] : cases) {
        const std::string text = json;
        JsonTree tree(Json_Parse(text.data(), text.size()));
        ASSERT_NE(tree.root, nullptr) << json;
        EXPECT_DOUBLE_EQ(Json_GetNumber(tree.root), value) << json;
    }
    EXPECT_EQ(Json_GetNumber(nullptr), 0.0);
}

// What the writer escapes the reader gives back byte for byte: every byte from 1 to 255.
TEST(JsonEscape, ReaderGivesBackWhatTheWriterWrote) {
    std::string text;
    for (int c = 1; c < 256; ++c) text += char(c);
    const std::string json = "\"" + Json_Escape(text.c_str()) + "\"";
    JsonTree tree(Json_Parse(json.data(), json.size()));
    ASSERT_NE(tree.root, nullptr);
    ASSERT_NE(tree.root->text, nullptr);
    EXPECT_EQ(std::string(tree.root->text), text);
    EXPECT_EQ(Json_Escape("a\"b\\c\n\x01"), "a\\\"b\\\\c\\u000a\\u0001");
}

TEST(JsonDelete, NullAndSiblingChains) {
    Json_Delete(nullptr);
    const std::string text = "[[1,2],[3,[4]],{\"a\":[5]}]";
    JsonNode* root = Json_Parse(text.data(), text.size());
    ASSERT_NE(root, nullptr);
    Json_Delete(root);  // the sanitizer build sees a leak or a double free
}

}  // namespace

// The value tables, the Contents.json comma rule, entry records and the object rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "decompile/decompile.h"
#include "decompile/entry.h"
#include "xcassets/vocabulary.h"
#include "decompile/twin_files.h"

namespace {

struct WordCase {
    const ValueNameTable* table;
    int32_t value;
    const char* word;  // null: the key is left out
};

class ValueWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(ValueWords, LookupByValue) {
    const WordCase& c = GetParam();
    TextSlot<kSlotSize> slot;
    std::memset(slot.text, kEntryFill, sizeof slot.text);
    Slot_SetWord(&slot, *c.table, c.value);
    if (c.word == nullptr) {
        EXPECT_FALSE(Slot_IsSet(slot)) << c.table->name << " " << c.value << ": " << slot.text;
    } else {
        ASSERT_TRUE(Slot_IsSet(slot)) << c.table->name << " " << c.value;
        EXPECT_STREQ(slot.text, c.word) << c.table->name << " " << c.value;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ValueWords,
    ::testing::Values(
        WordCase{&kColorSpaceTable, 0, "generic"}, WordCase{&kColorSpaceTable, 1, nullptr},
        WordCase{&kColorSpaceTable, 3, "display-p3"}, WordCase{&kColorSpaceTable, 15, nullptr},
        WordCase{&kColorSpaceTable, -1, nullptr},  // not available
        WordCase{&kColorSpaceTable, 7, "7"},
        // Values of real catalogs: grey and extended-range sRGB.
        WordCase{&kColorSpaceTable, 2, "gray-gamma-22"},
        WordCase{&kColorSpaceTable, 4, "extended-srgb"},
        // The first row of a value wins: "lossless" is never written.
        WordCase{&kCompressionTable, 1, nullptr}, WordCase{&kCompressionTable, 4, nullptr},
        WordCase{&kCompressionTable, 11, nullptr},
        // What Xcode's automatic compression gives (uncompressed, LZVN, deep map): left out.
        WordCase{&kCompressionTable, 0, nullptr}, WordCase{&kCompressionTable, 3, nullptr},
        WordCase{&kCompressionTable, 10, nullptr},
        WordCase{&kCompressionTable, 5, "5"},
        WordCase{&kDisplayGamutTable, 0, nullptr}, WordCase{&kDisplayGamutTable, 1, "display-P3"},
        WordCase{&kGraphicsFeatureSetTable, 5, "metal4v1"},
        WordCase{&kIdiomTable, 0, nullptr}, WordCase{&kIdiomTable, 6, "ios-marketing"},
        WordCase{&kIdiomTable, 9, "9"},
        WordCase{&kLanguageDirectionTable, 4, "right-to-left"},
        WordCase{&kMemoryTable, 4, "3GB"}, WordCase{&kMemoryTable, 5, "5"},
        WordCase{&kScaleTable, 0, ""}, WordCase{&kScaleTable, 3, "3x"},
        WordCase{&kWidthClassTable, 0, nullptr}, WordCase{&kHeightClassTable, 1, "compact"},
        WordCase{&kWidthClassTable, 2, "regular"}, WordCase{&kHeightClassTable, 2, "regular"},
        WordCase{&kAppearanceTable, 0, nullptr}, WordCase{&kAppearanceTable, 1, "dark"},
        WordCase{&kAppearanceTable, 4, "light"}, WordCase{&kAppearanceTable, 8, "light"},
        WordCase{&kAppearanceTable, 10, "tinted"},
        WordCase{&kAppearanceTable, 2, "any+high"}, WordCase{&kAppearanceTable, 7, "7"},
        WordCase{&kIconSizeTable, 27, "27.5x27.5"}, WordCase{&kIconSizeTable, 0, nullptr},
        WordCase{&kSubtypeTable, 1792, ""}, WordCase{&kSubtypeTable, 384, "42mm"},
        WordCase{&kSubtypeTable, 568, "retina4"}, WordCase{&kSubtypeTable, 2, "2"},
        WordCase{&kUnitTable, 0, nullptr}, WordCase{&kUnitTable, 4, "yards"},
        // A value without a word is written as its number.
        WordCase{&kUnitTable, INT32_MIN, "-2147483648"}));

TEST(ValueNameTable, CompilerFindsRowsByTextIncludingOmittedOnes) {
    const ValueNameRow* row = ValueNameTable_FindText(kIdiomTable, "universal");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->value, 0);
    row = ValueNameTable_FindText(kCompressionTable, "lossless");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->value, 1);
    EXPECT_EQ(ValueNameTable_FindText(kScaleTable, "4x"), nullptr);
}

// Every word the decompiler writes, the number of a value without a row included, is read back
// as the same value; a number that a row has a word for is not a word the decompiler writes.
TEST(ValueNameTable, WrittenWordsReadBackAsTheirValues) {
    const ValueNameTable* tables[] = {&kColorSpaceTable, &kDisplayGamutTable,
                                      &kGraphicsFeatureSetTable, &kIdiomTable,
                                      &kLanguageDirectionTable, &kMemoryTable,
                                      &kWidthClassTable, &kHeightClassTable, &kSubtypeTable,
                                      &kUnitTable, &kAppearanceTable, &kIconSizeTable};
    for (const ValueNameTable* table : tables)
        for (int32_t value : {0, 1, 2, 3, 4, 5, 6, 7, 9, 12, 16, 27, 83, 568, 1792, 65535}) {
            char word[32];
            if (!ValueNameTable_Fill(*table, value, word, sizeof word)) continue;
            int32_t back = -1;
            ASSERT_TRUE(ValueNameTable_Read(*table, word, &back)) << table->name << " " << word;
            const ValueNameRow* named = ValueNameTable_FindValue(*table, value);
            if (named == nullptr) {
                EXPECT_EQ(back, value) << table->name << " " << word;
            } else {
                // A word several values share (the subtype's empty word) reads as the first.
                const ValueNameRow* read = ValueNameTable_FindValue(*table, back);
                ASSERT_NE(read, nullptr) << table->name << " " << word;
                EXPECT_STREQ(read->text, word) << table->name << " " << value;
            }
        }
    int32_t value = 0;
    EXPECT_FALSE(ValueNameTable_Read(kIdiomTable, "5", &value));  // "watch" names 5
    EXPECT_FALSE(ValueNameTable_Read(kIdiomTable, "Universal", &value));
    EXPECT_FALSE(ValueNameTable_Read(kIdiomTable, "12a", &value));
    EXPECT_FALSE(ValueNameTable_Read(kIdiomTable, "1234567890", &value));
    EXPECT_FALSE(ValueNameTable_Read(kIdiomTable, nullptr, &value));
    ASSERT_TRUE(ValueNameTable_Read(kIdiomTable, "9", &value));
    EXPECT_EQ(value, 9);
}

// An app icon's size word gives its point size: the decompiler's word for every stored size
// reads back as those whole points (a half point for the two half-point slots), and nothing
// else is a size.
TEST(ValueNameTable, IconSizeWordsGiveTheirPoints) {
    for (int32_t value = 1; value <= 1100; ++value) {
        char word[32];
        ASSERT_TRUE(ValueNameTable_Fill(kIconSizeTable, value, word, sizeof word)) << value;
        float points = 0;
        ASSERT_TRUE(Vocabulary_IconPoints(word, &points)) << word;
        EXPECT_EQ(int32_t(points), value) << word;
    }
    const std::pair<const char*, float> sizes[] = {
        {"83.5x83.5", 83.5f}, {"27.5x27.5", 27.5f}, {"60x60", 60}, {"1024x1024", 1024},
        {"108x108", 108}, {"100", 100}};
    for (const auto& [word, want] : sizes) {
        float points = 0;
        ASSERT_TRUE(Vocabulary_IconPoints(word, &points)) << word;
        EXPECT_EQ(points, want) << word;
    }
    for (const char* bad : {"60", "83.5", "60x45", "99999x99999", "", "0", "-4", "60x60 "}) {
        float points = 0;
        EXPECT_FALSE(Vocabulary_IconPoints(bad, &points)) << bad;
    }
    float points = 0;
    EXPECT_FALSE(Vocabulary_IconPoints(nullptr, &points));
}

// Words in the order the image sets give them: appearance, display gamut, colour space, scale.
TEST(TwinFiles, FirstKeepsItsNameOthersTakeTheWordsThatSetThemApart) {
    TwinFiles twins;
    struct Step {
        const char* base;
        std::vector<std::string> words;
        const char* file;
        bool written;
    };
    const Step steps[] = {
        {"pic.png", {"", "", "", "1x"}, "pic.png", false},
        {"pic.png", {"", "display-P3", "extended-srgb", "1x"}, "pic~P3.png", false},
        {"pic.png", {"dark", "", "", "1x"}, "pic~dark.png", false},
        {"pic.png", {"dark", "display-P3", "", "1x"}, "pic~dark~P3.png", false},
        {"pic.png", {"dark", "", "", "1x"}, "pic~dark.png", true},  // the same variant again
        // Set apart by a word it lacks: no word to name it by.
        {"pic.png", {"", "", "", ""}, "pic~2.png", false},
        {"doc.pdf.png", {"", "", "", "2x"}, "doc.pdf.png", false},
        {"doc.pdf.png", {"", "", "", "3x"}, "doc.pdf~3x.png", false},
        {"Sub/plain", {"", "", "", "1x"}, "Sub/plain", false},
        {"Sub/plain", {"light", "", "", "1x"}, "Sub/plain~light", false},
        // Another name that is taken whatever the case: made unique by a number.
        {"PIC~P3.png", {"", "", "", "1x"}, "PIC~P3~2.png", false},
    };
    for (const Step& step : steps) {
        bool written = false;
        const std::string file = TwinFiles_Choose(twins, step.base, step.words, &written);
        EXPECT_EQ(file, step.file) << step.base;
        EXPECT_EQ(written, step.written) << step.file;
        if (!written) TwinFiles_Add(&twins, step.base, step.words, file);
    }
}

TEST(JsonText, CommaRuleTakesBackOnlyTheLastComma) {
    JsonText json;
    JsonText_Line(&json, "{\n");
    JsonText_Line(&json, "    \"a\": [\n");
    JsonText_Line(&json, "        {\n");
    JsonText_Line(&json, "            \"x\": 1,\n");
    JsonText_Line(&json, "            \"y\": \"%s\",\n", "two");
    JsonText_Close(&json, "        },\n");
    JsonText_Line(&json, "        {\n");
    JsonText_Close(&json, "        },\n");  // an empty object: nothing to take back
    JsonText_Close(&json, "    ],\n");
    JsonText_Info(&json);
    JsonText_Close(&json, "}");
    ASSERT_TRUE(json.ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(json.text.data), json.text.length),
              "{\n    \"a\": [\n        {\n            \"x\": 1,\n            \"y\": \"two\"\n"
              "        },\n        {\n        }\n    ],\n    \"info\": {\n"
              "        \"version\": 1,\n        \"author\": \"xcode\"\n    }\n}");
}

TEST(JsonText, EscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(Json_Escape("plain name.png"), "plain name.png");
    EXPECT_EQ(Json_Escape("a\"b\\c\x01"), "a\\\"b\\\\c\\u0001");
}

struct Record {
    TextSlot<kSlotSize> word;
    TextSlot<kFileNameSlotSize> name;
};

TEST(EntryRecords, FillBytesDecideSetSlotsAndDuplicates) {
    Record a;
    Entry_Clear(&a);
    EXPECT_FALSE(Slot_IsSet(a.word));
    EXPECT_TRUE(Slot_Set(&a.name, std::string("icon.png")));
    EXPECT_FALSE(Slot_Set(&a.word, std::string(32, 'w')));  // no room for the terminator
    EXPECT_FALSE(Slot_IsSet(a.word));
    EXPECT_TRUE(Slot_Set(&a.word, std::string(31, 'w')));
    std::vector<Record> records;
    ASSERT_TRUE(Entries_AddUnique(&records, a));
    ASSERT_TRUE(Entries_AddUnique(&records, a));
    EXPECT_EQ(records.size(), 1u);
    Record b;
    Entry_Clear(&b);
    Slot_Set(&b.name, std::string("icon.png"));  // same name, word unset: another record
    ASSERT_TRUE(Entries_AddUnique(&records, b));
    EXPECT_EQ(records.size(), 2u);
}

TEST(DecompileOutputPath, CarBecomesXcassets) {
    EXPECT_EQ(Decompile_OutputPath("x/Assets.car"), "x/Assets.xcassets");
    EXPECT_EQ(Decompile_OutputPath("out"), "out.xcassets");
    EXPECT_EQ(Decompile_OutputPath("out.xcassets"), "out.xcassets");
    EXPECT_EQ(Decompile_OutputPath(".car"), ".car.xcassets");  // not longer than 4
    EXPECT_EQ(Decompile_OutputPath("A.CAR"), "A.CAR.xcassets");
    EXPECT_EQ(Decompile_OutputPath(".xcassets"), ".xcassets");
}

// A rotation matrix for axis (ax, ay, az) and angle t, row by row as the object records it.
std::vector<float> RotationMatrix(double ax, double ay, double az, double t) {
    const double c = std::cos(t), s = std::sin(t), g = 1 - c;
    return {float(g * ax * ax + c),      float(g * ax * ay + s * az), float(g * ax * az - s * ay), 0,
            float(g * ax * ay - s * az), float(g * ay * ay + c),      float(g * ay * az + s * ax), 0,
            float(g * ax * az + s * ay), float(g * ay * az - s * ax), float(g * az * az + c),      0,
            0, 0, 0, 1};
}

TEST(ARObjectRotation, AxisAndNegatedAngle) {
    double r[4];
    ARObject_RotationFromMatrix(RotationMatrix(0, 0, 1, 0.5).data(), r);
    EXPECT_NEAR(r[0], 0, 1e-6);
    EXPECT_NEAR(r[1], 0, 1e-6);
    EXPECT_NEAR(r[2], -1, 1e-6);
    EXPECT_NEAR(r[3], -0.5, 1e-6);
    // The same rotation about x and y: a positive angle comes back about the opposite axis...
    ARObject_RotationFromMatrix(RotationMatrix(1, 0, 0, 1.49).data(), r);
    EXPECT_NEAR(r[0], -1, 1e-6);
    EXPECT_NEAR(r[3], -1.49, 1e-5);
    // ... and a negative angle, the way Xcode writes them, comes back exactly.
    ARObject_RotationFromMatrix(RotationMatrix(0, 1, 0, -1.4921143).data(), r);
    EXPECT_NEAR(r[0], 0, 1e-6);
    EXPECT_NEAR(r[1], 1, 1e-6);
    EXPECT_NEAR(r[2], 0, 1e-6);
    EXPECT_NEAR(r[3], -1.4921143, 1e-5);
    const double k = 1 / std::sqrt(3.0);
    ARObject_RotationFromMatrix(RotationMatrix(k, -k, k, -0.7).data(), r);
    EXPECT_NEAR(r[0], k, 1e-5);
    EXPECT_NEAR(r[1], -k, 1e-5);
    EXPECT_NEAR(r[2], k, 1e-5);
    EXPECT_NEAR(r[3], -0.7, 1e-5);
}

TEST(ARObjectRotation, NoRotationAndHalfTurnsStayFinite) {
    double r[4];
    ARObject_RotationFromMatrix(RotationMatrix(0, 0, 1, 0).data(), r);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[3], 0);
    // A half turn has no skew part; its axis comes from the diagonal.
    const double k = 1 / std::sqrt(2.0);
    ARObject_RotationFromMatrix(RotationMatrix(k, k, 0, M_PI).data(), r);
    EXPECT_NEAR(std::fabs(r[0]), k, 1e-3);
    EXPECT_NEAR(std::fabs(r[1]), k, 1e-3);
    EXPECT_GT(r[0] * r[1], 0);  // same sign: the axis (1, 1, 0), not (1, -1, 0)
    EXPECT_NEAR(r[2], 0, 1e-3);
    EXPECT_NEAR(std::fabs(r[3]), M_PI, 1e-3);
    // Rounding that puts the cosine past 1, and values that are not numbers.
    std::vector<float> m = RotationMatrix(0, 0, 1, 0);
    m[0] = m[5] = m[10] = 1.0000001f;
    ARObject_RotationFromMatrix(m.data(), r);
    for (double v : r) EXPECT_TRUE(std::isfinite(v));
    m[0] = NAN;
    m[6] = NAN;
    ARObject_RotationFromMatrix(m.data(), r);
    for (double v : r) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace

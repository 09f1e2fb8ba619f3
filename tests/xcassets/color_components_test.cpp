// Colour components: Xcode's three written forms, and texts that read back to stored numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "xcassets/color_components.h"

namespace {

double Single(double v) { return static_cast<double>(static_cast<float>(v)); }

TEST(ColorComponent, XcodeFormsAndTheirNumbers) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"0.302", Single(0.302)},  // a fraction: single precision, as catalogs store it
        {"1.000", 1.0},
        {"-0.25", -0.25},          // extended range
        {"1.5e-1", Single(0.15)},
        {"0x4D", 77.0 / 255},      // a hexadecimal byte: the exact quotient
        {"0XFF", 1.0},
        {"0x80", 128.0 / 255},
        {"77", 77.0 / 255},        // an 8-bit integer
        {"255", 1.0},
        {"2", 2.0 / 255},
        {"0", 0.0},                // 0 and 1 stay what they are
        {"1", 1.0},
        {"00", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double v = -99;
        ASSERT_TRUE(ColorComponent_Parse(c.text, &v));
        EXPECT_EQ(v, c.value);
    }
}

TEST(ColorComponent, TextsThatAreNoNumber) {
    for (const char* text : {"", "red", "0x", "0xG1", "0.5abc", " 0.5", "nan", "inf", "1e999",
                             "-", "0x123456789"}) {
        SCOPED_TRACE(text);
        double v = 0;
        EXPECT_FALSE(ColorComponent_Parse(text, &v));
    }
    double v = 0;
    EXPECT_FALSE(ColorComponent_Parse(nullptr, &v));
}

// Whatever a catalog stores in the ways Xcode's texts give, the written text reads back to it.
TEST(ColorComponent, WrittenTextReadsBackExactly) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {Single(0.302), "0.302"}, {1.0, "1.000"},          {0.0, "0.000"},
        {77.0 / 255, "\"0x4D\""}, {249.0 / 255, "\"0xF9\""}, {Single(0.0902), "0.0902"},
        {Single(-1.25), "-1.250"}, {Single(0.1234567), "0.1234567"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char text[32];
        ASSERT_TRUE(ColorComponent_Format(c.value, text, sizeof text));
        EXPECT_STREQ(text, c.text);
        std::string unquoted = text;
        if (unquoted.front() == '"') unquoted = unquoted.substr(1, unquoted.size() - 2);
        double again = -99;
        ASSERT_TRUE(ColorComponent_Parse(unquoted.c_str(), &again));
        EXPECT_EQ(std::memcmp(&again, &c.value, sizeof again), 0);
    }
}

TEST(ColorComponent, NumbersWithoutAnExactText) {
    char text[32];
    // A double that is neither single precision nor a byte quotient: the usual three decimals.
    ASSERT_TRUE(ColorComponent_Format(0.1, text, sizeof text));
    EXPECT_STREQ(text, "0.100");
    EXPECT_FALSE(ColorComponent_Format(NAN, text, sizeof text));
    EXPECT_FALSE(ColorComponent_Format(INFINITY, text, sizeof text));
    EXPECT_FALSE(ColorComponent_Format(1e300, text, sizeof text));  // does not fit
    EXPECT_FALSE(ColorComponent_Format(0.5, text, 3));              // even "0.5" needs 4 bytes
}

}  // namespace

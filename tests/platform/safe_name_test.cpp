#include "platform/safe_name.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    std::string in;
    std::string out;
};

class SafeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeName, Neutralises) { EXPECT_EQ(SafeName_FromCatalog(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeName,
    ::testing::Values(
        // Ordinary names, namespaced ones included, stay as they are.
        NameCase{"AppIcon", "AppIcon"}, NameCase{"Icons/add", "Icons/add"},
        NameCase{"icon@2x.png", "icon@2x.png"}, NameCase{"a b-c_d.e", "a b-c_d.e"},
        NameCase{"caf\xc3\xa9", "caf\xc3\xa9"}, NameCase{"..a..", "..a.."},
        // Escapes from the output folder.
        NameCase{"../../etc/passwd", "__/__/etc/passwd"}, NameCase{"/etc/passwd", "etc/passwd"},
        NameCase{"a/../../b", "a/__/__/b"}, NameCase{"./x//y/.", "x/y"},
        NameCase{"C:\\Windows\\evil", "C__Windows_evil"}, NameCase{"..\\..\\x", ".._.._x"},
        NameCase{"a\nb\x01\x7f", "a_b__"},
        // Nothing left: a placeholder, never an empty name.
        NameCase{"", "_"}, NameCase{"/", "_"}, NameCase{".", "_"}, NameCase{"..", "__"}));

}  // namespace

#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CommandLine Parse(std::vector<const char*> args, std::string* err = nullptr) {
    args.insert(args.begin(), "nimbrel");
    ::testing::internal::CaptureStderr();
    CommandLine line = CommandLine_Parse(static_cast<int>(args.size()), args.data());
    const std::string captured = ::testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = captured;
    return line;
}

struct ModeCase {
    std::vector<const char*> args;
    RunMode mode;
    bool all;
    bool compile_add;
};

class CommandLineMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CommandLineMode, SelectsMode) {
    const ModeCase& c = GetParam();
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.mode, c.mode);
    EXPECT_EQ(line.all, c.all);
    EXPECT_EQ(line.compile_add, c.compile_add);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineMode,
    ::testing::Values(
        ModeCase{{"-listing"}, kModeList, false, false},
        ModeCase{{"-list-all"}, kModeList, true, false},
        ModeCase{{"-dumpster"}, kModeDump, false, false},
        ModeCase{{"-dump-all"}, kModeDump, true, false},
        ModeCase{{"-dump_res"}, kModeExtract, false, false},
        ModeCase{{"-extract"}, kModeExtract, false, false},
        ModeCase{{"-compile-add"}, kModeCompile, false, true},
        ModeCase{{"-compiler"}, kModeCompile, false, false},
        ModeCase{{"-decompile"}, kModeDecompile, false, false},
        ModeCase{{"-unlzfse"}, kModeUnlzfse, false, false},
        ModeCase{{"--version"}, kModeVersion, false, false},
        // The last mode option wins, and each family option sets its flag afresh.
        ModeCase{{"-dump-all", "-list"}, kModeList, false, false},
        ModeCase{{"-version", "-info"}, kModeInfo, false, false},
        ModeCase{{"-info", "-version"}, kModeVersion, false, false},
        ModeCase{{"-Info"}, kModeNone, false, false}));

TEST(CommandLine, OptionArgumentsAreConsumed) {
    const CommandLine line = Parse({"-out", "-info", "-idioms", "phone,pad", "-target_platform",
                                    "macosx", "-target_platform_version", "12.0", "-compile",
                                    "src.xcassets", "-v", "-nobanner"});
    EXPECT_EQ(line.mode, kModeCompile);
    EXPECT_EQ(line.output_path, "-info");
    EXPECT_EQ(line.idioms, ",phone,pad,");
    EXPECT_EQ(line.target_platform, "macosx");
    EXPECT_EQ(line.target_platform_version, "12.0");
    EXPECT_STREQ(line.input_path, "src.xcassets");
    EXPECT_TRUE(line.verbose);
}

TEST(CommandLine, DefaultsAndLastInputWins) {
    const CommandLine line = Parse({"-info", "a.car", "b.car"});
    EXPECT_STREQ(line.input_path, "b.car");
    EXPECT_EQ(line.target_platform, "ios");
    EXPECT_EQ(line.target_platform_version, "11.0");
    EXPECT_EQ(line.idioms, "");
}

struct MissingCase {
    const char* option;
    const char* message;
};

class CommandLineMissing : public ::testing::TestWithParam<MissingCase> {};

TEST_P(CommandLineMissing, PrintsMessageAndGoesOn) {
    std::string err;
    const CommandLine line = Parse({"-info", "x.car", GetParam().option}, &err);
    EXPECT_EQ(err, GetParam().message);
    EXPECT_EQ(line.mode, kModeInfo);  // -replace_img without its argument keeps the mode
    EXPECT_FALSE(line.refused);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineMissing,
    ::testing::Values(
        MissingCase{"-idioms",
                    "nimbrel: -idioms: missing arguments (must supply comma-separated idioms list)\n"},
        MissingCase{"-out", "nimbrel: -out: must specify output file name or pathname\n"},
        MissingCase{"-replace_img",
                    "nimbrel: -replace_img: missing arguments (must supply replacement image "
                    "pathname)\n"},
        MissingCase{"-target_platform",
                    "nimbrel: -target_platform: missing arguments (must supply target platform "
                    "name such as 'ios' or 'macosx')\n"},
        MissingCase{"-target_platform_version",
                    "nimbrel: -target_platform_version: missing arguments (must supply target "
                    "platform OS version)\n"}));

TEST(CommandLine, UnknownArgumentsAreReported) {
    std::string err;
    const CommandLine line = Parse({"-bogus", "-info", "-x", "a.car"}, &err);
    EXPECT_EQ(err, "nimbrel: unknown argument: -bogus\nnimbrel: unknown argument: -x\n");
    EXPECT_EQ(line.mode, kModeInfo);
}

TEST(CommandLine, OverlongValuesAreRefused) {
    std::string err;
    const std::string idioms(62, 'a');
    CommandLine line = Parse({"-info", "a.car", "-idioms", idioms.c_str()}, &err);
    EXPECT_TRUE(line.refused);
    EXPECT_EQ(err, "nimbrel: -idioms: list too long (at most 61 characters)\n");
    line = Parse({"-idioms", std::string(61, 'a').c_str()});
    EXPECT_FALSE(line.refused);
    EXPECT_EQ(line.idioms.size(), 63u);
    const std::string out(1024, 'o');
    line = Parse({"-out", out.c_str()}, &err);
    EXPECT_TRUE(line.refused);
    EXPECT_EQ(err, "nimbrel: -out: pathname too long (at most 1023 characters)\n");
}

struct OutputCase {
    RunMode mode;
    const char* input;
    const char* out;
    const char* expected;
};

class CommandLineOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(CommandLineOutput, DerivesOutputPath) {
    const OutputCase& c = GetParam();
    CommandLine line;
    line.mode = c.mode;
    line.input_path = c.input;
    line.output_path = c.out;
    CommandLine_ResolveOutputPath(&line);
    EXPECT_EQ(line.output_path, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineOutput,
    ::testing::Values(
        OutputCase{kModeDecompile, "x/Assets.car", "", "x/Assets.xcassets"},
        OutputCase{kModeDecompile, "in.car", "out", "out.xcassets"},
        OutputCase{kModeDecompile, "in.car", "out.xcassets", "out.xcassets"},
        OutputCase{kModeDecompile, "in.car", "Foo.car", "Foo.xcassets"},
        OutputCase{kModeDecompile, "in.car", ".car", ".car.xcassets"},  // too short to strip
        OutputCase{kModeDecompile, "in.car", "a.CAR", "a.CAR.xcassets"},
        OutputCase{kModeDecompile, "in.car", "xcassets", "xcassets.xcassets"},
        OutputCase{kModeCompile, "src.xcassets", "", "Assets.car"},
        OutputCase{kModeCompile, "src.xcassets", "src.xcassets", "Assets.car"},
        OutputCase{kModeCompile, "src.xcassets", "build/app", "build/app.car"},
        OutputCase{kModeCompile, "src.xcassets", "x.car", "x.car"},
        OutputCase{kModeReplaceImage, "a.car", "", "a.car"},
        OutputCase{kModeUnlzfse, "a.lzfse", "", "a.lzfse"},
        OutputCase{kModeUnlzfse, "a.lzfse", "b", "b"}));

}  // namespace

// The built binary's command-line behaviour, compared byte for byte.
#include <gtest/gtest.h>

#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

TEST(Cli, NoArgumentsPrintsUsage) {
    const ToolRun run = RunTool({});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "20211212\n");
    EXPECT_EQ(run.status, 1);
}

TEST(Cli, VersionEndsSilentlyWithoutCheckingInput) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-version"}, {"--version"}, {"-info", "missing.car", "-version"}}) {
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
}

TEST(Cli, ModeWithoutInputPrintsUsage) {
    const ToolRun run = RunTool({"-info"});
    EXPECT_EQ(run.err, "20211212\n");
    EXPECT_EQ(run.status, 1);
}

TEST(Cli, MissingInputIsReportedOnStandardOutput) {
    TempDir dir;
    const ToolRun run = RunTool({"-info", "a.car", "b.car"}, dir.path());
    EXPECT_EQ(run.out, "file b.car not exist.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
}

TEST(Cli, OutLastThenRunGoesOn) {
    TempDir dir;
    const ToolRun run = RunTool({"-nobanner", "-info", "a.car", "-out"}, dir.path());
    EXPECT_EQ(run.err, "nimbrel: -out: must specify output file name or pathname\n");
    EXPECT_EQ(run.out, "file a.car not exist.\n");
    EXPECT_EQ(run.status, 1);
}

TEST(Cli, UnknownArgumentsThenUsage) {
    const ToolRun run = RunTool({"-what", "--helpme"});
    EXPECT_EQ(run.err,
              "nimbrel: unknown argument: -what\nnimbrel: unknown argument: --helpme\n20211212\n");
    EXPECT_EQ(run.status, 1);
}

TEST(Cli, OverlongIdiomsRefused) {
    const ToolRun run = RunTool({"-compile", "x", "-idioms", std::string(70, 'i')});
    EXPECT_EQ(run.err, "nimbrel: -idioms: list too long (at most 61 characters)\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
}

}  // namespace

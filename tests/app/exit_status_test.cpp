// Exit statuses and arguments that used to pass for success: files that could not be written,
// -out naming a folder, a file in place of the source folder, a version that is no version.
// Every stream is compared byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

const std::string kExample = std::string(NIMBREL_SOURCE_DIR) + "/examples/example.car";

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

TEST(ExitStatus, ExtractGoesOnAfterAFileItCannotWriteAndFails) {
    TempDir dir;
    // A folder where a file is to go: the one output no user can write.
    ASSERT_EQ(mkdir(dir.Join("(block 26) Star.png").c_str(), 0755), 0);
    const ToolRun run = RunTool({"-extract", kExample}, dir.path());
    EXPECT_EQ(run.out, "Dumping resources from " + kExample + "...\n"
                       "   (block 22) Config.bin\n"
                       "   (block 24) AppLogo.png\n"
                       "   (block 28) ZZZZPackedAsset-2.0.0-gamut0.png\n"
                       "   (block 30) AppLogo.png\n"
                       "   (block 32) Star.png\n");
    EXPECT_EQ(run.err, "nimbrel: unable to create output file (block 26) Star.png\n"
                       "nimbrel: warning: unable to extract facet name for rendition value "
                       "block #28, falling back to rendition name\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Exists(dir.Join("(block 32) Star.png")));
}

TEST(ExitStatus, ExtractWritingEverythingSucceeds) {
    TempDir dir;
    const ToolRun run = RunTool({"-extract", kExample}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
}

// A dump file that opens but cannot be written to the end (a full device) fails the run like
// one that cannot be created; the blocks after it are dumped all the same.
TEST(ExitStatus, DumpToAFullDeviceFails) {
    TempDir dir;
    std::error_code error;
    std::filesystem::create_symlink("/dev/full", dir.Join("example-block11.bin"), error);
    if (error || !Exists("/dev/full")) GTEST_SKIP() << "no link to /dev/full here";
    const ToolRun run = RunTool({"-dump", kExample}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("  -- Warning: dump to \"example-block11.bin\" failed [errno 28]\n"),
              std::string::npos) << run.out;
    EXPECT_TRUE(Exists(dir.Join("example-block12.bin")));
}

TEST(ExitStatus, DecompileGoesOnAfterAFileItCannotWriteAndFails) {
    TempDir dir;
    const std::string blocked = dir.Join("Out.xcassets/Star.imageset/Star@2x.png");
    ASSERT_TRUE(std::filesystem::create_directories(blocked));
    const ToolRun run = RunTool({"-decompile", kExample, "-out", "Out"}, dir.path());
    EXPECT_EQ(run.out, "\nDecompiling " + kExample + " to Out.xcassets...\n");
    EXPECT_EQ(run.err, "nimbrel: unable to create output file Star@2x.png\n");
    EXPECT_EQ(run.status, 1);
    // The rest is written all the same.
    EXPECT_TRUE(Exists(dir.Join("Out.xcassets/Star.imageset/Star.png")));
    EXPECT_TRUE(Exists(dir.Join("Out.xcassets/Star.imageset/Contents.json")));
    EXPECT_TRUE(Exists(dir.Join("Out.xcassets/Ring.imageset/Contents.json")));
}

TEST(ExitStatus, DecompileNamesTheRealCauseOfAnUnwritableFolder) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows lets programs write into folders marked read-only";
#else
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
#endif
    TempDir dir;
    ASSERT_EQ(mkdir(dir.Join("locked").c_str(), 0555), 0);
    const ToolRun run = RunTool({"-decompile", kExample, "-out", "locked/Out"}, dir.path());
    EXPECT_EQ(run.err, "nimbrel: unable to create output directory locked/Out.xcassets "
                       "(errno = 13)\n");
    EXPECT_EQ(run.status, 1);
    chmod(dir.Join("locked").c_str(), 0755);
}

// -out ending in "/" names the folder; the file keeps its usual name inside it.
TEST(Arguments, OutNamingAFolder) {
    struct Case {
        std::vector<std::string> args;
        std::string written;
    };
    const std::vector<Case> cases = {
        {{"-decompile", kExample, "-out", "tb/"}, "tb/example.xcassets/Contents.json"},
        {{"-unlzfse", "in.lzfse", "-out", "tb/"}, "tb/in.lzfse"},
        {{"-compile", "Src.xcassets", "-out", "tb/"}, "tb/Assets.car"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_EQ(mkdir(dir.Join("tb").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.Join("Src.xcassets").c_str(), 0755), 0);
        // An LZFSE stream holding "hi": one uncompressed block and the end of stream.
        WriteFileText(dir.Join("in.lzfse"), std::string("bvx-\x02\x00\x00\x00hibvx$", 14));
        const ToolRun run = RunTool(c.args, dir.path());
        EXPECT_EQ(run.status, 0) << c.args[0] << ": " << run.err;
        EXPECT_TRUE(Exists(dir.Join(c.written))) << c.written;
        EXPECT_FALSE(Exists(dir.Join("tb/.car")));
        EXPECT_FALSE(Exists(dir.Join("tb/.xcassets")));
    }
}

TEST(Arguments, FileGivenToCompileIsAnErrorBeforeAnythingIsWritten) {
    TempDir dir;
    WriteFileText(dir.Join("App.car"), "BOMStore");
    const ToolRun run = RunTool({"-compile", "App.car", "-out", "New"}, dir.path());
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "nimbrel: -compile: App.car is a file, not an .xcassets folder; nothing "
                       "written\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(Exists(dir.Join("New.car")));
}

TEST(Arguments, TargetPlatformVersionMustBeAVersion) {
    for (const char* bad : {"banana", "11.", ".11", "11..0", "", "11.0b", "-1"}) {
        TempDir dir;
        ASSERT_EQ(mkdir(dir.Join("Src.xcassets").c_str(), 0755), 0);
        const ToolRun run = RunTool({"-compile", "Src.xcassets", "-target_platform_version", bad},
                                    dir.path());
        EXPECT_EQ(run.err, std::string("nimbrel: -target_platform_version: '") + bad +
                               "' is not a version (such as 11.0)\n");
        EXPECT_EQ(run.status, 1) << bad;
        EXPECT_FALSE(Exists(dir.Join("Assets.car"))) << bad;
    }
    for (const char* good : {"11", "11.0", "10.15.4"}) {
        TempDir dir;
        ASSERT_EQ(mkdir(dir.Join("Src.xcassets").c_str(), 0755), 0);
        const ToolRun run = RunTool({"-compile", "Src.xcassets", "-target_platform_version", good},
                                    dir.path());
        EXPECT_EQ(run.err, "") << good;
        EXPECT_EQ(run.status, 0) << good;
        EXPECT_TRUE(Exists(dir.Join("Assets.car"))) << good;
    }
}

// The plea to report an unknown kind names the issue tracker, once per run.
TEST(Messages, UnknownAssetWarningNamesTheIssueTrackerOnce) {
    TempDir dir;
    for (const char* folder : {"Odd.spriteatlas", "Other.stickerpack", "Sub/Third.imagestack"})
        ASSERT_TRUE(std::filesystem::create_directories(dir.Join("Src.xcassets/") + folder));
    const ToolRun run = RunTool({"-compile", "Src.xcassets"}, dir.path());
    EXPECT_EQ(run.err, "Warning:  asset tool doesn't know (yet) how to compile 'Odd.spriteatlas' "
                       "in Src.xcassets. PLEASE do notify the author of this problem at "
                       NIMBREL_ISSUE_TRACKER " so as to obtain a patch quickly (attach your "
                       ".xcassets directory).\n"
                       "Warning:  asset tool doesn't know (yet) how to compile "
                       "'Other.stickerpack' in Src.xcassets.\n"
                       "Warning:  asset tool doesn't know (yet) how to compile "
                       "'Third.imagestack' in Sub.\n");
    EXPECT_EQ(run.err.find("localhost"), std::string::npos);
    EXPECT_EQ(run.status, 0);
}

// -strict: the same run to its end, with the same output and messages; a warning on the way
// (and only a warning: notices do not count) turns status 0 into 1.
TEST(ExitStatus, StrictEndsARunThatWarnedWithStatusOne) {
    struct Case {
        const char* what;
        const char* folder;
        const char* contents;  // its Contents.json
        int strict_status;
        const char* closing;  // -strict's closing line
    };
    const Case cases[] = {
        {"clean", "D.dataset", "{\"data\":[{\"idiom\":\"universal\",\"filename\":\"d.txt\"}]}",
         0, ""},
        {"a notice only", "D.dataset",
         "{\"data\":[{\"idiom\":\"universal\",\"filename\":\"D.TXT\"}]}", 0, ""},
        {"two warnings", "D.dataset",
         "{\"data\":[{\"idiom\":\"nowhere\",\"filename\":\"d.txt\"},"
         "{\"idiom\":\"universal\",\"filename\":\"missing.txt\"}]}",
         1, "nimbrel: -strict: 2 warnings; exit status 1\n"},
        {"an unknown kind", "Odd.spriteatlas", "{}", 1,
         "nimbrel: -strict: 1 warning; exit status 1\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        const std::string folder = dir.Join("Src.xcassets/") + k.folder;
        ASSERT_EQ(system(("mkdir -p '" + folder + "' && printf data > '" + folder +
                          "/d.txt' && printf '%s' '" + k.contents + "' > '" + folder +
                          "/Contents.json'").c_str()),
                  0);
        const ToolRun plain = RunTool({"-compile", "Src.xcassets", "-out", "plain"}, dir.path());
        const ToolRun strict =
            RunTool({"-strict", "-compile", "Src.xcassets", "-out", "strict"}, dir.path());
        EXPECT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(strict.status, k.strict_status);
        EXPECT_EQ(strict.out, plain.out);
        EXPECT_EQ(strict.err, plain.err + k.closing);
        EXPECT_EQ(ReadFileText(dir.Join("strict.car")), ReadFileText(dir.Join("plain.car")));
    }
}

}  // namespace

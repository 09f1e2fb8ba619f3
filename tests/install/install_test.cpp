// The tool as a user gets it from `cmake --install`: the installed binary must behave exactly
// like the built one, and the manual page must be where man looks for it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Every file below root, by relative path, with its bytes.
std::vector<std::pair<std::string, std::string>> Tree(const std::string& root) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.emplace_back(fs::relative(entry.path(), root).string(),
                               ReadFileText(entry.path().string()));
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Install, InstalledToolRunsLikeTheBuiltOneAndHasItsManualPage) {
    TempDir prefix;
    const ToolRun install =
        RunProgram(NIMBREL_CMAKE, {"--install", NIMBREL_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const std::string binary = prefix.Join("bin/nimbrel");
    struct stat info {};
    ASSERT_EQ(::stat(binary.c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_EQ(ReadFileText(prefix.Join("share/man/man1/nimbrel.1")),
              ReadFileText(NIMBREL_SOURCE_DIR "/doc/nimbrel.1"));

    const std::string example = NIMBREL_SOURCE_DIR "/examples/example.car";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"-version"}, {"-info", example}, {"-list", example}}) {
        const ToolRun installed = RunProgram(binary, args);
        const ToolRun built = RunTool(args);
        EXPECT_EQ(installed.status, built.status) << args.size();
        EXPECT_EQ(installed.out, built.out);
        EXPECT_EQ(installed.err, built.err);
    }

    // Files written by the installed binary are the built one's, byte for byte.
    TempDir by_installed, by_built;
    for (const auto& [program, dir] : {std::pair{binary, by_installed.path()},
                                       std::pair{std::string(NIMBREL_BINARY), by_built.path()}}) {
        const ToolRun run = RunProgram(program, {"-decompile", example, "-out", "out"}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(RunProgram(program, {"-extract", example}, dir).status, 0);
    }
    const auto files = Tree(by_installed.path());
    EXPECT_GT(files.size(), 5u);
    EXPECT_EQ(files, Tree(by_built.path()));
}

// The actool front end is a link to the installed binary, beside it, and answers as actool.
TEST(Install, ActoolFrontEndIsALinkBesideTheTool) {
    TempDir prefix;
    const ToolRun install =
        RunProgram(NIMBREL_CMAKE, {"--install", NIMBREL_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const fs::path link = prefix.Join("bin/nimbrel-actool");
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "nimbrel");
    const ToolRun version = RunProgram(link.string(), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "/* com.apple.actool.version */\nbundle-version: 20211212\n"
                           "short-bundle-version: 20211212\n");
}

}  // namespace

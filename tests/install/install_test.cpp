// The tool as a user gets it from `cmake --install`: the installed binary must behave exactly
// like the built one, and the manual page must be where man looks for it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/scoped_env.h"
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

// A source tree of one image set holding an SVG document with a size, which draws.
std::string DrawableTree(const TempDir& dir) {
    const fs::path set = fs::path(dir.path()) / "Art.xcassets" / "v.imageset";
    fs::create_directories(set);
    WriteFileText((set / "v.svg").string(),
                  "<svg xmlns='http://www.w3.org/2000/svg' width='6' height='4'>"
                  "<rect width='6' height='2' fill='#c03'/></svg>");
    WriteFileText((set / "Contents.json").string(),
                  "{\"images\":[{\"idiom\":\"universal\",\"filename\":\"v.svg\"}],"
                  "\"info\":{\"version\":1,\"author\":\"xcode\"}}");
    return (fs::path(dir.path()) / "Art.xcassets").string();
}

// The drawing code is a module the installed binary finds in its own place: it draws what the
// built one draws, byte for byte, with the same messages.
TEST(Install, InstalledToolLoadsItsModules) {
    TempDir prefix, source, by_installed, by_built;
    const ToolRun install =
        RunProgram(NIMBREL_CMAKE, {"--install", NIMBREL_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const std::string tree = DrawableTree(source);
    const ToolRun installed = RunProgram(prefix.Join("bin/nimbrel"),
                                         {"-compile", tree, "-out", "out"}, by_installed.path());
    const ToolRun built = RunProgram(NIMBREL_BINARY, {"-compile", tree, "-out", "out"},
                                     by_built.path());
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(installed.status, built.status);
    EXPECT_EQ(installed.out, built.out);
    EXPECT_EQ(installed.err, built.err);
    EXPECT_EQ(ReadFileText(by_installed.Join("out.car")), ReadFileText(by_built.Join("out.car")));
}

#if NIMBREL_MODULES
// A run that draws nothing and reads no HEIF or TIFF loads none of those libraries (the dynamic
// loader's own report of the files it opens); a run that draws an SVG document loads its module.
TEST(Install, DrawingAndDecodingLibrariesLoadOnlyWhenNeeded) {
    TempDir source, out;
    const std::string tree = DrawableTree(source);
    const ToolRun plain = RunTool({"-compile", tree, "-out", "out"}, out.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    const bool draws_svg = plain.err.find("no SVG renderer") == std::string::npos;
    const ScopedEnv report("LD_DEBUG", "files");
    const std::string example = NIMBREL_SOURCE_DIR "/examples/example.car";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-info", example}, {"-extract", example}, {"-decompile", example, "-out", "d"}}) {
        const ToolRun run = RunTool(args, out.path());
        ASSERT_EQ(run.status, 0) << args[0];
        EXPECT_NE(run.err.find("file=libpng"), std::string::npos) << args[0] << ": no report";
        for (const char* library : {"libnimbrel-", "libpoppler", "librsvg", "libcairo", "libheif",
                                    "libtiff"})
            EXPECT_EQ(run.err.find(library), std::string::npos) << args[0] << " loads " << library;
    }
    if (!draws_svg) GTEST_SKIP() << "this build draws no SVG";
    const ToolRun drawing = RunTool({"-compile", tree, "-out", "out"}, out.path());
    ASSERT_EQ(drawing.status, 0);
    EXPECT_NE(drawing.err.find("libnimbrel-svg.so"), std::string::npos);
    EXPECT_EQ(drawing.err.find("libpoppler"), std::string::npos);
}
#endif

}  // namespace

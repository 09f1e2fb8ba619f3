/*
 * Checks an emulation of symbolic links in which a small file whose text is a path acts as a link
 * to that path. The tests built on the fixture lay out folders and link files in a scratch
 * directory, resolve names through follow_symlinks or the file layer, and compare the resulting
 * text or the bytes on disk. The others call the content classifier, the path splitter and the
 * fatal exit directly. Settings and verdicts are kept for the whole process, so a test that
 * changes the variable or rewrites a link file must call symlinks_reset before the change can
 * show.
 */
#include "platform/symlinks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/symlinks_log.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The program name the debug log shows: the executable's file name.
#if defined(_WIN32)
#define TEST_PROGRAM "platform_tests.exe"
#else
#define TEST_PROGRAM "platform_tests"
#endif

// Widens ASCII by pairing each character with a zero byte: "ab" becomes 61 00 62 00 in
// little-endian order and 00 61 00 62 in big-endian. It adds neither a byte-order mark nor a
// terminator, so the table rows supply those themselves.
std::string Utf16(const std::string& ascii, bool big_endian) {
    std::string out;
    for (const char c : ascii) {
        out += big_endian ? '\0' : c;
        out += big_endian ? c : '\0';
    }
    return out;
}

// Runs each test in a scratch folder made the working directory, with the emulation's settings
// and cache forgotten before and after, and the environment variable as the test sets it.
class Symlinks : public ::testing::Test {
protected:
    // Members are destroyed after the destructor's body has run, so the process has already left
    // this folder when TempDir ends.
    TempDir dir;
    // Captured by the member initialiser, before the constructor's body changes the working
    // directory.
    std::string start = Dir_GetCurrent();

    Symlinks() {
        ::unsetenv("HEDRANE_FOLLOWSYMLINKS");
        // The variable is cleared first, so settings read after this reset start from "not set".
        // Tests may still set the variable afterwards, as long as they do so before their first
        // resolution.
        symlinks_reset();
        fs::current_path(dir.path());
    }
    ~Symlinks() override {
        fs::current_path(start);
        ::unsetenv("HEDRANE_FOLLOWSYMLINKS");
        symlinks_reset();
    }

    // Items by name: a name ending in "/" is a folder, anything else a file with that content.
    void Make(const std::vector<std::pair<std::string, std::string>>& items) {
        // Items are made in the order given, and a folder's content text is ignored. Names must
        // not be empty, since back() is called on them.
        for (const auto& [name, content] : items) {
            if (name.back() == '/') {
                fs::create_directories(name);
            } else {
                // A bare name such as "lib" has an empty parent path, which create_directories
                // cannot use; "." stands in for it.
                fs::create_directories(fs::path(name).parent_path().empty()
                                           ? fs::path(".")
                                           : fs::path(name).parent_path());
                // Binary mode keeps a line feed one byte on Windows too, and the classifier judges
                // exact bytes. The temporary stream closes at the end of the statement, so the
                // content is complete before the next step.
                std::ofstream(name, std::ios::binary) << content;
            }
        }
    }
    // Copies the returned text, so a later resolution cannot change a result that a test still
    // holds.
    std::string Resolve(const std::string& name) { return follow_symlinks(name.c_str()); }
};

// "@" in a table text stands for the scratch folder's absolute path.
std::string Expand(const std::string& text, const std::string& root) {
    // After a replacement the search resumes past the inserted root, so an "@" within the root
    // itself is not expanded again and the loop ends.
    std::string out = text;
    for (size_t at = out.find('@'); at != std::string::npos; at = out.find('@', at + root.size()))
        out.replace(at, 1, root);
    return out;
}

// One row of the resolution table. "@" is expanded in item contents, the argument and the expected
// result, but not in item names, which are relative to the scratch folder.
struct ResolveCase {
    const char* what;
    const char* variable;  // null: not set
    std::vector<std::pair<std::string, std::string>> items;
    std::string argument;
    std::string expected;
};

// The smallest useful tree. The final line feed keeps a.png from being taken for a link, while
// x/lib has none and is one. Its target counts from the folder holding it: x/lib/a.png becomes
// x/../real/lib/a.png, which folds to real/lib/a.png.
const std::vector<std::pair<std::string, std::string>> kTree = {
    {"real/lib/a.png", "png\n"}, {"x/", ""}, {"x/lib", "../real/lib"}};

// Rebuilds the scratch folder for each row and resolves one name in it. Rows with a missing item,
// a dead link or a cycle expect the argument back as typed: "missing//a.png" keeps its doubled
// slash, whereas a name that is rebuilt loses it.
TEST_F(Symlinks, ResolvesTheCasesThatMatter) {
    // Four parts of 200 characters and three slashes make a target of 803, short enough to be
    // accepted as a link. With a slash and 250 more characters the rebuilt name reaches 1054, over
    // the limit of 1023, so the argument comes back unchanged. No single component exceeds 250,
    // which keeps within the usual file name limit of 255.
    const std::string long_a(200, 'a');
    const std::string long_dirs = long_a + "/" + long_a + "/" + long_a + "/" + long_a;
    const std::vector<ResolveCase> cases = {
        {"no link: rebuilt with /, . and empty components dropped, .. folded", nullptr,
         {{"a/b/", ""}, {"a/c/", ""}}, "a\\b/..//./c", "a/c"},
        {"everything folded away", nullptr, {{"a/", ""}}, "a/..", "."},
        {"a link to a sibling folder", nullptr, kTree, "x/lib/a.png", "real/lib/a.png"},
        {"backslashes and a leading \\\\?\\", nullptr, kTree, "\\\\?\\@\\x\\lib\\a.png",
         "@/real/lib/a.png"},
        {"a final line feed makes an ordinary file", nullptr,
         {{"real/lib/a.png", ""}, {"x/lib", "../real/lib\n"}}, "x/lib/a.png", "x/lib/a.png"},
        {"!<symlink> with UTF-16LE text", nullptr,
         {{"real/lib/a.png", ""},
          {"x/lib", "!<symlink>\xFF\xFE" + Utf16("../real/lib", false) + std::string(2, '\0')}},
         "x/lib/a.png", "real/lib/a.png"},
        {"!<symlink> with UTF-16BE text", nullptr,
         {{"real/lib/a.png", ""}, {"x/lib", "!<symlink>\xFE\xFF" + Utf16("../real/lib", true)}},
         "x/lib/a.png", "real/lib/a.png"},
        {"!<symlink> with UTF-8 text after a mark", nullptr,
         {{"real/lib/a.png", ""}, {"x/lib", "!<symlink>\xEF\xBB\xBF../real/lib"}}, "x/lib/a.png",
         "real/lib/a.png"},
        {"a chain of links", nullptr,
         {{"real/lib/a.png", ""}, {"one", "two"}, {"two", "real"}}, "one/lib/a.png",
         "real/lib/a.png"},
        {".. after a link climbs out of its target", nullptr, kTree, "x/lib/../lib/a.png",
         "real/lib/a.png"},
        {"the first item does not exist", nullptr, kTree, "missing//a.png", "missing//a.png"},
        {"emulation off", "0", kTree, "x/lib/a.png", "x/lib/a.png"},
        {"emulation on by 't'", "t", kTree, "x/lib/a.png", "real/lib/a.png"},
        {"a trailing separator is kept", nullptr, kTree, "x/lib/", "real/lib/"},
        {"a leading separator is kept", nullptr, kTree, "@/x/lib/a.png", "@/real/lib/a.png"},
        {"an absolute target", nullptr, {{"real/lib/a.png", ""}, {"x/abs", "@/real"}},
         "x/abs/lib/a.png", "@/real/lib/a.png"},
        {"a name to be created below a link", nullptr, kTree, "x/lib/new/b.png",
         "real/lib/new/b.png"},
        {"a link whose target is missing", nullptr, {{"dead", "nowhere"}}, "dead/a.png",
         "dead/a.png"},
        {"a link file with no target, inside the name", nullptr, {{"dot", "."}}, "dot/a", "dot/a"},
        {"a link file with no target, last", nullptr, {{"dot", "."}}, "./dot", "dot"},
        {"a cycle of links ends", nullptr, {{"loop1", "loop2"}, {"loop2", "loop1"}}, "loop1/a",
         "loop1/a"},
        {"a link to itself ends", nullptr, {{"self", "./self"}}, "self", "self"},
        {"a rebuilt name over 1023 characters", nullptr,
         {{long_dirs + "/", ""}, {"long", long_dirs}}, "long/" + std::string(250, 'b'),
         "long/" + std::string(250, 'b')},
        {"nothing but separators and dots", nullptr, {}, "./", "./"},
    };
    const std::string root = dir.path();
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.what);
#if defined(_WIN32)
        // The C++ library's folder removal cannot reach past 260 characters on Windows.
        if (c.argument.size() > 200 || c.expected.size() > 200) continue;
#endif
        // Leaves the scratch folder before deleting it: Windows refuses to remove a working
        // directory, and elsewhere the process would be left standing in a deleted one.
        fs::current_path(start);
        fs::remove_all(root);
        fs::create_directory(root);
        fs::current_path(root);
        // Rows reuse names such as x/lib with different contents, so a verdict kept from the
        // previous row would answer for the wrong file. The reset also lets the next resolution
        // read this row's variable.
        symlinks_reset();
        if (c.variable != nullptr) ::setenv("HEDRANE_FOLLOWSYMLINKS", c.variable, 1);
        else ::unsetenv("HEDRANE_FOLLOWSYMLINKS");
        std::vector<std::pair<std::string, std::string>> items;
        // Expansion here lets a link file hold an absolute target, as in the row where x/abs
        // contains "@/real".
        for (const auto& [name, content] : c.items) items.emplace_back(name, Expand(content, root));
        Make(items);
        EXPECT_EQ(Resolve(Expand(c.argument, root)), Expand(c.expected, root));
    }
}

// A real link is passed through under its own name: sym/lib/a.png is not respelled as
// real/lib/a.png, because the system will follow it when the name is used.
TEST_F(Symlinks, RealSymbolicLinksAreLeftToTheSystem) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need a privilege Windows programs seldom have";
#endif
    Make(kTree);
    fs::create_directory_symlink("real", "sym");
    EXPECT_EQ(Resolve("sym/lib/a.png"), "sym/lib/a.png");
    // A link file reached through a real one is still followed.
    EXPECT_EQ(Resolve("sym/../x/lib/a.png"), "real/lib/a.png");
}

// Passes in the very pointer an earlier call returned, not a copy, so the function has to read its
// argument correctly even if it lies in storage it is about to reuse.
TEST_F(Symlinks, ResultMayBeResolvedAgain) {
    Make(kTree);
    const char* once = follow_symlinks("x/lib/a.png");
    EXPECT_STREQ(follow_symlinks(once), "real/lib/a.png");
    // Given its own earlier result, an unchanged answer is still that text.
    const char* again = follow_symlinks("x/lib/../lib/a.png");
    EXPECT_STREQ(follow_symlinks(again), "real/lib/a.png");
}

// Input bytes and the expected verdict. The target is expected to be empty whenever link is false.
struct ClassifyCase {
    const char* what;
    std::string bytes;
    bool link;
    std::string target;
};

// Rows with zero bytes inside give an explicit length, as a plain literal would stop at the first
// zero: the 10 bytes of "!<symlink>", "a/b", a zero and "junk" make 18. In the surrogate row the
// bytes 3D D8 00 DE are the units D83D and DE00, which combine to U+1F600 and so to the UTF-8
// bytes F0 9F 98 80.
TEST(LinkFile, ClassifiesContent) {
    const std::vector<ClassifyCase> cases = {
        {"a plain relative path", "../real/lib", true, "../real/lib"},
        {"a drive letter's colon", "C:/Users/x", true, "C:/Users/x"},
        {"a colon elsewhere", "a:b", true, "a:b"},
        {"a colon further on", "ab:c", false, ""},
        {"each forbidden character", "a*b", false, ""},
        {"a quote", "a\"b", false, ""},
        {"a pipe", "a|b", false, ""},
        {"DEL", "a\x7f", false, ""},
        {"a final line feed", "target\n", false, ""},
        {"leading blank", " target", false, ""},
        {"a comment", "#target", false, ""},
        {"a C comment", "/*x", false, ""},
        {"a C++ comment", "//x", false, ""},
        {"two slashes alone are a path", "//", true, "//"},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBFtarget", false, ""},
        {"a UTF-8 mark in a three-byte file", "\xEF\xBB\xBF", true, "\xEF\xBB\xBF"},
        {"a UTF-16 mark", "\xFF\xFEt\0", false, ""},
        {"a UTF-32 mark", std::string("\0\0\xFE\xFFt", 5), false, ""},
        {"an empty file", "", false, ""},
        {"UTF-8 names pass", "caf\xC3\xA9", true, "caf\xC3\xA9"},
        {"!<symlink> alone is too short", "!<symlink>", false, ""},
        {"!<symlink> with plain text", "!<symlink>a/b", true, "a/b"},
        {"!<symlink> text ends at a zero byte", std::string("!<symlink>a/b\0junk", 18), true,
         "a/b"},
        {"!<symlink> allows forbidden characters", "!<symlink>a?b", true, "a?b"},
        {"!<symlink> UTF-16LE, first zero ends it",
         "!<symlink>\xFF\xFE" + Utf16("ab", false) + std::string(2, '\0') + Utf16("c", false),
         true, "ab"},
        {"!<symlink> UTF-16LE beyond ASCII", std::string("!<symlink>\xFF\xFE\xE9\x00\xAC\x20", 16),
         true, "\xC3\xA9\xE2\x82\xAC"},
        {"!<symlink> UTF-16LE surrogate pair",
         std::string("!<symlink>\xFF\xFE\x3D\xD8\x00\xDE", 16), true, "\xF0\x9F\x98\x80"},
        {"!<symlink> UTF-16LE lone surrogate", std::string("!<symlink>\xFF\xFE\x3D\xD8", 14), true,
         "?"},
        {"!<symlink> UTF-16BE needs a longer file", "!<symlink>\xFE\xFFx", true, "\xFE\xFFx"},
        {"!<symlink> UTF-8 mark needs two text bytes", "!<symlink>\xEF\xBB\xBFx", true,
         "\xEF\xBB\xBFx"},
        {"a target over 1023 bytes", std::string(1024, 'a'), false, ""},
        {"a target of 1023 bytes", std::string(1023, 'a'), true, std::string(1023, 'a')},
        {"a file over 2061 bytes", "!<symlink>" + std::string(2052, 'a'), false, ""},
    };
    for (const ClassifyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const LinkFileVerdict verdict =
            linkfile_classify(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(verdict.link, c.link);
        EXPECT_EQ(verdict.target, c.target);
    }
}

// The verdict tells a forbidden byte apart from other refusals and gives its position counted from
// zero: "<" follows three characters, so the index is 3. The debug log reports such a position as
// well.
TEST(LinkFile, ReportsTheForbiddenByte) {
    const std::string bytes = "abc<d";
    const LinkFileVerdict verdict =
        linkfile_classify(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(verdict.forbidden);
    EXPECT_EQ(verdict.forbidden_index, 3u);
}

// Splitting drops empty and "." components but keeps "..", so folding is left to a later step. The
// flags are separate facts: "C:\x" is absolute without a leading separator, and a lone "/" counts
// as leading but not as trailing.
TEST(PathnameSplit, ComponentsFlagsAndHash) {
    struct Case {
        std::string text;
        std::vector<std::string> components;
        bool leading, absolute, trailing;
    };
    const std::vector<Case> cases = {
        {"a/b\\c", {"a", "b", "c"}, false, false, false},
        {"/a//./b/", {"a", "b"}, true, true, true},
        {"C:\\x", {"C:", "x"}, false, true, false},
        {"/", {}, true, true, false},
        {"a/..", {"a", ".."}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The splitter takes its input through the struct, so text and length must both be set
        // before the call.
        PathnameSplit split;
        split.text = c.text.c_str();
        split.length = c.text.size();
        uint32_t hash = 0;
        pathname_split_or_die(&split, &hash);
        EXPECT_EQ(std::vector<std::string>(split.components.begin(), split.components.end()),
                  c.components);
        EXPECT_EQ(split.leading_separator, c.leading);
        EXPECT_EQ(split.absolute, c.absolute);
        EXPECT_EQ(split.trailing_separator, c.trailing);
        // The hash made while splitting covers the raw text, dropped separators included, and must
        // equal the one computed directly; otherwise the two routes would disagree about the same
        // name.
        EXPECT_EQ(hash, pathname_hash(c.text.data(), c.text.size()));
    }
    // h = h * 101 + c, characters as signed bytes, wrapping.
    EXPECT_EQ(pathname_hash("ab", 2), 97u * 101 + 98);
    // As a signed byte 0xFF is -1, which wraps to 0xFFFFFFFF. Read as unsigned it would give 255
    // and a different hash.
    EXPECT_EQ(pathname_hash("\xff", 1), 0xFFFFFFFFu);
}

// Rewrites a link file after it has been examined. The old verdict must hold until the reset, even
// though the new target "real" exists and would resolve.
TEST_F(Symlinks, CachedVerdictIsKeptForTheRun) {
    Make({{"real/a.png", ""}, {"lib", "not-yet"}});
    EXPECT_EQ(Resolve("lib/a.png"), "lib/a.png");  // a dead link
    std::ofstream("lib", std::ios::binary) << "real";
    EXPECT_EQ(Resolve("lib/a.png"), "lib/a.png");
    const FsItem* item = fsitem_peekandcache("lib");
    ASSERT_NE(item, nullptr);
    // A dead link is still recorded as a link with its target; the missing target affects the
    // resolution, not the classification.
    EXPECT_TRUE(item->link);
    EXPECT_EQ(item->target, "not-yet");
    symlinks_reset();
    EXPECT_EQ(Resolve("lib/a.png"), "real/a.png");
}

// The same relative name in two folders names two items: the cache keys it under the working
// directory, so a verdict from one folder is never applied in another.
TEST_F(Symlinks, RelativeNamesAreCachedPerDirectory) {
    // From one, pic leads to x, an ordinary file because of its line feed. From two, pic leads to
    // ../real/pic. A cache keyed by "pic" alone would answer "x" both times.
    Make({{"one/pic", "x"}, {"two/pic", "../real/pic"}, {"real/pic", "png\n"}, {"one/x", "png\n"}});
    fs::current_path("one");
    EXPECT_EQ(Resolve("pic"), "x");
    // The directory is changed behind the emulation's back, not through Dir_Change, and without a
    // reset, so the cache has to look up the current directory for itself.
    fs::current_path("../two");
    EXPECT_EQ(Resolve("pic"), "../real/pic");
}

TEST_F(Symlinks, ConfinementKeepsLinksInsideItsFolder) {
    // Three links lead out of the folder out: esc by a relative path, abs by an absolute one, and
    // up by "sub/../..", which starts inside and leaves only at its last component. The link named
    // in stays inside.
    Make({{"victim/", ""}, {"out/sub/", ""}, {"out/esc", "../victim"}, {"out/in", "sub"},
          {"out/abs", dir.Join("victim")}, {"out/up", "sub/../.."}});
    fs::current_path("out");
    {
        // Confinement lasts as long as this object. It is created after the change into out, and
        // the enclosing block ends it before the final check.
        const SymlinkConfinement confinement;
        // A refused link is not an error: the name comes back as typed.
        EXPECT_EQ(Resolve("esc/f"), "esc/f");
        EXPECT_EQ(Resolve("abs/f"), "abs/f");
        EXPECT_EQ(Resolve("up/victim/f"), "up/victim/f");
        EXPECT_EQ(Resolve("in/f"), "sub/f");
        // Names without link files are the caller's: they are not judged.
        EXPECT_EQ(Resolve("../victim/f"), "../victim/f");
    }
    // The name esc was examined while confined, and there is no reset here, yet it is now
    // followed. The refusal must therefore not be stored as the cached verdict.
    EXPECT_EQ(Resolve("esc/g"), "../victim/g");
}

// Four threads start on an empty cache and ask for the same two links, so first lookups and cache
// hits can overlap.
TEST_F(Symlinks, ThreadsShareTheCache) {
    Make(kTree);
    Make({{"y/", ""}, {"y/lib", "../real/lib"}});
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so the counters need no lock. They are read after the
    // joins, and the assertion is made on the main thread.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int k = 0; k < 300; ++k) {
                // Adding t puts neighbouring threads on different names at the same k, so one
                // thread's result overwritten by another's would show as a mismatch. The file
                // b.png does not exist, which covers a name still to be created.
                const char* name = (k + t) % 2 ? "x/lib/a.png" : "y/lib/b.png";
                const char* expected = (k + t) % 2 ? "real/lib/a.png" : "real/lib/b.png";
                if (std::strcmp(follow_symlinks(name), expected) != 0) ++wrong[t];
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Replaces the digits after text (from the position given) by N.
void MaskNumberAfter(std::string* line, const std::string& text) {
    // Looks at the first occurrence of the text only.
    const size_t at = line->find(text);
    if (at == std::string::npos) return;
    const size_t start = at + text.size();
    size_t end = start;
    while (end < line->size() && std::isdigit(static_cast<unsigned char>((*line)[end]))) ++end;
    // Without a digit right after the text the line stays as it is. With one, "[1234]:" becomes
    // "[N]:".
    if (end > start) line->replace(start, end - start, "N");
}

// The log's lines with their thread number and statement number replaced by N.
std::vector<std::string> LogLines(const std::string& path) {
    std::istringstream text(ReadFileText(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        // These two numbers change from run to run or with edits to the source; masking them lets
        // the tests compare whole lines.
        MaskNumberAfter(&line, "[");
        MaskNumberAfter(&line, "() line ");
        lines.push_back(line);
    }
    return lines;
}

// Matches whole lines, so expected text must include the prefix with its masked numbers.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The variable has the form switch, level, file name, parted by colons. Level 2 records each stage
// of a resolution, and the test follows x/lib/a.png through splitting, lookup and rebuilding.
TEST_F(Symlinks, DebugLogAtLevelTwoShowsEveryStep) {
    Make(kTree);
    ::setenv("HEDRANE_FOLLOWSYMLINKS", "1:2:trace.txt", 1);
    EXPECT_EQ(Resolve("x/lib/a.png"), "real/lib/a.png");
    // The log stays where it was named, whatever the working directory becomes.
    fs::current_path("real");
    EXPECT_EQ(Resolve("lib"), "lib");
    // The log is read without a reset or close first, so its lines must have reached the file by
    // the time follow_symlinks returns. The full path is needed because the working directory is
    // now real.
    const std::vector<std::string> lines = LogLines(dir.Join("trace.txt"));
    const std::string f = "SYMLINK DEBUG: " TEST_PROGRAM "[N]: follow_symlinks() line N: ";
    const std::string p = "SYMLINK DEBUG: " TEST_PROGRAM "[N]: fsitem_peekandcache() line N: ";
    const std::string s = "SYMLINK DEBUG: " TEST_PROGRAM "[N]: pathname_split_or_die() line N: ";
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], f + std::string(78, '='));
    EXPECT_EQ(lines[1], f + "called for: \"x/lib/a.png\"");
    EXPECT_EQ(lines[2], s + "called for: \"x/lib/a.png\"");
    // These lines are looked up in no particular order. The "5 items" come from putting the target
    // in place of lib: x, .., real, lib and a.png, which leaves a.png in slot 4.
    for (const std::string& line :
         {f + "pathname split, 3 items", f + "   slot 1: \"lib\"",
          f + "Evaluating index 1: \"lib\"", f + "Rebuilding path: \"x/lib\"",
          p + "called for: \"x/lib\"", p + "CACHE MISS: \"x/lib\": adding to cache",
          p + "normal stat() returned 0 (SUCCESS)",
          f + "SYMLINK FOUND: \"x/lib\" -> \"../real/lib\"", f + "symlink data:",
          f + "fixed pathname: 5 items", f + "   slot 4: \"a.png\"",
          f + "Bit \"x\" is not a possible symlink, digging deeper",
          f + "RETURNING: \"real/lib/a.png\" (reached end of path analysis, assuming resolved)",
          f + "called for: \"lib\""})
        EXPECT_TRUE(Contains(lines, line)) << line;
    // The descriptor number depends on what else the process has open, so it is masked before
    // comparing.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](std::string line) {
        MaskNumberAfter(&line, "fdesc ");
        return line == p + "normal open() returned fdesc N (SUCCESS)";
    }));
    // A relative log name looked up again after the directory change would have started a second
    // file here.
    EXPECT_FALSE(fs::exists(dir.Join("real/trace.txt")));
}

// Level 1 reports links found but not the evaluation steps, and level 3 adds the reason a file was
// refused. Without a third part in the variable the log goes to SYMLINKS-DEBUG.txt.
TEST_F(Symlinks, DebugLogLevelsAndDefaultName) {
    Make(kTree);
    // The line feed at index 3, after "abc", is the byte the level 3 message must name as 0x0a.
    Make({{"x/nl", "abc\n"}});
    ::setenv("HEDRANE_FOLLOWSYMLINKS", "1:1", 1);
    Resolve("x/lib/a.png");
    std::vector<std::string> lines = LogLines(dir.Join("SYMLINKS-DEBUG.txt"));
    EXPECT_TRUE(Contains(lines, "SYMLINK DEBUG: " TEST_PROGRAM "[N]: follow_symlinks() line N: "
                                "SYMLINK FOUND: \"x/lib\" -> \"../real/lib\""));
    for (const std::string& line : lines) EXPECT_EQ(line.find("Evaluating"), std::string::npos);

    // Without this reset the settings already read would stay in force, and deep.txt would not be
    // written.
    symlinks_reset();
    ::setenv("HEDRANE_FOLLOWSYMLINKS", "1:3:deep.txt", 1);
    Resolve("x/nl");
    lines = LogLines(dir.Join("deep.txt"));
    EXPECT_TRUE(Contains(lines, "SYMLINK DEBUG: " TEST_PROGRAM "[N]: fsitem_peekandcache() line N: "
                                "==> character (0x0a) at index 3 forbidden by NTFS: not a symlink"));
    EXPECT_TRUE(Contains(lines, "SYMLINK DEBUG: " TEST_PROGRAM "[N]: pathname_split_or_die() line N: "
                                "REALLOCATING TSARRAY FOR 16 ELEMENTS"));

    // With the switch at 0 and a level of 1, logging still works while links are not followed, and
    // the log gives that as the reason the path comes back verbatim.
    symlinks_reset();
    ::setenv("HEDRANE_FOLLOWSYMLINKS", "0:1:off.txt", 1);
    Resolve("x/lib/a.png");
    lines = LogLines(dir.Join("off.txt"));
    EXPECT_TRUE(Contains(lines, "SYMLINK DEBUG: " TEST_PROGRAM "[N]: follow_symlinks() line N: "
                                "RETURNING: \"x/lib/a.png\" (symlink code disabled by environment "
                                "variable, returning path verbatim)"));
}

TEST(SymlinksFatal, MessageAndStatus) {
#if defined(_WIN32)
#define TEST_DIGITS R"(\d+)"  // GoogleTest's simple regular expressions there have no classes
#else
#define TEST_DIGITS "[0-9]+"
#endif
    // The call ends the process, so EXPECT_EXIT runs it in a child and checks status 1 and the
    // text on standard error. The 42 is simply the number passed in, and the line break before "$"
    // in the pattern matches the one ending the message.
    EXPECT_EXIT(symlinks_fatal(kPeekAndCache, 42, "_read() error (%d)\n", 5),
                ::testing::ExitedWithCode(1),
                R"(^SYMLINK EMULATION CODE: .*\[)" TEST_DIGITS
                R"(\]: fsitem_peekandcache\(\) line 42: fatal: )"
                R"(_read\(\) error \(5\)
$)");
}

// The file layer puts every name it hands to the system through the emulation, except the
// existence test, which is on the name as typed.
TEST_F(Symlinks, FileLayerFollowsLinkFiles) {
    // The steps share one tree and build on each other, so their order matters.
    Make(kTree);
    Buffer bytes;
    Buffer_AppendBytes(&bytes, "new", 3);
    // The folder made does not exist yet; the write creates it below the link's target, in
    // real/lib.
    ASSERT_EQ(Buffer_WriteToFile(&bytes, "x/lib/made/new.bin"), 1);
    EXPECT_EQ(ReadFileText("real/lib/made/new.bin"), "new");
    Buffer back;
    ASSERT_EQ(Buffer_ReadFromFile(&back, "x/lib/a.png"), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data), back.length), "png\n");
    FILE* stream = File_OpenStream("x/lib/a.png", "rb");
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    // On disk x/lib is a file, so nothing exists under the name as typed, although the read just
    // above succeeded through the link.
    EXPECT_FALSE(File_Exists("x/lib/a.png"));
    EXPECT_TRUE(File_IsDirectory("x/lib"));
    std::vector<std::string> names;
    ASSERT_TRUE(Dir_List("x/lib", &names));
    // Expects a.png and the folder created by the first write, in this order. The listing comes
    // before Dir_Create, which would add a third name.
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "made"}));
    ASSERT_TRUE(Dir_Create("x/lib/folder"));
    EXPECT_TRUE(fs::is_directory("real/lib/folder"));
    // Replacing must act on the file the link leads to. The check that x/lib still holds
    // "../real/lib" shows that the link file was not overwritten.
    ASSERT_EQ(Buffer_WriteToFileReplacing(&bytes, "x/lib/a.png"), 1);
    EXPECT_EQ(ReadFileText("real/lib/a.png"), "new");
    EXPECT_EQ(ReadFileText("x/lib"), "../real/lib");
    ASSERT_TRUE(Dir_Change("x/lib"));
    EXPECT_EQ(fs::path(Dir_GetCurrent()).generic_string(), dir.Join("real/lib"));
    // Moving up from x/lib arrives in real, not x, because the process really is in real/lib.
    ASSERT_TRUE(Dir_Change(".."));
    EXPECT_EQ(fs::path(Dir_GetCurrent()).generic_string(), dir.Join("real"));
}

// A folder in which a name was found missing is one the Windows layer lists, to know later
// missing names without asking: the link files already there are still followed (in any letter
// case on Windows), and so, once the cache is forgotten, are the ones the file layer made there.
TEST_F(Symlinks, FolderListedAfterAMissStillShowsItsLinkFiles) {
    Make({{"real/", ""}, {"out/lnk", "../real"}, {"out/Lettered", "../real"}});
    // This miss has to come first, as it is what causes out to be listed before its link files are
    // looked up.
    EXPECT_EQ(Resolve("out/none/x"), "out/none/x");
    EXPECT_EQ(Resolve("out/lnk/x"), "real/x");
#if defined(_WIN32)
    EXPECT_EQ(Resolve("out/LETTERED/x"), "real/x");
#else
    EXPECT_EQ(Resolve("out/LETTERED/x"), "out/LETTERED/x");
#endif
    // Targets count from the folder holding the link file, so those one level further down need
    // "../../real": out/made/../../real folds to real. The lengths 7 and 10 leave out the
    // terminating zero.
    Buffer link, deeper;
    Buffer_AppendBytes(&link, "../real", 7);
    Buffer_AppendBytes(&deeper, "../../real", 10);
    ASSERT_EQ(Buffer_WriteToFile(&link, "out/written"), 1);
    ASSERT_EQ(Buffer_WriteToFileReplacing(&link, "out/replaced"), 1);
    ASSERT_TRUE(Dir_Create("out/made"));
    // Causes a miss inside the new folder too, before inner is written there.
    EXPECT_EQ(Resolve("out/made/none/x"), "out/made/none/x");
    ASSERT_EQ(Buffer_WriteToFile(&deeper, "out/made/inner"), 1);
    // Here the parent folder does not exist either, so the write has to create it.
    ASSERT_EQ(Buffer_WriteToFile(&deeper, "out/parents/inner"), 1);
    // Written after their names were examined: the verdicts of the run stand until forgotten.
    EXPECT_EQ(Resolve("out/written/x"), "out/written/x");
    symlinks_reset();
    // Covers the four ways the link files came about: a plain write, a replacing write, a write
    // into a folder from Dir_Create, and a write that made its own parent.
    for (const char* made : {"out/written", "out/replaced", "out/made/inner", "out/parents/inner"})
        EXPECT_EQ(Resolve(std::string(made) + "/x"), "real/x") << made;
}

}  // namespace

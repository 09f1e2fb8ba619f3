// -h, -help and --help, and the manual page against the options the parser accepts.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/command_line.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

std::string SourceFile(const std::string& path) {
    return ReadFileText(std::string(NIMBREL_SOURCE_DIR) + "/" + path);
}

// The manual page as it reads: roff's "\-" is a plain hyphen.
std::string ManualText() {
    std::string text = SourceFile("doc/nimbrel.1");
    for (size_t at = 0; (at = text.find("\\-", at)) != std::string::npos;) text.erase(at, 1);
    return text;
}

// Whether option occurs as a whole word: not part of a longer option such as -list-all.
bool MentionsOption(const std::string& text, const std::string& option) {
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) ||
                                          c == '-' || c == '_'; };
    for (size_t at = 0; (at = text.find(option, at)) != std::string::npos; ++at) {
        const bool starts = at == 0 || !word(text[at - 1]);
        const size_t end = at + option.size();
        if (starts && (end == text.size() || !word(text[end]))) return true;
    }
    return false;
}

TEST(Help, EverySpellingPrintsTheSummaryAndSucceeds) {
    for (const char* spelling : {"-h", "-help", "--help"}) {
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {spelling}, {"-info", "missing.car", spelling}}) {
            const ToolRun run = RunTool(args);
            EXPECT_EQ(run.out, kHelpText) << spelling;
            EXPECT_EQ(run.err, "") << spelling;
            EXPECT_EQ(run.status, 0) << spelling;
        }
    }
}

TEST(Help, FitsOneScreen) {
    std::istringstream lines(kHelpText);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_LE(line.size(), 80u) << line;
    EXPECT_LE(count, 30);
}

TEST(Help, NamesEveryOption) {
    for (size_t i = 0; i < kCommandLineOptionCount; ++i)
        EXPECT_TRUE(MentionsOption(kHelpText, kCommandLineOptions[i])) << kCommandLineOptions[i];
}

TEST(Manual, NamesEveryOptionTheParserAccepts) {
    const std::string manual = ManualText();
    for (size_t i = 0; i < kCommandLineOptionCount; ++i)
        EXPECT_TRUE(MentionsOption(manual, kCommandLineOptions[i])) << kCommandLineOptions[i];
    EXPECT_FALSE(MentionsOption(manual, "-nosuchoption"));
}

// The option table is the parser's: every spelling the parsing code compares with is in it.
TEST(Manual, OptionTableCoversTheParser) {
    const std::string source = SourceFile("app/command_line.cpp");
    const size_t parse = source.find("CommandLine CommandLine_Parse(");
    ASSERT_NE(parse, std::string::npos);
    const std::string body = source.substr(parse);
    const std::set<std::string> table(kCommandLineOptions,
                                      kCommandLineOptions + kCommandLineOptionCount);
    const std::regex literal("\"(--?[A-Za-z][A-Za-z_-]*)\"");
    int seen = 0;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), literal);
         it != std::sregex_iterator(); ++it, ++seen)
        EXPECT_EQ(table.count((*it)[1].str()), 1u) << (*it)[1].str();
    EXPECT_GE(seen, int(kCommandLineOptionCount) - 2);  // -list and -dump by their families
}

// Each listed option is recognised: none draws "unknown argument".
TEST(Manual, EveryListedOptionIsRecognised) {
    for (size_t i = 0; i < kCommandLineOptionCount; ++i) {
        const ToolRun run = RunTool({kCommandLineOptions[i], "x"});
        EXPECT_EQ(run.err.find("unknown argument"), std::string::npos) << kCommandLineOptions[i];
    }
}

}  // namespace

// -unlzfse end to end: messages, exit statuses and the file left behind.
#include <gtest/gtest.h>
#include <lzfse.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

// The 4096 spare bytes leave room for input that does not shrink. lzfse_encode_buffer returns 0
// when the result does not fit, which gives an empty string here, so the tests that check the
// first four bytes would notice. The null scratch pointer makes the library allocate its own work
// memory.
std::string Compress(const std::string& text) {
    std::vector<uint8_t> out(text.size() + 4096);
    const size_t n = lzfse_encode_buffer(out.data(), out.size(),
                                         reinterpret_cast<const uint8_t*>(text.data()),
                                         text.size(), nullptr);
    return std::string(out.begin(), out.begin() + n);
}

// 800 lines of 20 fixed characters, a number and a newline make 19090 bytes, enough for the
// encoder to choose a bvx2 block. Shortening the text could change that choice and fail the tests
// that assert the tag.
std::string SampleText() {
    std::string text;
    for (int i = 0; i < 800; ++i) text += "Apple asset catalog " + std::to_string(i) + "\n";
    return text;
}

struct UnlzfseTest : ::testing::Test {
    TempDir dir;
    ToolRun Run(std::vector<std::string> args) { return RunTool(args, dir.path()); }
};

TEST_F(UnlzfseTest, ReplacesInputWithoutOut) {
    const std::string text = SampleText();
    const std::string packed = Compress(text);
    ASSERT_EQ(packed.substr(0, 4), "bvx2");
    WriteFileText(dir.Join("data.lzfse"), packed);
    // 0640 differs from the 0644 a new file gets under the common umask 022, so the mode check
    // below fails if a fresh file replaces the input without taking over its mode.
    chmod(dir.Join("data.lzfse").c_str(), 0640);
    const ToolRun run = Run({"-unlzfse", "data.lzfse"});
    EXPECT_EQ(run.out, "Successfully extracted " + std::to_string(text.size()) +
                           " LZFSE-compressed bytes to data.lzfse\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFileText(dir.Join("data.lzfse")), text);
    struct stat info;
    ASSERT_EQ(stat(dir.Join("data.lzfse").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(UnlzfseTest, WritesToOutAndCreatesFolders) {
    const std::string text = SampleText();
    WriteFileText(dir.Join("in"), Compress(text));
    const ToolRun run = Run({"-unlzfse", "in", "-out", "sub/dir/out.bin"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFileText(dir.Join("sub/dir/out.bin")), text);
    // With -out naming another file the input has to stay as it was. Compressing the same text
    // again yields the expected bytes.
    EXPECT_EQ(ReadFileText(dir.Join("in")), Compress(text));
}

struct BadCase {
    const char* what;
    std::string content;
    const char* message;
};

// WithParamInterface adds just the parameter, because UnlzfseTest already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
class UnlzfseBad : public UnlzfseTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(UnlzfseBad, RefusedAndInputKept) {
    WriteFileText(dir.Join("f"), GetParam().content);
    const ToolRun run = Run({"-unlzfse", "f"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, GetParam().message) << GetParam().what;
    EXPECT_EQ(run.status, 1);
    // Without -out the input is also the destination, so a refused file must come through byte for
    // byte.
    EXPECT_EQ(ReadFileText(dir.Join("f")), GetParam().content);
}

// An unrecognised tag at the start gives the magic tag message, while a known tag followed by 40
// bytes of garbage gets past that check and fails in the library instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnlzfseBad,
    ::testing::Values(
        BadCase{"three bytes", "bvx", "vontu: f doesn't contain the LZFSE magic tag\n"},
        BadCase{"end of stream only", "bvx$", "vontu: f doesn't contain the LZFSE magic tag\n"},
        BadCase{"unknown block", "bvx3\x01\0\0\0xbvx$", "vontu: f doesn't contain the LZFSE magic tag\n"},
        BadCase{"corrupt version 1 block", std::string("bvx1") + std::string(40, '\x01'),
                "vontu: LZFSE library error while extracting f\n"},
        BadCase{"plain data", "hello world", "vontu: f doesn't contain the LZFSE magic tag\n"},
        BadCase{"corrupt stream", std::string("bvx2") + std::string(40, '\xff'),
                "vontu: LZFSE library error while extracting f\n"}));

// The library starts a stream with whichever block suits the input: LZVN for small inputs,
// stored for small ones it cannot shrink, LZFSE otherwise. Every one of them is unpacked.
TEST_F(UnlzfseTest, UnpacksWhateverBlockTheLibraryStartsWith) {
    std::string noise;
    uint32_t state = 12345;
    for (int i = 0; i < 3000; ++i) {
        // The product wraps modulo 2^32, and the fixed seed makes the noise the same in each run:
        // the first state is 3554416254, whose top byte is 0xD3. The top byte is taken because the
        // low bits of such a generator repeat after a short period.
        state = state * 1103515245 + 12345;
        noise += char(state >> 24);
    }
    const struct {
        std::string magic, text;
    } cases[] = {
        {"bvxn", "a short text, a short text, a short text"},
        {"bvx-", noise},
        {"bvx2", SampleText()},
    };
    for (const auto& c : cases) {
        const std::string packed = Compress(c.text);
        ASSERT_EQ(packed.substr(0, 4), c.magic);
        WriteFileText(dir.Join("in"), packed);
        const ToolRun run = Run({"-unlzfse", "in", "-out", "out"});
        EXPECT_EQ(run.err, "") << c.magic;
        EXPECT_EQ(run.status, 0) << c.magic;
        EXPECT_EQ(ReadFileText(dir.Join("out")), c.text) << c.magic;
    }
}

TEST_F(UnlzfseTest, UnreadableInputAndUnwritableOutput) {
    // A directory passes the existence check but cannot be read as a file.
    Dir_Create(dir.Join("d").c_str());
    ToolRun run = Run({"-unlzfse", "d"});
    EXPECT_EQ(run.err, "vontu: failed to open d for LZFSE extraction\n");
    EXPECT_EQ(run.status, 1);

    WriteFileText(dir.Join("in"), Compress(SampleText()));
    run = Run({"-unlzfse", "in", "-out", "d"});
    EXPECT_EQ(run.err, "vontu: failed to write LZFSE extracted data to d\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(File_IsDirectory(dir.Join("d").c_str()));
    std::vector<std::string> names;
    Dir_List(dir.path().c_str(), &names);
    EXPECT_EQ(names, (std::vector<std::string>{"d", "in"}));  // no temporary left behind
}

TEST_F(UnlzfseTest, OutputOfHundredMebibytesIsRefusedNotCut) {
    // One block of 1 MiB of zeros, repeated: a stream of exactly 100 MiB, built quickly.
    const std::string block = Compress(std::string(1 << 20, '\0'));
    ASSERT_EQ(block.substr(block.size() - 4), "bvx$");
    std::string stream;
    // Cutting the last four bytes removes the end marker, which would otherwise stop the decoder
    // after the first 1 MiB. One marker goes back after the 100 copies, giving 100 * 1048576 =
    // 104857600 bytes, so the test pins the limit as exclusive.
    for (int i = 0; i < 100; ++i) stream += block.substr(0, block.size() - 4);
    WriteFileText(dir.Join("big"), stream + "bvx$");
    const ToolRun run = Run({"-unlzfse", "big", "-out", "big.out"});
    EXPECT_EQ(run.err, "vontu: big decompresses to 100 Mb or more; nothing written\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(File_Exists(dir.Join("big.out").c_str()));
}

}  // namespace

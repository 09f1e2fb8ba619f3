/*
 * Tests the file layer on real files inside a temporary directory that FileTest gives each of its
 * tests. Buffers are written and read back whole, mode text is parsed into flags, and descriptors,
 * streams and directories are opened, created, listed or removed. Failures are read from the
 * return value and often from errno as well, and a failed read must leave the Buffer empty.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/temp_dir.h"

namespace {

struct FileTest : ::testing::Test {
    TempDir dir;
    Buffer b;
    ~FileTest() override { Buffer_Free(&b); }
};

TEST_F(FileTest, WriteEmptyBufferCreatesEmptyFile) {
    const std::string path = dir.Join("empty.bin");
    // A stale errno, to show that a successful write resets it to 0.
    errno = 5;
    EXPECT_EQ(Buffer_WriteToFile(&b, path.c_str()), 1);
    EXPECT_EQ(errno, 0);
    EXPECT_TRUE(File_Exists(path.c_str()));
    EXPECT_EQ(ReadFileText(path), "");
}

TEST_F(FileTest, WriteCreatesParentDirectoriesAndReadsBack) {
    // Length 11 counts the embedded zero, so neither direction may treat the content as a C
    // string.
    Buffer_AppendBytes(&b, "hello\0world", 11);
    const std::string path = dir.Join("out/sub/file.bin");
    ASSERT_EQ(Buffer_WriteToFile(&b, path.c_str()), 1);
    Buffer back;
    ASSERT_EQ(Buffer_ReadFromFile(&back, path.c_str()), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data), back.length),
              std::string("hello\0world", 11));
    Buffer_Free(&back);
}

TEST_F(FileTest, WriteRelativePathCreatesDirectoriesBelowWorkingDirectory) {
    const std::string start = Dir_GetCurrent();
    ASSERT_TRUE(Dir_Change(dir.path().c_str()));
    Buffer_AppendBytes(&b, "x", 1);
    EXPECT_EQ(Buffer_WriteToFile(&b, "a/b/c.txt"), 1);
    // The working directory belongs to the whole process, so it is put back before the file is
    // checked and other tests run.
    ASSERT_TRUE(Dir_Change(start.c_str()));
    EXPECT_EQ(ReadFileText(dir.Join("a/b/c.txt")), "x");
}

TEST_F(FileTest, ReadMissingFileLeavesBufferEmpty) {
    EXPECT_EQ(Buffer_ReadFromFile(&b, dir.Join("missing").c_str()), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.length, 0u);
}

TEST_F(FileTest, ReadEmptyFileGivesZeroTerminatedBuffer) {
    WriteFileText(dir.Join("zero"), "");
    ASSERT_EQ(Buffer_ReadFromFile(&b, dir.Join("zero").c_str()), 1);
    EXPECT_EQ(b.length, 0u);
    // An empty file differs from a missing one by having storage, whose first byte is the
    // terminating zero.
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.data[0], 0);
}

TEST_F(FileTest, ReadDirectoryFails) {
    EXPECT_EQ(Buffer_ReadFromFile(&b, dir.path().c_str()), 0);
#if defined(_WIN32)
    EXPECT_EQ(errno, EACCES);  // Windows refuses to open a folder as a file: access denied
#else
    EXPECT_EQ(errno, EISDIR);
#endif
    EXPECT_EQ(b.data, nullptr);
}

TEST_F(FileTest, OverlongPathIsRefused) {
    // One character over the limit; the name is refused for its length, with ENAMETOOLONG from
    // both entry points.
    const std::string longer(kMaxPathLength + 1, 'a');
    EXPECT_EQ(File_OpenDescriptor(longer.c_str(), kFileReadOnly), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(Buffer_WriteToFile(&b, longer.c_str()), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(FileTest, WriteToEmptyPathFails) {
    EXPECT_EQ(Buffer_WriteToFile(&b, ""), 0);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileTest, StandardStreamNamesWriteThereAndStayOpen) {
    Buffer_AppendBytes(&b, "to stderr\n", 10);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Buffer_WriteToFile(&b, "/stderr/"), 1);
    // The second write would fail if the first had closed the stream.
    EXPECT_EQ(Buffer_WriteToFile(&b, "/stderr/"), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to stderr\nto stderr\n");
}

struct ModeCase {
    const char* mode;
    bool ok;
    // Compared only when ok is true; a refused mode says nothing about its flags.
    unsigned flags;
};

class FileMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(FileMode, ParsesModeText) {
    unsigned flags = 0;
    EXPECT_EQ(File_ParseMode(GetParam().mode, &flags), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(flags, GetParam().flags);
    }
}

// The first letter picks access and creation. A ccs suffix adds a text flag, with case and a space
// after the comma ignored, while an unknown suffix is dropped without an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileMode,
    ::testing::Values(
        ModeCase{"rb", true, kFileReadOnly | kFileBinary},
        ModeCase{"r+t", true, kFileReadOnly | kFileBinary},
        ModeCase{"wb", true, kFileWriteOnly | kFileCreate | kFileTruncate | kFileBinary},
        ModeCase{"a", true, kFileWriteOnly | kFileAppend | kFileCreate | kFileBinary},
        ModeCase{"w, ccs=UNICODE", true,
                 kFileWriteOnly | kFileCreate | kFileTruncate | kFileBinary | kFileWideText},
        ModeCase{"r,ccs=utf-16le", true, kFileReadOnly | kFileBinary | kFileUtf16Text},
        ModeCase{"r,CCS=utf-8", true, kFileReadOnly | kFileBinary | kFileUtf8Text},
        ModeCase{"r,other", true, kFileReadOnly | kFileBinary},
        ModeCase{"x", false, 0},
        ModeCase{"", false, 0}));

TEST_F(FileTest, OpenStreamRejectsBadMode) {
    errno = 0;
    EXPECT_EQ(File_OpenStream(dir.Join("f").c_str(), "q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // A null mode gets the same refusal as an unknown letter.
    EXPECT_EQ(File_OpenStream(dir.Join("f").c_str(), nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileTest, OpenStreamWithEncodingSuffixWritesAndAppends) {
    const std::string path = dir.Join("text");
    FILE* f = File_OpenStream(path.c_str(), "w, ccs=UTF-8");
    ASSERT_NE(f, nullptr);
    std::fputs("one", f);
    std::fclose(f);
    // The first stream is closed before this, so its text is already in the file when appending
    // starts.
    f = File_OpenStream(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("two", f);
    std::fclose(f);
    // The exact text shows that no byte order mark was written for the UTF-8 suffix.
    EXPECT_EQ(ReadFileText(path), "onetwo");
}

TEST_F(FileTest, DescriptorDispositions) {
    const std::string path = dir.Join("d");
    // Open-existing fails on a missing file; create-new fails on an existing one.
    EXPECT_EQ(File_OpenDescriptor(path.c_str(), kFileReadOnly), -1);
    EXPECT_EQ(errno, ENOENT);
    int fd = File_OpenDescriptor(path.c_str(), kFileWriteOnly | kFileCreate | kFileExclusive);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
    // Exclusive wins over truncate: the existing file is refused.
    EXPECT_EQ(File_OpenDescriptor(path.c_str(),
                                  kFileWriteOnly | kFileCreate | kFileTruncate | kFileExclusive),
              -1);
    EXPECT_EQ(errno, EEXIST);
    // Truncate-existing empties the file.
    fd = File_OpenDescriptor(path.c_str(), kFileWriteOnly | kFileTruncate);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(ReadFileText(path), "");
    // Truncate without create does not make a missing file.
    EXPECT_EQ(File_OpenDescriptor(dir.Join("none").c_str(), kFileWriteOnly | kFileTruncate), -1);
    EXPECT_FALSE(File_Exists(dir.Join("none").c_str()));
}

TEST_F(FileTest, DirectoryOperations) {
    const std::string sub = dir.Join("sub");
    EXPECT_TRUE(Dir_Create(sub.c_str()));
    EXPECT_TRUE(Dir_Create(sub.c_str()));  // existing is fine
    WriteFileText(dir.Join("b"), "");
    WriteFileText(dir.Join("a"), "");
    EXPECT_FALSE(Dir_Create(dir.Join("a").c_str()));  // a file stands there
    std::vector<std::string> names;
    ASSERT_TRUE(Dir_List(dir.path().c_str(), &names));
    // Names come back sorted, though b was made before a, and include folders but not the dot
    // entries.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "sub"}));
    // The target lies in another directory, so a rename is also a move.
    EXPECT_TRUE(File_Rename(dir.Join("a").c_str(), dir.Join("sub/c").c_str()));
    EXPECT_TRUE(File_IsDirectory(sub.c_str()));
    EXPECT_TRUE(File_Exists(dir.Join("sub/c").c_str()));
    EXPECT_TRUE(File_Remove(dir.Join("sub/c").c_str()));
    EXPECT_FALSE(File_Exists(dir.Join("sub/c").c_str()));
}

}  // namespace

// The Windows file layer: error numbers, long and non-ASCII names, standard streams. Runs under
// Wine in the cross build.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/windows_errors.h"
#include "support/temp_dir.h"

namespace {

// Pairs a Windows error code with the errno value expected for it. The mapping cannot be reversed:
// codes 2, 3, 15, 53, 67, 161 and 206 all become 2.
struct ErrorCase {
    unsigned long code;
    int expected;
};

TEST(WindowsErrors, MapToTheRuntimesNumbers) {
    const ErrorCase cases[] = {
        {0, 0},      {1, 22},     {2, 2},     {3, 2},     {4, 24},    {5, 13},   {6, 9},
        {7, 12},     {8, 12},     {10, 7},    {11, 8},    {12, 22},   {14, 13},  {15, 2},
        {16, 13},    {19, 13},    {36, 13},   {37, 8},    {53, 2},    {65, 13},  {67, 2},
        {80, 17},    {87, 22},    {89, 11},   {109, 32},  {112, 28},  {128, 10}, {129, 10},
        {130, 9},    {131, 22},   {145, 41},  {161, 2},   {183, 17},  {202, 8},  {203, 22},
        {206, 2},    {215, 11},   {216, 22},  {219, 22},  {220, 22},  {1816, 12}, {5000, 22},
    };
    // EXPECT lets the loop run on after a mismatch, and the message names the code, since every
    // failure comes from the same source line.
    for (const ErrorCase& c : cases)
        EXPECT_EQ(WindowsError_ToErrno(c.code), c.expected) << "Windows error " << c.code;
}

// The value belongs to the Windows runtime's headers. Linux defines the same macro as 95, so
// building against the wrong errno.h fails here.
TEST(WindowsErrors, UnsupportedFormatHasTheWindowsNumber) { EXPECT_EQ(ENOTSUP, 129); }

struct WindowsFileTest : ::testing::Test {
    TempDir dir;
    Buffer b;
    // Runs even when an ASSERT has left the test body early, so b needs no freeing in the tests.
    ~WindowsFileTest() override { Buffer_Free(&b); }
};

TEST_F(WindowsFileTest, PathsPastTheClassicLimitAreWrittenAndRead) {
    // None of the folders added below is created here, so the write itself has to make them. Each
    // pass adds 26 bytes.
    std::string path = dir.Join("");
    while (path.size() < 300) path += "a-folder-with-a-long-name/";
    path += "file.bin";
    ASSERT_GT(path.size(), 260u);
    // The carriage return and line feed must survive as six bytes. A stream in text mode would
    // write the line feed as two bytes.
    Buffer_AppendBytes(&b, "long\r\n", 6);
    ASSERT_EQ(Buffer_WriteToFile(&b, path.c_str()), 1) << "errno " << errno;
    Buffer back;
    ASSERT_EQ(Buffer_ReadFromFile(&back, path.c_str()), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data), back.length), "long\r\n");
    Buffer_Free(&back);
    EXPECT_TRUE(File_Exists(path.c_str()));
}

TEST_F(WindowsFileTest, NonAsciiNamesComeBackAsWritten) {
    // Accented Latin letters and Japanese share no Western code page, so the name survives only if
    // it reaches the system as Unicode.
    const std::string folder = dir.Join("Dossier-été-日本");
    ASSERT_TRUE(Dir_Create(folder.c_str()));
    Buffer_AppendBytes(&b, "x", 1);
    ASSERT_EQ(Buffer_WriteToFile(&b, (folder + "/Übung-ß.png").c_str()), 1);
    std::vector<std::string> names;
    ASSERT_TRUE(Dir_List(folder.c_str(), &names));
    EXPECT_EQ(names, std::vector<std::string>{"Übung-ß.png"});
    EXPECT_TRUE(File_IsDirectory(folder.c_str()));
}

TEST_F(WindowsFileTest, MissingFileAndFolderAsFileFail) {
    EXPECT_EQ(Buffer_ReadFromFile(&b, dir.Join("missing").c_str()), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(b.data, nullptr);
    // Opening a folder as a file gives EACCES on Windows, where POSIX systems report EISDIR for a
    // read.
    EXPECT_EQ(Buffer_ReadFromFile(&b, dir.path().c_str()), 0);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(WindowsFileTest, ExclusiveCreateRefusesAnExistingFile) {
    const std::string path = dir.Join("once");
    // The buffer is still empty, so this makes a file of zero bytes. Only its existence matters to
    // the exclusive open that follows.
    ASSERT_EQ(Buffer_WriteToFile(&b, path.c_str()), 1);
    EXPECT_EQ(File_OpenDescriptor(path.c_str(), kFileWriteOnly | kFileCreate | kFileExclusive), -1);
    EXPECT_EQ(errno, EEXIST);
    // Truncation without kFileCreate must not bring a missing file into being.
    EXPECT_EQ(File_OpenDescriptor(dir.Join("none").c_str(), kFileReadOnly | kFileTruncate), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(WindowsFileTest, ReplacingKeepsNoTemporaryFile) {
    const std::string path = dir.Join("file.car");
    Buffer_AppendBytes(&b, "first", 5);
    ASSERT_EQ(Buffer_WriteToFileReplacing(&b, path.c_str()), 1);
    // Writing leaves the buffer's content in place, so the second write holds all 12 bytes. Had
    // the file been appended to, it would read "firstfirst-second".
    Buffer_AppendBytes(&b, "-second", 7);
    ASSERT_EQ(Buffer_WriteToFileReplacing(&b, path.c_str()), 1);
    EXPECT_EQ(ReadFileText(path), "first-second");
    std::vector<std::string> names;
    ASSERT_TRUE(Dir_List(dir.path().c_str(), &names));
    EXPECT_EQ(names, std::vector<std::string>{"file.car"});
}

TEST_F(WindowsFileTest, MemoryStreamCollectsBytes) {
    MemoryStream memory;
    ASSERT_NE(memory.stream(), nullptr);
    std::fputs("line\n", memory.stream());
    // A byte already in the buffer shows that Finish appends to it and does not replace it.
    Buffer_AppendBytes(&b, ">", 1);
    ASSERT_TRUE(memory.Finish(&b));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), b.length), ">line\n");
}

}  // namespace

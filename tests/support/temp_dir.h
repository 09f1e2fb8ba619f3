#pragma once

#include <cerrno>
#include <string>
#include <vector>

// A fresh directory under the system's temporary folder, removed with everything in it when
// the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string Join(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& content);

// Whether a run's standard error carries a sanitizer report.
bool MentionsSanitizer(const std::string& err);

// The error of opening a folder as a file to write: EISDIR, and on Windows access denied.
#if defined(_WIN32)
inline constexpr int kFolderInTheWay = EACCES;
#else
inline constexpr int kFolderInTheWay = EISDIR;
#endif

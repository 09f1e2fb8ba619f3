#include "platform/warning_watch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define NIMBREL_DUP _dup
#define NIMBREL_DUP2 _dup2
#define NIMBREL_CLOSE _close
#define NIMBREL_READ _read
#define NIMBREL_WRITE _write
#else
#include <unistd.h>
#define NIMBREL_DUP dup
#define NIMBREL_DUP2 dup2
#define NIMBREL_CLOSE close
#define NIMBREL_READ read
#define NIMBREL_WRITE write
#endif

namespace {

constexpr int kStandardError = 2;
constexpr char kMark[] = "Warning:";
constexpr size_t kMarkLength = sizeof kMark - 1;

bool MakePipe(int fds[2]) {
#ifdef _WIN32
    return _pipe(fds, 65536, _O_BINARY) == 0;
#else
    return pipe(fds) == 0;
#endif
}

// Writes all of data, retrying short writes; gives up on an error (the bytes are lost, as they
// would be on a standard error that refuses them).
void WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const auto written = NIMBREL_WRITE(fd, data, static_cast<unsigned>(length));
        if (written <= 0) return;
        data += written;
        length -= size_t(written);
    }
}

}  // namespace

WarningWatch::WarningWatch() {
    int fds[2];
    std::fflush(stderr);
    saved_ = NIMBREL_DUP(kStandardError);
    if (saved_ < 0) return;
    if (!MakePipe(fds)) {
        NIMBREL_CLOSE(saved_);
        saved_ = -1;
        return;
    }
    if (NIMBREL_DUP2(fds[1], kStandardError) < 0) {
        NIMBREL_CLOSE(fds[0]);
        NIMBREL_CLOSE(fds[1]);
        NIMBREL_CLOSE(saved_);
        saved_ = -1;
        return;
    }
    NIMBREL_CLOSE(fds[1]);  // standard error is now the pipe's only writer
    pipe_read_ = fds[0];
    reader_ = std::thread([this] { Pass(); });
}

WarningWatch::~WarningWatch() { Stop(); }

void WarningWatch::Pass() {
    char buffer[4096];
    size_t column = 0;      // characters since the start of the line
    bool candidate = true;  // the line so far matches the mark
    for (;;) {
        const auto got = NIMBREL_READ(pipe_read_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (size_t i = 0; i < size_t(got); ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                column = 0;
                candidate = true;
                continue;
            }
            if (candidate && column < kMarkLength) {
                if (c != kMark[column]) candidate = false;
                else if (column + 1 == kMarkLength) ++count_;
            }
            ++column;
        }
        WriteAll(saved_, buffer, size_t(got));
    }
}

size_t WarningWatch::Stop() {
    if (!reader_.joinable()) return count_;
    std::fflush(stderr);
    // Standard error gets its old descriptor back; the pipe's last writer closes with it, so the
    // reader sees the end once it has passed everything on.
    NIMBREL_DUP2(saved_, kStandardError);
    reader_.join();
    NIMBREL_CLOSE(pipe_read_);
    NIMBREL_CLOSE(saved_);
    pipe_read_ = saved_ = -1;
    return count_;
}

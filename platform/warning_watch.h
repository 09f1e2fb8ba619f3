// Counts the warnings a run prints: lines of standard error that begin with "Warning:".
//
// -strict ends a run that warned with exit status 1. Every room prints its warnings straight to
// standard error, so the count is taken there: while a WarningWatch lives, standard error goes
// through a pipe whose reader passes every byte on unchanged to where it went before and counts
// the lines that begin with "Warning:". Move-only in spirit: neither copied nor moved.
#pragma once

#include <cstddef>
#include <thread>

class WarningWatch {
public:
    WarningWatch();  // starts watching; watching() is false when standard error cannot be tapped
    ~WarningWatch();
    WarningWatch(const WarningWatch&) = delete;
    WarningWatch& operator=(const WarningWatch&) = delete;

    bool watching() const { return reader_.joinable(); }
    // Gives standard error back, once everything written so far has passed, and returns the
    // number of warning lines seen.
    size_t Stop();

private:
    void Pass();  // the reader: copies the pipe to the saved standard error, counting

    int saved_ = -1;  // the descriptor standard error had
    int pipe_read_ = -1;
    std::thread reader_;
    size_t count_ = 0;
};

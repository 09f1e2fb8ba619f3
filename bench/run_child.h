// Runs the built tool as a child process with its output thrown away, for benchmarks of whole
// runs; the child's peak resident set is its memory figure.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// Runs the program binary in cwd and returns the child's peak resident set in KiB, or -1 on
// failure; cpu_seconds (when given) receives the child's user and system time.
inline long RunBinary(const char* binary, const std::vector<std::string>& args,
                      const std::string& cwd, double* cpu_seconds = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, binary, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    if (cpu_seconds != nullptr)
        *cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return usage.ru_maxrss;
}


// The same for the built tool.
inline long RunTool(const std::vector<std::string>& args, const std::string& cwd,
                    double* cpu_seconds = nullptr) {
    return RunBinary(NIMBREL_BINARY, args, cwd, cpu_seconds);
}

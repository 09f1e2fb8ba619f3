#pragma once

#include <string>
#include <vector>

struct ToolRun {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or -1 when the process did not exit normally
};

// Runs the built nimbrel binary with the arguments, in the given working directory (the
// current one when empty), capturing both streams.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& cwd = "");

// The same for any program, named by its path.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd = "");

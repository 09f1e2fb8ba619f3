// The run modes: each returns the process's exit status.
#pragma once

#include "app/command_line.h"
#include "platform/printf_format.h"

int Mode_Info(const CommandLine& line);
int Mode_InfoJson(const CommandLine& line);  // -info -json
int Mode_ListJson(const CommandLine& line);  // -list -json
int Mode_ListOrDump(const CommandLine& line);  // -list and -dump
int Mode_Extract(const CommandLine& line);
int Mode_Decompile(const CommandLine& line);
int Mode_Compile(const CommandLine& line);
int Mode_ReplaceImage(const CommandLine& line);
int Mode_Unlzfse(const CommandLine& line);
int Mode_Sheet(const CommandLine& line);

// Prints "nimbrel: " and the message on standard error; returns exit status 1.
int App_Fatal(const char* format, ...) NIMBREL_PRINTF_FORMAT(1, 2);

// Running out of memory ends the run: standard output is flushed, "nimbrel: out of memory" goes
// to standard error, and the exit status is 1. main calls it for a std::bad_alloc from any layer,
// the one place that catches it; operations with an error-number contract report ENOMEM instead,
// as the failure of their item.
int App_OutOfMemory();

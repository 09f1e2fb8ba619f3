// The run modes: each returns the process's exit status.
#pragma once

#include "app/command_line.h"

int Mode_Info(const CommandLine& line);
int Mode_ListOrDump(const CommandLine& line);  // -list and -dump
int Mode_Extract(const CommandLine& line);
int Mode_Decompile(const CommandLine& line);
int Mode_Compile(const CommandLine& line);
int Mode_ReplaceImage(const CommandLine& line);
int Mode_Unlzfse(const CommandLine& line);

// Prints "nimbrel: " and the message on standard error; returns exit status 1.
int App_Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

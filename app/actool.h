// nimbrel-actool: the program started under that name (a link beside nimbrel) takes the command
// line of Apple's actool, as build systems call it: it compiles the .xcassets inputs into
// OUTDIR/Assets.car, writes the loose app icon files older iOS systems read and the partial
// Info.plist, and prints the results document on standard output.
#pragma once

// Whether the program was started as the actool front end (by the file name in argv[0]).
bool Actool_IsProgramName(const char* argv0);

// The whole run; returns the exit status (1 when an error was reported).
int Actool_Main(int argc, const char* const* argv);

// Every option the front end accepts, by its exact spelling.
extern const char* const kActoolOptions[];
extern const unsigned kActoolOptionCount;

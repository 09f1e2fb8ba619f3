// Named colour sets: not compiled yet. The walk recognises the folder and calls this compiler, which
// adds nothing and reports that the asset was not compiled.
#include "compile/compile.h"

bool ColorSet_Compile(CompileRun*, char*) { return false; }

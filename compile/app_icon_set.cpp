// App icon sets: not compiled yet. The walk recognises the folder and calls this compiler, which
// adds nothing and reports that the asset was not compiled.
#include "compile/compile.h"

bool AppIconSet_Compile(CompileRun*, char*) { return false; }

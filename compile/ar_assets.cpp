// AR resource groups, with their reference images and objects: not compiled yet. The walk recognises the folder and calls this compiler, which
// adds nothing and reports that the asset was not compiled.
#include "compile/compile.h"

bool ARResourceGroup_Compile(CompileRun*, char*) { return false; }

// -decompile: a catalog back into an .xcassets folder tree.
#include "app/modes.h"
#include "decompile/decompile.h"

int Mode_Decompile(const CommandLine& line) {
    return Catalog_Decompile(line.input_path, line.output_path.c_str(), line.verbose);
}

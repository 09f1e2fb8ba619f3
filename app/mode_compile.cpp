// -compile and -compile-add: an .xcassets folder tree into a catalog.
#include "app/modes.h"
#include "compile/compile.h"
#include "platform/file.h"

int Mode_Compile(const CommandLine& line) {
    // A catalog (or any file) given in place of the source folder would make an empty catalog.
    if (!File_IsDirectory(line.input_path))
        return App_Fatal("-compile: %s is a file, not an .xcassets folder; nothing written\n",
                         line.input_path);
    CompileSettings settings;
    settings.compile_add = line.compile_add;
    settings.verbose = line.verbose;
    settings.idioms = line.idioms;
    settings.target_platform = line.target_platform;
    settings.target_platform_version = line.target_platform_version;
    settings.app_icon = line.app_icon;
    return Catalog_Compile(line.input_path, line.output_path.c_str(), settings);
}

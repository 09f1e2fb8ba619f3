#include "app/modes.h"

int Mode_Decompile(const CommandLine&) {
    return App_Fatal("-decompile: not available in this build yet\n");
}

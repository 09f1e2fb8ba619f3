#include "app/modes.h"

int Mode_Compile(const CommandLine&) {
    return App_Fatal("-compile: not available in this build yet\n");
}

#include "app/modes.h"

int Mode_ListOrDump(const CommandLine&) {
    return App_Fatal("-list and -dump: not available in this build yet\n");
}

#include "app/modes.h"

int Mode_Extract(const CommandLine&) {
    return App_Fatal("-extract: not available in this build yet\n");
}

#include "app/modes.h"

int Mode_Info(const CommandLine&) {
    return App_Fatal("-info: not available in this build yet\n");
}

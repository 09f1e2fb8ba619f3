#include "app/modes.h"

int Mode_Unlzfse(const CommandLine&) {
    return App_Fatal("-unlzfse: not available in this build yet\n");
}

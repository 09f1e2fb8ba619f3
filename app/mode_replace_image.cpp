#include "app/modes.h"

int Mode_ReplaceImage(const CommandLine&) {
    return App_Fatal("-replace_img: not available in this build yet\n");
}

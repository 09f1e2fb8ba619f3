// The entry of the HEIF reader's module.
#include "image/image_internal.h"
#include "platform/module.h"

const void* NimbrelModule_Entry() {
    static const image_internal::ImageReaderTable table{image_internal::Heif_Available,
                                                        image_internal::Heif_Read};
    return &table;
}

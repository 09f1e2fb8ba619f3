// The entry of the TIFF reader's module.
#include "image/image_internal.h"
#include "platform/module.h"

const void* NimbrelModule_Entry() {
    static const image_internal::ImageReaderTable table{image_internal::Tiff_Available,
                                                        image_internal::Tiff_Read};
    return &table;
}

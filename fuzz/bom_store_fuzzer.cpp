// The BOM store reader alone: every table, label and block of a hostile file.
#include <cstddef>
#include <cstdint>

#include "bom/bom_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BOMStore store;
    if (BOMStore_ReadFromMemory(&store, data, size, "input")) {
        // Touch every block so that a length beyond its allocation shows up here.
        volatile uint64_t sum = 0;
        for (uint64_t i = 0; i < store.count; ++i) {
            ByteCursor c = BOMStore_BlockCursor(&store, int64_t(i));
            if (c.size > 0) sum = sum + c.data[0] + c.data[c.size - 1];
            if (store.blocks[i].label) BOMStore_FindLabel(&store, store.blocks[i].label);
        }
    }
    BOMStore_Free(&store);
    return 0;
}

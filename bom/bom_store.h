// The BOM store: a file holding a numbered table of byte blocks, some of them labelled.
//
// The whole file is read into memory and written back at once. The container (file header,
// labels table, blocks table) is big-endian; the blocks' contents are opaque here. The store
// owns every label and data buffer; everything else holds block numbers, because inserting
// blocks renumbers them and growing a block moves its data.
#pragma once

#include <cstdint>

#include "platform/buffer.h"
#include "platform/bytes.h"

// What the catalog layer uses a block for; printed by the block dump.
enum BlockRole : int {
    kRoleNone = 0,              // empty, or not used by the catalog
    kRoleCatalogHeader = 1,     // CARHEADER
    kRoleTreeHeader = 2,
    kRoleTreeBase = 3,          // a node of a tree (the root, and in multi-node trees every node)
    kRoleFacetKey = 4,
    kRoleFacetValue = 5,
    kRoleKeyFormat = 6,         // KEYFORMAT
    kRoleRenditionKey = 7,
    kRoleRenditionValue = 8,
    kRoleMetadata = 9,          // EXTENDED_METADATA
    kRoleBitmapKey = 10,        // a value block of the BITMAPKEYS tree
    kRoleAppearanceKey = 11,
    kRoleAppearanceValue = 12,
    kRoleColorKey = 13,         // a key block of the COLORS tree (system appearance catalogs)
    kRoleColorValue = 14,
};

struct BOMBlock {
    char* label = nullptr;    // owned NUL-terminated text, or null
    uint8_t* data = nullptr;  // owned (malloc) bytes, length + 1 of them, the last one 0; or null
    uint64_t length = 0;      // data bytes, the extra 0 not counted; 0 means empty
    int role = kRoleNone;     // a BlockRole, assigned by the catalog layer
};

void BOMStore_Free(struct BOMStore* store);

// Owns its table and every block's label and data; move-only.
struct BOMStore {
    BOMBlock* blocks = nullptr;  // owned (malloc) table; block numbers index it
    uint64_t count = 0;          // entries in the table, empty ones included

    BOMStore() = default;
    BOMStore(const BOMStore&) = delete;
    BOMStore& operator=(const BOMStore&) = delete;
    BOMStore(BOMStore&& other) noexcept : blocks(other.blocks), count(other.count) {
        other.blocks = nullptr;
        other.count = 0;
    }
    BOMStore& operator=(BOMStore&& other) noexcept {
        if (this != &other) {
            BOMStore_Free(this);
            blocks = other.blocks;
            count = other.count;
            other.blocks = nullptr;
            other.count = 0;
        }
        return *this;
    }
    ~BOMStore() { BOMStore_Free(this); }
};

// Length of the file header; block data starts here in files this writer lays out.
inline constexpr uint64_t kBOMHeaderSize = 512;
// Blocks table entry that stands for an empty block between used ones.
inline constexpr uint32_t kBOMEmptyMarker = 0xFFFFFFFF;

// Replaces the (assumed empty) store with the file at path. Prints the reason on standard error
// and leaves the store empty on failure. Every table, label and block must lie inside the file.
bool BOMStore_ReadFromFile(BOMStore* store, const char* path);
// The same over bytes already in memory; name stands for the path in messages.
bool BOMStore_ReadFromMemory(BOMStore* store, const uint8_t* data, uint64_t size, const char* name);

// Fills entry index with a copy of label (none when null) and of length bytes of data (an empty
// block when data is null), growing the table to the next multiple of 512 above index + 1.
// Keeps the entry's role. Fails (message printed) when another block carries the label.
bool BOMStore_WriteBlock(BOMStore* store, int64_t index, const char* label, const void* data,
                         uint64_t length);
// Writes the whole store to path (Buffer_WriteToFile: "/stdout/" and "/stderr/" work). The store
// is not changed. A layout that would not fit 32-bit offsets is refused with E2BIG.
bool BOMStore_WriteToFile(const BOMStore* store, const char* path);
// Assembles the file image without writing it (what BOMStore_WriteToFile writes).
bool BOMStore_WriteToBuffer(const BOMStore* store, Buffer* out, const char* path);

// First (lowest) block whose non-empty label equals text exactly, or -1.
int64_t BOMStore_FindLabel(const BOMStore* store, const char* text);
// The block whose data buffer is data (identity), or -1.
int64_t BOMStore_FindData(const BOMStore* store, const void* data);
// Releases everything; the store is left with count 0.
void BOMStore_Free(BOMStore* store);

// The entry at index, or null when index is outside the table.
BOMBlock* BOMStore_GetBlock(BOMStore* store, int64_t index);
const BOMBlock* BOMStore_GetBlock(const BOMStore* store, int64_t index);
// A cursor over a block's data: empty for an empty block, failed for an index outside the table.
ByteCursor BOMStore_BlockCursor(const BOMStore* store, int64_t index);
// Resizes a block's data to length bytes (new bytes zero, the extra 0 kept after the end). The
// data may move: every pointer into it becomes stale. EINVAL for a bad index, ENOMEM.
bool BOMStore_ResizeBlock(BOMStore* store, int64_t index, uint64_t length);
// Lets a block's data go: the block is left empty, with its label and role. For a reader done
// with a block it will not read again; a bad index does nothing.
void BOMStore_EmptyBlock(BOMStore* store, int64_t index);

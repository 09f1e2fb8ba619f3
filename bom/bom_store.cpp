#include "bom/bom_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/file.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t kMaxTableCount = 0x1FFFFFFF;
constexpr uint64_t kBlocksTablePadBase = 1384;
constexpr uint64_t kBlocksTablePadStep = 4096;

struct PendingLabel {
    uint32_t block;
    char* text;
    bool used;
};

void FreeLabels(std::vector<PendingLabel>* labels) {
    for (PendingLabel& l : *labels) std::free(l.text);
    labels->clear();
}

// A read names the operation its caller called (the file reader, or the reader of bytes already
// in memory) and the file it reads, in every message.
struct ReadSource {
    const char* operation;
    const char* name;
};

// Prints "<operation>(): " and the problem (a format with one %s, the name), and empties the store.
bool Fail(BOMStore* store, std::vector<PendingLabel>* labels, const char* problem,
          const ReadSource& source) {
    std::fprintf(stderr, "%s(): ", source.operation);
    std::fprintf(stderr, problem, source.name);
    FreeLabels(labels);
    BOMStore_Free(store);
    return false;
}

uint64_t RoundUp16(uint64_t n) { return (n + 15) & ~uint64_t(15); }

// Smallest length >= table that is congruent to 1384 modulo 4096.
uint64_t PaddedBlocksTableLength(uint64_t table) {
    if (table <= kBlocksTablePadBase) return kBlocksTablePadBase;
    uint64_t steps = (table - kBlocksTablePadBase + kBlocksTablePadStep - 1) / kBlocksTablePadStep;
    return kBlocksTablePadBase + steps * kBlocksTablePadStep;
}

// Reads the labels table into a list of (block, text) pairs; false after the message.
bool ReadLabels(BOMStore* store, const uint8_t* data, uint64_t size, uint32_t offset,
                uint32_t blocks_table_length, const ReadSource& name,
                std::vector<PendingLabel>* labels) {
    ByteCursor c = Cursor_Make(data, size, offset);
    uint32_t count = Cursor_ReadU32BE(&c);
    if (!Cursor_Ok(&c))
        return Fail(store, labels, "labels table extends beyond the end of %s\n", name);
    if (count > kMaxTableCount || uint64_t(count) * 4 > blocks_table_length)
        return Fail(store, labels, "bad value for labels table count in %s\n", name);
    // Each entry takes at least 5 bytes, so the file bounds the list.
    if (uint64_t(count) * 5 > Cursor_Remaining(&c))
        return Fail(store, labels, "labels table extends beyond the end of %s\n", name);
    try {
        labels->reserve(count);
    } catch (const std::bad_alloc&) {
        return Fail(store, labels, "malloc() failed creating labels table for %s\n", name);
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t block = Cursor_ReadU32BE(&c);
        uint8_t length = Cursor_ReadU8(&c);
        const uint8_t* bytes = Cursor_Take(&c, length);
        if (!Cursor_Ok(&c))
            return Fail(store, labels, "label extends beyond the end of %s\n", name);
        char* text = static_cast<char*>(std::malloc(size_t(length) + 1));
        if (text == nullptr)
            return Fail(store, labels, "malloc() failed creating label for %s\n", name);
        std::memcpy(text, bytes, length);
        text[length] = '\0';
        labels->push_back(PendingLabel{block, text, false});
    }
    return true;
}

bool ReadStore(BOMStore* store, const uint8_t* data, uint64_t size, const ReadSource& name) {
    std::vector<PendingLabel> labels;
    BOMStore_Free(store);
    if (size < 32 || std::memcmp(data, "BOMStore", 8) != 0)
        return Fail(store, &labels, "%s is not a BOMStore file\n", name);
    ByteCursor header = Cursor_Make(data, size, 8);
    uint32_t version = Cursor_ReadU32BE(&header);
    Cursor_ReadU32BE(&header);  // number of blocks: not needed for reading
    uint32_t blocks_offset = Cursor_ReadU32BE(&header);
    uint32_t blocks_length = Cursor_ReadU32BE(&header);
    uint32_t labels_offset = Cursor_ReadU32BE(&header);
    if (version != 1)
        std::fprintf(stderr, "%s(): warning: unsupported BOMStore format version (%d) for %s\n",
                     name.operation, int(version), name.name);

    if (!ReadLabels(store, data, size, labels_offset, blocks_length, name, &labels)) return false;

    ByteCursor table = Cursor_Make(data, size, blocks_offset);
    uint32_t count = Cursor_ReadU32BE(&table);
    if (!Cursor_Ok(&table))
        return Fail(store, &labels, "blocks table extends beyond the end of %s\n", name);
    if (count > kMaxTableCount || uint64_t(count) * 8 > blocks_length)
        return Fail(store, &labels, "bad value for blocks table count in %s\n", name);
    if (uint64_t(count) * 8 > Cursor_Remaining(&table))
        return Fail(store, &labels, "blocks table extends beyond the end of %s\n", name);
    if (count > 0) {
        store->blocks = static_cast<BOMBlock*>(std::calloc(count, sizeof(BOMBlock)));
        if (store->blocks == nullptr)
            return Fail(store, &labels, "malloc() failed creating blocks table for %s\n", name);
        store->count = count;
    }

    // Each block takes the first unused label naming it; later ones are dropped.
    std::unordered_map<uint32_t, size_t> first_label;
    for (size_t i = 0; i < labels.size(); ++i) first_label.emplace(labels[i].block, i);

    for (uint32_t j = 0; j < count; ++j) {
        uint32_t offset = Cursor_ReadU32BE(&table);
        uint32_t length = Cursor_ReadU32BE(&table);
        if (length == 0 || length == kBOMEmptyMarker) continue;
        if (!Bytes_InRange(size, offset, length)) {
            std::fprintf(stderr, "%s(): block #%u extends beyond the end of %s\n", name.operation,
                         j, name.name);
            FreeLabels(&labels);
            BOMStore_Free(store);
            return false;
        }
        BOMBlock& block = store->blocks[j];
        block.data = static_cast<uint8_t*>(std::malloc(size_t(length) + 1));
        if (block.data == nullptr)
            return Fail(store, &labels, "malloc() failed creating block for %s\n", name);
        std::memcpy(block.data, data + offset, length);
        block.data[length] = 0;
        block.length = length;
        auto found = first_label.find(j);
        if (found != first_label.end() && !labels[found->second].used) {
            block.label = labels[found->second].text;
            labels[found->second].text = nullptr;
            labels[found->second].used = true;
        }
    }
    FreeLabels(&labels);
    return true;
}

}  // namespace

bool BOMStore_ReadFromMemory(BOMStore* store, const uint8_t* data, uint64_t size,
                             const char* name) {
    return ReadStore(store, data, size, ReadSource{"BOMStore_ReadFromMemory", name});
}

bool BOMStore_ReadFromFile(BOMStore* store, const char* path) {
    BOMStore_Free(store);
    Buffer file;
    if (!Buffer_ReadFromFile(&file, path)) {
        std::fprintf(stderr, "BOMStore_ReadFromFile(): Buffer_ReadFromFile() failed reading %s\n",
                     path);
        return false;
    }
    const bool read = ReadStore(store, file.data, file.length,
                                ReadSource{"BOMStore_ReadFromFile", path});
    Memory_AdviseSmall(file.data, size_t(file.length));  // its memory serves small blocks next
    Buffer_Free(&file);
    Memory_ReturnFreed();  // the blocks are copies: the file's bytes are not needed again
    return read;
}

bool BOMStore_WriteBlock(BOMStore* store, int64_t index, const char* label, const void* data,
                         uint64_t length) {
    if (index < 0) {
        errno = EINVAL;
        return false;
    }
    if (index == 0)
        std::fprintf(stderr,
                     "BOMStore_WriteBlock(): you are writing the block at position #0 which is usually skipped by Xcode and iOS!\n");
    if (label != nullptr) {
        int64_t other = BOMStore_FindLabel(store, label);
        if (other >= 0 && other != index) {
            std::fprintf(stderr,
                         "BOMStore_WriteBlock(): a label called '%s' already exists at position #%d\n",
                         label, int(other));
            errno = EINVAL;
            return false;
        }
    }
    if (uint64_t(index) >= store->count) {
        uint64_t grown = 512 * ((uint64_t(index) + 1) / 512 + 1);
        void* table = grown > SIZE_MAX / sizeof(BOMBlock)
                          ? nullptr
                          : std::realloc(store->blocks, grown * sizeof(BOMBlock));
        if (table == nullptr) {
            std::fprintf(stderr, "BOMStore_WriteBlock(): realloc() failed resizing blocks table\n");
            errno = ENOMEM;
            return false;
        }
        store->blocks = static_cast<BOMBlock*>(table);
        for (uint64_t i = store->count; i < grown; ++i) store->blocks[i] = BOMBlock{};
        store->count = grown;
    }
    char* label_copy = nullptr;
    if (label != nullptr && (label_copy = strdup(label)) == nullptr) {
        std::fprintf(stderr, "BOMStore_WriteBlock(): strdup() failed saving block label\n");
        errno = ENOMEM;
        return false;
    }
    uint8_t* data_copy = nullptr;
    if (data == nullptr) length = 0;
    if (data != nullptr) {
        data_copy = length >= SIZE_MAX ? nullptr : static_cast<uint8_t*>(std::malloc(length + 1));
        if (data_copy == nullptr) {
            std::free(label_copy);
            std::fprintf(stderr, "BOMStore_WriteBlock(): malloc() failed saving block data\n");
            errno = ENOMEM;
            return false;
        }
        if (length > 0) std::memcpy(data_copy, data, length);
        data_copy[length] = 0;
    }
    BOMBlock& block = store->blocks[index];
    std::free(block.label);
    std::free(block.data);
    block.label = label_copy;
    block.data = data_copy;
    block.length = length;
    return true;
}

namespace {

// Lays out the file image; messages name the operation its caller called.
bool LayOut(const BOMStore* store, Buffer* out, const char* path, const char* operation) {
    std::vector<uint64_t> labelled;
    std::vector<uint64_t> offsets;
    try {
        for (uint64_t j = 0; j < store->count; ++j)
            if (store->blocks[j].label != nullptr && store->blocks[j].label[0] != '\0')
                labelled.push_back(j);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s(): realloc() failed creating table of contents for %s\n",
                     operation, path);
        errno = ENOMEM;
        return false;
    }
    try {
        offsets.assign(store->count, 0);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s(): malloc() failed creating offsets table for %s\n", operation,
                     path);
        errno = ENOMEM;
        return false;
    }

    // Lay out block data, then the labels table, then the blocks table.
    uint64_t position = kBOMHeaderSize;
    uint64_t last_used = 0;
    for (uint64_t j = 0; j < store->count; ++j) {
        const BOMBlock& b = store->blocks[j];
        if (b.length == 0 || b.data == nullptr) continue;
        offsets[j] = position;
        position = RoundUp16(position + b.length);
        last_used = j;
    }
    uint64_t labels_offset = position;
    uint64_t labels_length = 4;
    for (uint64_t j : labelled) labels_length += 5 + (std::strlen(store->blocks[j].label) & 0xFF);
    uint64_t blocks_offset = RoundUp16(labels_offset + labels_length);
    uint64_t table_length = 4 + 8 * store->count;
    uint64_t blocks_length = PaddedBlocksTableLength(table_length);
    uint64_t total = blocks_offset + blocks_length;
    if (total > 0xFFFFFFFFull || store->count > 0xFFFFFFFFull) {
        errno = E2BIG;
        return false;
    }

    Buffer_Free(out);
    uint8_t zero = 0;
    if (!Buffer_WriteBytesAt(out, total - 1, &zero, 1)) {  // one allocation, zero-filled
        errno = ENOMEM;
        return false;
    }
    uint8_t* file = out->data;
    std::memcpy(file, "BOMStore", 8);
    Bytes_StoreU32BE(file + 8, 1);
    Bytes_StoreU32BE(file + 12, uint32_t(last_used));
    Bytes_StoreU32BE(file + 16, uint32_t(blocks_offset));
    Bytes_StoreU32BE(file + 20, uint32_t(blocks_length));
    Bytes_StoreU32BE(file + 24, uint32_t(labels_offset));
    Bytes_StoreU32BE(file + 28, uint32_t(labels_length));

    for (uint64_t j = 0; j < store->count; ++j)
        if (offsets[j] != 0) std::memcpy(file + offsets[j], store->blocks[j].data, store->blocks[j].length);

    uint8_t* p = file + labels_offset;
    Bytes_StoreU32BE(p, uint32_t(labelled.size()));
    p += 4;
    for (uint64_t j : labelled) {
        const char* label = store->blocks[j].label;
        uint8_t length = uint8_t(std::strlen(label) & 0xFF);
        Bytes_StoreU32BE(p, uint32_t(j));
        p[4] = length;
        std::memcpy(p + 5, label, length);
        p += 5 + length;
    }

    p = file + blocks_offset;
    Bytes_StoreU32BE(p, uint32_t(store->count));
    p += 4;
    for (uint64_t j = 0; j < store->count; ++j, p += 8) {
        uint32_t offset = 0, length = 0;
        if (offsets[j] != 0) {
            offset = uint32_t(offsets[j]);
            length = uint32_t(store->blocks[j].length);
        } else if (j > 0 && j < last_used) {
            offset = length = kBOMEmptyMarker;
        }
        Bytes_StoreU32BE(p, offset);
        Bytes_StoreU32BE(p + 4, length);
    }
    return true;
}

}  // namespace

bool BOMStore_WriteToBuffer(const BOMStore* store, Buffer* out, const char* path) {
    return LayOut(store, out, path, "BOMStore_WriteToBuffer");
}

bool BOMStore_WriteToFile(const BOMStore* store, const char* path) {
    Buffer file;
    if (!LayOut(store, &file, path, "BOMStore_WriteToFile")) return false;
    return Buffer_WriteToFile(&file, path) != 0;
}

int64_t BOMStore_FindLabel(const BOMStore* store, const char* text) {
    if (text == nullptr) return -1;
    for (uint64_t j = 0; j < store->count; ++j) {
        const char* label = store->blocks[j].label;
        if (label != nullptr && label[0] != '\0' && std::strcmp(label, text) == 0) return int64_t(j);
    }
    return -1;
}

int64_t BOMStore_FindData(const BOMStore* store, const void* data) {
    if (data == nullptr) return -1;
    for (uint64_t j = 0; j < store->count; ++j)
        if (store->blocks[j].data == data) return int64_t(j);
    return -1;
}

void BOMStore_Free(BOMStore* store) {
    for (uint64_t j = 0; j < store->count; ++j) {
        std::free(store->blocks[j].label);
        std::free(store->blocks[j].data);
    }
    std::free(store->blocks);
    store->blocks = nullptr;
    store->count = 0;
}

BOMBlock* BOMStore_GetBlock(BOMStore* store, int64_t index) {
    if (index < 0 || uint64_t(index) >= store->count) return nullptr;
    return &store->blocks[index];
}

const BOMBlock* BOMStore_GetBlock(const BOMStore* store, int64_t index) {
    if (index < 0 || uint64_t(index) >= store->count) return nullptr;
    return &store->blocks[index];
}

ByteCursor BOMStore_BlockCursor(const BOMStore* store, int64_t index) {
    const BOMBlock* block = BOMStore_GetBlock(store, index);
    if (block == nullptr) return ByteCursor{nullptr, 0, 0, true};
    if (block->data == nullptr) return ByteCursor{};
    return Cursor_Make(block->data, block->length);
}

void BOMStore_EmptyBlock(BOMStore* store, int64_t index) {
    BOMBlock* block = BOMStore_GetBlock(store, index);
    if (block == nullptr) return;
    std::free(block->data);
    block->data = nullptr;
    block->length = 0;
}

bool BOMStore_ResizeBlock(BOMStore* store, int64_t index, uint64_t length) {
    BOMBlock* block = BOMStore_GetBlock(store, index);
    if (block == nullptr) {
        errno = EINVAL;
        return false;
    }
    uint64_t old = block->data == nullptr ? 0 : block->length;
    void* data = length >= SIZE_MAX ? nullptr : std::realloc(block->data, length + 1);
    if (data == nullptr) {
        errno = ENOMEM;
        return false;
    }
    block->data = static_cast<uint8_t*>(data);
    if (length > old) std::memset(block->data + old, 0, length - old);
    block->data[length] = 0;
    block->length = length;
    return true;
}

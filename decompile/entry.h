// What every asset writer shares: the entry records of fixed text slots, the Contents.json text
// builder with its comma rule, and the asset folder an asset is written into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "xcassets/asset_kinds.h"
#include "xcassets/json.h"
#include "xcassets/vocabulary.h"
#include "platform/buffer.h"
#include "platform/printf_format.h"

struct DecompileRun;

// --- Entry records ---------------------------------------------------------------------------

// A record starts as all fill bytes; a slot whose first byte is still the fill byte is unset and
// its key is not written.
inline constexpr uint8_t kEntryFill = 0x15;
inline constexpr size_t kSlotSize = 32;
inline constexpr size_t kFileNameSlotSize = 160;

template <size_t N>
struct TextSlot {
    char text[N];
};

template <size_t N>
bool Slot_IsSet(const TextSlot<N>& slot) {
    return static_cast<uint8_t>(slot.text[0]) != kEntryFill;
}

// Copies text with its terminator; a text that does not fit leaves the slot as it was (false).
template <size_t N>
bool Slot_Set(TextSlot<N>* slot, const char* text, size_t length) {
    if (length >= N) return false;
    std::memcpy(slot->text, text, length);
    slot->text[length] = '\0';
    return true;
}
template <size_t N>
bool Slot_Set(TextSlot<N>* slot, const std::string& text) {
    return Slot_Set(slot, text.data(), text.size());
}

// A table word for the value (see ValueNameTable_Fill).
template <size_t N>
void Slot_SetWord(TextSlot<N>* slot, const ValueNameTable& table, int32_t value) {
    ValueNameTable_Fill(table, value, slot->text, N);
}

// The slots' texts, "" for an unset one: what sets a record apart from another (TwinFiles).
template <size_t... N>
std::vector<std::string> Slot_Words(const TextSlot<N>&... slots) {
    return {(Slot_IsSet(slots) ? std::string(slots.text) : std::string())...};
}

template <class Entry>
void Entry_Clear(Entry* entry) {
    static_assert(std::is_trivially_copyable_v<Entry>);
    std::memset(static_cast<void*>(entry), kEntryFill, sizeof *entry);
}

// Appends the record unless an identical one (byte for byte, fill bytes included) is there.
// False only when the array cannot grow.
template <class Entry>
bool Entries_AddUnique(std::vector<Entry>* entries, const Entry& entry) {
    for (const Entry& other : *entries)
        if (std::memcmp(&other, &entry, sizeof entry) == 0) return true;
    try {
        entries->push_back(entry);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// An entry's "appearances" array, as Xcode writes a light or dark variant: one "luminosity"
// appearance whose value is the slot's word. Nothing when the slot is unset (any appearance).
void JsonText_Appearances(JsonText* json, const TextSlot<kSlotSize>& appearance);

// --- Asset folders ----------------------------------------------------------------------------

// Longest folder name made from a facet name and its extension (the 256-byte text).
inline constexpr size_t kMaxFolderNameLength = 255;

// The folder a writer fills, below the run's current folder: created level by level, one level
// per "/" component of a name already made safe. While entered it is the run's current folder,
// so the writer's files are named under it (DecompileRun_Path); leaving makes the folder it was
// entered from current again. A level that is a link file is not entered.
class FolderScope {
public:
    FolderScope() = default;
    FolderScope(const FolderScope&) = delete;
    FolderScope& operator=(const FolderScope&) = delete;
    ~FolderScope() { Leave(); }
    // False (nothing left entered) when a level cannot be created or is not a folder.
    bool Enter(DecompileRun* run, const std::string& relative_path);
    void Leave();

private:
    DecompileRun* run_ = nullptr;  // set while entered
    std::string outer_;            // the run's folder before
};

// The name of a file of the run's current folder.
std::string DecompileRun_Path(const DecompileRun* run, const std::string& relative_file);

// Writes Contents.json into a folder made from a "/" in an asset's name, asking the compiler to
// put the folder's name before the names of the assets in it (as the catalog had them); an
// existing Contents.json stays.
void NamespaceFolder_WriteContents(DecompileRun* run, const std::string& folder);

// Creates the folders above a file of the run's current folder (a name made safe, with "/"
// components).
void Folder_MakeParents(const DecompileRun* run, const std::string& relative_file);

// The folder name of an asset: the facet name made safe, then the extension.
std::string AssetFolder_Name(const AssetKind& kind, const char* facet_name);

// Writes Contents.json in the run's current folder; prints the kind's warning when it cannot.
void AssetFolder_WriteContents(DecompileRun* run, const AssetKind& kind, const char* facet_name,
                               JsonText* json);
// Prints the kind's out-of-memory message; returns false for the writer to return.
bool AssetFolder_OutOfMemory(const AssetKind& kind, const char* facet_name);

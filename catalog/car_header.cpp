/*
 * Decodes and encodes the small catalog records: the header, key format, extended metadata and
 * bitmap key. Record readers reset their output, then take little-endian fields in file order
 * through a ByteCursor; writers zero the block and store each field at its offset. The fixed-size
 * records must have exactly the expected length, while the counted lists keep the words that are
 * present and report the rest in stop. KeyFormat_Read is the strict form built on
 * KeyFormat_ReadRecord.
 */
#include "catalog/car_header.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bytes.h"

namespace {

// Copies a fixed-size text field; the destination holds size + 1 bytes.
void ReadText(ByteCursor* c, char* out, size_t size) {
    Cursor_ReadBytes(c, out, size);
    // A field may use all its bytes with no terminator, so the zero goes just past it: a 4-byte
    // tag needs a 5-byte array.
    out[size] = '\0';
}

// Text longer than size is cut, and text that fills the field gets no terminator; ReadText adds
// one back. Clearing first keeps the bytes after a shorter text zero.
void WriteText(uint8_t* out, const char* text, size_t size) {
    std::memset(out, 0, size);
    size_t n = strnlen(text, size);
    std::memcpy(out, text, n);
}

}  // namespace

bool CARHeader_Read(const uint8_t* data, uint64_t length, CARHeader* out) {
    *out = CARHeader{};
    if (data == nullptr || length != kCARHeaderSize) {
        errno = EINVAL;
        return false;
    }
    ByteCursor c = Cursor_Make(data, length);
    // The order of the reads is the layout, as nothing seeks: five words put coreui_id at 20,
    // ib_id at 148, uuid at 404 and checksum at 420, ending at 436.
    out->tag = Cursor_ReadU32LE(&c);
    out->coreui_version = Cursor_ReadU32LE(&c);
    out->storage_version = Cursor_ReadU32LE(&c);
    out->storage_timestamp = Cursor_ReadU32LE(&c);
    out->rendition_count = Cursor_ReadU32LE(&c);
    ReadText(&c, out->coreui_id, 128);
    ReadText(&c, out->ib_id, 256);
    Cursor_ReadBytes(&c, out->uuid, 16);
    out->checksum = Cursor_ReadU32LE(&c);
    out->schema_version = Cursor_ReadU32LE(&c);
    out->colorspace_id = Cursor_ReadU32LE(&c);
    out->key_semantics = Cursor_ReadU32LE(&c);
    return Cursor_Ok(&c);
}

void CARHeader_Write(const CARHeader& h, uint8_t out[kCARHeaderSize]) {
    std::memset(out, 0, kCARHeaderSize);
    Bytes_StoreU32LE(out + 0, h.tag);
    Bytes_StoreU32LE(out + kCARHeaderCoreUIVersion, h.coreui_version);
    Bytes_StoreU32LE(out + kCARHeaderStorageVersion, h.storage_version);
    Bytes_StoreU32LE(out + kCARHeaderTimestamp, h.storage_timestamp);
    Bytes_StoreU32LE(out + kCARHeaderRenditionCount, h.rendition_count);
    WriteText(out + kCARHeaderCoreUIID, h.coreui_id, 128);
    WriteText(out + kCARHeaderIBID, h.ib_id, 256);
    std::memcpy(out + kCARHeaderUUID, h.uuid, 16);
    Bytes_StoreU32LE(out + kCARHeaderChecksum, h.checksum);
    Bytes_StoreU32LE(out + kCARHeaderSchemaVersion, h.schema_version);
    Bytes_StoreU32LE(out + kCARHeaderColorspaceID, h.colorspace_id);
    Bytes_StoreU32LE(out + kCARHeaderKeySemantics, h.key_semantics);
}

void KeyFormat_ReadRecord(const uint8_t* data, uint64_t length, KeyFormat* out) {
    *out = KeyFormat{};
    if (data == nullptr || length < kKeyFormatHeaderSize) {
        out->stop = ReadShortfall_TooShort("key format", kKeyFormatHeaderSize);
        return;
    }
    ByteCursor c = Cursor_Make(data, length);
    out->tag = Cursor_ReadU32LE(&c);
    out->reserved = Cursor_ReadU32LE(&c);
    out->count = Cursor_ReadU32LE(&c);
    // The count comes from the data, so it is capped by the whole words left before it sizes the
    // reserve. With a count of 5 and 14 bytes left, 3 words are read and end stops 2 bytes before
    // the block's end.
    const uint64_t present = std::min<uint64_t>(out->count, Cursor_Remaining(&c) / 4);
    out->attributes.reserve(present);
    for (uint64_t i = 0; i < present; ++i) out->attributes.push_back(Cursor_ReadU32LE(&c));
    out->end = c.offset;
    if (present < out->count) out->stop = ReadShortfall_Items("attributes", out->count, present);
}

bool KeyFormat_Read(const uint8_t* data, uint64_t length, std::vector<uint32_t>* attributes) {
    attributes->clear();
    KeyFormat format;
    KeyFormat_ReadRecord(data, length, &format);
    // Bytes after the list are refused as well as missing ones: a count of 2 needs exactly 20
    // bytes. On failure attributes stays empty.
    if (ReadShortfall_Any(format.stop) || format.end != length) {
        errno = EINVAL;
        return false;
    }
    *attributes = std::move(format.attributes);
    return true;
}

// Overlays data on the list word by word; a zero word keeps the attribute, as do positions beyond
// the data. Attributes 1, 2, 3 with words 0, 7 become 1, 7, 3.
void KeyFormat_ApplyWorkaround(std::vector<uint32_t>* attributes, const uint8_t* data,
                               uint64_t length) {
    ByteCursor c = Cursor_Make(data, data == nullptr ? 0 : length);
    for (uint32_t& attribute : *attributes) {
        uint32_t word = Cursor_ReadU32LE(&c);
        if (!Cursor_Ok(&c)) break;
        if (word != 0) attribute = word;
    }
}

int KeyFormat_FindAttribute(const std::vector<uint32_t>& attributes, uint32_t attribute) {
    // With duplicates the first position is returned.
    auto it = std::find(attributes.begin(), attributes.end(), attribute);
    return it == attributes.end() ? -1 : int(it - attributes.begin());
}

bool Metadata_Read(const uint8_t* data, uint64_t length, ExtendedMetadata* out) {
    *out = ExtendedMetadata{};
    // Null counts as absent metadata and succeeds with a default record, whereas a block of the
    // wrong length is an error.
    if (data == nullptr) return true;
    if (length != kMetadataSize) {
        errno = EINVAL;
        return false;
    }
    ByteCursor c = Cursor_Make(data, length);
    ReadText(&c, out->tag, 4);
    ReadText(&c, out->thinning_arguments, kMetadataTextSize);
    ReadText(&c, out->platform_version, kMetadataTextSize);
    ReadText(&c, out->platform, kMetadataTextSize);
    ReadText(&c, out->authoring_tool, kMetadataTextSize);
    return Cursor_Ok(&c);
}

void Metadata_Write(const ExtendedMetadata& m, uint8_t out[kMetadataSize]) {
    std::memset(out, 0, kMetadataSize);
    // The tag is always this constant; m.tag is not consulted.
    std::memcpy(out, "META", 4);
    WriteText(out + kMetadataThinningArguments, m.thinning_arguments, kMetadataTextSize);
    WriteText(out + kMetadataPlatformVersion, m.platform_version, kMetadataTextSize);
    WriteText(out + kMetadataPlatform, m.platform, kMetadataTextSize);
    WriteText(out + kMetadataAuthoringTool, m.authoring_tool, kMetadataTextSize);
}

bool BitmapKey_Read(const uint8_t* data, uint64_t length, BitmapKeyRecord* out) {
    *out = BitmapKeyRecord{};
    ByteCursor c = Cursor_Make(data, data == nullptr ? 0 : length);
    out->version = Cursor_ReadU32LE(&c);
    out->reserved = Cursor_ReadU32LE(&c);
    out->size = Cursor_ReadU32LE(&c);
    out->count = Cursor_ReadU32LE(&c);
    // One check covers all four reads, and null data arrives here as an empty cursor. The record
    // is reset again so that fields read before the data ran out are not left behind.
    if (!Cursor_Ok(&c)) {
        *out = BitmapKeyRecord{};
        out->stop = ReadShortfall_TooShort("bitmap key", kBitmapKeyHeaderSize);
        errno = EINVAL;
        return false;
    }
    uint64_t present = std::min<uint64_t>(out->count, Cursor_Remaining(&c) / 4);
    out->words.reserve(present);
    for (uint64_t i = 0; i < present; ++i) out->words.push_back(Cursor_ReadU32LE(&c));
    out->end = c.offset;
    // A shortened list still returns true, so a caller that needs every word must look at stop.
    if (present < out->count) out->stop = ReadShortfall_Items("keys", out->count, present);
    return true;
}

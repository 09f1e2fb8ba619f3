// The catalog's fixed-format labelled blocks: CARHEADER, KEYFORMAT, KEYFORMATWORKAROUND,
// EXTENDED_METADATA, and the small records of the BITMAPKEYS and APPEARANCEKEYS trees.
// Every field here is little-endian; tags are 32-bit numbers named by their reading (so CTAR
// lies in the file as "RATC").
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/read_shortfall.h"

// Storage version from which the larger layouts apply (29-byte tree headers with inline key
// copies, 21-attribute key format, 100-byte bitmap key records).
inline constexpr uint32_t kStorageVersionLarge = 17;
// Storage version from which catalogs are written with EXTENDED_METADATA and BITMAPKEYS (reading
// needs neither).
inline constexpr uint32_t kStorageVersionMetadata = 12;

// ---- CARHEADER: exactly 436 bytes ----
inline constexpr uint64_t kCARHeaderSize = 436;
inline constexpr uint32_t kCARHeaderTag = 0x43544152;  // CTAR
inline constexpr uint64_t kCARHeaderCoreUIVersion = 4;
inline constexpr uint64_t kCARHeaderStorageVersion = 8;
inline constexpr uint64_t kCARHeaderTimestamp = 12;
inline constexpr uint64_t kCARHeaderRenditionCount = 16;
inline constexpr uint64_t kCARHeaderCoreUIID = 20;         // 128 bytes of text
inline constexpr uint64_t kCARHeaderIBID = 148;            // 256 bytes of text
inline constexpr uint64_t kCARHeaderUUID = 404;            // 16 bytes
inline constexpr uint64_t kCARHeaderChecksum = 420;
inline constexpr uint64_t kCARHeaderSchemaVersion = 424;
inline constexpr uint64_t kCARHeaderColorspaceID = 428;
inline constexpr uint64_t kCARHeaderKeySemantics = 432;

// Values a new catalog's header receives.
inline constexpr uint32_t kCARHeaderNewCoreUIVersion = 608;
inline constexpr const char* kCARHeaderNewCoreUIID = "@(#)PROGRAM:CoreUI  PROJECT:CoreUI-608.3\n";
inline constexpr const char* kCARHeaderNewIBID = "IBCocoaTouchImageCatalogTool-11.3.1";

struct CARHeader {
    uint32_t tag = 0;
    uint32_t coreui_version = 0;
    uint32_t storage_version = 0;
    uint32_t storage_timestamp = 0;
    uint32_t rendition_count = 0;
    char coreui_id[129] = {};    // the 128-byte field, always terminated here
    char ib_id[257] = {};        // the 256-byte field, always terminated here
    uint8_t uuid[16] = {};
    uint32_t checksum = 0;
    uint32_t schema_version = 0;
    uint32_t colorspace_id = 0;
    uint32_t key_semantics = 0;
};

// Parses a CARHEADER block; EINVAL unless it is exactly 436 bytes.
bool CARHeader_Read(const uint8_t* data, uint64_t length, CARHeader* out);
// Lays the fields out into a 436-byte area (texts cut to their fields, NUL-padded).
void CARHeader_Write(const CARHeader& header, uint8_t out[kCARHeaderSize]);

// ---- KEYFORMAT: 12 + 4n bytes ----
inline constexpr uint32_t kKeyFormatTag = 0x6B666D74;  // kfmt
inline constexpr uint64_t kKeyFormatHeaderSize = 12;
inline constexpr uint64_t kKeyFormatCount = 8;
// The attribute lists a writer builds keys from (never from a KEYFORMAT read from a file).
inline constexpr uint32_t kKeyFormatLarge[21] = {7,  13, 12, 15, 16, 26, 27, 9, 8,  25, 24,
                                                 4,  20, 21, 23, 22, 17, 1,  2, 10, 6};
inline constexpr uint32_t kKeyFormatSmall[17] = {12, 15, 16, 25, 23, 22, 24, 4, 20,
                                                 21, 17, 1,  2,  10, 6,  8,  9};
// Placeholder attribute number that KEYFORMATWORKAROUND replaces.
inline constexpr uint32_t kKeyFormatPlaceholder = 5;

// A KEYFORMAT block as far as its bytes go: the attribute numbers present (at most count), end
// after the last of them, stop naming what is missing (fewer than 12 bytes: nothing read).
struct KeyFormat {
    uint32_t tag = 0;
    uint32_t reserved = 0;
    uint32_t count = 0;
    std::vector<uint32_t> attributes;
    uint64_t end = 0;
    ReadShortfall stop;
};
void KeyFormat_ReadRecord(const uint8_t* data, uint64_t length, KeyFormat* out);
// Parses a KEYFORMAT block into its attribute numbers as stored. EINVAL when the block is
// shorter than 12 bytes or not exactly 12 + 4·count bytes.
bool KeyFormat_Read(const uint8_t* data, uint64_t length, std::vector<uint32_t>* attributes);
// Applies a KEYFORMATWORKAROUND block (one 32-bit word per key position; a non-zero word is the
// true attribute number of that position). Words past the key format, and positions past the
// block's end, are ignored.
void KeyFormat_ApplyWorkaround(std::vector<uint32_t>* attributes, const uint8_t* data,
                               uint64_t length);
// Position of attribute in the list, or -1.
int KeyFormat_FindAttribute(const std::vector<uint32_t>& attributes, uint32_t attribute);

// ---- EXTENDED_METADATA: exactly 1028 bytes ----
inline constexpr uint64_t kMetadataSize = 1028;
inline constexpr uint64_t kMetadataTextSize = 256;
inline constexpr uint64_t kMetadataThinningArguments = 4;
inline constexpr uint64_t kMetadataPlatformVersion = 260;
inline constexpr uint64_t kMetadataPlatform = 516;
inline constexpr uint64_t kMetadataAuthoringTool = 772;
inline constexpr const char* kMetadataNewAuthoringTool =
    "@(#)PROGRAM:CoreThemeDefinition  PROJECT:CoreThemeDefinition-445.1\n";

struct ExtendedMetadata {
    char tag[5] = {};                  // "META" as stored
    char thinning_arguments[257] = {};
    char platform_version[257] = {};
    char platform[257] = {};
    char authoring_tool[257] = {};
};

// Parses EXTENDED_METADATA; EINVAL unless exactly 1028 bytes. A null block (catalogs of storage
// version 11 or lower have none) reads as empty texts and succeeds.
bool Metadata_Read(const uint8_t* data, uint64_t length, ExtendedMetadata* out);
// Lays the fields out into a 1028-byte area (the tag "META" always).
void Metadata_Write(const ExtendedMetadata& metadata, uint8_t out[kMetadataSize]);

// ---- Bitmap key record (BITMAPKEYS values): 16 + 4n bytes ----
inline constexpr uint64_t kBitmapKeyHeaderSize = 16;
inline constexpr uint32_t kBitmapKeyDefaultsLarge[21] = {
    0xFFFFFFFF, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    1, 0xFFFFFFFF};
inline constexpr uint32_t kBitmapKeyDefaultsSmall[17] = {2, 1, 1, 1, 1, 1, 1, 1, 1,
                                                         1, 0, 0, 0, 1, 0, 1, 1};

struct BitmapKeyRecord {
    uint32_t version = 0;
    uint32_t reserved = 0;
    uint32_t size = 0;             // bytes of key count + words, as stored
    uint32_t count = 0;            // key count, as stored
    std::vector<uint32_t> words;   // the words actually present (at most count)
    uint64_t end = 0;              // after the last word read
    ReadShortfall stop;            // what is missing: the header (then EINVAL) or keys
};

// Parses a bitmap key record; reads only the words the block holds. EINVAL when shorter than 16.
bool BitmapKey_Read(const uint8_t* data, uint64_t length, BitmapKeyRecord* out);

// ---- Appearance records (APPEARANCEKEYS) ----
inline constexpr const char* kAppearanceAnyName = "UIAppearanceAny";
inline constexpr uint64_t kAppearanceValueSize = 2;  // 16-bit appearance number

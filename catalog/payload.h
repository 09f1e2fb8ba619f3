// Rendition payloads other than bitmaps, built and read as plain bytes: named colours (COLR),
// raw data (RAWD), multisize image scaling tables (MSIS); the exact-size LZFSE helpers they and
// the bitmap codec share; and the rule by which an internal reference picks its packed
// rendition. The record-level setters store what these functions build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "catalog/csi.h"
#include "catalog/rendition_key.h"
#include "platform/buffer.h"


// Largest raw data that extraction produces: 100 MiB.
inline constexpr uint64_t kRawDataLimit = 104857600;

// --- LZFSE streams -------------------------------------------------------------------------

// Walks the blocks of an LZFSE stream up to its end marker and stores the number of bytes it
// decodes to. Fails with EINVAL for an unknown block, a block that runs past src_size or a
// missing end marker. Bytes after the end marker are not looked at.
bool Lzfse_MeasureStream(const uint8_t* src, size_t src_size, uint64_t* decoded_size);

// Decodes a whole LZFSE stream into out[0, capacity), checking that it yields exactly the size
// its blocks declare. EINVAL for a corrupt stream, ENOSPC when it would not fit, ENOMEM. Give
// it at least one byte more than the declared size: the library reports a corrupt LZVN block as
// a full output, which only that spare byte tells apart.
bool Lzfse_DecodeExact(const uint8_t* src, size_t src_size, uint8_t* out, size_t capacity,
                       size_t* produced);

// Encodes with the system LZFSE library into room for twice the input, as the catalog format's
// writers do; inputs too small for that room get the room that always suffices (input + 12).
// Appends to out. EINVAL for empty input or a failed encoder, ENOMEM.
bool Lzfse_EncodeAppend(const uint8_t* src, size_t src_size, void* scratch,
                        std::vector<uint8_t>* out);

// --- Payload builders: the bytes the record-level setters store ------------------------------

// Name of a COLR payload's colour space as the dump shows it: 1 "srgb", 3 "display-p3", "???"
// otherwise.
const char* Payload_DescribeColorspace(uint32_t colorspace);

// COLR: tag, version 1, colorspace, count, then each component as a 64-bit float (widened from
// single precision, or as given: catalogs hold 8-bit components as the exact quotient n / 255).
bool Payload_BuildColor(uint32_t colorspace, uint32_t component_count, const float* components,
                        Buffer* payload);
bool Payload_BuildColor(uint32_t colorspace, uint32_t component_count, const double* components,
                        Buffer* payload);

// RAWD: tag, LZFSE flag, stored length, stored bytes; the data LZFSE-compressed first when
// compress is set (EINVAL for empty data then, since an empty stream cannot be told from a
// failure).
bool Payload_BuildRawData(const uint8_t* data, size_t size, bool compress, Buffer* payload);

struct ScalingEntry {
    uint32_t width;   // point size
    uint32_t height;  // point size
    uint32_t index;   // icon index
};

// MSIS: tag, version 1, entry count, the entries.
bool Payload_BuildScaling(const ScalingEntry* entries, uint32_t entry_count, Buffer* payload);

// The data of a RAWD payload into data (replacing its content): flag 0 stored as is, flag 1
// LZFSE. ENOENT when the payload is shorter than 12 bytes or not RAWD; EINVAL for a stored
// length beyond the payload, a corrupt stream or decoded data beyond kRawDataLimit; ENOTSUP for
// any other flag; ENOMEM.
bool Payload_ExtractRawData(const uint8_t* payload, size_t payload_size, Buffer* data);

// --- Packed renditions ---------------------------------------------------------------------

inline constexpr uint32_t kAttributePackIndex = 8;    // dimension 1
inline constexpr uint32_t kAttributeIdiom = 15;
inline constexpr uint32_t kAttributeFacetId = 17;     // identifier
inline constexpr uint32_t kAttributeDeployment = 25;  // deployment target

// What a reference subblock (id 1010) says about the frame it points at.
struct PackedReference {
    int32_t x = 0;       // texture left shift
    int32_t y = 0;       // texture bottom shift
    int32_t width = 0;
    int32_t height = 0;
    std::vector<KeyPair> pairs;
};

// Parses a reference subblock, given from its identifier word. EINVAL when it is shorter than
// its fixed fields, is not an INLK link, or its pairs run past its end.
bool Packed_ParseReference(const uint8_t* subblock, size_t subblock_size, PackedReference* ref);

// One rendition offered as the packed image of a reference.
struct PackedCandidate {
    uint32_t payload_size = 0;
    uint32_t scale_factor = 0;
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* name = nullptr;  // the header's name field
    size_t name_size = 0;
    const uint16_t* key = nullptr;  // the rendition key, one value per key-format attribute
    size_t key_count = 0;
};

// Whether the candidate holds the frame: it has a payload, the reference's scale factor, a name
// starting with "ZZZZ", room for the frame, and for every key-format attribute except facet id
// and deployment target the reference's value (an attribute without a pair counts as 0, the
// value Apple's tools leave out).
bool Packed_Matches(const uint32_t* key_format, size_t attribute_count,
                    const PackedReference& ref, uint32_t scale_factor, const PackedCandidate& c);

// The candidate's deployment target, 0 when the key format has none.
uint32_t Packed_DeploymentTarget(const uint32_t* key_format, size_t attribute_count,
                                 const uint16_t* key, size_t key_count);

// Keeps the best match of one pass over the renditions: the lowest deployment target, and the
// earliest in tree order among equals.
struct PackedChoice {
    bool found = false;
    size_t index = 0;
    uint32_t deployment_target = 0;
};
void PackedChoice_Offer(PackedChoice* choice, size_t index, uint32_t deployment_target);

// Packed renditions: how an internal reference (subblock 1010) names the frame it points at, and
// the rule by which it picks its packed rendition among the catalog's renditions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "catalog/rendition_key.h"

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

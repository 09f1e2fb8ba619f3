/*
 * Turns a reference subblock into a frame rectangle plus attribute pairs, tests candidates against
 * it, and ranks the matches. Parsing comes first, since matching reads the parsed reference; a
 * caller then offers the matching candidates to one PackedChoice in tree order, which is what
 * decides ties.
 */
#include "catalog/packed.h"

#include <cerrno>

#include "platform/bytes.h"
#include "platform/error.h"

namespace {

constexpr uint32_t kLinkTag = 0x494E4C4B;  // INLK, bytes "KLNI"

}  // namespace

bool Packed_ParseReference(const uint8_t* subblock, size_t subblock_size, PackedReference* ref) {
    ByteCursor c = Cursor_Make(subblock, subblock_size, 8);
    const uint32_t tag = Cursor_ReadU32LE(&c);
    Cursor_Skip(&c, 4);
    ref->x = Cursor_ReadI32LE(&c);
    ref->y = Cursor_ReadI32LE(&c);
    ref->width = Cursor_ReadI32LE(&c);
    ref->height = Cursor_ReadI32LE(&c);
    Cursor_Skip(&c, 2);  // layout
    const uint32_t length = Cursor_ReadU32LE(&c);
    if (!Cursor_Ok(&c) || tag != kLinkTag) return Fail(EINVAL);
    // The length counts one 4-byte unit besides the pairs: 12 gives 12 / 4 - 1 = 2 pairs, and
    // below 4 the subtraction would wrap.
    const size_t count = length < 4 ? 0 : length / 4 - 1;
    // Checked before the resize, so a huge length cannot cause a huge allocation.
    if (count > Cursor_Remaining(&c) / 4) return Fail(EINVAL);
    ref->pairs.resize(count);
    for (auto& pair : ref->pairs) {
        pair.attribute = Cursor_ReadU16LE(&c);
        pair.value = Cursor_ReadU16LE(&c);
    }
    return true;
}

bool Packed_Matches(const uint32_t* key_format, size_t attribute_count,
                    const PackedReference& ref, uint32_t scale_factor, const PackedCandidate& c) {
    if (c.payload_size == 0 || c.scale_factor != scale_factor) return false;
    if (c.name_size < 4 || std::memcmp(c.name, "ZZZZ", 4) != 0) return false;
    // Widened to 64 bits because x + width can exceed int32. With x 40 and width 24, a candidate
    // 64 wide just fits.
    if (int64_t(c.width) < int64_t(ref.x) + ref.width) return false;
    if (int64_t(c.height) < int64_t(ref.y) + ref.height) return false;
    for (size_t i = 0; i < attribute_count; ++i) {
        const uint32_t attribute = key_format[i];
        if (attribute == kAttrFacetID || attribute == kAttrDeploymentTarget) continue;
        uint16_t wanted = 0;  // Apple's tools leave out pairs whose value is 0
        for (const KeyPair& pair : ref.pairs) {
            if (pair.attribute == attribute) {
                wanted = pair.value;
                break;
            }
        }
        // A key shorter than the format reads as 0 in its missing positions, so it still matches
        // where 0 is wanted.
        const uint16_t have = i < c.key_count ? c.key[i] : 0;
        if (have != wanted) return false;
    }
    return true;
}

uint32_t Packed_DeploymentTarget(const uint32_t* key_format, size_t attribute_count,
                                 const uint16_t* key, size_t key_count) {
    for (size_t i = 0; i < attribute_count && i < key_count; ++i)
        if (key_format[i] == kAttrDeploymentTarget) return key[i];
    return 0;
}

void PackedChoice_Offer(PackedChoice* choice, size_t index, uint32_t deployment_target) {
    // The first offer is taken whatever its target; later ones must be strictly lower. Targets 5,
    // 3, 3 at indexes 0, 1, 2 leave index 1.
    if (choice->found && deployment_target >= choice->deployment_target) return;
    choice->found = true;
    choice->index = index;
    choice->deployment_target = deployment_target;
}

/*
 * Serializes lists of icon members and gradients into little-endian record bodies and parses such
 * bodies back. A member list is split over three parallel bodies, and position is what ties them
 * together: entry i of the flags and shadows bodies belongs to entry i of the members body.
 * Reading therefore starts with the members body, which sets the size of the list, and then fills
 * in flags and shadows where they are given. The readers return false on malformed input and may
 * leave the output partly filled.
 */
#include "catalog/icon_records.h"

#include <cstring>

#include "platform/bytes.h"

namespace {

constexpr uint32_t kKeyBytes = 16;  // three pairs and the closing 0/0 pair
// Three words and one byte, 3 * 4 + 1 = 13; IconRecord_Flags must write exactly this much per
// member or the reader drifts off the entries.
constexpr uint32_t kFlagsEntry = 13;
constexpr uint32_t kShadowsEntry = 20;

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
    uint8_t b[4];
    Bytes_StoreU32LE(b, v);
    out->insert(out->end(), b, b + 4);
}

// Copies the bit pattern, so the value survives exactly, and leaves byte order to PutU32: 1.0f is
// 0x3F800000 and is stored as 00 00 80 3F.
void PutFloat(std::vector<uint8_t>* out, float f) {
    uint32_t v = 0;
    std::memcpy(&v, &f, 4);
    PutU32(out, v);
}

float ReadFloat(ByteCursor* c) {
    const uint32_t v = Cursor_ReadU32LE(c);
    float f = 0;
    std::memcpy(&f, &v, 4);
    return f;
}

std::vector<uint8_t> Header(size_t count) {
    std::vector<uint8_t> out;
    PutU32(&out, uint32_t(count));
    PutU32(&out, 0);
    return out;
}

// The count of a body, checked against the entries the body can hold.
bool ReadCount(ByteCursor* c, uint32_t entry_size, uint32_t* count) {
    *count = Cursor_ReadU32LE(c);
    Cursor_ReadU32LE(c);
    // Bytes left over after the entries are accepted; three flags entries need at least 39 bytes
    // here.
    return Cursor_Ok(c) && *count <= kIconMembersMax &&
           uint64_t(*count) * entry_size <= Cursor_Remaining(c);
}

}  // namespace

std::vector<uint8_t> IconRecord_Members(const std::vector<IconMember>& members) {
    std::vector<uint8_t> out = Header(members.size());
    for (const IconMember& m : members) {
        for (int32_t v : {0, m.x, m.y, m.width, m.height, 0}) PutU32(&out, uint32_t(v));
        PutFloat(&out, m.opacity);
        PutU32(&out, kKeyBytes);
        // Part and identifier are cut to 16 bits, so a value above 65535 would not read back the
        // same.
        const uint16_t pairs[8] = {uint16_t(kAttrElement), uint16_t(kElementDefault),
                                   uint16_t(kAttrPart),    uint16_t(m.part),
                                   uint16_t(kAttrFacetID), uint16_t(m.identifier), 0, 0};
        for (uint16_t p : pairs) {
            uint8_t b[2];
            Bytes_StoreU16LE(b, p);
            out.insert(out.end(), b, b + 2);
        }
    }
    return out;
}

std::vector<uint8_t> IconRecord_Flags(const std::vector<IconMember>& members) {
    std::vector<uint8_t> out = Header(members.size());
    for (const IconMember& m : members) {
        PutU32(&out, m.flags);
        PutU32(&out, 0);
        PutU32(&out, 1);
        out.push_back(0);
    }
    return out;
}

std::vector<uint8_t> IconRecord_Shadows(const std::vector<IconMember>& members) {
    std::vector<uint8_t> out = Header(members.size());
    for (const IconMember& m : members) {
        PutU32(&out, 0);
        PutU32(&out, 0);
        PutU32(&out, m.shadow_kind);
        PutFloat(&out, m.shadow_opacity);
        PutU32(&out, 0);
    }
    return out;
}

bool IconRecord_Read(const uint8_t* members, uint64_t members_size, const uint8_t* flags,
                     uint64_t flags_size, const uint8_t* shadows, uint64_t shadows_size,
                     std::vector<IconMember>* out) {
    out->clear();
    ByteCursor c = Cursor_Make(members, members != nullptr ? size_t(members_size) : 0);
    uint32_t count = 0;
    // 32 is the smallest entry, eight words with an empty key; the writer's entries take 48. The
    // key bytes are checked member by member below.
    if (!ReadCount(&c, 32, &count)) return false;
    out->resize(count);
    for (IconMember& m : *out) {
        Cursor_ReadU32LE(&c);
        m.x = Cursor_ReadI32LE(&c);
        m.y = Cursor_ReadI32LE(&c);
        m.width = Cursor_ReadI32LE(&c);
        m.height = Cursor_ReadI32LE(&c);
        Cursor_ReadU32LE(&c);
        m.opacity = ReadFloat(&c);
        ByteCursor key = Cursor_Sub(&c, Cursor_ReadU32LE(&c));
        // The closing 0/0 pair does not end the loop: attribute 0 matches neither test and falls
        // through. Pairs 1/85, 2/247, 17/9, 0/0 give part 247 and identifier 9; if an attribute is
        // repeated, the last value stands.
        while (Cursor_Remaining(&key) >= 4) {
            const uint16_t attribute = Cursor_ReadU16LE(&key);
            const uint16_t value = Cursor_ReadU16LE(&key);
            if (attribute == kAttrPart) m.part = value;
            if (attribute == kAttrFacetID) m.identifier = value;
        }
        if (!Cursor_Ok(&key) || !Cursor_Ok(&c)) return false;
    }
    if (flags != nullptr) {
        ByteCursor f = Cursor_Make(flags, size_t(flags_size));
        uint32_t n = 0;
        if (!ReadCount(&f, kFlagsEntry, &n) || n != count) return false;
        // ReadCount has already proved that n entries fit, so the loop needs no check of its own.
        for (IconMember& m : *out) {
            m.flags = Cursor_ReadU32LE(&f);
            Cursor_Skip(&f, kFlagsEntry - 4);
        }
    }
    if (shadows != nullptr) {
        ByteCursor s = Cursor_Make(shadows, size_t(shadows_size));
        uint32_t n = 0;
        if (!ReadCount(&s, kShadowsEntry, &n) || n != count) return false;
        for (IconMember& m : *out) {
            Cursor_Skip(&s, 8);
            m.shadow_kind = Cursor_ReadU32LE(&s);
            m.shadow_opacity = ReadFloat(&s);
            Cursor_Skip(&s, 4);
        }
    }
    return true;
}

std::vector<uint8_t> IconRecord_Gradient(const IconGradient& gradient) {
    std::vector<uint8_t> out;
    PutU32(&out, kGradientTag);
    PutU32(&out, uint32_t(gradient.stops.size()));
    PutU32(&out, 1);  // Apple's linear gradients
    PutU32(&out, 0);
    for (float f : {gradient.start_x, gradient.start_y, gradient.end_x, gradient.end_y})
        PutFloat(&out, f);
    for (const IconGradientStop& stop : gradient.stops) {
        PutFloat(&out, stop.location);
        // The length includes the closing zero byte: a stop named "red" has length 4 and takes 12
        // bytes in total.
        PutU32(&out, uint32_t(stop.color.size() + 1));
        out.insert(out.end(), stop.color.begin(), stop.color.end());
        out.push_back(0);
    }
    return out;
}

bool IconRecord_ReadGradient(const uint8_t* payload, uint64_t size, IconGradient* out) {
    ByteCursor c = Cursor_Make(payload, size_t(size));
    if (Cursor_ReadU32LE(&c) != kGradientTag) return false;
    const uint32_t count = Cursor_ReadU32LE(&c);
    Cursor_Skip(&c, 8);
    out->start_x = ReadFloat(&c);
    out->start_y = ReadFloat(&c);
    out->end_x = ReadFloat(&c);
    out->end_y = ReadFloat(&c);
    // Each stop takes at least nine bytes: a count beyond what remains is a lie.
    if (!Cursor_Ok(&c) || count > Cursor_Remaining(&c) / 9) return false;
    out->stops.assign(count, {});
    for (IconGradientStop& stop : out->stops) {
        stop.location = ReadFloat(&c);
        const uint32_t length = Cursor_ReadU32LE(&c);
        // Length 1 is an empty name, since the zero byte counts.
        if (length == 0 || length > 256) return false;
        const uint8_t* name = Cursor_Take(&c, length);
        if (name == nullptr || name[length - 1] != 0) return false;
        // Stops at the first zero byte, so a name with one inside is cut there.
        stop.color.assign(reinterpret_cast<const char*>(name), strnlen(reinterpret_cast<const char*>(name), length));
    }
    return Cursor_Ok(&c);
}

// The records of Icon Composer icons: an icon stack (the icon for one appearance: its fill and
// its groups, layout 1019), an icon group (its layers, layout 1020) and a gradient (layout 1021,
// payload "ARGG"). Stack and group records carry three subblocks with one entry per member:
//   1012  members: a count, a zero word, then per member a zero word, its rectangle on the
//         1024-point canvas (x, y, width, height; all 0 for the whole canvas), a zero word, its
//         opacity (a float), the length of its key and the key: attribute/value pairs (element,
//         part, facet id) ended by a 0/0 pair;
//   1020  member flags: a count, a zero word, then per member 13 bytes: a flags word (a layer: 1
//         when drawn as glass; a group: 2), a zero word, 1, a zero byte;
//   1021  member shadows: a count, a zero word, then per member 20 bytes: two zero words, the
//         shadow kind, its opacity (a float) and a zero word (a layer: all zero).
// Only the fields named above vary in Apple's catalogs; the others are written as Apple writes
// them and read back without being checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/rendition_key.h"

inline constexpr uint32_t kIconCanvasPoints = 1024;

struct IconMember {
    int32_t x = 0, y = 0, width = 0, height = 0;  // on the canvas; all 0: the whole canvas
    float opacity = 1.0f;
    uint32_t part = 0;        // of the member's facet: a gradient, a colour, a group, a document
    uint32_t identifier = 0;  // that facet's id
    uint32_t flags = 0;       // 1020's flags word
    uint32_t shadow_kind = 0;
    float shadow_opacity = 0.0f;
};

// The three subblocks' bodies for members.
std::vector<uint8_t> IconRecord_Members(const std::vector<IconMember>& members);
std::vector<uint8_t> IconRecord_Flags(const std::vector<IconMember>& members);
std::vector<uint8_t> IconRecord_Shadows(const std::vector<IconMember>& members);

// Reads the members back from the three bodies (each may be null when absent); false when one is
// malformed or the counts disagree. At most kIconMembersMax members are read.
inline constexpr uint32_t kIconMembersMax = 4096;
bool IconRecord_Read(const uint8_t* members, uint64_t members_size, const uint8_t* flags,
                     uint64_t flags_size, const uint8_t* shadows, uint64_t shadows_size,
                     std::vector<IconMember>* out);

// A linear gradient: from start to end (unit square of the canvas, y down), each stop a location
// and the name of the colour facet it takes its colour from.
struct IconGradientStop {
    float location = 0;
    std::string color;
};
struct IconGradient {
    float start_x = 0.5f, start_y = 0.0f, end_x = 0.5f, end_y = 1.0f;
    std::vector<IconGradientStop> stops;
};

inline constexpr uint32_t kGradientTag = 0x47475241;  // "ARGG" as stored
std::vector<uint8_t> IconRecord_Gradient(const IconGradient& gradient);
// False for a payload that is no gradient or runs past its end (names of at most 255 bytes).
bool IconRecord_ReadGradient(const uint8_t* payload, uint64_t size, IconGradient* out);

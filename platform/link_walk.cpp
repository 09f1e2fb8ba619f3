// The parts of the link-file emulation that never touch the file system: recognising a link
// file by its content, splitting names, and rebuilding a name as links are spliced into it.
#include <cstring>

#include "platform/bytes.h"
#include "platform/symlinks.h"
#include "platform/symlinks_log.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDrive(std::string_view component) {
    return component.size() == 2 && component[1] == ':';
}

bool BeginsWith(const uint8_t* bytes, size_t size, size_t offset, const char* prefix,
                size_t length) {
    ByteCursor cursor = Cursor_Make(bytes, size, offset);
    const uint8_t* head = Cursor_Take(&cursor, length);
    return head != nullptr && std::memcmp(head, prefix, length) == 0;
}

// Content that cannot be a link whatever follows: text beginning with blank space or a comment,
// or with a byte-order mark.
bool LooksLikeText(const uint8_t* bytes, size_t size) {
    if (std::memchr("\t\n\v\f\r #", bytes[0], 7) != nullptr) return true;
    if (size >= 4 && BeginsWith(bytes, size, 0, "\xEF\xBB\xBF", 3)) return true;
    if (size >= 3 && (BeginsWith(bytes, size, 0, "\xFF\xFE", 2) ||
                      BeginsWith(bytes, size, 0, "\xFE\xFF", 2)))
        return true;
    if (size >= 5 && BeginsWith(bytes, size, 0, "\x00\x00\xFE\xFF", 4)) return true;
    return size >= 3 && (BeginsWith(bytes, size, 0, "//", 2) || BeginsWith(bytes, size, 0, "/*", 2));
}

void AppendUtf8(std::string* out, uint32_t code) {
    if (code < 0x80) {
        *out += char(code);
    } else if (code < 0x800) {
        *out += char(0xC0 | code >> 6);
        *out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out += char(0xE0 | code >> 12);
        *out += char(0x80 | (code >> 6 & 0x3F));
        *out += char(0x80 | (code & 0x3F));
    } else {
        *out += char(0xF0 | code >> 18);
        *out += char(0x80 | (code >> 12 & 0x3F));
        *out += char(0x80 | (code >> 6 & 0x3F));
        *out += char(0x80 | (code & 0x3F));
    }
}

// UTF-16 text up to its first zero unit, as UTF-8 (the names' encoding here); a surrogate
// without its partner becomes "?", as the system's own conversion does.
std::string Utf16ToUtf8(ByteCursor cursor, size_t units, bool big_endian) {
    std::string out;
    for (size_t k = 0; k < units; ++k) {
        uint32_t unit = big_endian ? Cursor_ReadU16BE(&cursor) : Cursor_ReadU16LE(&cursor);
        if (!Cursor_Ok(&cursor) || unit == 0) break;
        if (unit >= 0xD800 && unit < 0xDC00 && k + 1 < units) {
            ByteCursor peek = cursor;
            const uint32_t low = big_endian ? Cursor_ReadU16BE(&peek) : Cursor_ReadU16LE(&peek);
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                cursor = peek;
                ++k;
            }
        }
        if (unit >= 0xD800 && unit < 0xE000) unit = '?';
        AppendUtf8(&out, unit);
        if (out.size() > kLinkTargetMaxLength) break;
    }
    return out;
}

// Bytes from offset up to the first zero byte or the end.
std::string TextFrom(const uint8_t* bytes, size_t size, size_t offset) {
    const uint8_t* start = bytes + offset;
    const void* zero = std::memchr(start, 0, size - offset);
    const size_t length = zero ? size_t(static_cast<const uint8_t*>(zero) - start) : size - offset;
    return std::string(reinterpret_cast<const char*>(start), length);
}

// "!<symlink>" and the target, with or without a byte-order mark.
std::string FormATarget(const uint8_t* bytes, size_t size) {
    const size_t units = (size - 12) / 2;
    if (size > 12 && BeginsWith(bytes, size, 10, "\xFF\xFE", 2))
        return Utf16ToUtf8(Cursor_Make(bytes, size, 12), units, false);
    if (size > 13 && BeginsWith(bytes, size, 10, "\xFE\xFF", 2))
        return Utf16ToUtf8(Cursor_Make(bytes, size, 12), units, true);
    if (size > 14 && BeginsWith(bytes, size, 10, "\xEF\xBB\xBF", 3)) return TextFrom(bytes, size, 13);
    return TextFrom(bytes, size, 10);
}

// Bytes that names may not hold (those of the strictest file systems the links come from); ":"
// only as a drive's second character.
bool ForbiddenInName(uint8_t byte, size_t index) {
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == ':') return index != 1;
    return std::memchr("\"*<>?|", byte, 6) != nullptr;
}

}  // namespace

LinkFileVerdict linkfile_classify(const uint8_t* bytes, size_t size) {
    LinkFileVerdict verdict;
    if (size < 1 || size > kLinkFileMaxSize || LooksLikeText(bytes, size)) return verdict;
    if (size > 10 && BeginsWith(bytes, size, 0, "!<symlink>", 10)) {
        verdict.target = FormATarget(bytes, size);
    } else {
        for (size_t k = 0; k < size; ++k) {
            if (ForbiddenInName(bytes[k], k)) {
                verdict.forbidden = true;
                verdict.forbidden_index = k;
                return verdict;
            }
        }
        verdict.target.assign(reinterpret_cast<const char*>(bytes), size);
    }
    verdict.link = verdict.target.size() <= kLinkTargetMaxLength;
    if (!verdict.link) verdict.target.clear();
    return verdict;
}

uint32_t pathname_hash(const char* text, size_t length) {
    uint32_t hash = 0;
    for (size_t k = 0; k < length; ++k)
        hash = hash * 101u + uint32_t(int32_t(static_cast<signed char>(text[k])));
    return hash;
}

void pathname_split_or_die(PathnameSplit* split, uint32_t* hash) {
    const char* text = split->text;
    const size_t length = split->length;
    SYMLINK_LOG(1, kPathnameSplit, "called for: \"%.*s\"\n", int(length), text);
    split->trailing_separator = length >= 2 && IsSeparator(text[length - 1]);
    split->leading_separator = length >= 1 && IsSeparator(text[0]);
    split->components.clear();
    size_t start = 0;
    for (size_t k = 0; k <= length; ++k) {
        if (k < length && !IsSeparator(text[k])) continue;
        const std::string_view component(text + start, k - start);
        start = k + 1;
        if (component.empty() || component == ".") continue;
        symlinks_reserve(&split->components, split->components.size() + 1, kPathnameSplit, __LINE__);
        split->components.push_back(component);
    }
    split->absolute = split->leading_separator ||
                      (!split->components.empty() && IsDrive(split->components.front()));
    const uint32_t value = pathname_hash(text, length);
    SYMLINK_LOG(1, kPathnameSplit, "returning, hash = 0x%08x\n", value);
    if (hash != nullptr) *hash = value;
}

// --- The walk ----------------------------------------------------------------------------------

namespace {

void LogSlot(size_t index, std::string_view text) {
    SYMLINK_LOG(2, kFollowSymlinks, "   slot %d: \"%.*s\"\n", int(index), int(text.size()),
                text.data());
}

void LogSlots(const std::vector<std::string_view>& components) {
    for (size_t k = 0; k < components.size(); ++k) LogSlot(k, components[k]);
}

void LogSlots(const std::vector<WalkPiece>& pieces) {
    for (size_t k = 0; k < pieces.size(); ++k) LogSlot(k, pieces[k].text);
}

void Restart(PathWalk* walk) {
    walk->index = 0;
    walk->output_length = 0;
    if (walk->rooted) walk->output[walk->output_length++] = '/';
    walk->output[walk->output_length] = '\0';
}

// Appends a component, with a "/" before it unless the output is empty or is the root. False
// when the result would not fit the 1023 characters of a path.
bool Append(PathWalk* walk, std::string_view text) {
    const bool separator = walk->output_length > 0 && walk->output[walk->output_length - 1] != '/';
    const size_t length = walk->output_length + (separator ? 1 : 0) + text.size();
    if (length > kLinkTargetMaxLength) return false;
    if (separator) walk->output[walk->output_length++] = '/';
    std::memcpy(walk->output + walk->output_length, text.data(), text.size());
    walk->output_length = length;
    walk->output[length] = '\0';
    return true;
}

WalkStep GiveUp(const PathWalk* walk, const char* why) {
    SYMLINK_LOG(1, kFollowSymlinks, "RETURNING: \"%s\" (%s, defaulting to original path)\n",
                walk->argument, why);
    return WalkStep::kGiveUp;
}

WalkStep Finish(PathWalk* walk) {
    if (walk->output_length == 0) Append(walk, ".");
    if (walk->trailing_separator && walk->output[walk->output_length - 1] != '/') {
        if (walk->output_length + 1 > kLinkTargetMaxLength)
            return GiveUp(walk, "rebuilt pathname longer than 1023 characters");
        walk->output[walk->output_length++] = '/';
        walk->output[walk->output_length] = '\0';
    }
    return WalkStep::kResolved;
}

// Puts the target's components in place of the component at index (and of everything before it
// when the target is absolute).
void Splice(PathWalk* walk, const PathnameSplit& target) {
    const size_t keep = target.absolute ? 0 : walk->index;
    const size_t after = walk->pieces.size() - walk->index - 1;
    std::vector<WalkPiece> pieces;
    symlinks_reserve(&pieces, keep + target.components.size() + after, kFollowSymlinks, __LINE__);
    pieces.insert(pieces.end(), walk->pieces.begin(), walk->pieces.begin() + keep);
    for (const std::string_view component : target.components) pieces.push_back({component, true});
    pieces.insert(pieces.end(), walk->pieces.end() - after, walk->pieces.end());
    walk->pieces.swap(pieces);
    if (target.absolute) walk->rooted = target.leading_separator;
}

}  // namespace

void pathwalk_start(PathWalk* walk, const char* argument, const PathnameSplit& split) {
    walk->argument = argument;
    walk->pieces.clear();
    symlinks_reserve(&walk->pieces, split.components.size(), kFollowSymlinks, __LINE__);
    for (const std::string_view component : split.components) walk->pieces.push_back({component, false});
    walk->rooted = split.leading_separator;
    walk->trailing_separator = split.trailing_separator;
    walk->examining = true;
    walk->expansions = 0;
    Restart(walk);
}

WalkStep pathwalk_next(PathWalk* walk) {
    while (walk->index < walk->pieces.size()) {
        const std::string_view text = walk->pieces[walk->index].text;
        SYMLINK_LOG(2, kFollowSymlinks, "Evaluating index %zd: \"%.*s\"\n", walk->index,
                    int(text.size()), text.data());
        const auto here = walk->pieces.begin() + ptrdiff_t(walk->index);
        if (text.empty() || text == ".") {
            walk->pieces.erase(here);
            continue;
        }
        if (text == ".." && walk->index > 0 && walk->pieces[walk->index - 1].text != "..") {
            // Cut the previous component, and the "/" before it unless it follows the root.
            walk->output_length -= walk->pieces[walk->index - 1].text.size();
            if (walk->index > 1) --walk->output_length;
            walk->output[walk->output_length] = '\0';
            walk->pieces.erase(here - 1, here + 1);
            --walk->index;
            continue;
        }
        if (!Append(walk, text)) return GiveUp(walk, "rebuilt pathname longer than 1023 characters");
        SYMLINK_LOG(2, kFollowSymlinks, "Rebuilding path: \"%s\"\n", walk->output);
        if (walk->examining && !IsDrive(text)) return WalkStep::kExamine;
        ++walk->index;
    }
    return Finish(walk);
}

WalkStep pathwalk_apply(PathWalk* walk, const FsItem& item) {
    const WalkPiece piece = walk->pieces[walk->index];
    const int length = int(piece.text.size());
    if (item.unqueryable) {
        // Below a link, an item that is not there yet is one about to be created: the rest of the
        // name is kept as written. Without a link, or inside a link's target, the name as given is
        // the best guess.
        if (walk->expansions == 0 || piece.from_link)
            return GiveUp(walk, "item can't be queried");
        SYMLINK_LOG(2, kFollowSymlinks, "Bit \"%.*s\" can't be queried, keeping the rest as it is\n",
                    length, piece.text.data());
        walk->examining = false;
    } else if (item.link && (!item.target_split.components.empty() ||
                             item.target_split.leading_separator)) {
        SYMLINK_LOG(1, kFollowSymlinks, "SYMLINK FOUND: \"%s\" -> \"%s\"\n", walk->output,
                    item.target.c_str());
        SYMLINK_LOG(2, kFollowSymlinks, "symlink data:\n");
        LogSlots(item.target_split.components);
        if (++walk->expansions > kMaxLinkExpansions)
            return GiveUp(walk, "too many symlinks expanded, a cycle?");
        Splice(walk, item.target_split);
        SYMLINK_LOG(2, kFollowSymlinks, "fixed pathname: %zd items\n", walk->pieces.size());
        LogSlots(walk->pieces);
        Restart(walk);
        return pathwalk_next(walk);
    } else if (item.link) {
        if (walk->index + 1 < walk->pieces.size()) {
            SYMLINK_LOG(1, kFollowSymlinks,
                        "RETURNING: \"%s\" (intermediate bit \"%.*s\" is a file with no symlink "
                        "data, DEAD END!!! (bogus path?), defaulting to original path)\n",
                        walk->argument, length, piece.text.data());
            return WalkStep::kGiveUp;
        }
        SYMLINK_LOG(2, kFollowSymlinks, "Bit \"%.*s\" is the last one and is not a symlink, "
                    "digging deeper\n", length, piece.text.data());
    } else {
        SYMLINK_LOG(2, kFollowSymlinks, "Bit \"%.*s\" is not a possible symlink, digging deeper\n",
                    length, piece.text.data());
    }
    ++walk->index;
    return pathwalk_next(walk);
}

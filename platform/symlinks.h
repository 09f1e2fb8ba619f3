// Link files: symbolic links left behind as ordinary files.
//
// A checkout or copy made without symbolic links (a system or tool that has none, a repository
// cloned with them turned off) leaves each link as a small file holding the target's path. Every
// name the file layer opens, creates, lists or enters passes through follow_symlinks first, which
// walks the name component by component, recognises link files, splices their targets into the
// name and returns the name of the real item. Real symbolic links are left to the operating
// system.
//
// The environment variable HEDRANE_FOLLOWSYMLINKS, read at the first call, turns the emulation
// off (first character other than "1", "t", "T") and sets a debug level and log file
// ("1:2:trace.txt": on, level 2, log appended to trace.txt; the default log is
// "SYMLINKS-DEBUG.txt"). Every item examined is kept in a process-wide cache behind one lock, so a
// name already examined costs one lookup; a verdict is never refreshed.
//
// Allocation and read failures inside the emulation end the program with a "SYMLINK EMULATION
// CODE: ..." message and exit status 1; every other problem (an item that cannot be examined, a
// dead link, a cycle of links, a rebuilt name over 1023 characters) makes follow_symlinks return
// its argument unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// --- Link files -------------------------------------------------------------------------------

// Largest file read to see whether it is a link file (room for "!<symlink>", a byte-order mark
// and a UTF-16 target).
inline constexpr size_t kLinkFileMaxSize = 2061;
// Longest target, and longest name follow_symlinks hands out (the 1024-byte path areas).
inline constexpr size_t kLinkTargetMaxLength = 1023;
// Links expanded in one resolution before it is taken for a cycle and given up.
inline constexpr int kMaxLinkExpansions = 40;

// What a file's content says about it.
struct LinkFileVerdict {
    bool link = false;
    std::string target;           // the link's target, when link
    bool forbidden = false;       // a file without "!<symlink>" holds a byte names may not hold,
    size_t forbidden_index = 0;   // the first at forbidden_index: it is an ordinary file
};

// Classifies a whole file's content (it must be 1 to kLinkFileMaxSize bytes for the file to be a
// link). A link file is either "!<symlink>" followed by the target (UTF-16 with a byte-order mark,
// UTF-8 with or without one), or a file whose every byte may stand in a name. A target that would
// be longer than kLinkTargetMaxLength makes the file an ordinary one: cut short, it would name
// another item.
LinkFileVerdict linkfile_classify(const uint8_t* bytes, size_t size);

// --- Split names -------------------------------------------------------------------------------

// A name cut into components at "/" and "\": empty and "." components left out.
struct PathnameSplit {
    const char* text = nullptr;  // not owned
    size_t length = 0;
    std::vector<std::string_view> components;  // pointing into text
    bool leading_separator = false;   // begins with "/" or "\": rooted
    bool absolute = false;            // rooted, or the first component is a drive ("C:")
    bool trailing_separator = false;  // at least 2 characters, ending with "/" or "\"
};

// Hash of a text as the cache keys it: h = h * 101 + c over its characters taken as signed bytes.
uint32_t pathname_hash(const char* text, size_t length);

// Fills the components and flags of split (text and length set by the caller) and, when hash is
// not null, the hash of the whole text. Ends the program when memory runs out.
void pathname_split_or_die(PathnameSplit* split, uint32_t* hash);

// --- The cache ---------------------------------------------------------------------------------

// One examined item, kept for the life of the process. Never copied or moved: its target's split
// points into its own target text.
struct FsItem {
    uint32_t hash = 0;
    std::string pathname;      // the cache key: the name, under the working directory when relative
    bool unqueryable = false;  // its status or content could not be read
    bool link = false;
    std::string target;
    PathnameSplit target_split;

    FsItem() = default;
    FsItem(const FsItem&) = delete;
    FsItem& operator=(const FsItem&) = delete;
};

// The cache entry of a name ("/"-separated), examined and added on first use. A relative name is
// keyed under the working directory, so the same relative name in two folders is two items.
const FsItem* fsitem_peekandcache(const char* pathname);

// --- Resolution --------------------------------------------------------------------------------

// The name to hand to the operating system for pathname: the argument itself, or a rebuilt name
// in per-thread storage that stays valid until the next call on the same thread. The rebuilt name
// uses "/", drops "." and empty components, folds ".." and keeps a leading and a trailing
// separator. The argument may be the result of an earlier call.
const char* follow_symlinks(const char* pathname);

// Forgets the settings and the cache, so that the next call reads the environment again and
// examines every item anew (entries handed out before become invalid). For tests and fuzz
// harnesses that run many tool runs in one process; the tool itself never calls it.
void symlinks_reset();

// While alive, link files met on this thread are followed only when the name they lead to stays
// inside the confining folder (the one current when the confinement began, or the one named);
// otherwise the name is used as written. A run that writes names taken from a catalog below a folder holds one, so that a link
// file in that folder (left there before the run, or written by the run itself from a catalog's
// data) cannot carry such a name outside. Confinements nest; the innermost one applies.
class SymlinkConfinement {
public:
    SymlinkConfinement();
    // Confines to folder, taken through the link files along its name as they are now.
    explicit SymlinkConfinement(const char* folder);
    ~SymlinkConfinement();
    SymlinkConfinement(const SymlinkConfinement&) = delete;
    SymlinkConfinement& operator=(const SymlinkConfinement&) = delete;

    // Whether the innermost confinement of this thread, if any, lets a name that was resolved
    // through link files be used: resolved is absolute when it begins with "/", else relative to
    // directory (absolute). Names are compared by their text, ".." folded.
    static bool Allows(const std::string& directory, const char* resolved);

private:
    std::string root_;  // the confining folder, absolute; empty when it could not be had
    SymlinkConfinement* outer_;
};

// --- The walk ----------------------------------------------------------------------------------
// follow_symlinks drives a PathWalk with the cache's verdicts; the walk itself never touches the
// file system, so it can be exercised with made-up verdicts.

struct WalkPiece {
    std::string_view text;
    bool from_link = false;  // came from a link's target rather than from the name itself
};

struct PathWalk {
    const char* argument = nullptr;  // the name being resolved, for the log
    std::vector<WalkPiece> pieces;
    size_t index = 0;                // the component being evaluated
    bool rooted = false;             // the output begins with "/"
    bool trailing_separator = false;
    bool examining = true;           // false once the rest is known not to exist
    int expansions = 0;              // links spliced in so far
    char output[kLinkTargetMaxLength + 1] = {};
    size_t output_length = 0;
};

enum class WalkStep {
    kExamine,   // output holds a prefix to examine: call pathwalk_apply with its verdict
    kResolved,  // output holds the resolved name
    kGiveUp,    // the argument is to be used unchanged (the reason is logged)
};

// Starts a walk over a split name (whose text must outlive the walk).
void pathwalk_start(PathWalk* walk, const char* argument, const PathnameSplit& split);
// Evaluates components until one needs examining or the walk ends.
WalkStep pathwalk_next(PathWalk* walk);
// Applies the verdict on the prefix in output (the item must outlive the walk) and goes on.
WalkStep pathwalk_apply(PathWalk* walk, const FsItem& item);

// The stateful half of the link-file emulation: settings, debug log, the process-wide cache of
// examined items, follow_symlinks itself and the confinement of catalog-derived names.
#include "platform/symlinks.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/host.h"
#include "platform/symlinks_log.h"

namespace {

constexpr char kDefaultLogName[] = "SYMLINKS-DEBUG.txt";
constexpr char kUnspecified[] = "<unspecified>";

struct SymlinkSettings {
    bool enabled = true;
    std::string log_path;  // absolute when the working directory could be had
    std::string program = kUnspecified;
};

struct TextHash {
    size_t operator()(std::string_view text) const { return pathname_hash(text.data(), text.size()); }
};

// Everything the emulation keeps for the life of the process, behind one lock.
struct SymlinkState {
    std::mutex lock;
    bool settings_read = false;
    SymlinkSettings settings;
    std::atomic<int> debug_level{0};
    std::vector<std::unique_ptr<FsItem>> items;
    std::unordered_map<std::string_view, FsItem*, TextHash> index;  // keys point into the items
};

// Never destroyed: a fatal exit may leave it locked, and other threads may still be using it.
SymlinkState& State() {
    static SymlinkState* state = new SymlinkState();
    return *state;
}

thread_local SymlinkConfinement* t_confinement = nullptr;

bool CurrentDirectory(std::string* directory) { return Host_CurrentDirectory(directory); }

std::string ProgramName() {
    std::string name = Host_ProgramName();
    return name.empty() ? kUnspecified : name;
}

// "on[:level[:logfile]]": on when the first character is "1", "t" or "T". The log file's name is
// made absolute now, so that the runs' changes of directory do not scatter the log.
void ReadSettings(SymlinkState* state) {
    SymlinkSettings settings;
    int level = 0;
    std::string log_name = kDefaultLogName;
    if (const char* value = std::getenv("HEDRANE_FOLLOWSYMLINKS")) {
        settings.enabled = value[0] == '1' || value[0] == 't' || value[0] == 'T';
        if (const char* colon = std::strchr(value, ':')) {
            level = std::atoi(colon + 1);
            const char* second = std::strchr(colon + 1, ':');
            if (level >= 1 && second != nullptr && second[1] != '\0') log_name = second + 1;
        }
    }
    std::string directory;
    settings.log_path = !Host_IsAbsolute(log_name.c_str()) && CurrentDirectory(&directory)
                            ? directory + "/" + log_name
                            : log_name;
    if (level >= 1) settings.program = ProgramName();
    state->settings = std::move(settings);
    state->debug_level = level;
    state->settings_read = true;
}

void ReadSettingsOnce(SymlinkState* state) {
    if (!state->settings_read) ReadSettings(state);
}

// The cache key of a name: the name itself when it is absolute, else under the working
// directory (fetched once per resolution into directory). False when that cannot be had.
bool CacheKey(const char* name, std::string* directory, std::string* key) {
    if (Host_IsAbsolute(name)) {
        key->assign(name);
        return true;
    }
    if (directory->empty() && !CurrentDirectory(directory)) return false;
    key->assign(*directory);
    if (key->back() != '/') *key += '/';
    *key += name;
    return true;
}

// Reads a link-sized regular file whole; false when it cannot be opened (or is no longer such a
// file). A read that fails after the open is fatal.
bool ReadSmallFile(const char* name, uint8_t* bytes, size_t* size) {
    const size_t length = std::strlen(name);
    if (Host_UsesLongNameCalls(length))
        SYMLINK_LOG(2, kPeekAndCache, "pathname len (%zd) > 255, performing open() workaround for "
                    "long pathname...\n", length);
    const int fd = Host_OpenForPeek(name);
    if (Host_UsesLongNameCalls(length))
        SYMLINK_LOG(2, kPeekAndCache, "open() workaround for long pathname returned fdesc %d "
                    "(%s)\n", fd, fd >= 0 ? "SUCCESS" : "FAILURE");
    else
        SYMLINK_LOG(2, kPeekAndCache, "normal open() returned fdesc %d (%s)\n", fd,
                    fd >= 0 ? "SUCCESS" : "FAILURE");
    if (fd < 0) return false;
    bool regular = false;
    uint64_t file_size = 0;
    if (!Host_DescriptorStatus(fd, &regular, &file_size) || !regular || file_size < 1 ||
        file_size > kLinkFileMaxSize) {
        ::close(fd);
        *size = 0;
        return true;
    }
    *size = size_t(file_size);
    size_t done = 0;
    while (done < *size) {
        const ssize_t got = ::read(fd, bytes + done, *size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            const int error = got == 0 ? EIO : errno;  // the file shrank under us
            ::close(fd);
            symlinks_fatal(kPeekAndCache, __LINE__, "_read() error (%d)\n", error);
        }
        done += size_t(got);
    }
    ::close(fd);
    return true;
}

void Examine(FsItem* item, const char* name) {
    const size_t length = std::strlen(name);
    const bool long_name = Host_UsesLongNameCalls(length);
    if (long_name)
        SYMLINK_LOG(2, kPeekAndCache, "pathname len (%zd) > 255, performing stat() workaround for "
                    "long pathname...\n", length);
    bool regular = false;
    uint64_t size = 0;
    const int status = Host_Status(name, &regular, &size) ? 0 : -1;
    if (long_name)
        SYMLINK_LOG(2, kPeekAndCache, "stat() workaround for long pathname returned %d (%s)\n",
                    status, status == 0 ? "SUCCESS" : "FAILURE");
    else
        SYMLINK_LOG(2, kPeekAndCache, "normal stat() returned %d (%s)\n", status,
                    status == 0 ? "SUCCESS" : "FAILURE");
    if (status != 0) {
        item->unqueryable = true;
        return;
    }
    if (!regular || size < 1 || size > kLinkFileMaxSize) return;
    uint8_t bytes[kLinkFileMaxSize];
    size_t read_size = 0;
    if (!ReadSmallFile(name, bytes, &read_size)) {
        item->unqueryable = true;
        return;
    }
    LinkFileVerdict verdict = linkfile_classify(bytes, read_size);
    if (verdict.forbidden)
        SYMLINK_LOG(3, kPeekAndCache, "==> character (0x%02x) at index %zd forbidden by NTFS: "
                    "not a symlink\n", bytes[verdict.forbidden_index], verdict.forbidden_index);
    if (!verdict.link) return;
    item->target = std::move(verdict.target);
    item->target_split.text = item->target.c_str();
    item->target_split.length = item->target.size();
    pathname_split_or_die(&item->target_split, nullptr);
    item->link = true;
}

FsItem* AddItem(SymlinkState* state, const std::string& key, uint32_t hash) {
    symlinks_reserve(&state->items, state->items.size() + 1, kPeekAndCache, __LINE__);
    FsItem* item = new (std::nothrow) FsItem();
    if (item == nullptr) symlinks_fatal(kPeekAndCache, __LINE__, "malloc() failure\n");
    state->items.emplace_back(item);
    try {
        item->pathname = key;
    } catch (const std::bad_alloc&) {
        symlinks_fatal(kPeekAndCache, __LINE__, "_tcsdup() failure\n");
    }
    item->hash = hash;
    try {
        state->index.emplace(item->pathname, item);
    } catch (const std::bad_alloc&) {
        symlinks_fatal(kPeekAndCache, __LINE__, "malloc() failure\n");
    }
    return item;
}

// fsitem_peekandcache with the lock held: key is the cache key of name.
const FsItem* PeekLocked(SymlinkState* state, const std::string& key, const char* name) {
    SYMLINK_LOG(1, kPeekAndCache, "called for: \"%s\"\n", name);
    const auto found = state->index.find(key);
    if (found != state->index.end()) return found->second;
    SYMLINK_LOG(2, kPeekAndCache, "CACHE MISS: \"%s\": adding to cache\n", name);
    FsItem* item = AddItem(state, key, pathname_hash(key.data(), key.size()));
    Examine(item, name);
    return item;
}

// The argument as the walk reads it: a leading "\\?\" left out and "\" turned into "/". False
// when it does not fit the 1023 characters of a path.
bool CopyName(const char* pathname, char* copy, size_t* length) {
    if (std::strncmp(pathname, "\\\\?\\", 4) == 0) pathname += 4;
    const size_t n = std::strlen(pathname);
    if (n > kLinkTargetMaxLength) return false;
    for (size_t k = 0; k < n; ++k) copy[k] = pathname[k] == '\\' ? '/' : pathname[k];
    copy[n] = '\0';
    *length = n;
    return true;
}

const char* Verbatim(const char* pathname, const char* why) {
    SYMLINK_LOG(1, kFollowSymlinks, "RETURNING: \"%s\" (%s)\n", pathname, why);
    return pathname;
}

// Walks the name with the cache's verdicts, examining what the cache does not know yet.
WalkStep WalkWithCache(SymlinkState* state, PathWalk* walk, std::string* directory,
                       std::string* key) {
    WalkStep step = pathwalk_next(walk);
    while (step == WalkStep::kExamine) {
        if (!CacheKey(walk->output, directory, key)) {
            Verbatim(walk->argument, "working directory unknown, returning path verbatim");
            return WalkStep::kGiveUp;
        }
        step = pathwalk_apply(walk, *PeekLocked(state, *key, walk->output));
    }
    return step;
}

// Whether a name resolved through link files leaves this thread's confinement.
bool LeavesConfinement(const PathWalk& walk, std::string* directory) {
    if (walk.expansions == 0 || t_confinement == nullptr) return false;
    if (!Host_IsAbsolute(walk.output) && directory->empty() && !CurrentDirectory(directory))
        return true;
    return !SymlinkConfinement::Allows(*directory, walk.output);
}

void LogSplit(const PathnameSplit& split) {
    SYMLINK_LOG(2, kFollowSymlinks, "pathname split, %zd items\n", split.components.size());
    for (size_t k = 0; k < split.components.size(); ++k)
        SYMLINK_LOG(2, kFollowSymlinks, "   slot %d: \"%.*s\"\n", int(k),
                    int(split.components[k].size()), split.components[k].data());
}

// Steps 3 to 7 of a resolution, with the lock held. The argument may be this thread's earlier
// result: it is copied before anything is written, and the result area is written last.
const char* Resolve(SymlinkState* state, const char* pathname) {
    thread_local char copy[kLinkTargetMaxLength + 1];
    thread_local char result[kLinkTargetMaxLength + 1];
    thread_local std::string directory, key;
    directory.clear();
    size_t length = 0;
    if (!CopyName(pathname, copy, &length))
        return Verbatim(pathname, "pathname too long, returning it verbatim");
    PathnameSplit split;
    split.text = copy;
    split.length = length;
    pathname_split_or_die(&split, nullptr);
    LogSplit(split);
    if (split.components.empty())
        return Verbatim(pathname, "empty pathname, returning it verbatim");
    if (!CacheKey(copy, &directory, &key))
        return Verbatim(pathname, "working directory unknown, returning path verbatim");
    const auto found = state->index.find(key);
    if (found != state->index.end()) {
        if (!found->second->link || found->second->unqueryable)
            return Verbatim(pathname, "SPEEDHACK: pathname found in cache and marked as not a "
                                      "symlink, returning it verbatim");
        SYMLINK_LOG(2, kFollowSymlinks, "SPEEDHACK: pathname leaf found in cache and is a symlink\n");
    }
    PathWalk walk;
    pathwalk_start(&walk, pathname, split);
    if (WalkWithCache(state, &walk, &directory, &key) != WalkStep::kResolved) return pathname;
    if (LeavesConfinement(walk, &directory))
        return Verbatim(pathname, "symlinks lead out of the confining folder, returning path "
                                  "verbatim");
    std::memcpy(result, walk.output, walk.output_length + 1);
    return Verbatim(result, "reached end of path analysis, assuming resolved");
}

// The components of an absolute name with ".." folded (".." at the root stays at the root).
std::vector<std::string_view> FoldedComponents(std::string_view name,
                                               std::vector<std::string_view> parts = {}) {
    size_t start = 0;
    for (size_t k = 0; k <= name.size(); ++k) {
        if (k < name.size() && name[k] != '/') continue;
        const std::string_view component = name.substr(start, k - start);
        start = k + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(component);
        }
    }
    return parts;
}

}  // namespace

// --- Log and fatal exit ------------------------------------------------------------------------

int symlinks_debug_level() { return State().debug_level.load(std::memory_order_relaxed); }

void symlinks_log(const char* function, unsigned line, const char* format, ...) {
    const SymlinkSettings& settings = State().settings;
    FILE* file = std::fopen(settings.log_path.c_str(), "ab");
    FILE* out = file != nullptr ? file : stdout;
    std::fprintf(out, "SYMLINK DEBUG: %s[%d]: %s line %u: ", settings.program.c_str(),
                 Host_ThreadId(), function, line);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(out, format, arguments);
    va_end(arguments);
    if (file != nullptr) std::fclose(file);
    else std::fflush(stdout);
}

void symlinks_fatal(const char* function, unsigned line, const char* format, ...) {
    std::fflush(stdout);
    std::fprintf(stderr, "SYMLINK EMULATION CODE: %s[%d]: %s line %u: fatal: ",
                 State().settings.program.c_str(), Host_ThreadId(), function, line);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fflush(stderr);
    std::_Exit(1);
}

// --- Public operations -------------------------------------------------------------------------

const FsItem* fsitem_peekandcache(const char* pathname) {
    SymlinkState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    ReadSettingsOnce(&state);
    std::string directory, key;
    if (!CacheKey(pathname, &directory, &key)) return nullptr;
    return PeekLocked(&state, key, pathname);
}

const char* follow_symlinks(const char* pathname) {
    if (pathname == nullptr) return pathname;
    SymlinkState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    ReadSettingsOnce(&state);
    SYMLINK_LOG(1, kFollowSymlinks, "%s\n", std::string(78, '=').c_str());
    SYMLINK_LOG(1, kFollowSymlinks, "called for: \"%s\"\n", pathname);
    if (!state.settings.enabled)
        return Verbatim(pathname, "symlink code disabled by environment variable, returning path "
                                  "verbatim");
    try {
        return Resolve(&state, pathname);
    } catch (const std::bad_alloc&) {
        symlinks_fatal(kFollowSymlinks, __LINE__, "malloc() failure\n");
    }
}

void symlinks_reset() {
    SymlinkState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.settings_read = false;
    state.settings = SymlinkSettings();
    state.debug_level = 0;
    state.index.clear();
    state.items.clear();
    Host_ForgetNames();
}

SymlinkConfinement::SymlinkConfinement() : outer_(t_confinement) {
    if (!CurrentDirectory(&root_)) root_.clear();
    t_confinement = this;
}

SymlinkConfinement::SymlinkConfinement(const char* folder) : outer_(t_confinement) {
    const std::string resolved = follow_symlinks(folder);
    std::string directory;
    if (Host_IsAbsolute(resolved.c_str())) root_ = resolved;
    else if (CurrentDirectory(&directory)) root_ = directory + "/" + resolved;
    t_confinement = this;
}

SymlinkConfinement::~SymlinkConfinement() { t_confinement = outer_; }

bool SymlinkConfinement::Allows(const std::string& directory, const char* resolved) {
    const SymlinkConfinement* confinement = t_confinement;
    if (confinement == nullptr) return true;
    if (confinement->root_.empty()) return false;
    const std::vector<std::string_view> root = FoldedComponents(confinement->root_);
    const std::vector<std::string_view> name =
        Host_IsAbsolute(resolved) ? FoldedComponents(resolved)
                           : FoldedComponents(resolved, FoldedComponents(directory));
    return name.size() >= root.size() && std::equal(root.begin(), root.end(), name.begin());
}

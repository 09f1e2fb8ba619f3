// The link-file classifier and the rebuilding of names. The whole input is classified as a
// file's content; then it is read as a name followed by up to eight link targets, separated by
// zero bytes, and the name is walked with made-up verdicts: by its hash, each prefix the walk
// asks about is an ordinary item, one that cannot be queried, or a link to one of the targets.
// The walk must end, and a rebuilt name must be a clean one that fits a path area.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/symlinks.h"

namespace {

void CheckClassifier(const uint8_t* data, size_t size) {
    const LinkFileVerdict verdict = linkfile_classify(data, size);
    if (!verdict.link) {
        if (!verdict.target.empty()) __builtin_trap();
        return;
    }
    if (verdict.target.size() > kLinkTargetMaxLength) __builtin_trap();
    if (verdict.target.find('\0') != std::string::npos) __builtin_trap();
    const bool form_a = size > 10 && std::memcmp(data, "!<symlink>", 10) == 0;
    if (!form_a && verdict.target != std::string_view(reinterpret_cast<const char*>(data), size))
        __builtin_trap();
}

std::unique_ptr<FsItem> LinkTo(std::string target) {
    auto item = std::make_unique<FsItem>();
    item->link = true;
    item->target = std::move(target);
    item->target_split.text = item->target.c_str();
    item->target_split.length = item->target.size();
    pathname_split_or_die(&item->target_split, nullptr);
    return item;
}

// A rebuilt name: "/"-separated, no empty or "." component, ".." only at its start, a final
// "/" only where the name had one, and the root exactly when the walk says so.
void CheckRebuilt(const PathWalk& walk, const PathnameSplit& split) {
    const std::string_view out(walk.output);
    if (out.size() != walk.output_length || out.empty() || out.size() > kLinkTargetMaxLength)
        __builtin_trap();
    if ((out[0] == '/') != walk.rooted) __builtin_trap();
    if (out.size() > 1 && out.back() == '/' && !split.trailing_separator) __builtin_trap();
    if (split.trailing_separator && out.back() != '/') __builtin_trap();
    std::string_view body = out.substr(walk.rooted ? 1 : 0);
    if (!body.empty() && body.back() == '/') body.remove_suffix(1);
    if (body == ".") return;
    bool leading = true;
    for (size_t start = 0; start <= body.size() && !body.empty();) {
        const size_t end = std::min(body.find('/', start), body.size());
        const std::string_view component = body.substr(start, end - start);
        if (component.empty() || component == ".") __builtin_trap();
        if (component == ".." && !leading) __builtin_trap();
        leading = leading && component == "..";
        start = end + 1;
    }
}

void CheckWalk(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const size_t name_length = strnlen(text, size);
    std::string name(text, std::min(name_length, kLinkTargetMaxLength));
    std::vector<std::unique_ptr<FsItem>> links;
    for (size_t at = name_length + 1; at < size && links.size() < 8;) {
        const size_t length = strnlen(text + at, size - at);
        links.push_back(LinkTo(std::string(text + at, std::min(length, kLinkTargetMaxLength))));
        at += length + 1;
    }
    FsItem plain, missing;
    missing.unqueryable = true;

    PathnameSplit split;
    split.text = name.c_str();
    split.length = name.size();
    pathname_split_or_die(&split, nullptr);
    if (split.components.empty()) return;  // follow_symlinks returns such a name as it is
    PathWalk walk;
    pathwalk_start(&walk, name.c_str(), split);
    WalkStep step = pathwalk_next(&walk);
    // Each pass examines at most one prefix per component, and there are at most
    // kMaxLinkExpansions + 1 passes over fewer than 512 * (kMaxLinkExpansions + 2) components.
    const size_t max_steps = size_t(kMaxLinkExpansions + 1) * 512 * (kMaxLinkExpansions + 2);
    for (size_t steps = 0; step == WalkStep::kExamine; ++steps) {
        if (steps > max_steps) __builtin_trap();
        const uint32_t hash = pathname_hash(walk.output, walk.output_length);
        const FsItem* item = &plain;
        switch ((hash >> 3) % 4) {
        case 0: if (!links.empty()) item = links[hash % links.size()].get(); break;
        case 1: item = &missing; break;
        default: break;
        }
        step = pathwalk_apply(&walk, *item);
    }
    if (step != WalkStep::kResolved) return;
    if (walk.expansions > kMaxLinkExpansions) __builtin_trap();
    CheckRebuilt(walk, split);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckClassifier(data, size);
    CheckWalk(data, size);
    return 0;
}

/*
 * Decides which resolved capability entries apply to a page call and whether the call is admitted.
 * An entry applies when one of its web-view or window label patterns matches the caller and its
 * page context fits: a local context fits only local callers, a remote one only remote callers
 * whose address its pattern accepts. A command in the denied table has no entries at all.
 */
#include "trellis/core/access.h"

#include <algorithm>

namespace trellis {

bool label_matches(std::string_view pattern, std::string_view label) {
    // Iterative glob match with single-star backtracking: linear in practice, no recursion.
    std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
    while (l < label.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
            ++p;
            ++l;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars match the empty rest; so an empty label matches only an empty pattern or one
    // of stars alone.
    return p == pattern.size();
}

AccessAuthority::AccessAuthority(PermissionTable permissions, ResolvedCommands resolved, ResolvedCommands denied,
                                 CommandScopes command_scopes, GlobalScopes global_scopes, bool own_command_check)
    : permissions_(std::move(permissions)),
      resolved_(std::move(resolved)),
      denied_(std::move(denied)),
      command_scopes_(std::move(command_scopes)),
      global_scopes_(std::move(global_scopes)),
      own_command_check_(own_command_check) {}

namespace {

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
    for (const auto& pattern : patterns)
        if (label_matches(pattern, label)) return true;
    return false;
}

bool context_applies(const PageContext& context, const CallOrigin& origin) {
    if (context.is_local()) return origin.local;
    // A remote context never applies to a local caller, whatever the local page's address.
    return !origin.local && context.pattern()->test(origin.url);
}

bool applies(const ResolvedEntry& entry, const CallOrigin& origin) {
    // Labels first: they are cheap, and a remote pattern test parses the page address.
    bool labels = any_matches(entry.webview_labels, origin.webview_label) ||
                  any_matches(entry.window_labels, origin.window_label);
    return labels && context_applies(entry.context, origin);
}

}  // namespace

const std::vector<ResolvedEntry>* AccessAuthority::entries_for(std::string_view command) const {
    // Denial overrides any resolved entries for the same command.
    if (denied_.contains(command)) return nullptr;
    auto it = resolved_.find(command);
    return it == resolved_.end() ? nullptr : &it->second;
}

std::vector<const ResolvedEntry*> AccessAuthority::lookup(std::string_view command, const CallOrigin& origin) const {
    std::vector<const ResolvedEntry*> kept;
    if (const auto* entries = entries_for(command))
        for (const auto& entry : *entries)
            if (applies(entry, origin)) kept.push_back(&entry);
    return kept;
}

bool AccessAuthority::admits(const CallOrigin& origin, std::string_view command) const {
    // For example, a local page calling an own command with no entry passes here, while a plugin:
    // command from the same page still needs one.
    if (!command.starts_with("plugin:") && origin.local && !own_command_check_) return true;
    // The first entry that applies is enough.
    const auto* entries = entries_for(command);
    return entries && std::any_of(entries->begin(), entries->end(),
                                  [&](const ResolvedEntry& entry) { return applies(entry, origin); });
}

}  // namespace trellis

#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "trellis/url/url_pattern.h"

namespace trellis {

// What pages may invoke: the permission table of the framework's command groups, and the
// resolved command table that the application's capabilities yield.

struct Permission {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::string> description;
    std::optional<std::vector<nlohmann::json>> allowed_scope;
    std::optional<std::vector<nlohmann::json>> denied_scope;
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::uint64_t> version;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;  // stored order
};

struct CommandGroup {
    std::string key;
    PermissionSet default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> sets;
    std::optional<nlohmann::json> global_scope_schema;
};

using PermissionTable = std::map<std::string, CommandGroup>;

// Where a page comes from: one of the application's own pages, or a remote page whose
// address a pattern matches.
class PageContext {
public:
    static PageContext local() { return PageContext{}; }
    static PageContext remote(UrlPattern pattern) { return PageContext{std::move(pattern)}; }

    bool is_local() const { return !pattern_.has_value(); }
    const UrlPattern* pattern() const { return pattern_ ? &*pattern_ : nullptr; }

private:
    PageContext() = default;
    explicit PageContext(UrlPattern pattern) : pattern_(std::move(pattern)) {}
    std::optional<UrlPattern> pattern_;
};

struct ResolvedEntry {
    PageContext context;
    std::vector<std::string> window_labels;   // wildcard patterns over window labels
    std::vector<std::string> webview_labels;  // wildcard patterns over web-view labels
    std::optional<std::size_t> scope;
};

using ResolvedCommands = std::map<std::string, std::vector<ResolvedEntry>, std::less<>>;
using CommandScopes = std::map<std::size_t, std::vector<nlohmann::json>>;
using GlobalScopes = std::map<std::string, std::vector<nlohmann::json>>;

// The caller of one page call, as the framework established it (never as the page claims it).
struct CallOrigin {
    std::string window_label;
    std::string webview_label;
    bool local = false;
    std::string url;  // the page's full address when it is remote
};

// Matches a label against a wildcard pattern: '*' stands for any run of characters, '?' for
// one; everything else matches itself, case significant.
bool label_matches(std::string_view pattern, std::string_view label);

class AccessAuthority {
public:
    AccessAuthority() = default;
    AccessAuthority(PermissionTable permissions, ResolvedCommands resolved, ResolvedCommands denied = {},
                    CommandScopes command_scopes = {}, GlobalScopes global_scopes = {},
                    bool own_command_check = false);

    const PermissionTable& permissions() const { return permissions_; }
    const ResolvedCommands& resolved_commands() const { return resolved_; }
    const ResolvedCommands& denied_commands() const { return denied_; }
    const CommandScopes& command_scopes() const { return command_scopes_; }
    const GlobalScopes& global_scopes() const { return global_scopes_; }
    bool own_command_check() const { return own_command_check_; }

    // The entries that apply to a call of command from origin, in table order; empty when none.
    std::vector<const ResolvedEntry*> lookup(std::string_view command, const CallOrigin& origin) const;

    // Whether a call is admitted. Framework commands ("plugin:...") need an applying entry;
    // the application's own commands need one only from remote pages (and from local pages
    // when the own-command check is on).
    bool admits(const CallOrigin& origin, std::string_view command) const;

private:
    // The command's entries, or null when it has none or is denied.
    const std::vector<ResolvedEntry>* entries_for(std::string_view command) const;

    PermissionTable permissions_;
    ResolvedCommands resolved_;
    ResolvedCommands denied_;
    CommandScopes command_scopes_;
    GlobalScopes global_scopes_;
    bool own_command_check_ = false;
};

}  // namespace trellis

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/core/access.h"

namespace varnix {

// Where a grant applies: local pages (no pattern), or remote pages whose address matches the
// site pattern made from this constructor text.
struct GrantedContext {
    std::optional<std::string> site;
};

// Framework commands through permission sets named in full ("core:window:default"), and the
// program's own commands by name.
struct Grant {
    std::vector<std::string> permission_sets;
    std::vector<std::string> commands;
    std::vector<GrantedContext> contexts;
};

struct Capability {
    std::vector<std::string> windows;  // window-label patterns
    std::vector<Grant> grants;
};

// The program's one capability: the core default command set for local pages, the store sites
// and the maker site, and print_role for the store sites; in the windows main and setup.
Capability app_capability();

// "plugin:" and the group key without "core:", "|" and the command.
std::string command_key(std::string_view group_key, std::string_view command);

// The resolved command table that a capability yields. A set, permission or pattern that the
// table can't resolve is a fault of the built-in data: it throws.
trellis::ResolvedCommands resolve_commands(const Capability& capability, const trellis::PermissionTable& table);

// The permission table with the resolved table of app_capability(); throws as resolve_commands.
trellis::AccessAuthority access_authority(trellis::PermissionTable table);

}  // namespace varnix

#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "trellis/core/access.h"

namespace varnix {

// "allow-" or "deny-" and the command name with every underscore written as a hyphen.
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// A group by the rule every command group follows: an allow- and a deny- permission per
// command and nothing else, and a default set of allow- identifiers in the order given.
trellis::CommandGroup command_group(std::string key, std::initializer_list<std::string_view> commands,
                                    std::initializer_list<std::string_view> default_members);

// The framework's permission table: the core group and the ten command groups.
trellis::PermissionTable permission_table();

}  // namespace varnix

#pragma once

#include <string>
#include <string_view>

namespace varnix {

// The content-security-policy hash of a script, "'sha256-" Base64 "'": SHA-256 of the content
// with every CR LF written as LF, since browsers hash scripts after normalising line ends.
std::string script_policy_hash(std::string_view content);

}  // namespace varnix

#pragma once

// The URL Standard's host parser, for the URL parser. Internal to trellis/url.

#include <expected>
#include <string>

namespace trellis::url_host {

// The host serialized, or why it is not a host.
using host_result = std::expected<std::string, const char*>;

// The host parser: an IPv6 address in brackets, an opaque host (is_opaque), else a domain made
// ASCII with UTS 46 and, when it ends in a number, an IPv4 address.
host_result parse_host(std::string input, bool is_opaque);

}  // namespace trellis::url_host

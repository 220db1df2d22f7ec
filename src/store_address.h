#pragma once

#include <array>
#include <string>
#include <string_view>

namespace varnix {

// The stores the settings page offers and set_store accepts, compared byte for byte.
inline constexpr std::array<std::string_view, 4> store_identifiers = {"aldray", "halcombe", "kessick", "lumvale"};

bool is_store_identifier(std::string_view store);

// "https://" + store + "." + base_domain, nothing trimmed, folded or encoded; whether it is a
// URL is for the caller's parse to say.
std::string store_address(std::string_view store, std::string_view base_domain);

}  // namespace varnix

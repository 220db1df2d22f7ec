#include "src/store_address.h"

#include <algorithm>

namespace varnix {

bool is_store_identifier(std::string_view store) {
    return std::ranges::find(store_identifiers, store) != store_identifiers.end();
}

std::string store_address(std::string_view store, std::string_view base_domain) {
    std::string address = "https://";
    address += store;
    address += '.';
    address += base_domain;
    return address;
}

}  // namespace varnix

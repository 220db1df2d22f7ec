#pragma once

#include <string>
#include <string_view>

#include "config/config.h"

namespace varnix {

// The printer name of a print role ("documents", "labels", "receipts", compared byte for
// byte); null for any other text.
std::string* role_printer(Printers& printers, std::string_view role);
const std::string* role_printer(const Printers& printers, std::string_view role);

}  // namespace varnix

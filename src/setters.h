#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "config/config_dir.h"
#include "trellis/core/app_handle.h"

namespace varnix {

// Saves the store and moves the main window, when open, to the store's site. The error is
// "unknown store: <store>", the save's own I/O error text, "bad url", or the framework's text
// for a refused navigation; after a successful save the store stays saved whatever follows.
std::expected<void, std::string> set_store(const trellis::AppHandle& app, const ConfigDir& dir, std::string store);

// Maps the printer name (empty: none) to the role and saves. The error is
// "unknown role: <role>" (nothing saved) or the save's own I/O error text.
std::expected<void, std::string> set_printer(const ConfigDir& dir, std::string_view role, std::string name);

}  // namespace varnix

#pragma once

#include <expected>
#include <string>

#include "trellis/core/app_handle.h"

namespace varnix {

// The start-up hook: publishes ConfigDir, opens the main window on the configured store's site
// (or the settings page) with the page print bridge, and shows the tray menu. An error ends
// the process with the fatal exit code.
std::expected<void, std::string> setup_app(trellis::AppHandle& app);

}  // namespace varnix

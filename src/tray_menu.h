#pragma once

#include <expected>
#include <string>

#include "trellis/core/app_handle.h"
#include "trellis/core/tray.h"

namespace varnix {

// The tray icon with its seven-item menu; the first failure ends start-up.
std::expected<void, std::string> build_tray_menu(const trellis::AppHandle& app);

// Carries out a chosen menu item on the UI thread. Window errors are dropped; ids that aren't
// the menu's do nothing.
void handle_menu_event(const trellis::AppHandle& app, trellis::MenuEvent event);

}  // namespace varnix

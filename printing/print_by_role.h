#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "trellis/core/app_handle.h"

namespace varnix {

using CommandDone = std::move_only_function<void(std::expected<void, std::string>)>;

// Opens the settings window, or brings the open one to the front; reports nothing.
using OpenSettingsWindow = std::function<void(const trellis::AppHandle&)>;

// A store page's print: the main window's page on the printer mapped for role in dir's
// config.json, read afresh. An unmapped role sends the user to the settings window first. done
// runs once, on the UI thread, possibly from the loop after this has returned.
void print_role(const trellis::AppHandle& app, const std::filesystem::path& dir, std::string role,
                const OpenSettingsWindow& open_settings_window, CommandDone done);

// A Test button's print: the settings window's page, else the main window's, on the role's
// printer. Never opens or raises a window. done runs as for print_role.
void test_print(const trellis::AppHandle& app, const std::filesystem::path& dir, std::string role, CommandDone done);

}  // namespace varnix

#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "trellis/core/window.h"

namespace varnix {

// Success, or the one error text the page is shown.
using PrintOutcome = std::expected<void, std::string>;

inline constexpr std::chrono::milliseconds print_limit = std::chrono::seconds(30);

// Prints the page the window shows on printer_name, without a dialog. Call on the UI thread.
// done runs once, on the UI thread: before this returns when the print could not start, else
// from the loop once the print reports, can no longer report, or limit has passed. The loop is
// never nested, so prints started meanwhile run beside this one, each with its own outcome.
// done is dropped uncalled only when the application ends first.
void print_webview(const trellis::Window& window, std::string printer_name,
                   std::move_only_function<void(PrintOutcome)> done, std::chrono::milliseconds limit = print_limit);

}  // namespace varnix

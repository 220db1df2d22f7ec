#pragma once

#include <string_view>

namespace varnix {

// The labels of the program's two windows. The capability grants pages by them, and the
// framework finds a window by its label.
inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view settings_window_label = "setup";

}  // namespace varnix

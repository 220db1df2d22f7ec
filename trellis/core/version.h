#pragma once

#include <string_view>

namespace trellis {

// The framework's own version, as the app group's trellis_version command reports it.
inline constexpr std::string_view framework_version = "0.1.0";

}  // namespace trellis

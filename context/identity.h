#pragma once

#include <string_view>

#include "trellis/core/context.h"
#include "varnix/build_settings.h"

namespace varnix {

inline constexpr std::string_view product_name = build::product_name;
inline constexpr std::string_view product_version = build::product_version;

// The framework's configuration with the program's values; every other setting keeps the
// framework's default.
trellis::FrameworkConfig framework_config();

// Throws when the version text is not a semantic version: a fault of the built-in data.
trellis::PackageIdentity package_identity();

}  // namespace varnix

#pragma once

#include <string_view>

namespace trellis::updater {

// The key of this build's entry in a release manifest's "platforms".
constexpr std::string_view current_platform() {
#if defined(__linux__) && defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
    return "linux-aarch64";
#else
#error "no release platform key for this target"
#endif
}

}  // namespace trellis::updater

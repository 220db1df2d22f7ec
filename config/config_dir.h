#pragma once

#include <filesystem>

namespace varnix {

// Managed state: the directory that holds config.json. Set once at start-up, before any window
// exists, and never changed, so any thread may read it.
struct ConfigDir {
    std::filesystem::path path;
};

}  // namespace varnix

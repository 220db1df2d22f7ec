#pragma once

#include <expected>
#include <string>
#include <vector>

#include "trellis/updater/exit_hooks.h"

namespace trellis::updater {

// Starts argv[0] with exactly these arguments (no shell), in a session of its own, not waited
// for. The child gets only descriptors 0 to 2, an empty signal mask and SIGPIPE at its default.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

// Runs the exit clean-up, then replaces the process with the program itself, with the same
// arguments. Returns only on failure.
std::expected<void, std::string> restart_self(const ExitHooks& hooks);

}  // namespace trellis::updater

#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "trellis/updater/exit_hooks.h"
#include "trellis/updater/private_file.h"

namespace trellis::updater {

// Writes `bytes` as an executable file with a fixed name into a new directory below `base`
// that only this user can enter. Returns the file's path.
std::expected<std::filesystem::path, std::string> write_private_executable(std::span<const std::uint8_t> bytes,
                                                                           const std::filesystem::path& base);

// `file` must hold the verified download, as written and verified through its own descriptor.
// Names the installer, runs the exit clean-up, starts [installer, "--mode", mode] detached and
// ends the process with 0. Returns only on failure, or when hooks.exit returns.
std::expected<void, std::string> install(PrivateFile file, const std::string& mode, const ExitHooks& hooks);

// The same for bytes in memory, which must be the verified download, never a file read back
// from disk.
std::expected<void, std::string> install(std::span<const std::uint8_t> bytes, const std::string& mode,
                                         const std::filesystem::path& base, const ExitHooks& hooks);

}  // namespace trellis::updater

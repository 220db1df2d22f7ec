#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace known_folders {

// The user's roaming application-data folder. On Linux: $XDG_CONFIG_HOME, else $HOME/.config;
// a variable that is unset, empty or not an absolute path doesn't count. Fails when neither
// gives a folder.
std::expected<std::filesystem::path, std::string> roaming_app_data();

// For tests: while one is alive, roaming_app_data() fails with reason on every thread.
class ScopedFailure {
public:
    explicit ScopedFailure(std::string reason);
    ~ScopedFailure();
    ScopedFailure(const ScopedFailure&) = delete;
    ScopedFailure& operator=(const ScopedFailure&) = delete;
};

}  // namespace known_folders

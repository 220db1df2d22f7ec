/*
 * Finds the user's configuration folder from the environment, with a hook for tests. ScopedFailure
 * pushes a reason onto a stack guarded by a mutex, and while any reason is pushed,
 * roaming_app_data returns the innermost one.
 */
#include "platform/known_folders/known_folders.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace known_folders {

namespace {

std::mutex failures_mutex;
// Each destructor pops the last element, so the failures must end in reverse order of creation, as
// nested scopes do.
std::vector<std::string> failures;  // innermost last

std::optional<std::filesystem::path> absolute_from(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value || !*value) return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace

std::expected<std::filesystem::path, std::string> roaming_app_data() {
    {
        std::lock_guard lock(failures_mutex);
        if (!failures.empty()) return std::unexpected(failures.back());
    }
    // XDG_CONFIG_HOME wins; when it is unset or relative, HOME=/home/u gives /home/u/.config.
    if (auto config = absolute_from("XDG_CONFIG_HOME")) return *config;
    if (auto home = absolute_from("HOME")) return *home / ".config";
    return std::unexpected(std::string("no configuration folder: neither XDG_CONFIG_HOME nor HOME is an absolute path"));
}

ScopedFailure::ScopedFailure(std::string reason) {
    std::lock_guard lock(failures_mutex);
    failures.push_back(std::move(reason));
}

ScopedFailure::~ScopedFailure() {
    std::lock_guard lock(failures_mutex);
    failures.pop_back();
}

}  // namespace known_folders

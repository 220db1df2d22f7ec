/*
 * Turns a verified download into a file in a private directory and, through install, hands over to
 * it: the file is finished and named, the exit hooks' clean-up runs, the installer starts detached
 * with "--mode" and the mode, and the process ends with status 0.
 */
#include "trellis/updater/installer.h"

#include "trellis/updater/process.h"

namespace trellis::updater {

std::expected<std::filesystem::path, std::string> write_private_executable(std::span<const std::uint8_t> bytes,
                                                                           const std::filesystem::path& base) {
    auto file = PrivateFile::create(base);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->append(bytes); !written) return std::unexpected(written.error());
    return file->finish();
}

std::expected<void, std::string> install(PrivateFile file, const std::string& mode, const ExitHooks& hooks) {
    // Naming the file comes first, so a failure here returns before any clean-up has run.
    auto path = file.finish();
    if (!path) return std::unexpected(path.error());
    run_exit_cleanup(hooks);
    // If starting fails, the clean-up has already run.
    if (auto started = spawn_detached({path->string(), "--mode", mode}); !started) return std::unexpected(started.error());
    end_process(hooks, 0);
    return {};
}

std::expected<void, std::string> install(std::span<const std::uint8_t> bytes, const std::string& mode,
                                         const std::filesystem::path& base, const ExitHooks& hooks) {
    auto file = PrivateFile::create(base);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->append(bytes); !written) return std::unexpected(written.error());
    return install(std::move(*file), mode, hooks);
}

}  // namespace trellis::updater

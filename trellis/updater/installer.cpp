#include "trellis/updater/installer.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "trellis/updater/process.h"
#include "trellis/base/unique_fd.h"

namespace trellis::updater {
namespace {

constexpr const char* installer_name = "installer";

std::string errno_text() { return std::strerror(errno); }

// Removes a half-made directory unless the installer is on its way.
class DirectoryGuard {
public:
    explicit DirectoryGuard(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ~DirectoryGuard() {
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    DirectoryGuard(const DirectoryGuard&) = delete;
    DirectoryGuard& operator=(const DirectoryGuard&) = delete;
    void keep() { dir_.clear(); }

private:
    std::filesystem::path dir_;
};

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("cannot write the installer: " + errno_text());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> write_private_executable(std::span<const std::uint8_t> bytes,
                                                                           const std::filesystem::path& base) {
    std::string pattern = (base / "update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected("cannot create a directory for the installer in " + base.string() + ": " + errno_text());
    std::filesystem::path dir = pattern;
    DirectoryGuard guard(dir);

    std::filesystem::path file = dir / installer_name;
    // O_CLOEXEC: a copy of a write descriptor in a child started meanwhile would make exec fail.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!fd) return std::unexpected("cannot create the installer: " + errno_text());
    if (::fchmod(fd.get(), 0700) != 0) return std::unexpected("cannot make the installer executable: " + errno_text());
    if (auto written = write_all(fd.get(), bytes); !written) return std::unexpected(written.error());
    if (::fsync(fd.get()) != 0 || fd.close() != 0) return std::unexpected("cannot write the installer: " + errno_text());
    guard.keep();
    return file;
}

std::expected<void, std::string> install(std::span<const std::uint8_t> bytes, const std::string& mode,
                                         const std::filesystem::path& base, const ExitHooks& hooks) {
    auto file = write_private_executable(bytes, base);
    if (!file) return std::unexpected(file.error());
    run_exit_cleanup(hooks);
    if (auto started = spawn_detached({file->string(), "--mode", mode}); !started) return std::unexpected(started.error());
    end_process(hooks, 0);
    return {};
}

}  // namespace trellis::updater

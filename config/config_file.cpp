#include "config/config_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <system_error>
#include <utility>

#include "config/config.h"
#include "trellis/base/fd_io.h"
#include "trellis/base/unique_fd.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;

constexpr const char* file_name = "config.json";
// A save's temporary file is this prefix and six letters or digits, as mkostemp makes them.
constexpr std::string_view temp_prefix = ".config.json.";

std::unexpected<std::string> errno_error() { return std::unexpected(std::generic_category().message(errno)); }

// Removes a temporary file unless it was renamed into place.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    ~TempFileGuard() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    void release() { path_.clear(); }

private:
    std::string path_;
};

// The whole file, or nothing when it is no regular file, cannot be read or holds more than
// config_size_limit bytes. Opening without blocking keeps a FIFO from stalling the caller, and
// O_NOCTTY keeps a terminal from becoming the process's own.
std::optional<std::string> read_regular_file(const fs::path& path) {
    trellis::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!fd) return std::nullopt;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uintmax_t>(st.st_size) > config_size_limit)
        return std::nullopt;
    // The size is only a hint (files under /proc report 0, and a file may grow while it is
    // read), so the read itself stops at the limit.
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    if (trellis::read_to_end(fd.get(), text, config_size_limit) != trellis::ReadEnd::whole) return std::nullopt;
    return text;
}

// 0666 less the umask, as a newly created config.json would get; mkstemp itself uses 0600.
mode_t new_file_mode() {
    constexpr std::string_view umask_key = "\nUmask:";
    mode_t mask = 0;
    // Reading the mask from /proc leaves it in place; umask() would briefly change it for
    // every other thread of the process.
    const auto status = read_regular_file("/proc/self/status");
    const auto at = status ? status->find(umask_key) : std::string::npos;
    if (at != std::string::npos) {
        mask = static_cast<mode_t>(std::strtoul(status->c_str() + at + umask_key.size(), nullptr, 8));
    } else {
        mask = ::umask(022);
        ::umask(mask);
    }
    return 0666 & ~mask;
}

bool is_temp_name(std::string_view name) {
    if (name.size() != temp_prefix.size() + 6 || !name.starts_with(temp_prefix)) return false;
    return std::ranges::all_of(name.substr(temp_prefix.size()), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

// Removes what saves killed before their rename left behind. A temporary file changed within
// the last minute may belong to a save still under way, here or in another instance, so it
// stays. Only regular files go, never what a link points to. Failures change nothing for the
// save, which goes on.
void remove_stale_temp_files(int dir_fd) {
    constexpr std::time_t stale_after = 60;
    const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0) return;
    const std::unique_ptr<DIR, int (*)(DIR*)> list{::fdopendir(list_fd), ::closedir};
    if (!list) {
        ::close(list_fd);
        return;
    }
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return;
    while (const dirent* entry = ::readdir(list.get())) {
        if (!is_temp_name(entry->d_name)) continue;
        struct stat st{};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (now.tv_sec - st.st_mtim.tv_sec > stale_after) ::unlinkat(dir_fd, entry->d_name, 0);
    }
}

}  // namespace

std::optional<std::string> read_config_file(const fs::path& dir) { return read_regular_file(dir / file_name); }

std::expected<void, std::string> replace_config_file(const fs::path& dir, std::string_view text) {
    // Larger than a load reads: it would come back as the default record.
    if (text.size() > config_size_limit)
        return std::unexpected("config too large: " + std::to_string(text.size()) + " bytes");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());

    trellis::UniqueFd dir_fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!dir_fd) return errno_error();
    remove_stale_temp_files(dir_fd.get());
    std::string temp_path = (dir / temp_prefix).string() + "XXXXXX";
    trellis::UniqueFd fd{::mkostemp(temp_path.data(), O_CLOEXEC)};
    if (!fd) return errno_error();
    TempFileGuard guard{temp_path};

    if (::fchmod(fd.get(), new_file_mode()) != 0) return errno_error();
    if (!trellis::write_all(fd.get(), text)) return errno_error();
    if (::fsync(fd.get()) != 0) return errno_error();
    // Closing explicitly lets a write error that the file system reports only on close show.
    if (fd.close() != 0) return errno_error();
    if (::rename(temp_path.c_str(), (dir / file_name).c_str()) != 0) return errno_error();
    guard.release();
    // Without this the rename itself may not survive a power loss.
    if (::fsync(dir_fd.get()) != 0) return errno_error();
    return {};
}

}  // namespace varnix

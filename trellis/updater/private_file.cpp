/*
 * Creates the installer file in a fresh mkdtemp directory below a base, writes and reads it
 * through one descriptor, and on finish names it "installer" and keeps the directory. create first
 * tries an unnamed O_TMPFILE and, where the file system lacks that, falls back to a file created
 * exclusively under its final name; named_ records which case applies. A move hands over the
 * directory so that exactly one object removes it. The destructor and move assignment close the
 * descriptor and remove the whole tree unless finish cleared dir_. append and read_all need the
 * open descriptor, so they belong before finish.
 */
#include "trellis/updater/private_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "trellis/base/fd_io.h"

namespace trellis::updater {
namespace {

constexpr const char* file_name = "installer";

std::string errno_text() { return std::strerror(errno); }

}  // namespace

PrivateFile::PrivateFile(std::filesystem::path dir, UniqueFd fd, bool named)
    : dir_(std::move(dir)), fd_(std::move(fd)), named_(named) {}

// other is left with an empty path, so its destructor removes nothing.
PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : dir_(std::exchange(other.dir_, {})), fd_(std::move(other.fd_)), named_(other.named_) {}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
    if (this != &other) {
        // The directory this object held is removed before it takes over other's.
        remove_directory();
        dir_ = std::exchange(other.dir_, {});
        fd_ = std::move(other.fd_);
        named_ = other.named_;
    }
    return *this;
}

PrivateFile::~PrivateFile() { remove_directory(); }

void PrivateFile::remove_directory() {
    fd_.reset();
    if (dir_.empty()) return;
    // Errors are swallowed because this runs from the destructor, which has no way to report them.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
}

std::expected<PrivateFile, std::string> PrivateFile::create(const std::filesystem::path& base) {
    // mkdtemp replaces the six X's in place and creates the directory with mode 0700.
    std::string pattern = (base / "update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected("cannot create a directory for the installer in " + base.string() + ": " + errno_text());
    std::filesystem::path dir = pattern;

    // O_CLOEXEC: a copy of a write descriptor in a child started meanwhile would make exec fail.
    bool named = false;
    UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0700));
    // These errno values mean O_TMPFILE is not supported here. Any other failure is kept and
    // reported below.
    if (!fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed files here: the directory alone keeps others out.
        named = true;
        fd = UniqueFd(::open((dir / file_name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    }
    // The object is wrapped before fd_ is checked, so a failed open still removes the new
    // directory when file is destroyed.
    PrivateFile file(dir, std::move(fd), named);
    if (!file.fd_) return std::unexpected("cannot create the installer: " + errno_text());
    // fchmod sets the mode exactly, whereas the mode given to open is reduced by the umask.
    if (::fchmod(file.fd(), 0700) != 0) return std::unexpected("cannot make the installer executable: " + errno_text());
    return file;
}

std::expected<void, std::string> PrivateFile::append(std::span<const std::uint8_t> bytes) {
    if (!write_all(fd_.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
        return std::unexpected("cannot write the installer: " + errno_text());
    return {};
}

std::expected<void, std::string> PrivateFile::append(std::string_view bytes) {
    return append(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::string, std::string> PrivateFile::read_all() const {
    std::string out;
    char buffer[65536];
    for (off_t at = 0;;) {
        // pread at an explicit offset leaves the file position, where append writes, where it was.
        ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, at);
        if (n == 0) return out;
        if (n < 0) {
            // An interrupted read is retried at the same offset.
            if (errno == EINTR) continue;
            return std::unexpected("cannot read the download back: " + errno_text());
        }
        out.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

std::expected<std::filesystem::path, std::string> PrivateFile::finish() {
    // fsync runs before naming, so the contents are on disk by the time the name exists.
    if (::fsync(fd_.get()) != 0) return std::unexpected("cannot write the installer: " + errno_text());
    std::filesystem::path path = dir_ / file_name;
    if (!named_) {
        // The name is given to this very file: what was written and checked is what the name holds.
        std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        // Linking /proc/self/fd/N with AT_SYMLINK_FOLLOW names the open file itself. If /proc is
        // missing (ENOENT), the code retries with AT_EMPTY_PATH on the descriptor.
        int rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
        if (rc != 0 && errno == ENOENT) rc = ::linkat(fd_.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
        if (rc != 0) return std::unexpected("cannot name the installer: " + errno_text());
    }
    // No write descriptor may stay open: exec refuses a file open for writing.
    if (fd_.close() != 0) return std::unexpected("cannot write the installer: " + errno_text());
    // Clearing dir_ keeps the destructor from deleting the directory and the installer just named.
    dir_.clear();
    return path;
}

}  // namespace trellis::updater

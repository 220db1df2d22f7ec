#include "config/config.h"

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
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace varnix {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* file_name = "config.json";
// A save's temporary file is this prefix and six letters or digits, as mkostemp makes them.
constexpr std::string_view temp_prefix = ".config.json.";

std::unexpected<std::string> errno_error()
{
    return std::unexpected(std::generic_category().message(errno));
}

class unique_fd {
public:
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Closing explicitly lets the caller see a write error that the file system reports only on close.
    int close() noexcept { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// Removes a temporary file unless it was renamed into place.
class temp_file_guard {
public:
    explicit temp_file_guard(std::string path) : path_(std::move(path)) {}
    temp_file_guard(const temp_file_guard&) = delete;
    temp_file_guard& operator=(const temp_file_guard&) = delete;
    ~temp_file_guard()
    {
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    void release() noexcept { path_.clear(); }

private:
    std::string path_;
};

// The whole file, or nothing when it is no regular file, cannot be read or holds more than
// config_size_limit bytes. Opening without blocking keeps a FIFO from stalling the caller, and
// O_NOCTTY keeps a terminal from becoming the process's own.
std::optional<std::string> read_file(const fs::path& path)
{
    unique_fd fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!fd) return std::nullopt;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > config_size_limit)
        return std::nullopt;
    // The size is only a hint (files under /proc report 0, and a file may grow while it is
    // read), so the buffer holds one byte beyond the limit to tell a file that is too large.
    bool whole = false;
    std::string text;
    text.resize_and_overwrite(config_size_limit + 1, [&](char* buffer, std::size_t room) {
        std::size_t used = 0;
        while (used < room) {
            const ssize_t n = ::read(fd.get(), buffer + used, room - used);
            if (n == 0) {
                whole = true;
                break;
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            used += static_cast<std::size_t>(n);
        }
        return used;
    });
    if (!whole) return std::nullopt;
    return text;
}

// Fields in declaration order; a container's array form fills them by position.
enum class field : unsigned { store, base_domain, printers, documents, labels, receipts, skipped };

field field_named(bool in_printers, std::string_view key)
{
    if (in_printers) {
        if (key == "documents") return field::documents;
        if (key == "labels") return field::labels;
        if (key == "receipts") return field::receipts;
    } else {
        if (key == "store") return field::store;
        if (key == "base_domain") return field::base_domain;
        if (key == "printers") return field::printers;
    }
    return field::skipped;
}

// SAX handler that fills an AppConfig while the parser reads; returning false ends the parse
// as failed. It keeps only a counter for skipped values, so nesting depth costs no stack.
class config_reader {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    AppConfig take() { return std::move(config_); }

    bool null() { return scalar(nullptr, true); }
    bool boolean(bool) { return scalar(nullptr, false); }
    bool number_integer(number_integer_t) { return scalar(nullptr, false); }
    bool number_unsigned(number_unsigned_t) { return scalar(nullptr, false); }
    bool number_float(number_float_t, const string_t&) { return scalar(nullptr, false); }
    bool string(string_t& value) { return scalar(&value, false); }
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t) { return start_container(false); }
    bool start_array(std::size_t) { return start_container(true); }
    bool end_object() { return end_container(); }
    bool end_array() { return end_container(); }

    bool key(string_t& name)
    {
        if (skip_depth_ > 0) return true;
        frame& top = frames_.back();
        const field f = field_named(top.in_printers, name);
        if (f != field::skipped) {
            const unsigned bit = 1u << static_cast<unsigned>(f);
            if (top.seen & bit) return false;
            top.seen |= bit;
        }
        top.pending = f;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct frame {
        bool is_array;
        bool in_printers;
        unsigned next_index = 0;
        unsigned seen = 0;
        field pending = field::skipped;
    };

    // The field the value now starting belongs to; nothing when there is no room for it
    // (a scalar as the whole document, or a fourth array element).
    std::optional<field> next_field()
    {
        if (frames_.empty()) return std::nullopt;
        frame& top = frames_.back();
        if (!top.is_array) return top.pending;
        if (top.next_index == 3) return std::nullopt;
        const unsigned first = top.in_printers ? static_cast<unsigned>(field::documents) : 0u;
        return static_cast<field>(first + top.next_index++);
    }

    std::string& text_field(field f)
    {
        switch (f) {
        case field::documents: return config_.printers.documents;
        case field::labels: return config_.printers.labels;
        case field::receipts: return config_.printers.receipts;
        default: return config_.base_domain;
        }
    }

    bool scalar(string_t* text, bool is_null)
    {
        if (skip_depth_ > 0) return true;
        const auto f = next_field();
        if (!f) return false;
        switch (*f) {
        case field::skipped: return true;
        case field::printers: return false;
        case field::store:
            if (is_null) {
                config_.store.reset();
                return true;
            }
            if (!text) return false;
            config_.store = std::move(*text);
            return true;
        default:
            if (!text) return false;
            text_field(*f) = std::move(*text);
            return true;
        }
    }

    bool start_container(bool is_array)
    {
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        if (frames_.empty()) {
            frames_.push_back({is_array, false});
            return true;
        }
        const auto f = next_field();
        if (!f) return false;
        if (*f == field::skipped) {
            skip_depth_ = 1;
            return true;
        }
        if (*f != field::printers) return false;
        frames_.push_back({is_array, true});
        return true;
    }

    bool end_container()
    {
        if (skip_depth_ > 0)
            --skip_depth_;
        else
            frames_.pop_back();
        return true;
    }

    AppConfig config_;
    std::vector<frame> frames_;
    std::size_t skip_depth_ = 0;
};

std::optional<AppConfig> parse_config(std::string_view text)
{
    // The library would skip a byte-order mark, and it takes a NUL byte for the end of the
    // input, which would let anything after one pass unread.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
    config_reader reader;
    if (!json::sax_parse(text.data(), text.data() + text.size(), &reader)) return std::nullopt;
    return reader.take();
}

// The library's string escaping is exactly the file's: lower-case \u00xx for control
// characters without a short form, everything else (solidus, U+007F, non-ASCII) as is.
std::string render(const AppConfig& config, int indent)
{
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["store"] = config.store ? nlohmann::ordered_json(*config.store) : nlohmann::ordered_json(nullptr);
    doc["base_domain"] = config.base_domain;
    auto& printers = doc["printers"];
    printers["documents"] = config.printers.documents;
    printers["labels"] = config.printers.labels;
    printers["receipts"] = config.printers.receipts;
    try {
        return doc.dump(indent);
    } catch (const nlohmann::json::exception&) {
        // Only a text that is not UTF-8 gets here, which no caller may hand over.
        throw std::logic_error("serialize config");
    }
}

// 0666 less the umask, as a newly created config.json would get; mkstemp itself uses 0600.
mode_t new_file_mode()
{
    constexpr std::string_view umask_key = "\nUmask:";
    mode_t mask = 0;
    // Reading the mask from /proc leaves it in place; umask() would briefly change it for
    // every other thread of the process.
    const auto status = read_file("/proc/self/status");
    const auto at = status ? status->find(umask_key) : std::string::npos;
    if (at != std::string::npos) {
        mask = static_cast<mode_t>(std::strtoul(status->c_str() + at + umask_key.size(), nullptr, 8));
    } else {
        mask = ::umask(022);
        ::umask(mask);
    }
    return 0666 & ~mask;
}

std::expected<void, std::string> write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_error();
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

bool is_temp_name(std::string_view name)
{
    if (name.size() != temp_prefix.size() + 6 || !name.starts_with(temp_prefix)) return false;
    return std::ranges::all_of(name.substr(temp_prefix.size()), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

// Removes what saves killed before their rename left behind. A temporary file changed within
// the last minute may belong to a save still under way, here or in another instance, so it
// stays. Only regular files go, never what a link points to. Failures change nothing for the
// save, which goes on.
void remove_stale_temp_files(int dir_fd)
{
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

AppConfig load_config(const fs::path& dir)
{
    const auto text = read_file(dir / file_name);
    if (!text) return {};
    return parse_config(*text).value_or(AppConfig{});
}

// Writes a private temporary file and renames it over config.json, so that a failed write,
// a crash or a second instance saving at the same time never leaves a partial file behind.
std::expected<void, std::string> save_config(const AppConfig& config, const fs::path& dir)
{
    const std::string text = render(config, 2);
    // Larger than a load reads: it would come back as the default record.
    if (text.size() > config_size_limit) return std::unexpected("config too large: " + std::to_string(text.size()) + " bytes");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());

    unique_fd dir_fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!dir_fd) return errno_error();
    remove_stale_temp_files(dir_fd.get());
    std::string temp_path = (dir / temp_prefix).string() + "XXXXXX";
    unique_fd fd{::mkostemp(temp_path.data(), O_CLOEXEC)};
    if (!fd) return errno_error();
    temp_file_guard guard{temp_path};

    if (::fchmod(fd.get(), new_file_mode()) != 0) return errno_error();
    if (auto written = write_all(fd.get(), text); !written) return written;
    if (::fsync(fd.get()) != 0) return errno_error();
    if (fd.close() != 0) return errno_error();
    if (::rename(temp_path.c_str(), (dir / file_name).c_str()) != 0) return errno_error();
    guard.release();
    // Without this the rename itself may not survive a power loss.
    if (::fsync(dir_fd.get()) != 0) return errno_error();
    return {};
}

std::string to_compact_json(const AppConfig& config)
{
    return render(config, -1);
}

}  // namespace varnix

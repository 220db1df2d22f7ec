#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnix {

// The file config.json in a folder, read and replaced through POSIX calls.

// The bytes of dir/config.json; nothing when it is missing or unreadable, when it is anything
// but a regular file (followed through symbolic links) or when it holds more than
// config_size_limit bytes. A FIFO or a device at that path never makes the read wait.
std::optional<std::string> read_config_file(const std::filesystem::path& dir);

// Replaces dir/config.json with text, creating dir as needed: text goes to a private temporary
// file beside it, which is flushed to disk and renamed over config.json, so that a failed write,
// a crash or a second process saving at the same time never leaves a partial file behind. The
// new file gets 0666 less the umask. Temporary files of saves killed more than a minute ago are
// removed. The error is the platform's own text of the I/O error met, or "config too large: "
// and the size in bytes for a text beyond config_size_limit (then nothing is created); on
// failure the previous file is left as it was.
std::expected<void, std::string> replace_config_file(const std::filesystem::path& dir, std::string_view text);

}  // namespace varnix

#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "varnix/build_settings.h"

namespace varnix {

// One installed printer's name per print role; empty means no printer is mapped.
struct Printers {
    std::string documents;
    std::string labels;
    std::string receipts;

    bool operator==(const Printers&) const = default;
};

// The persisted store configuration; a default-constructed record is the default record.
struct AppConfig {
    std::optional<std::string> store;
    std::string base_domain = build::store_base_domain;
    Printers printers;

    bool operator==(const AppConfig&) const = default;
};

// The largest config.json that is read, far above any real record. Saves keep to it, so that
// what was saved always loads back, and no file at that path can make a load hang or fill memory.
inline constexpr std::size_t config_size_limit = std::size_t{1} << 20;

// Reads dir/config.json. A missing, unreadable or invalid file yields the default record, and
// so does anything but a regular file (followed through symbolic links) or a file larger than
// config_size_limit. What is valid is parse_config_json's to say (config/config_json.h).
AppConfig load_config(const std::filesystem::path& dir);

// Replaces dir/config.json with the record, creating dir as needed. The error is the
// platform's own text of the I/O error met, or "config too large: " and the size in bytes
// for a record whose file would exceed config_size_limit; on failure the previous file is
// left as it was. Temporary files that saves killed more than a minute ago left behind are
// removed.
std::expected<void, std::string> save_config(const AppConfig& config, const std::filesystem::path& dir);

}  // namespace varnix

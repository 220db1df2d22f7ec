#pragma once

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

// Reads dir/config.json. A missing, unreadable or invalid file yields the default record.
AppConfig load_config(const std::filesystem::path& dir);

// Replaces dir/config.json with the record, creating dir as needed. The error is the
// platform's own text of the I/O error met; on failure the previous file is left as it was.
std::expected<void, std::string> save_config(const AppConfig& config, const std::filesystem::path& dir);

// The record as one JSON object without whitespace.
std::string to_compact_json(const AppConfig& config);

}  // namespace varnix

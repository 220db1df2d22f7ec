#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/config.h"

namespace varnix {

// The record as one JSON object with its members in the record's order: store (a string or
// null), base_domain, then printers with documents, labels and receipts. config.json and the
// page's get_config answer are both this object.
nlohmann::ordered_json config_json(const AppConfig& config);

// The text config.json holds for the record: config_json indented by two spaces, LF line ends,
// no line end after the closing brace. Control characters without a short escape are written
// as lower-case \u00xx; solidus, U+007F and everything beyond ASCII as they are. Throws
// std::logic_error for a text that is not UTF-8, which no caller may hand over.
std::string config_file_text(const AppConfig& config);

// config_json as one line without whitespace, escaped like config_file_text.
std::string to_compact_json(const AppConfig& config);

// The record a config.json text holds, or nothing when the text breaks the reading rules:
// - the text is one JSON value in UTF-8, without a byte-order mark or a NUL byte anywhere;
// - it is an object with the members store, base_domain and printers, or an array giving them
//   by position (at most three); printers likewise holds documents, labels and receipts;
// - store is a string or null, every other member a string; a member left out keeps its
//   default, and members of other names (compared byte for byte) are skipped, however deep;
// - none of those members is given twice in one object.
std::optional<AppConfig> parse_config_json(std::string_view text);

}  // namespace varnix

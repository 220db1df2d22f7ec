/*
 * Loads and saves the store record by joining config.json's file read and replace with its JSON
 * parse and text form.
 */
#include "config/config.h"

#include "config/config_file.h"
#include "config/config_json.h"

namespace varnix {

AppConfig load_config(const std::filesystem::path& dir) {
    const auto text = read_config_file(dir);
    if (!text) return {};
    return parse_config_json(*text).value_or(AppConfig{});
}

std::expected<void, std::string> save_config(const AppConfig& config, const std::filesystem::path& dir) {
    // The size limit applies to the rendered text, so an oversized record fails before anything is
    // written.
    return replace_config_file(dir, config_file_text(config));
}

}  // namespace varnix

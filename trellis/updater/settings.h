#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "trellis/updater/minisign.h"

namespace trellis::updater {

// The plug-in's settings: {"endpoints": ["https://…"], "pubkey": "<Base64 of a Minisign
// public-key file>", "windows": {"installMode": "passive"}}. The installer mode is "passive"
// where "windows" or its "installMode" is absent.
struct Settings {
    std::vector<std::string> endpoints;
    minisign::PublicKey public_key;
    std::string install_mode = "passive";

    static std::expected<Settings, std::string> from_json(const nlohmann::json& settings);
};

// An update endpoint must be an https address (is_https_url); the error names it without its
// credentials, query or fragment.
std::expected<void, std::string> check_endpoint(std::string_view url);

}  // namespace trellis::updater

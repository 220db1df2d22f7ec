/*
 * Fills the framework configuration and the package identity from build settings, including
 * updater settings with the update endpoint, the public key and a passive Windows install mode.
 */
#include "context/identity.h"

#include <stdexcept>
#include <string>

#include "varnix/build_settings.h"

namespace varnix {

namespace {

nlohmann::json update_settings() {
    // Starting from an empty object makes the assignments below build a JSON object, with
    // endpoints as a one-element array.
    nlohmann::json settings = nlohmann::json::object();
    settings["endpoints"] = nlohmann::json::array({build::update_endpoint});
    settings["pubkey"] = build::update_pubkey;
    settings["windows"] = nlohmann::json::object({{"installMode", "passive"}});
    return settings;
}

}  // namespace

trellis::FrameworkConfig framework_config() {
    trellis::FrameworkConfig config;
    config.product_name = product_name;
    config.version = product_version;
    config.identifier = build::app_identifier;
    config.with_global_page_api = true;
    // The web files lie in web/, beside this folder; nothing is read from there at run time.
    config.frontend_dist = "../web";
    config.bundle_active = true;
    config.bundle_icons = {"icons/icon.ico"};
    config.plugins.emplace("updater", update_settings());
    return config;
}

trellis::PackageIdentity package_identity() {
    // Parsing here makes a malformed built-in version stop start-up with both the text and the
    // parser's message.
    auto version = trellis::SemVer::parse(product_version);
    if (!version) throw std::logic_error("built-in version " + std::string(product_version) + ": " + version.error());
    return trellis::PackageIdentity{
        .name = std::string(product_name),
        .version = std::move(*version),
        .authors = "",
        .description = "",
        .package_name = build::package_name,
    };
}

}  // namespace varnix

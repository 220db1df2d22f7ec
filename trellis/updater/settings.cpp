/*
 * Turns the plug-in's JSON configuration into Settings. It stops at the first field that is
 * missing or of the wrong kind, with a message prefixed "updater settings: ". Every endpoint must
 * pass check_endpoint, the same test Updater::create applies to settings built in code.
 */
#include "trellis/updater/settings.h"

#include "trellis/updater/http.h"

namespace trellis::updater {

std::expected<void, std::string> check_endpoint(std::string_view url) {
    if (!is_https_url(url)) return std::unexpected("endpoint is not an https address: " + url_for_messages(url));
    return {};
}

std::expected<Settings, std::string> Settings::from_json(const nlohmann::json& json) {
    // fail yields a std::unexpected<std::string>, which converts to the function's expected result
    // at each return.
    auto fail = [](const std::string& why) { return std::unexpected("updater settings: " + why); };
    if (!json.is_object()) return fail("not an object");

    Settings out;
    auto endpoints = json.find("endpoints");
    if (endpoints == json.end() || !endpoints->is_array() || endpoints->empty())
        return fail("\"endpoints\" must be a non-empty array of addresses");
    // Endpoints keep the configuration's order, and check later tries them in that order.
    for (const auto& e : *endpoints) {
        if (!e.is_string()) return fail("an endpoint is not a string");
        const auto& url = e.get_ref<const std::string&>();
        if (auto ok = check_endpoint(url); !ok) return fail(ok.error());
        out.endpoints.push_back(url);
    }

    auto pubkey = json.find("pubkey");
    if (pubkey == json.end() || !pubkey->is_string()) return fail("\"pubkey\" must be a string");
    auto key = minisign::parse_public_key_setting(pubkey->get_ref<const std::string&>());
    if (!key) return fail(key.error());
    // The key is parsed here, so a malformed pubkey fails at initialisation rather than at the
    // first download.
    out.public_key = *key;

    // An absent "windows" or "installMode" keeps the default "passive". An empty string is refused
    // rather than defaulted.
    if (auto windows = json.find("windows"); windows != json.end()) {
        if (!windows->is_object()) return fail("\"windows\" must be an object");
        if (auto mode = windows->find("installMode"); mode != windows->end()) {
            if (!mode->is_string() || mode->get_ref<const std::string&>().empty())
                return fail("\"installMode\" must be a non-empty string");
            out.install_mode = mode->get<std::string>();
        }
    }
    return out;
}

}  // namespace trellis::updater

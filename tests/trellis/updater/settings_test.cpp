#include "trellis/updater/settings.h"

#include <gtest/gtest.h>

#include "trellis/updater/base64.h"
#include "trellis/updater/updater.h"
#include "tests/trellis/updater/updater_test_tools.h"
#include "varnix/build_settings.h"

namespace {

using namespace trellis::updater;
using nlohmann::json;
using updater_test::fails_with;

json settings() {
    return {{"endpoints", {varnix::build::update_endpoint}},
            {"pubkey", varnix::build::update_pubkey},
            {"windows", {{"installMode", "passive"}}}};
}

TEST(UpdaterSettings, ReadsTheBuiltInSettings) {
    auto s = Settings::from_json(settings());
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->endpoints, std::vector<std::string>{varnix::build::update_endpoint});
    EXPECT_EQ(s->install_mode, "passive");
    auto file = decode_base64(varnix::build::update_pubkey).value();
    EXPECT_NE(file.find(minisign::key_id_text(s->public_key.key_id)), std::string::npos);

    auto without_windows = settings();
    without_windows.erase("windows");
    EXPECT_EQ(Settings::from_json(without_windows).value().install_mode, "passive");
    auto quiet = settings();
    quiet["windows"]["installMode"] = "quiet";
    EXPECT_EQ(Settings::from_json(quiet).value().install_mode, "quiet");
}

TEST(UpdaterSettings, RefusesBadSettings) {
    auto with = [](auto change) {
        auto s = settings();
        change(s);
        return s;
    };
    struct Case {
        json settings;
        std::string error;
    } cases[] = {
        {json::array(), "not an object"},
        {with([](json& s) { s.erase("endpoints"); }), "\"endpoints\""},
        {with([](json& s) { s["endpoints"] = json::array(); }), "\"endpoints\""},
        {with([](json& s) { s["endpoints"] = {1}; }), "not a string"},
        {with([](json& s) { s["endpoints"] = {"http://updates.example/latest.json"}; }), "not an https address"},
        {with([](json& s) { s["endpoints"] = {"https://a/latest.json", "ftp://b/latest.json"}; }), "not an https"},
        {with([](json& s) { s.erase("pubkey"); }), "\"pubkey\""},
        {with([](json& s) { s["pubkey"] = "AAAA"; }), "public key"},
        {with([](json& s) { s["windows"] = "passive"; }), "\"windows\""},
        {with([](json& s) { s["windows"]["installMode"] = ""; }), "\"installMode\""},
    };
    for (const auto& c : cases) {
        auto s = Settings::from_json(c.settings);
        ASSERT_TRUE(fails_with(s, c.error)) << c.settings.dump();
    }
}

TEST(UpdaterSettings, HttpsOnlyAddresses) {
    for (const char* url : {"https://a/b", "HTTPS://a/b", "HttpS://a", "https://user:pw@a:8443/p?q#f"})
        EXPECT_TRUE(is_https_url(url)) << url;
    for (const char* url : {"http://a/b", "https:/a", "https://", "file:///etc/passwd", "ftp://a", " https://a",
                            "https\x1a//a", "", "https:a", "https://exa mple.com/", "https://a:99999/", "https://[::1/",
                            "https://a%00b/"}) {
        EXPECT_FALSE(is_https_url(url)) << url;
    }
    auto s = Settings::from_json(settings()).value();
    s.endpoints = {"http://updates.example/latest.json"};
    auto u = Updater::create(s, trellis::SemVer{});
    ASSERT_TRUE(fails_with(u, "not an https address: http://updates.example/latest.json"));

    EXPECT_TRUE(Updater::create(settings(), trellis::SemVer{}));
    auto http = settings();
    http["endpoints"] = {"http://updates.example/latest.json"};
    EXPECT_FALSE(Updater::create(http, trellis::SemVer{}));
}

TEST(UpdaterSettings, AddressesInMessagesLoseCredentials) {
    EXPECT_EQ(url_for_messages("https://user:secret@host:8443/path/file?token=abc#frag"), "https://host:8443/path/file");
    EXPECT_EQ(url_for_messages("https://host/a@b"), "https://host/a@b");
    EXPECT_EQ(url_for_messages("https://host"), "https://host");
    // The text as written otherwise, not as a parser would write it again.
    EXPECT_EQ(url_for_messages("HTTPS://u:p@Host/x#y"), "HTTPS://Host/x");
    EXPECT_EQ(url_for_messages("https://a@b@c/d"), "https://c/d");
    EXPECT_EQ(url_for_messages("https://host?a@b"), "https://host");
    EXPECT_EQ(url_for_messages("not an address?token=1"), "not an address");
}

}  // namespace

// The update check goes the way the web view goes: through the proxy of the desktop's settings.
// A tunnelling proxy of the test's own (tests/support/connect_proxy.py) is named only in the
// GNOME proxy settings, read from a keyfile settings backend; no proxy variable is set. The
// HTTPS server comes from tests/support/https-server-run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "tests/support/https_test_server.h"
#include "tests/trellis/updater/updater_test_tools.h"
#include "trellis/updater/updater.h"

#ifndef SUPPORT_DIR
#error "SUPPORT_DIR must name tests/support"
#endif

namespace {

using namespace trellis::updater;
using namespace updater_test;
using namespace std::chrono_literals;
using nlohmann::json;

// The proxy, for the whole program: ended when its standard input closes.
class Proxy {
public:
    static Proxy& get() {
        static Proxy proxy;
        return proxy;
    }

    int port = 0;

    // The targets of the tunnels opened so far, in order.
    std::vector<std::string> tunnels() const {
        std::vector<std::string> out;
        if (!fs::exists(log_)) return out;
        std::istringstream lines(read_file(log_));
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("CONNECT ")) out.push_back(line.substr(8));
        return out;
    }

private:
    Proxy()
        : log_(work_ / "tunnels"),
          script_(fs::path(SUPPORT_DIR) / "connect_proxy.py",
                  {"--port-file", (work_ / "port").string(), "--log", log_.string()}, work_ / "port", 10s) {
        port = std::stoi(read_file(work_ / "port"));
    }

    TempDir work_;
    fs::path log_;
    HelperScript script_;
};

TEST(UpdaterProxy, TheManifestAndTheDownloadGoThroughTheDesktopsProxy) {
    const auto& server = https_test::server();
    const MinisignKey& key = TestKeys::get().release;
    fs::create_directories(server.root / "proxy");
    const std::string release = https_test::random_bytes(100000);
    write_file(server.root / "proxy" / "varnix", release);
    json entry = {{"url", https_test::url("proxy/varnix")}, {"signature", base64(key.sign(server.root / "proxy" / "varnix"))}};
    write_file(server.root / "proxy" / "latest.json",
               json({{"version", "0.2.2"}, {"platforms", {{"linux-x86_64", entry}}}}).dump());

    Settings settings;
    settings.endpoints = {https_test::url("proxy/latest.json")};
    settings.public_key = minisign::parse_public_key_setting(key.setting()).value();
    TempDir install_dir;
    UpdaterOptions options;
    options.http.ca_file = server.ca;
    options.http.connect_timeout = 5s;
    options.install_base = install_dir.path();
    auto updater = Updater::create(settings, trellis::SemVer::parse("0.2.1").value(), options);
    ASSERT_TRUE(updater) << updater.error();

    const std::string origin = "127.0.0.1:" + std::to_string(server.port);
    auto found = updater->check();
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    auto after_check = Proxy::get().tunnels();
    ASSERT_FALSE(after_check.empty()) << "the manifest did not go through the proxy";
    for (const auto& t : after_check) EXPECT_EQ(t, origin);

    auto verified = (*found)->download_verified([](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(*verified, release);
    auto after_download = Proxy::get().tunnels();
    EXPECT_GT(after_download.size(), after_check.size()) << "the download did not go through the proxy";
    for (const auto& t : after_download) EXPECT_EQ(t, origin);
}

}  // namespace

int main(int argc, char** argv) {
    // Before GLib reads any of it: a GNOME desktop whose proxy settings come from this keyfile.
    static TempDir config;
    const int port = Proxy::get().port;
    fs::create_directories(config / "glib-2.0" / "settings");
    write_file(config / "glib-2.0" / "settings" / "keyfile",
               "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n[system/proxy/https]\nhost='127.0.0.1'\nport=" +
                   std::to_string(port) + "\n");
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                             "ALL_PROXY", "NO_PROXY", "GIO_USE_PROXY_RESOLVER"})
        ::unsetenv(name);
    return https_test::run_all_tests(argc, argv);
}

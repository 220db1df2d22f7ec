// The update check goes the way the web view goes: through the proxy of the desktop's settings.
// A tunnelling proxy of the test's own (tests/support/connect_proxy.py) is named only in the
// GNOME proxy settings, read from a keyfile settings backend; no proxy variable is set. The
// HTTPS server comes from tests/support/https-server-run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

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
    Proxy() : log_(work_ / "tunnels") {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        std::string script = std::string(SUPPORT_DIR) + "/connect_proxy.py";
        std::string port_file = (work_ / "port").string();
        std::string log = log_.string();
        std::vector<char*> argv = {const_cast<char*>("python3"), script.data(), const_cast<char*>("--port-file"),
                                   port_file.data(), const_cast<char*>("--log"), log.data(), nullptr};
        int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        stdin_ = in[1];
        if (rc != 0) throw std::runtime_error("cannot start connect_proxy.py");
        for (int i = 0; !fs::exists(port_file); ++i) {
            if (i == 200 || ::waitpid(pid_, nullptr, WNOHANG) == pid_)
                throw std::runtime_error("connect_proxy.py did not come up");
            std::this_thread::sleep_for(50ms);
        }
        port = std::stoi(read_file(port_file));
    }
    ~Proxy() {
        ::close(stdin_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

    TempDir work_;
    fs::path log_;
    pid_t pid_ = 0;
    int stdin_ = -1;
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

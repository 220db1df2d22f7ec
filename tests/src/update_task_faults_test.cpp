// The program's update check against a server that answers badly or not at all, for the manifest
// and for the download: one failure line each, and the program goes on as before. The server is
// tests/support/faults-server.py; the plug-in gets short time-outs through its options.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "context/app_context.h"
#include "src/dispatcher.h"
#include "config/config_dir.h"
#include "src/tray_menu.h"
#include "src/update_task.h"
#include "tests/src/update_task_support.h"
#include "tests/trellis/updater/updater_test_tools.h"
#include "trellis/core/window.h"
#include "trellis/updater/plugin.h"

namespace {

using namespace std::chrono_literals;
using namespace update_task_test;
using namespace updater_test;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The server, for the whole program: started once, ended when its standard input closes.
class FaultsServer {
public:
    static const FaultsServer& get() {
        static FaultsServer server;
        return server;
    }

    int port = 0;
    int silent_port = 0;
    std::string ca;
    fs::path www;

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + "/" + path; }
    std::string silent_url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(silent_port) + "/" + path;
    }

private:
    FaultsServer()
        : script_(fs::path(FAULTS_SUPPORT_DIR) / "faults-server.py", {"--work", work_.path().string()},
                  work_.path() / "ready", 20s) {
        auto answer = json::parse(read_file(work_.path() / "ready"));
        port = answer.at("port");
        silent_port = answer.at("silent_port");
        ca = answer.at("ca");
        www = work_.path() / "www";
    }

    TempDir work_;
    HelperScript script_;
};

const MinisignKey& release_key() { return TestKeys::get().release; }

// A manifest for a newer release whose download is at download_url.
std::string publish_manifest(const std::string& name, const std::string& download_url) {
    const auto& server = FaultsServer::get();
    auto release = server.www / "varnix-999.0.0";
    if (!fs::exists(release)) write_file(release, std::string(200000, 'v'));
    json manifest = {{"version", "999.0.0"},
                     {"platforms",
                      {{"linux-x86_64", {{"url", download_url}, {"signature", base64(release_key().sign(release))}}}}}};
    write_file(server.www / name, manifest.dump());
    return server.url(name);
}

// The program's pieces as its start-up hook puts them together (configuration directory, the
// updater plug-in and its task, main window, tray menu, page commands), with the plug-in given
// this server's authority and time-outs short enough for a test.
trellis::headless::Harness program(const std::string& endpoint, const fs::path& config_dir,
                                   const fs::path& install_dir) {
    auto context = varnix::build_app_context(varnix::embedded_assets());
    context.config.plugins["updater"] = {{"endpoints", {endpoint}}, {"pubkey", release_key().setting()}};
    trellis::updater::UpdaterOptions options;
    options.http.ca_file = FaultsServer::get().ca;
    options.http.connect_timeout = 2s;
    options.http.low_speed_time = 2s;
    options.install_base = install_dir;
    trellis::Builder builder;
    builder.setup([=](trellis::AppHandle& app) -> std::expected<void, std::string> {
        app.manage(varnix::ConfigDir{config_dir});
        auto registered = app.register_plugin(std::make_shared<trellis::updater::UpdaterPlugin>(options));
        if (!registered) return registered;
        varnix::start_update_task(app);
        auto main = trellis::WindowBuilder(app, "main", trellis::WindowUrl::app("setup.html")).title("Varnix").build();
        if (!main) return std::unexpected(main.error());
        return varnix::build_tray_menu(app);
    });
    builder.invoke_handler(varnix::dispatch_command);
    auto h = trellis::headless::Harness::build(std::move(builder), std::move(context));
    if (!h) throw std::runtime_error(h.error());
    h->start();
    return std::move(*h);
}

struct Case {
    const char* what;
    std::string endpoint;
    bool reaches_download;
};

TEST(UpdateServerFaults, EachBadAnswerIsOneSkippedLineAndTheProgramGoesOn) {
    const auto& server = FaultsServer::get();
    write_file(server.www / "garbage.json", "\x89PNG\r\n\x1a\n{\"version\": \x01\xff not json at all");
    const std::string good_download = server.url("varnix-999.0.0");
    const Case cases[] = {
        {"manifest: a body that is not JSON", server.url("garbage.json"), false},
        {"manifest: garbage instead of HTTP", publish_manifest("m1.json", good_download) + "?garbage", false},
        {"manifest: truncated body", publish_manifest("m2.json", good_download) + "?truncated", false},
        {"manifest: body far larger than announced", publish_manifest("m3.json", good_download) + "?oversized", false},
        {"manifest: the request is never answered", publish_manifest("m4.json", good_download) + "?mute", false},
        {"manifest: the connection is never answered", server.silent_url("m5.json"), false},
        {"download: garbage instead of HTTP", publish_manifest("d1.json", good_download + "?garbage"), true},
        {"download: truncated body", publish_manifest("d2.json", good_download + "?truncated"), true},
        {"download: body far larger than announced", publish_manifest("d3.json", good_download + "?oversized"), true},
        {"download: the request is never answered", publish_manifest("d4.json", good_download + "?mute"), true},
        {"download: the connection is never answered", publish_manifest("d5.json", server.silent_url("varnix")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir config_dir;
        TempDir install_dir;
        bool answered_meanwhile = true;
        int calls_meanwhile = 0;
        const auto started = Clock::now();
        std::optional<trellis::headless::Harness> h;
        Output output;
        {
            // Nothing in here may report through GoogleTest: its words would be captured too.
            CapturedOutput captured;
            h.emplace(program(c.endpoint, config_dir.path(), install_dir.path()));
            // The loop runs as in the program while the check is under way; the page keeps asking.
            for (auto deadline = started + 20s; Clock::now() < deadline;) {
                h->run_until_idle();
                if (captured.peek().err.find('\n') != std::string::npos) break;
                auto call = h->window("main")->invoke("get_config");
                answered_meanwhile &= call->resolved();
                ++calls_meanwhile;
                std::this_thread::sleep_for(20ms);
            }
            // A little longer, so that a second line would show.
            for (int i = 0; i < 10; ++i) {
                h->run_until_idle();
                std::this_thread::sleep_for(20ms);
            }
            output = captured.take();
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);

        auto err = lines_of(output.err);
        ASSERT_EQ(err.size(), 1u) << output.err;
        EXPECT_TRUE(err[0].starts_with("[updater] check skipped: ")) << err[0];
        auto out = lines_of(output.out);
        if (c.reaches_download) {
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out.front(), "[updater] 999.0.0 available, downloading");
        } else {
            EXPECT_EQ(output.out, "");
        }
        for (const auto& line : out) EXPECT_NE(line, "[updater] restarting into 999.0.0");
        EXPECT_TRUE(fs::is_empty(install_dir.path())) << "no installer was written";
        std::printf("[ faults   ] %s: after %lld ms, %zu lines on standard output (last: %s)\n  %s\n", c.what,
                    static_cast<long long>(took.count()), out.size(), out.empty() ? "-" : out.back().c_str(),
                    err[0].c_str());

        // All the while and after it, the program is as it was.
        EXPECT_TRUE(answered_meanwhile) << "of " << calls_meanwhile << " calls made during the check";
        EXPECT_EQ(h->exit_code(), std::nullopt);
        ASSERT_NE(h->window("main"), nullptr);
        auto config = h->window("main")->invoke("get_config");
        EXPECT_TRUE(config->resolved());
        ASSERT_TRUE(h->tray()->choose("settings"));
        ASSERT_NE(h->window("setup"), nullptr);
        auto printers = h->window("setup")->invoke("set_printer", {{"role", "labels"}, {"name", "Zebra"}});
        EXPECT_TRUE(printers->resolved());
    }
}

}  // namespace

// The update task through the real updater plug-in, registered on a headless application,
// against a local HTTPS server (tests/support/https-server-run passes its port, CA file and
// served folder) with releases signed by the minisign tool.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <thread>

#include "src/update_task.h"
#include "tests/src/update_task_support.h"
#include "tests/support/https_test_server.h"
#include "tests/trellis/updater/updater_test_tools.h"
#include "trellis/core/window.h"
#include "trellis/updater/plugin.h"

namespace {

using namespace varnix;
using namespace update_task_test;
using namespace updater_test;
using namespace std::chrono_literals;
using nlohmann::json;

using https_test::closed_port;
using https_test::url;


using https_test::random_bytes;

// The progress lines' chunk sizes, each checked against the announced total.
std::uint64_t progress_sum(const std::vector<std::string>& lines, std::uint64_t total, std::size_t& count) {
    // Only lines ending in " / total" count as progress lines. The chunk size is the text between
    // the 10-character prefix "[updater] " and that suffix: with a total of 300000, "[updater]
    // 4096 / 300000" gives 4096.
    std::uint64_t sum = 0;
    count = 0;
    const std::string suffix = " / " + std::to_string(total);
    for (const auto& line : lines) {
        if (!line.ends_with(suffix)) continue;
        auto size = line.substr(10, line.size() - 10 - suffix.size());
        // The cut-out size must be digits only; anything else would mean the line's layout differs
        // from the one assumed above.
        EXPECT_EQ(size.find_first_not_of("0123456789"), std::string::npos) << line;
        sum += std::stoull(size);
        ++count;
    }
    return sum;
}

// Each test gets its own folder on the shared server, named after the test, so that files from
// different tests cannot clash. Each test also gets its own install directory.
class UpdateTaskHttps : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(https_test::server().root / name_);
    }

    // Puts a release file on the server, signed by signer, and returns its manifest entry.
    json publish(const std::string& file, const std::string& bytes, const MinisignKey& signer) {
        // The signature covers the bytes as written here. Rewriting the file later, as the
        // tampered case does, leaves that signature behind.
        auto path = https_test::server().root / name_ / file;
        write_file(path, bytes);
        return {{"url", url(name_ + "/" + file)}, {"signature", base64(signer.sign(path))}};
    }

    // Every call rewrites the same latest.json in the test's folder, so the last manifest
    // published is the one served.
    std::string manifest_url(const std::string& version, const json& entry) {
        json m = {{"version", version}, {"platforms", {{"linux-x86_64", entry}}}};
        write_file(https_test::server().root / name_ / "latest.json", m.dump());
        return url(name_ + "/latest.json");
    }

    json settings(const std::string& endpoint) const {
        // The install tests below expect the installer to receive exactly the arguments "--mode"
        // and "passive".
        return {{"endpoints", {endpoint}}, {"pubkey", key_->setting()}, {"windows", {{"installMode", "passive"}}}};
    }

    trellis::updater::UpdaterOptions options() const {
        trellis::updater::UpdaterOptions o;
        o.http.ca_file = https_test::server().ca;
        o.http.connect_timeout = 5s;
        // installer_written looks only in this directory, so an empty directory means no installer
        // was saved.
        o.install_base = install_dir_.path();
        return o;
    }

    // The start-up hook's steps 5 to 7: register the plug-in, start the task if asked, build
    // the main window.
    trellis::headless::Harness app(const std::string& endpoint, bool start_task = false) {
        // This overload uses the fixture's default options.
        return app(endpoint, start_task, options());
    }
    trellis::headless::Harness app(const std::string& endpoint, bool start_task,
                                   trellis::updater::UpdaterOptions options) {
        return started_app(
            [start_task, options](trellis::AppHandle& app) -> std::expected<void, std::string> {
                auto registered = app.register_plugin(std::make_shared<trellis::updater::UpdaterPlugin>(options));
                if (!registered) return registered;
                // The task is off by default: most tests run its body themselves through run_task,
                // once and on this thread, with output captured.
                if (start_task) start_update_task(app);
                auto main = trellis::WindowBuilder(app, "main", trellis::WindowUrl::app("index.html")).build();
                if (!main) return std::unexpected(main.error());
                return {};
            },
            context_with_updater(settings(endpoint)));
    }

    // The task's body on this thread, with the process's standard streams captured.
    static Output run_task(const trellis::headless::Harness& h) {
        // The task runs synchronously under capture, so out and err hold exactly the lines it
        // wrote.
        auto steps = plugin_update_steps();
        CapturedOutput captured;
        updater_task(h.handle(), *steps);
        return captured.take();
    }

    bool installer_written() const { return !fs::is_empty(install_dir_.path()); }

    const MinisignKey* key_ = &TestKeys::get().release;
    std::string name_;
    TempDir install_dir_;
};

TEST_F(UpdateTaskHttps, AFailedCheckIsOneLineOnStandardError) {
    auto entry = publish("varnix", "release", *key_);
    // The server's words in an error stay on the failure line.
    write_file(https_test::server().root / name_ / "forged.json",
               json({{"version", "0.2.2"}, {"pub_date", "1\n[updater] restarting into 9.9.9"},
                     {"platforms", {{"linux-x86_64", entry}}}})
                   .dump());
    // The forged pub_date carries a newline followed by a fake restart line. The error must escape
    // that newline as \x0a so that the failure stays on one line and cannot pass for a restart
    // message.
    auto forged = url(name_ + "/forged.json");
    struct Case {
        std::string endpoint;
        std::string out;
        std::string err_start;
    } cases[] = {
        {manifest_url("0.2.1", entry), "[updater] already current\n", ""},
        {"https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json", "",
         "[updater] check skipped: request failed"},
        {url(name_ + "/missing.json"), "", "[updater] check skipped: server answered HTTP 404"},
        {forged, "", "[updater] check skipped: manifest: \"pub_date\" is not an RFC 3339 date-time: 1\\x0a[updater]"},
    };
    // Each case gets a fresh application, so no state carries over from one endpoint to the next.
    for (const auto& c : cases) {
        auto h = app(c.endpoint);
        auto output = run_task(h);
        EXPECT_EQ(output.out, c.out) << c.endpoint;
        // "Already current" is reported on standard output only, with nothing on standard error.
        if (c.err_start.empty()) {
            EXPECT_EQ(output.err, "") << c.endpoint;
        } else {
            auto lines = lines_of(output.err);
            ASSERT_EQ(lines.size(), 1u) << output.err;
            EXPECT_TRUE(lines[0].starts_with(c.err_start)) << lines[0];
        }
    }
}

TEST_F(UpdateTaskHttps, AReleaseThatDoesNotVerifyIsDownloadedThenSkipped) {
    // 300000 random bytes are enough to arrive in more than one chunk, which the check for more
    // than one progress line relies on.
    const std::string bytes = random_bytes(300000);
    struct Case {
        const char* name;
        const MinisignKey* signer;
        bool tampered;
        const char* error;
    } cases[] = {
        {"bad signature", key_, true, "signature verification failed"},
        {"another key", &TestKeys::get().other, false, "does not match public key id"},
    };
    for (const auto& c : cases) {
        auto entry = publish(std::string("varnix-") + (c.tampered ? "tampered" : "other"), bytes, *c.signer);
        if (c.tampered) {
            auto changed = bytes;
            // Flipping one bit after signing makes verification fail. The other case signs the
            // correct bytes, but with a key other than the configured one.
            changed[1000] ^= 1;
            write_file(https_test::server().root / name_ / "varnix-tampered", changed);
        }
        auto h = app(manifest_url("0.2.2", entry));
        auto output = run_task(h);

        auto lines = lines_of(output.out);
        ASSERT_GE(lines.size(), 3u) << c.name << ": " << output.out;
        EXPECT_EQ(lines.front(), "[updater] 0.2.2 available, downloading") << c.name;
        // Verification comes after the download, so the "installing" line still appears before the
        // failure.
        EXPECT_EQ(lines.back(), "[updater] download complete, installing") << c.name;
        std::size_t progress_lines = 0;
        EXPECT_EQ(progress_sum(lines, bytes.size(), progress_lines), bytes.size()) << c.name;
        // Every line between the first and the last is a progress line.
        EXPECT_EQ(progress_lines, lines.size() - 2) << c.name;
        EXPECT_GT(progress_lines, 1u) << c.name;

        auto err = lines_of(output.err);
        ASSERT_EQ(err.size(), 1u) << c.name << ": " << output.err;
        EXPECT_TRUE(err[0].starts_with("[updater] check skipped: ")) << err[0];
        EXPECT_NE(err[0].find(c.error), std::string::npos) << err[0];
        EXPECT_FALSE(installer_written()) << c.name;
        EXPECT_FALSE(h.exit_code()) << c.name;
        EXPECT_NE(h.window("main"), nullptr) << c.name;
    }
}

TEST_F(UpdateTaskHttps, HttpAddressesAreRefused) {
    auto entry = publish("varnix", "release", *key_);
    auto endpoint = manifest_url("0.2.2", entry);

    // As the endpoint: the plug-in does not register, so start-up fails before any window.
    trellis::Builder builder;
    std::string refused;
    builder.setup([&](trellis::AppHandle& app) -> std::expected<void, std::string> {
        auto registered = app.register_plugin(std::make_shared<trellis::updater::UpdaterPlugin>(options()));
        if (!registered) refused = registered.error();
        return registered;
    });
    // "https" is 5 characters, so "http" + substr(5) turns the https address into an http one.
    auto h = trellis::headless::Harness::build(std::move(builder), context_with_updater(settings("http" + endpoint.substr(5))));
    ASSERT_TRUE(h) << h.error();
    {
        // Capturing here keeps the hook's error report out of the test's own output.
        CapturedOutput quiet;  // the framework reports the hook's error on standard error
        h->start();
    }
    EXPECT_NE(refused.find("not an https address: http://127.0.0.1"), std::string::npos) << refused;
    EXPECT_EQ(h->exit_code(), trellis::fatal_exit_code);

    // As the download address: refused before anything is downloaded.
    entry["url"] = "http" + entry["url"].get<std::string>().substr(5);
    auto running = app(manifest_url("0.2.2", entry));
    auto output = run_task(running);
    // The manifest was read, so the "available" line is printed before the http download address
    // is refused.
    EXPECT_EQ(output.out, "[updater] 0.2.2 available, downloading\n");
    auto err = lines_of(output.err);
    ASSERT_EQ(err.size(), 1u) << output.err;
    EXPECT_TRUE(err[0].starts_with("[updater] check skipped: not an https address: http://127.0.0.1")) << err[0];
}

// Redirects standard output to path (child processes only).
void stdout_to(const fs::path& path) {
    // O_CLOEXEC keeps the opened file out of any child program, while the copy made by dup2 on
    // descriptor 1 does not keep that flag. Exit code 3 marks a failed redirect, which is neither
    // outcome a death test expects.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, 1) < 0) std::_Exit(3);
    ::close(fd);
}

TEST_F(UpdateTaskHttps, TheInstallRunsTheApplicationsExitCleanUp) {
    auto ran = https_test::server().root / name_ / "ran";
    // The script writes its arguments to a .tmp file and then renames it, so "ran" only ever
    // appears complete and the polling below never reads half a file.
    std::string installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + ran.string() + ".tmp'\nmv '" + ran.string() +
                            ".tmp' '" + ran.string() + "'\n";
    auto endpoint = manifest_url("0.2.2", publish("varnix-0.2.2.sh", installer, *key_));
    std::vector<int> exit_codes;
    auto o = options();
    // A recorder replaces the real exit, so this process survives the install and the checks below
    // can run.
    o.exit.exit = [&](int code) { exit_codes.push_back(code); };  // the process goes on, for the checks below
    auto h = app(endpoint, false, o);
    ASSERT_NE(h.window("main"), nullptr);

    auto updater = trellis::updater::updater_for(h.handle());
    ASSERT_TRUE(updater) << updater.error();
    auto found = updater->check();
    // Both the check itself and the presence of an update must hold.
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    // Progress and completion callbacks are ignored here; only the install's result matters.
    auto installed = (*found)->download_and_install([](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    ASSERT_TRUE(installed) << installed.error();
    // The exit clean-up closed the windows before calling exit with 0.
    EXPECT_EQ(h.window("main"), nullptr) << "the clean-up after Quit closes the windows";
    EXPECT_EQ(exit_codes, std::vector<int>{0});
    // Waits up to 200 × 50 ms, that is 10 s, for the installer started in the background to write
    // its file.
    for (int i = 0; i < 200 && !fs::exists(ran); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(ran)) << "the installer did not run";
    EXPECT_EQ(lines_of(read_file(ran)), (std::vector<std::string>{"--mode", "passive"}));
}

// Writes past size bytes fail (child processes only).
void limit_file_size(std::size_t size) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{size, size};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
}

TEST_F(UpdateTaskHttps, ASuccessfulInstallStartsTheInstallerAndEndsTheProcessWithZero) {
    // The threadsafe style starts the child as a fresh run of the test binary, so the application
    // is built inside the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the runtime starts there
    auto ran = https_test::server().root / name_ / "ran";
    auto out = https_test::server().root / name_ / "stdout";
    // Long enough to arrive in several chunks.
    std::string installer = "#!/bin/sh\n# " + std::string(60000, 'x') + "\nprintf '%s\\n' \"$@\" > '" +
                            ran.string() + ".tmp'\nmv '" + ran.string() + ".tmp' '" + ran.string() + "'\n";
    auto endpoint = manifest_url("0.2.2", publish("varnix-0.2.2.sh", installer, *key_));
    // A "ran" file from an earlier run would make the wait below pass at once.
    fs::remove(ran);

    // The child sends standard output to a file and starts the task. A successful install must end
    // the child with 0 through the application's exit. If the loop of 6000 × 10 ms, about 60 s,
    // runs out instead, _Exit(9) fails the expectation.
    EXPECT_EXIT(
        {
            stdout_to(out);
            auto h = app(endpoint, true);
            // The UI loop runs, as in the program, so the exit clean-up posted to it can run.
            for (int i = 0; i < 6000; ++i) {
                h.run_until_idle();
                std::this_thread::sleep_for(10ms);
            }
            std::_Exit(9);
        },
        ::testing::ExitedWithCode(0), "");

    // The parent reads the lines the child printed before it exited.
    auto lines = lines_of(read_file(out));
    ASSERT_GE(lines.size(), 3u) << read_file(out);
    EXPECT_EQ(lines.front(), "[updater] 0.2.2 available, downloading");
    EXPECT_EQ(lines.back(), "[updater] download complete, installing");
    std::size_t progress_lines = 0;
    EXPECT_EQ(progress_sum(lines, installer.size(), progress_lines), installer.size());
    EXPECT_EQ(progress_lines, lines.size() - 2);

    for (int i = 0; i < 200 && !fs::exists(ran); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(ran)) << "the installer did not run";
    EXPECT_EQ(lines_of(read_file(ran)), (std::vector<std::string>{"--mode", "passive"}));
}

TEST_F(UpdateTaskHttps, ALineThatCannotBeWrittenStopsTheDownloadBeforeTheInstall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto out = https_test::server().root / name_ / "stdout";
    // The file size limit equals this line's length, so the first line fits and the first progress
    // line fails to be written.
    const std::string available = "[updater] 0.2.2 available, downloading\n";
    // Smaller than the limit below, so that only the task's stop keeps it from being installed.
    auto endpoint = manifest_url("0.2.2", publish("varnix-0.2.2.sh", "#!/bin/sh\nexit 0\n", *key_));

    // 7: the task returned, no installer was written, and the process is still here.
    EXPECT_EXIT(
        {
            auto h = app(endpoint);
            stdout_to(out);
            limit_file_size(available.size());  // standard output takes the first line and no more
            auto steps = plugin_update_steps();
            updater_task(h.handle(), *steps);
            std::_Exit(installer_written() ? 4 : 7);
        },
        ::testing::ExitedWithCode(7), "");
    // Only the first line reached the file; the failed write then stopped the task before anything
    // was installed.
    EXPECT_EQ(read_file(out), available);
}

}  // namespace

int main(int argc, char** argv) { return https_test::run_all_tests(argc, argv); }

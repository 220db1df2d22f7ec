// The updater against a local HTTPS server (tests/support/https-server-run passes its port,
// CA file and served folder) with releases signed by the minisign tool.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/https_test_server.h"
#include "tests/trellis/updater/updater_test_tools.h"
#include "trellis/updater/updater.h"

namespace {

using namespace trellis::updater;
using namespace updater_test;
using namespace std::chrono_literals;
using nlohmann::json;

using https_test::closed_port;
using https_test::url;

trellis::SemVer current() { return trellis::SemVer::parse("0.2.1").value(); }


struct Chunk {
    std::size_t size;
    std::optional<std::uint64_t> total;
};

class UpdaterHttps : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name_)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
        fs::create_directories(https_test::server().root / name_);
    }

    // Puts a release file on the server and returns its manifest entry for this platform.
    json publish(const std::string& file, const std::string& bytes, const MinisignKey& signer, bool legacy = false,
                 const std::string& query = "") {
        auto path = https_test::server().root / name_ / file;
        write_file(path, bytes);
        return {{"url", url(name_ + "/" + file + query)}, {"signature", base64(signer.sign(path, legacy))}};
    }

    std::string manifest_url(const std::string& version, const json& entry) {
        json m = {{"version", version}, {"pub_date", "2026-12-01T00:00:00Z"}, {"platforms", {{"linux-x86_64", entry}}}};
        write_file(https_test::server().root / name_ / "latest.json", m.dump());
        return url(name_ + "/latest.json");
    }

    UpdaterOptions options() {
        UpdaterOptions o;
        o.http.ca_file = https_test::server().ca;
        o.http.connect_timeout = 5s;
        o.install_base = install_dir_.path();
        o.exit.exit = [this](int code) { exit_codes_.push_back(code); };
        return o;
    }

    Settings settings(const std::string& endpoint, const MinisignKey& trusted) {
        Settings s;
        s.endpoints = {endpoint};
        s.public_key = minisign::parse_public_key_setting(trusted.setting()).value();
        return s;
    }

    std::expected<std::optional<Update>, std::string> check(const std::string& endpoint, UpdaterOptions o) {
        auto updater = Updater::create(settings(endpoint, *key_), current(), std::move(o));
        if (!updater) return std::unexpected(updater.error());
        return updater->check();
    }
    std::expected<std::optional<Update>, std::string> check(const std::string& endpoint) {
        return check(endpoint, options());
    }

    Update available(const std::string& endpoint) {
        auto found = check(endpoint);
        if (!found || !*found) throw std::runtime_error("no update found: " + (found ? "" : found.error()));
        return std::move(**found);
    }

    // Runs download_and_install, recording the callbacks in order.
    std::expected<void, std::string> download_and_install(const Update& update) {
        return update.download_and_install([this](std::size_t n, std::optional<std::uint64_t> total) {
            EXPECT_FALSE(finished_) << "a chunk after the finish callback";
            chunks_.push_back({n, total});
        },
                                           [this] {
                                               EXPECT_FALSE(finished_) << "finish called twice";
                                               finished_ = true;
                                           });
    }

    std::uint64_t chunk_sum() const {
        std::uint64_t sum = 0;
        for (const auto& c : chunks_) sum += c.size;
        return sum;
    }

    bool installer_written() const { return !fs::is_empty(install_dir_.path()); }

    static std::string random_bytes(std::size_t n) { return https_test::random_bytes(n, 42); }

    const MinisignKey* key_ = &TestKeys::get().release;
    const MinisignKey* other_ = &TestKeys::get().other;
    std::string name_;
    TempDir install_dir_;
    std::vector<int> exit_codes_;
    std::vector<Chunk> chunks_;
    bool finished_ = false;
};

TEST_F(UpdaterHttps, OnlyAStrictlyNewerReleaseIsAnUpdate) {
    auto entry = publish("varnix", "release", *key_);
    struct Case {
        const char* version;
        bool is_update;
    } cases[] = {{"0.2.1", false}, {"v0.2.1", false}, {"0.2.1+build.9", false}, {"0.2.0", false},
                 {"0.2.1-rc.1", false}, {"0.1.99", false}, {"0.2.2", true},   {"v0.2.2", true},
                 {"0.2.2-rc.1", true},  {"0.10.0", true}, {"1.0.0", true}};
    for (const auto& c : cases) {
        auto found = check(manifest_url(c.version, entry));
        ASSERT_TRUE(found) << c.version << ": " << found.error();
        EXPECT_EQ(found->has_value(), c.is_update) << c.version;
    }
    auto update = available(manifest_url("v0.2.2", entry));
    EXPECT_EQ(update.version(), "0.2.2");
    EXPECT_EQ(update.manifest().pub_date, "2026-12-01T00:00:00Z");
}

TEST_F(UpdaterHttps, CheckFailuresAreErrors) {
    auto entry = publish("varnix", "release", *key_);
    auto good = manifest_url("0.2.2", entry);
    write_file(https_test::server().root / name_ / "bad.json", "{\"version\": \"0.2.2\"");
    write_file(https_test::server().root / name_ / "other-platform.json",
               json({{"version", "0.2.2"}, {"platforms", {{"windows-x86_64", entry}}}}).dump());
    write_file(https_test::server().root / name_ / "huge.json", json({{"version", "0.2.2"}, {"notes", std::string(1 << 20, 'n')},
                                                   {"platforms", {{"linux-x86_64", entry}}}})
                                                 .dump());
    auto unreachable = "https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
    struct Case {
        std::string endpoint;
        std::string error;
    } cases[] = {
        {unreachable, "request failed"},
        {url(name_ + "/missing.json"), "server answered HTTP 404"},
        {url(name_ + "/latest.json?status=500"), "server answered HTTP 500"},
        {url(name_ + "/bad.json"), "manifest is not valid JSON"},
        {url(name_ + "/other-platform.json"), "no release for platform linux-x86_64"},
        {url(name_ + "/huge.json"), "exceeds the limit of 1048576 bytes"},
        {url(name_ + "/huge.json?nolength"), "response exceeds the limit of 1048576 bytes"},
        {url("x?redirect=http://127.0.0.1:" + std::to_string(https_test::server().port) + "/" + name_ + "/latest.json"), "not supported"},
    };
    for (const auto& c : cases) {
        auto found = check(c.endpoint);
        ASSERT_TRUE(fails_with(found, c.error)) << c.endpoint;
    }
    // An https redirect is followed.
    auto redirected = check(url("x?redirect=" + good));
    ASSERT_TRUE(redirected) << redirected.error();
    EXPECT_TRUE(redirected->has_value());
}

TEST_F(UpdaterHttps, TheServerCertificateIsChecked) {
    auto endpoint = manifest_url("0.2.2", publish("varnix", "release", *key_));
    auto o = options();
    o.http.ca_file.reset();  // the system's CAs do not know the test authority
    auto found = check(endpoint, o);
    ASSERT_TRUE(fails_with(found, "certificate"));
}

TEST_F(UpdaterHttps, AnHttpEndpointIsRefused) {
    auto endpoint = manifest_url("0.2.2", publish("varnix", "release", *key_));
    std::string http = "http" + endpoint.substr(5);
    auto updater = Updater::create(settings(http, *key_), current(), options());
    ASSERT_TRUE(fails_with(updater, "not an https address"));
    EXPECT_FALSE(https_get({.url = http, .max_bytes = 100}, options().http));

    // A manifest may name an http download address; the download is refused before it starts.
    auto entry = publish("varnix", "release", *key_);
    entry["url"] = "http" + entry["url"].get<std::string>().substr(5);
    auto result = download_and_install(available(manifest_url("0.2.2", entry)));
    ASSERT_TRUE(fails_with(result, "not an https address: http://127.0.0.1"));
    EXPECT_TRUE(chunks_.empty());
    EXPECT_FALSE(finished_);
}

TEST_F(UpdaterHttps, ChunkSizesAddUpToTheAnnouncedLength) {
    const std::string bytes = random_bytes(300000);
    for (bool legacy : {false, true}) {
        chunks_.clear();
        finished_ = false;
        auto update = available(manifest_url("0.2.2", publish("varnix", bytes, *key_, legacy)));
        auto verified = update.download_verified(
            [&](std::size_t n, std::optional<std::uint64_t> total) { chunks_.push_back({n, total}); },
            [&] { finished_ = true; });
        ASSERT_TRUE(verified) << verified.error();
        EXPECT_EQ(*verified, bytes);
        EXPECT_TRUE(finished_);
        EXPECT_GT(chunks_.size(), 1u);
        EXPECT_EQ(chunk_sum(), bytes.size());
        for (const auto& c : chunks_) EXPECT_EQ(c.total, bytes.size());
    }
}

TEST_F(UpdaterHttps, WithoutAnAnnouncedLengthTheTotalIsNone) {
    const std::string bytes = random_bytes(100000);
    auto update = available(manifest_url("0.2.2", publish("varnix", bytes, *key_, false, "?nolength")));
    auto verified = update.download_verified(
        [&](std::size_t n, std::optional<std::uint64_t> total) { chunks_.push_back({n, total}); }, [] {});
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(chunk_sum(), bytes.size());
    for (const auto& c : chunks_) EXPECT_FALSE(c.total);
}

TEST_F(UpdaterHttps, ABadSignatureFinishesTheDownloadThenFails) {
    auto entry = publish("varnix", "the signed release", *key_);
    write_file(https_test::server().root / name_ / "varnix", "a changed release!");
    auto result = download_and_install(available(manifest_url("0.2.2", entry)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "signature verification failed");
    EXPECT_TRUE(finished_);
    EXPECT_EQ(chunk_sum(), 18u);
    EXPECT_FALSE(installer_written());
    EXPECT_TRUE(exit_codes_.empty());
}

TEST_F(UpdaterHttps, AKeyIdMismatchIsAnError) {
    auto result = download_and_install(available(manifest_url("0.2.2", publish("varnix", "release", *other_))));
    ASSERT_TRUE(fails_with(result, "does not match public key id"));
    EXPECT_TRUE(finished_);
    EXPECT_FALSE(installer_written());
    EXPECT_TRUE(exit_codes_.empty());
}

TEST_F(UpdaterHttps, DownloadFailuresAreErrorsWithoutFinish) {
    const std::string bytes = random_bytes(5000);
    struct Case {
        std::string query;
        std::uint64_t max_bytes;
        std::string error;
    } cases[] = {
        {"?stall", 1 << 20, "too slow"},
        {"", 4096, "announced length 5000 exceeds the limit of 4096 bytes"},
        {"?nolength", 4096, "response exceeds the limit of 4096 bytes"},
        {"?status=403", 1 << 20, "server answered HTTP 403"},
        {"?redirect=http://127.0.0.1/varnix", 1 << 20, "not supported"},
    };
    for (const auto& c : cases) {
        finished_ = false;
        auto o = options();
        o.http.low_speed_bytes_per_second = 1000;
        o.http.low_speed_time = 1s;
        o.max_download_bytes = c.max_bytes;
        auto endpoint = manifest_url("0.2.2", publish("varnix", bytes, *key_, false, c.query));
        auto found = check(endpoint, o);
        ASSERT_TRUE(found && *found) << c.query;
        auto result = download_and_install(**found);
        ASSERT_TRUE(fails_with(result, c.error)) << c.query;
        EXPECT_FALSE(finished_) << c.query;
    }
    EXPECT_FALSE(installer_written());
}

TEST_F(UpdaterHttps, ATrickleIsEndedByTheDeadline) {
    // 4 bytes a second passes the low-speed limit (1 byte a second over 30 s); only the whole
    // request's bound ends it.
    const std::string bytes = random_bytes(5000);
    auto o = options();
    o.manifest_deadline = 2s;
    o.download_deadline = 2s;

    auto manifest = check(manifest_url("0.2.2", publish("varnix", bytes, *key_)) + "?trickle", o);
    ASSERT_TRUE(fails_with(manifest, "request failed: took longer than the limit of 2 s"));

    auto found = check(manifest_url("0.2.2", publish("varnix", bytes, *key_, false, "?trickle")), o);
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    auto result = download_and_install(**found);
    ASSERT_TRUE(fails_with(result, "request failed: took longer than the limit of 2 s"));
    EXPECT_FALSE(finished_);
    EXPECT_FALSE(chunks_.empty()) << "the trickle was being received";
    EXPECT_FALSE(installer_written());
}

// A field of /proc/self/status, in KiB.
std::uint64_t status_kib(std::string_view field) {
    std::istringstream status(read_file("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stoull(line.substr(field.size() + 1));
    throw std::runtime_error("no " + std::string(field) + " in /proc/self/status");
}

// Starts VmHWM afresh from the current resident size.
bool reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return static_cast<bool>(clear);
}

// What lies below the install base while a download runs: "" when it is one new directory that
// only this user can enter, with no named file in it.
std::string private_download_state(const fs::path& base) {
    std::vector<fs::path> entries(fs::directory_iterator(base), fs::directory_iterator{});
    if (entries.size() != 1) return std::to_string(entries.size()) + " entries in the install base";
    struct stat st {};
    if (::lstat(entries[0].c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "no directory";
    if ((st.st_mode & 07777) != 0700) return "directory mode " + std::to_string(st.st_mode & 07777);
    if (!fs::is_empty(entries[0])) return "a named file in the directory";
    return "";
}

TEST_F(UpdaterHttps, ALargeReleaseIsStreamedToAPrivateFileAndRefusedWithFlatMemory) {
    constexpr std::uint64_t size = std::uint64_t{128} << 20;
    const auto path = https_test::server().root / name_ / "big";
    {
        std::ofstream out(path, std::ios::binary);
        std::string block = random_bytes(1 << 20);
        for (std::uint64_t written = 0; written < size; written += block.size()) {
            block[0] = static_cast<char>(written >> 20);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        ASSERT_TRUE(out);
    }
    struct Case {
        const char* what;
        const MinisignKey* signer;
        bool changed_after_signing;
        const char* error;
    } cases[] = {
        {"signed by another key", other_, false, "does not match public key id"},
        {"changed after signing", key_, true, "signature verification failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json entry = {{"url", url(name_ + "/big")}, {"signature", base64(c.signer->sign(path))}};
        if (c.changed_after_signing) {
            std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(static_cast<std::streamoff>(size - 1));
            f.put('!');
            ASSERT_TRUE(f);
        }
        auto update = available(manifest_url("0.2.2", entry));
        std::uint64_t received = 0;
        std::string state_meanwhile = "not looked at";
        bool finished = false;
        ASSERT_TRUE(reset_peak_memory());
        const auto before = status_kib("VmRSS");
        auto result = update.download_and_install(
            [&](std::size_t n, std::optional<std::uint64_t>) {
                if (received == 0) state_meanwhile = private_download_state(install_dir_.path());
                received += n;
            },
            [&] { finished = true; });
        const auto peak = status_kib("VmHWM");
        ASSERT_TRUE(fails_with(result, c.error));
        EXPECT_TRUE(finished);
        EXPECT_EQ(received, size);
        EXPECT_EQ(state_meanwhile, "");
        std::printf("[ memory   ] %s: %llu MiB release, peak resident %llu KiB, %llu KiB above the start\n", c.what,
                    static_cast<unsigned long long>(size >> 20), static_cast<unsigned long long>(peak),
                    static_cast<unsigned long long>(peak - before));
        EXPECT_LT(peak - before, 32u * 1024) << "KiB more resident at the peak than before the download";
        EXPECT_FALSE(installer_written());
    }
}

TEST_F(UpdaterHttps, ASuccessfulInstallStartsTheInstallerAndEndsWithZero) {
    // A fresh process: a forked one would lack the worker threads that GLib's TLS and proxy
    // look-ups of the earlier tests left waiting. It runs this body again, so what it shares
    // with this process lies in the served folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto install_base = https_test::server().root / name_ / "install";
    fs::create_directories(install_base);
    auto out = https_test::server().root / name_ / "ran";
    fs::remove(out);
    std::string installer = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + out.string() + ".tmp'\nmv '" +
                            out.string() + ".tmp' '" + out.string() + "'\n";
    auto endpoint = manifest_url("0.2.2", publish("release-0.2.2.sh", installer, *key_));
    auto s = settings(endpoint, *key_);
    s.install_mode = "basicUi";
    auto o = options();
    o.install_base = install_base;
    o.exit = ExitHooks{};  // the real end of the process
    o.exit.post_to_ui = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
    o.exit.on_before_exit = [] { std::fprintf(stderr, "exit clean-up ran\n"); };

    EXPECT_EXIT(
        {
            auto found = Updater::create(s, current(), o).value().check();
            if (found && *found) {
                auto result = (*found)->download_and_install([](std::size_t, std::optional<std::uint64_t>) {}, [] {});
                std::fprintf(stderr, "install returned: %s\n", result ? "" : result.error().c_str());
            }
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(0), "exit clean-up ran");

    for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(out)) << "the installer did not run";
    std::istringstream lines(read_file(out));
    std::vector<std::string> argv;
    for (std::string l; std::getline(lines, l);) argv.push_back(l);
    ASSERT_EQ(argv.size(), 3u);
    fs::path program = argv[0];
    EXPECT_EQ(program.filename(), "installer");
    EXPECT_EQ(program.parent_path().parent_path(), install_base);
    EXPECT_EQ(read_file(program), installer);
    EXPECT_EQ(argv[1], "--mode");
    EXPECT_EQ(argv[2], "basicUi");
}

}  // namespace

int main(int argc, char** argv) { return https_test::run_all_tests(argc, argv); }

#pragma once

// Helpers for the updater's tests: temporary folders, files, running tools and helper scripts,
// Minisign keys.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sodium.h>

extern char** environ;

namespace updater_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "updater-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& p, std::string_view content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Runs a program from PATH with its output discarded; returns its exit status.
inline int run(std::vector<std::string> argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A helper script of tests/support run by python3, which ends when its standard input closes:
// started by the constructor, which returns once the script has made the file `ready`, and
// stopped by the destructor.
class HelperScript {
public:
    HelperScript(const fs::path& script, std::vector<std::string> args, const fs::path& ready,
                 std::chrono::milliseconds limit) {
        const std::string name = script.filename().string();
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        args.insert(args.begin(), {"python3", script.string()});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        stdin_ = in[1];
        if (rc != 0) {
            ::close(stdin_);
            throw std::runtime_error("cannot start " + name);
        }
        for (auto deadline = std::chrono::steady_clock::now() + limit; !fs::exists(ready);) {
            if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                stop();
                throw std::runtime_error(name + " did not come up");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~HelperScript() { stop(); }
    HelperScript(const HelperScript&) = delete;
    HelperScript& operator=(const HelperScript&) = delete;

private:
    void stop() {
        ::close(stdin_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

    pid_t pid_ = 0;
    int stdin_ = -1;
};

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// A key pair made by the minisign tool, without a password.
struct MinisignKey {
    fs::path pub;
    fs::path sec;

    static MinisignKey generate(const fs::path& dir, const std::string& name) {
        MinisignKey k{dir / (name + ".pub"), dir / (name + ".sec")};
        if (run({"minisign", "-G", "-f", "-W", "-p", k.pub.string(), "-s", k.sec.string()}) != 0)
            throw std::runtime_error("minisign -G failed");
        return k;
    }

    std::string public_key_file() const { return read_file(pub); }
    std::string setting() const { return base64(public_key_file()); }

    // The whole signature file for `file`.
    std::string sign(const fs::path& file, bool legacy = false, const std::string& trusted = "") const {
        fs::path sig = file.string() + ".minisig";
        std::vector<std::string> argv = {"minisign", "-S", "-s", sec.string(), "-m", file.string(), "-x", sig.string()};
        if (legacy) argv.push_back("-l");
        if (!trusted.empty()) argv.insert(argv.end(), {"-t", trusted});
        if (run(argv) != 0) throw std::runtime_error("minisign -S failed");
        return read_file(sig);
    }
};

// Two key pairs, made once per test program.
struct TestKeys {
    TempDir dir;
    MinisignKey release = MinisignKey::generate(dir.path(), "release");
    MinisignKey other = MinisignKey::generate(dir.path(), "other");

    static const TestKeys& get() {
        static const TestKeys keys;
        return keys;
    }
};

// An expected-like result that failed with a text containing `wanted`.
template <class Result>
::testing::AssertionResult fails_with(const Result& result, std::string_view wanted) {
    if (result) return ::testing::AssertionFailure() << "succeeded; wanted an error containing \"" << wanted << '"';
    if (result.error().find(wanted) == std::string::npos)
        return ::testing::AssertionFailure() << "error \"" << result.error() << "\" lacks \"" << wanted << '"';
    return ::testing::AssertionSuccess();
}

}  // namespace updater_test

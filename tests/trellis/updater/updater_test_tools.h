#pragma once

// Helpers for the updater's tests: temporary folders, files, running tools, Minisign keys.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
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

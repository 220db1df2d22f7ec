#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <ostream>
#include <string>

#include "config/config.h"
#include "config/config_json.h"

namespace varnix {

// Lets GoogleTest show the whole record when a comparison fails.
inline void PrintTo(const AppConfig& c, std::ostream* os)
{
    *os << to_compact_json(c);
}

}  // namespace varnix

namespace varnix::testing {

// A fresh directory under the temp folder, removed with everything in it.
class temp_dir {
public:
    temp_dir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnix-config-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    ~temp_dir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

inline std::string read_bytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::set<std::string> entries(const std::filesystem::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Bounds for in_child: a time after which the child is killed (SIGALRM), and how much address
// space it may map beyond what it had when it started; zero leaves either unbounded.
struct child_limits {
    unsigned seconds = 0;
    std::size_t extra_memory = 0;
};

// Runs body in a forked child and hands back what it returned; the child's own namespaces,
// limits and signal dispositions end with it. A child that hangs or runs out of memory within
// its limits fails with the signal that ended it instead of holding up or exhausting the machine.
inline std::string in_child(const std::function<std::string()>& body, child_limits limits = {})
{
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (limits.extra_memory > 0) {
            std::ifstream statm("/proc/self/statm");
            std::size_t pages = 0;
            if (!(statm >> pages)) ::_exit(3);
            const rlim_t cap = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + limits.extra_memory;
            const rlimit limit{cap, cap};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
        }
        if (limits.seconds > 0) ::alarm(limits.seconds);
        std::string out;
        int code = 0;
        // An exception must end the child here, not run the rest of the tests in it.
        try {
            out = body();
        } catch (const std::exception& e) {
            out = std::string("exception: ") + e.what();
            code = 4;
        } catch (...) {
            out = "exception";
            code = 4;
        }
        const char* p = out.data();
        std::size_t left = out.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n <= 0) ::_exit(2);
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return "child killed by signal " + std::to_string(WTERMSIG(status)) + ": " + out;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed (exit " + std::to_string(WEXITSTATUS(status)) + "): " + out;
    return out;
}

}  // namespace varnix::testing

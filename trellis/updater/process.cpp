/*
 * Starts other programs for the updater through posix_spawn and execv. spawn_detached launches an
 * installer in a new session, with an empty signal mask, SIGPIPE reset and every descriptor from 3
 * up closed. restart_self reads the program's path and its original arguments from /proc, runs the
 * exit clean-up, then replaces the process image. SpawnObject pairs each posix_spawn attribute or
 * file-action object with its destroy call. c_argv builds the null-terminated pointer array both
 * calls need, pointing into strings that must outlive it.
 */
#include "trellis/updater/process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "trellis/base/fd_io.h"
#include "trellis/base/unique_fd.h"

extern char** environ;

namespace trellis::updater {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// posix_spawn's attribute and file-action objects, destroyed on every path.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
public:
    // ok_ stays false when init fails, and then destroy is never called on the uninitialised
    // object.
    SpawnObject() { ok_ = Init(&object_) == 0; }
    ~SpawnObject() {
        if (ok_) Destroy(&object_);
    }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
    bool ok() const { return ok_; }
    T* get() { return &object_; }

private:
    T object_{};
    bool ok_ = false;
};
using SpawnAttributes = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;
using SpawnFileActions =
    SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;

// The pointers point into args, so args must stay alive and unchanged until the spawn or exec has
// used them.
std::vector<char*> c_argv(std::vector<std::string>& args) {
    std::vector<char*> out;
    for (auto& a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

std::expected<std::string, std::string> read_all(const char* path) {
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(std::string("cannot open ") + path + ": " + errno_text(errno));
    std::string out;
    if (read_to_end(fd.get(), out) != ReadEnd::whole)
        return std::unexpected(std::string("cannot read ") + path + ": " + errno_text(errno));
    return out;
}

}  // namespace

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return std::unexpected("nothing to start");
    SpawnAttributes attr;
    if (!attr.ok()) return std::unexpected("cannot prepare to start " + argv[0]);
    // none unblocks every signal in the child; defaults resets only SIGPIPE, so a SIGPIPE ignored
    // here is not ignored there.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0 ||
        posix_spawnattr_setsigmask(attr.get(), &none) != 0 || posix_spawnattr_setsigdefault(attr.get(), &defaults) != 0)
        return std::unexpected("cannot prepare to start " + argv[0]);

    // The installer outlives us; it must not keep our files and sockets open.
    SpawnFileActions actions;
    if (!actions.ok() || posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) != 0)
        return std::unexpected("cannot prepare to start " + argv[0]);

    // This copy exists because c_argv needs mutable strings and argv is const.
    std::vector<std::string> args = argv;
    auto cargs = c_argv(args);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, hence errno_text(rc). The pid
    // is not kept and the child is never waited for.
    int rc = posix_spawn(&pid, args[0].c_str(), actions.get(), attr.get(), cargs.data(), environ);
    if (rc != 0) return std::unexpected("cannot start " + argv[0] + ": " + errno_text(rc));
    return {};
}

std::expected<void, std::string> restart_self(const ExitHooks& hooks) {
    char exe[PATH_MAX + 1];
    // readlink writes no terminating null, so the string is built from exactly len bytes.
    ssize_t len = ::readlink("/proc/self/exe", exe, PATH_MAX);
    if (len < 0) return std::unexpected("cannot find the program: " + errno_text(errno));
    std::string path(exe, static_cast<std::size_t>(len));
    // An installer that replaced the program leaves the running image marked deleted; the new
    // file at the same path is the one to start.
    constexpr std::string_view deleted = " (deleted)";
    // For example, "/opt/app/bin/app (deleted)" becomes "/opt/app/bin/app".
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());

    auto cmdline = read_all("/proc/self/cmdline");
    if (!cmdline) return std::unexpected(cmdline.error());
    std::vector<std::string> args;
    // cmdline holds each argument followed by a null byte: "app\0--x\0" yields "app" and "--x". A
    // final argument without a null runs to the end of the data.
    for (std::size_t start = 0; start < cmdline->size();) {
        auto end = cmdline->find('\0', start);
        if (end == std::string::npos) end = cmdline->size();
        args.emplace_back(cmdline->substr(start, end - start));
        start = end + 1;
    }
    // An empty cmdline still gives the new image its own path as argv[0].
    if (args.empty()) args.push_back(path);

    // The clean-up runs only after both /proc reads succeeded, so an error returned earlier leaves
    // the application as it was.
    run_exit_cleanup(hooks);
    // Buffered stdio output would be lost when execv replaces the image, so every stream is
    // flushed first.
    std::fflush(nullptr);
    auto cargs = c_argv(args);
    ::execv(path.c_str(), cargs.data());
    // This is reached only when execv failed, and by then the exit clean-up has already run.
    return std::unexpected("cannot restart " + path + ": " + errno_text(errno));
}

}  // namespace trellis::updater

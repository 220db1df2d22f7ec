#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "tests/trellis/updater/updater_test_tools.h"
#include "trellis/updater/exit_hooks.h"
#include "trellis/updater/installer.h"
#include "trellis/updater/process.h"
#include "trellis/updater/sigpipe_guard.h"
#include "trellis/base/unique_fd.h"

#ifndef RESTART_HELPER
#error "RESTART_HELPER must name the helper binary"
#endif

namespace {

using namespace trellis::updater;
using trellis::UniqueFd;
using namespace updater_test;
using namespace std::chrono_literals;

// A stand-in for the UI loop: one thread running posted callables in order.
class UiLoop {
public:
    UiLoop() : thread_([this] { run(); }) {}
    ~UiLoop() {
        post({});
        thread_.join();
    }
    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    void run() {
        for (;;) {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return !queue_.empty(); });
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            if (!fn) return;
            fn();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::thread thread_;
};

bool wait_for_file(const fs::path& p) {
    for (int i = 0; i < 200 && !fs::exists(p); ++i) std::this_thread::sleep_for(50ms);
    return fs::exists(p);
}

TEST(ExitCleanup, RunsOnTheUiThreadAndWaitsForIt) {
    UiLoop ui;
    std::thread::id ran_on;
    ExitHooks hooks;
    hooks.post_to_ui = [&](std::function<void()> fn) { ui.post(std::move(fn)); };
    hooks.on_before_exit = [&] {
        std::this_thread::sleep_for(100ms);
        ran_on = std::this_thread::get_id();
    };
    EXPECT_TRUE(run_exit_cleanup(hooks));
    EXPECT_EQ(ran_on, ui.id());

    ExitHooks inline_hooks;
    inline_hooks.on_before_exit = [&] { ran_on = std::this_thread::get_id(); };
    EXPECT_TRUE(run_exit_cleanup(inline_hooks));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_TRUE(run_exit_cleanup(ExitHooks{}));
}

TEST(ExitCleanup, GivesUpOnABlockedUiThreadAfterTheBound) {
    // The posted callable is kept and run only after the waiter gave up, as by a UI thread that
    // was stuck; it must still find its state alive.
    std::function<void()> parked;
    std::atomic<bool> ran = false;
    {
        ExitHooks hooks;
        hooks.post_to_ui = [&](std::function<void()> fn) { parked = std::move(fn); };
        hooks.on_before_exit = [&] { ran = true; };
        hooks.cleanup_bound = 50ms;
        EXPECT_FALSE(run_exit_cleanup(hooks));
    }
    ASSERT_TRUE(parked);
    parked();
    EXPECT_TRUE(ran);
}

TEST(SpawnDetached, PassesArgumentsLiterallyInANewSession) {
    TempDir dir;
    // A descriptor of ours without close-on-exec, as a library might leave one.
    UniqueFd inherited(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(inherited);
    auto script = dir / "record";
    write_file(script, "#!/bin/sh\n{ printf '%s\\n' \"$@\"; ps -o sid= -p $$ | tr -d ' '; echo $$;\n"
                       "  test -e /proc/$$/fd/" + std::to_string(inherited.get()) + " && echo leaked; } > \"$1.tmp\"\n"
                       "mv \"$1.tmp\" \"$1\"\n");
    fs::permissions(script, fs::perms::owner_all);
    auto out = (dir / "out").string();
    auto started = spawn_detached({script.string(), out, "--mode", "a b; touch pwned", "$(id)", ""});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(wait_for_file(out));
    std::istringstream lines(read_file(out));
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    ASSERT_EQ(got.size(), 7u) << read_file(out) << "(an eighth line: a descriptor leaked)";
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5),
              (std::vector<std::string>{out, "--mode", "a b; touch pwned", "$(id)", ""}));
    EXPECT_EQ(got[5], got[6]) << "the child leads its own session";
    EXPECT_FALSE(fs::exists("pwned"));

    auto missing = spawn_detached({(dir / "nothing").string()});
    ASSERT_TRUE(fails_with(missing, "No such file"));
    EXPECT_FALSE(spawn_detached({}));
}

TEST(PrivateExecutable, WritesTheBytesIntoANewPrivateDirectory) {
    TempDir base;
    std::string bytes = "#!/bin/sh\nexit 0\n" + std::string(70000, '\0');
    auto first = write_private_executable(bytes_of(bytes), base.path());
    auto second = write_private_executable(bytes_of(bytes), base.path());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(first->parent_path(), second->parent_path());
    EXPECT_EQ(first->parent_path().parent_path(), base.path());
    EXPECT_EQ(first->filename(), "installer");
    EXPECT_EQ(read_file(*first), bytes);

    struct stat dir_st {}, file_st {};
    ASSERT_EQ(::lstat(first->parent_path().c_str(), &dir_st), 0);
    ASSERT_EQ(::lstat(first->c_str(), &file_st), 0);
    EXPECT_EQ(dir_st.st_mode & 07777, 0700u);
    EXPECT_TRUE(S_ISREG(file_st.st_mode));
    EXPECT_EQ(file_st.st_mode & 07777, 0700u);
}

TEST(PrivateExecutable, ReportsFailuresAndLeavesNothingBehind) {
    TempDir dir;
    write_file(dir / "plain", "not a directory");
    auto through_file = write_private_executable(bytes_of("x"), dir / "plain");
    ASSERT_TRUE(fails_with(through_file, "cannot create a directory"));

    // A full disk while writing: a tiny file-size limit makes write() fail mid-way.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string big(100000, 'x');
        auto r = write_private_executable(bytes_of(big), dir.path());
        _exit(!r && r.error().find("cannot write the installer") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "the half-written installer's directory is removed";
}

TEST(Install, CleansUpStartsTheInstallerAndEnds) {
    TempDir dir;
    auto out = dir / "ran";
    auto marker = dir / "cleaned";
    std::string installer = "#!/bin/sh\n{ printf '%s\\n' \"$0\" \"$@\"; test -e '" + marker.string() +
                            "' && echo cleaned-first; } > '" + out.string() + ".tmp'\nmv '" + out.string() +
                            ".tmp' '" + out.string() + "'\n";
    UiLoop ui;
    std::vector<int> exit_codes;
    ExitHooks hooks;
    hooks.post_to_ui = [&](std::function<void()> fn) { ui.post(std::move(fn)); };
    hooks.on_before_exit = [&] { write_file(marker, ""); };
    hooks.exit = [&](int code) { exit_codes.push_back(code); };
    auto result = install(bytes_of(installer), "passive", dir.path(), hooks);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(exit_codes, std::vector<int>{0});
    ASSERT_TRUE(wait_for_file(out));
    auto lines = read_file(out);
    EXPECT_TRUE(lines.starts_with(dir.path().string() + "/update-")) << lines;
    EXPECT_TRUE(lines.ends_with("/installer\n--mode\npassive\ncleaned-first\n")) << lines;
}

TEST(Install, DefaultExitEndsTheProcessWithZero) {
    TempDir dir;
    auto out = dir / "ran";
    std::string installer = "#!/bin/sh\necho \"$2\" > '" + out.string() + ".tmp'\nmv '" + out.string() + ".tmp' '" +
                            out.string() + "'\n";
    ExitHooks hooks;
    hooks.on_before_exit = [] { std::fprintf(stderr, "clean-up ran\n"); };
    EXPECT_EXIT(install(bytes_of(installer), "quiet", dir.path(), hooks), ::testing::ExitedWithCode(0), "clean-up ran");
    ASSERT_TRUE(wait_for_file(out));
    EXPECT_EQ(read_file(out), "quiet\n");
}

TEST(Install, AnInstallerThatCannotStartIsAnError) {
    TempDir dir;
    int exits = 0;
    ExitHooks hooks;
    hooks.exit = [&](int) { ++exits; };
    auto result = install(bytes_of("no interpreter line, not a program"), "passive", dir.path(), hooks);
    ASSERT_TRUE(fails_with(result, "cannot start"));
    EXPECT_EQ(exits, 0);
}

TEST(Restart, ReplacesTheProcessWithTheSameProgramAndArguments) {
    TempDir dir;
    auto out = dir / "out";
    std::string cmd = std::string("env -u UPDATER_RESTARTED ") + RESTART_HELPER + " one 'two words' > " + out.string();
    ASSERT_EQ(run({"sh", "-c", cmd}), 0);
    auto text = read_file(out);
    // Same pid before and after: the image was replaced, not a child started.
    std::istringstream in(text);
    std::string cleanup, word, before, pid_word, after;
    in >> cleanup >> word >> before >> pid_word >> after;
    EXPECT_EQ(cleanup, "cleanup");
    EXPECT_EQ(word, "restarted");
    EXPECT_EQ(before, after);
    EXPECT_NE(text.find("[one] [two words]"), std::string::npos) << text;
}

TEST(SigpipeGuard, AClosedPipeDoesNotEndTheProcess) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ::close(fds[0]);
    {
        SigpipeGuard guard;
        EXPECT_EQ(::write(fds[1], "x", 1), -1);
        EXPECT_EQ(errno, EPIPE);
    }
    ::close(fds[1]);
    sigset_t pending, mask;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "the raised SIGPIPE was discarded";
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE)) << "the signal mask was restored";
}

}  // namespace

// Whole processes on the core with the GTK backend: the exit rule, independent instances and
// the tray menu as a desktop drives it over the session bus.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A child process with pipes to its stdin and stdout, read line by line with deadlines.
class Child {
public:
    // argv points into the strings of `args`, which lives until the spawn returns. With
    // G_SPAWN_DO_NOT_REAP_CHILD the child stays unreaped until wait or the destructor calls
    // waitpid.
    explicit Child(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                      nullptr, &pid_, &in_, &out_, nullptr, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }
    // Closes stdin first, then kills and reaps only a process whose exit was never seen.
    ~Child() {
        close_stdin();
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    pid_t pid() const { return pid_; }
    void close_stdin() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

    // The next line of output, or nothing when the deadline passes or the output ends.
    std::optional<std::string> line(std::chrono::milliseconds timeout = 20s) {
        // Complete lines come from buffer_ before any new read; any text after the last newline
        // stays there.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string text = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return text;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            // A poll timeout or error goes back to the deadline check, which ends the loop once
            // time is up.
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char chunk[512];
            ssize_t n = read(out_, chunk, sizeof chunk);
            // End of output or a read error ends the search, even with a partial line left in the
            // buffer.
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, std::size_t(n));
        }
    }

    // The exit status once the process has ended within timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout = 20s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_) {
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                // Death by a signal is stored as 128 plus its number; SIGKILL gives 137.
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            // Polls every 10 ms until the process ends or the deadline passes.
            g_usleep(10000);
        }
        return status_;
    }

    // A zero timeout checks once; any recorded exit means not running.
    bool running() { return !wait(0ms).has_value(); }

private:
    GPid pid_ = 0;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

// Runs a tool to its end and returns its stdout, failing the test if it can't start or exits
// badly. The message reads args[1], so every call passes at least two arguments.
std::string run_tool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &status, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {};
    }
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << args[0] << " " << args[1];
    std::string text = out ? out : "";
    g_free(out);
    return text;
}

// Both paths come from the build, as macros.
const std::string probe = TRELLIS_TEST_PROBE;
const std::string tray_menu = TRELLIS_TEST_SUPPORT_DIR "/tray-menu";

// In "windows" mode the probe reports both windows loaded, closes one, and must end with 0 only
// once the last one has closed.
TEST(Process, EndsWithZeroWhenItsLastWindowHasClosed) {
    Child p({probe, "windows"});
    EXPECT_EQ(p.line(), "both loaded");
    EXPECT_EQ(p.line(), "one closed, still running");
    EXPECT_EQ(p.wait(), 0);
}

TEST(Process, TwoInstancesRunSideBySide) {
    Child first({probe, "wait"});
    ASSERT_EQ(first.line(), "loaded");
    Child second({probe, "wait"});
    ASSERT_EQ(second.line(), "loaded");
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
    // Closing stdin ends the first instance only; the second keeps running until its own stdin
    // closes.
    first.close_stdin();
    EXPECT_EQ(first.wait(), 0);
    EXPECT_TRUE(second.running());
    second.close_stdin();
    EXPECT_EQ(second.wait(), 0);
}

// Finds tray-icon.png files in the user runtime directory under entries whose names start with
// "trellis-tray-".
std::vector<std::filesystem::path> tray_icons() {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(g_get_user_runtime_dir())) {
        auto png = entry.path() / "tray-icon.png";
        if (entry.path().filename().string().starts_with("trellis-tray-") && std::filesystem::exists(png))
            found.push_back(png);
    }
    return found;
}

TEST(Process, TrayMenuDrivenOverTheSessionBus) {
    Child p({probe, "tray"});
    ASSERT_EQ(p.line(), "tray ready");
    const std::string pid = std::to_string(p.pid());
    // The tool lists each menu item as its label, a tab and its state.
    EXPECT_EQ(run_tool({tray_menu, pid}), "Probe 1.0\tdisabled\nSettings\tenabled\nQuit\tenabled\n");

    auto icons = tray_icons();
    ASSERT_EQ(icons.size(), 1u);
    int width = 0;
    int height = 0;
    EXPECT_NE(gdk_pixbuf_get_file_info(icons[0].c_str(), &width, &height), nullptr);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 16);

    // The disabled item refuses a click, however it arrives.
    run_tool({tray_menu, pid, "Probe 1.0"});
    // The disabled item printed nothing, as the next line is the one for Settings.
    run_tool({tray_menu, pid, "Settings"});
    EXPECT_EQ(p.line(), "menu settings");
    run_tool({tray_menu, pid, "Quit"});
    EXPECT_EQ(p.line(), "menu quit");
    EXPECT_EQ(p.wait(), 0);
    // After quitting, the tray icon file is gone from the runtime directory.
    EXPECT_TRUE(tray_icons().empty());
}

}  // namespace

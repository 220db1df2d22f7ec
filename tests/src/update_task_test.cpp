// The update task's lines and steps, with scripted updater steps; and the start-up order with
// the real plug-in against an endpoint that never answers.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "src/update_task.h"
#include "tests/src/update_task_support.h"
#include "trellis/core/window.h"
#include "trellis/updater/plugin.h"
#include "varnix/build_settings.h"

namespace {

using namespace varnix;
using namespace update_task_test;
using namespace std::chrono_literals;

// What the steps were asked, in order, from whichever thread.
class Log {
public:
    // Appends under the lock and wakes every waiter, so a wait_for on another thread checks its
    // predicate again.
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    // Returns a copy, so callers can scan or count the events without holding the lock while other
    // threads keep logging.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // True as soon as the event has been logged at any time, including before the call, since the
    // predicate is checked before waiting. False if the bound passes first.
    bool wait_for(const std::string& event, std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return std::ranges::count(events_, event) > 0; });
    }
    // Comma-separated events, for failure messages and exact-order comparisons. For example,
    // "obtain" then "check" gives "obtain,check".
    std::string joined() const {
        std::string out;
        for (const auto& e : events()) out += (out.empty() ? "" : ",") + e;
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// Logs `what` when the object that holds it goes.
class ReleaseMark {
public:
    ReleaseMark(std::shared_ptr<Log> log, std::string what) : log_(std::move(log)), what_(std::move(what)) {}
    // Moving leaves the source's log empty, so the moved-from mark's destructor logs nothing. The
    // declared move constructor also deletes the copy constructor, so each mark logs exactly once,
    // when its last holder is destroyed.
    ReleaseMark(ReleaseMark&& other) noexcept : log_(std::move(other.log_)), what_(std::move(other.what_)) {}
    ~ReleaseMark() {
        if (log_) log_->add(what_);
    }

private:
    std::shared_ptr<Log> log_;
    std::string what_;
};

// Each field sets how one scripted step behaves. A default Script finds no updater error and a
// check result of no newer release.
struct Script {
    std::optional<std::string> obtain_error;
    // An error makes the check fail, an empty optional means nothing newer, and a value is the
    // version found.
    std::expected<std::optional<std::string>, std::string> check = std::nullopt;  // the newer version
    // The sizes are passed one by one to on_chunk, each with the same total.
    std::vector<std::size_t> chunks;
    std::optional<std::uint64_t> total;
    std::optional<std::string> download_error;  // after the chunks, instead of the finish
    std::optional<std::string> install_error;   // after the finish: verification or installer
    // Runs inside the download before any chunk is offered. The death test uses it to wait until
    // the stdout reader has gone.
    std::function<void()> before_chunks;
};

class FakeSteps final : public UpdateSteps {
public:
    FakeSteps(Script script, std::shared_ptr<Log> log) : script_(std::move(script)), log_(std::move(log)) {}
    // The "steps released" event shows when whoever owns the steps let them go. The tests use it
    // as the end of the task.
    ~FakeSteps() override { log_->add("steps released"); }

    // Logs "obtain", then returns either the scripted error or a check callable. The callable
    // holds a copy of the script and a mark, so "updater released" is logged when the task
    // destroys the check.
    std::expected<UpdateCheck, std::string> obtain_updater(const trellis::AppHandle&) override {
        log_->add("obtain");
        if (script_.obtain_error) return std::unexpected(*script_.obtain_error);
        return [script = script_, log = log_, mark = ReleaseMark(log_, "updater released")]()
                   -> std::expected<std::optional<FoundUpdate>, std::string> {
            log->add("check");
            if (!script.check) return std::unexpected(script.check.error());
            if (!*script.check) return std::nullopt;
            // The found update carries the version and a download-and-install callable with its
            // own mark, logged as "update released" when that callable is destroyed.
            return FoundUpdate{**script.check, [script, log, mark = ReleaseMark(log, "update released")](
                                                   const ChunkCallback& on_chunk, const FinishCallback& on_finish)
                                                   -> std::expected<void, std::string> {
                                   if (script.before_chunks) script.before_chunks();
                                   for (auto chunk : script.chunks) {
                                       log->add("offer " + std::to_string(chunk));
                                       on_chunk(chunk, script.total);
                                   }
                                   // A download error returns before on_finish, so no "finished"
                                   // event and no completion line follow. An install error comes
                                   // after on_finish and "finished".
                                   if (script.download_error) return std::unexpected(*script.download_error);
                                   on_finish();
                                   log->add("finished");
                                   if (script.install_error) return std::unexpected(*script.install_error);
                                   return {};
                               }};
        };
    }

    // Only logs, so the tests can count restarts without any process actually restarting.
    void restart(const trellis::AppHandle&) override { log_->add("restart"); }

private:
    Script script_;
    std::shared_ptr<Log> log_;
};

// A release of 0.2.2 delivered as the given chunk sizes, with the given announced total, or none.
Script release_022(std::vector<std::size_t> chunks, std::optional<std::uint64_t> total) {
    Script s;
    s.check = std::optional<std::string>("0.2.2");
    s.chunks = std::move(chunks);
    s.total = total;
    return s;
}

TEST(UpdateTask, WritesItsLinesOnTheirStreams) {
    // The progress lines print each chunk's own size over the total, not a running sum. For
    // example, 16384 + 16384 + 5000 = 37768, so the last line reads "5000 / 37768".
    const std::vector<std::string> downloaded = {
        "[updater] 0.2.2 available, downloading", "[updater] 16384 / 37768", "[updater] 16384 / 37768",
        "[updater] 5000 / 37768", "[updater] download complete, installing"};
    // Copies the script and edits the copy, so shared scripts such as three_chunks stay unchanged
    // across cases.
    auto with = [](Script s, auto change) {
        change(s);
        return s;
    };
    auto plus = [](std::vector<std::string> lines, std::string line) {
        lines.push_back(std::move(line));
        return lines;
    };
    const Script three_chunks = release_022({16384, 16384, 5000}, 37768);
    // Error lines go to err after "check skipped:". The line-break case expects CR LF written as
    // \x0d\x0a, so error text cannot start a line of its own. The non-UTF-8 case expects
    // ill-formed bytes escaped while well-formed ones pass unchanged. Without a total, no progress
    // lines appear. 5000000000 is above 2^32 = 4294967296 and must print in full.
    struct Case {
        const char* name;
        Script script;
        std::vector<std::string> out;
        std::vector<std::string> err;
        bool restarts;
    } cases[] = {
        {"no newer release", Script{}, {"[updater] already current"}, {}, false},
        {"no updater", with(Script{}, [](Script& s) { s.obtain_error = "the updater plug-in is not registered"; }),
         {}, {"[updater] check skipped: the updater plug-in is not registered"}, false},
        {"check fails",
         with(Script{}, [](Script& s) { s.check = std::unexpected(std::string("request failed: refused")); }),
         {}, {"[updater] check skipped: request failed: refused"}, false},
        {"error text with line breaks",
         with(Script{}, [](Script& s) { s.check = std::unexpected(std::string("bad date: x\r\n[updater] restarting into 9.9.9")); }),
         {}, {"[updater] check skipped: bad date: x\\x0d\\x0a[updater] restarting into 9.9.9"}, false},
        {"error text with bytes that are not UTF-8",
         with(Script{}, [](Script& s) { s.check = std::unexpected(std::string("last read: '\x89' caf\xc3\xa9 \xed\xa0\x80")); }),
         {}, {"[updater] check skipped: last read: '\\x89' caf\xc3\xa9 \\xed\\xa0\\x80"}, false},
        {"install returns", three_chunks, plus(downloaded, "[updater] restarting into 0.2.2"), {}, true},
        {"signature fails", with(three_chunks, [](Script& s) { s.install_error = "signature verification failed"; }),
         downloaded, {"[updater] check skipped: signature verification failed"}, false},
        {"no announced length", release_022({16384, 16384, 5000}, std::nullopt),
         {"[updater] 0.2.2 available, downloading", "[updater] download complete, installing",
          "[updater] restarting into 0.2.2"},
         {}, true},
        {"zero-byte chunk, length above 32 bits", release_022({0}, 5000000000),
         {"[updater] 0.2.2 available, downloading", "[updater] 0 / 5000000000",
          "[updater] download complete, installing", "[updater] restarting into 0.2.2"},
         {}, true},
        {"download fails", with(release_022({16384}, 37768), [](Script& s) { s.download_error = "HTTP 503"; }),
         {"[updater] 0.2.2 available, downloading", "[updater] 16384 / 37768"}, {"[updater] check skipped: HTTP 503"},
         false},
    };
    // Each case gets its own log and steps, so the counts below cover only that case.
    for (auto& c : cases) {
        auto log = std::make_shared<Log>();
        Output output;
        {
            // The inner scope destroys the steps and the capture before the checks run. The output
            // is taken while the capture is still alive.
            FakeSteps steps(c.script, log);
            CapturedOutput captured;
            // Runs the task to its end on this thread, so the output is complete when it is taken.
            updater_task(trellis::AppHandle{}, steps);
            output = captured.take();
        }
        EXPECT_EQ(lines_of(output.out), c.out) << c.name;
        EXPECT_EQ(lines_of(output.err), c.err) << c.name;
        // Every line is whole: the text ends with its last line's feed, with no carriage return.
        for (const auto& text : {output.out, output.err}) {
            EXPECT_TRUE(text.empty() || text.back() == '\n') << c.name;
            EXPECT_EQ(text.find('\r'), std::string::npos) << c.name;
        }
        auto events = log->events();
        // The updater is obtained once in every case, including the ones that stop at obtain or
        // check.
        EXPECT_EQ(std::ranges::count(events, "obtain"), 1) << c.name << ": " << log->joined();
        // A restart happens only when download and install both return without error.
        EXPECT_EQ(std::ranges::count(events, "restart"), c.restarts ? 1 : 0) << c.name << ": " << log->joined();
    }
}

// The exact order shows that the check callable is destroyed before the download starts, and the
// found update is destroyed before restart. The steps go last, at the end of the scope.
TEST(UpdateTask, ReleasesTheUpdaterAfterItsCheckAndTheUpdateBeforeRestarting) {
    auto log = std::make_shared<Log>();
    {
        // 16384 + 5000 = 21384, so the total matches the bytes offered.
        FakeSteps steps(release_022({16384, 5000}, 21384), log);
        CapturedOutput captured;
        updater_task(trellis::AppHandle{}, steps);
    }
    EXPECT_EQ(log->joined(),
              "obtain,check,updater released,offer 16384,offer 5000,finished,update released,restart,steps released");
}

// Starts the task as the program does, in a child process, waits for it to end, and reports
// the steps' log on standard error; the process is still there to do so.
[[noreturn]] void run_task_in_child(Script script) {
    auto log = std::make_shared<Log>();
    // Ownership of the steps passes to the task, which runs apart from this thread. This thread
    // only waits for the steps' destructor to log.
    start_update_task(trellis::AppHandle{}, std::make_unique<FakeSteps>(std::move(script), log));
    // After 30 seconds the report says "still running", which cannot match any expected ending.
    bool ended = log->wait_for("steps released", 30s);
    std::fprintf(stderr, "%s: %s\n", ended ? "task ended" : "task still running", log->joined().c_str());
    std::fflush(stderr);
    // Ends without running atexit handlers or static destructors, so nothing else can write or
    // block after the report. Code 0 is what the death test expects.
    std::_Exit(0);
}

// A pipe on standard output whose reader takes `lines` lines and goes.
std::shared_future<void> stdout_reader_leaving_after(int lines) {
    int fds[2];
    // Exit code 3 in the child fails the test's exit-code check.
    if (::pipe(fds) != 0) std::_Exit(3);
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    // Once the reader is gone, fd 1 is the pipe's only write end, so writes to standard output
    // find no reader.
    auto gone = std::make_shared<std::promise<void>>();
    std::shared_future<void> future = gone->get_future().share();
    // Reads a byte at a time, so it takes exactly `lines` lines and leaves any later bytes unread.
    // Each line is echoed on stderr, where the death test's pattern sees it.
    std::thread([fd = fds[0], lines, gone] {
        for (int n = 0; n < lines; ++n) {
            std::string line;
            char c;
            while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
            std::fprintf(stderr, "read: %s\n", line.c_str());
        }
        ::close(fd);
        // Set only after the read end is closed. Waiting on the future therefore guarantees that
        // the next write to standard output has no reader.
        gone->set_value();
    }).detach();
    return future;
}

// Each case runs in a child process, with standard output pointing to a pipe that loses its
// reader, or closed outright.
TEST(UpdateTaskDeathTest, AFailedWriteEndsOnlyTheTask) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the runtime starts there
    struct Case {
        const char* name;
        std::function<void(Script&)> prepare;  // runs in the child
        const char* ending;                    // what the child reports
    } cases[] = {
        {"closed pipe", [](Script&) { stdout_reader_leaving_after(0).wait(); },
         "task ended: obtain,check,updater released,update released,steps released\n"},
        {"the reader goes after the first line",
         [](Script& s) { s.before_chunks = [gone = stdout_reader_leaving_after(1)] { gone.wait(); }; },
         "read: .updater. 0.2.2 available, downloading\n"
         "task ended: obtain,check,updater released,offer 16384,update released,steps released\n"},
        // Not a failure: a process without standard output loses its lines and goes on.
        {"no standard output", [](Script&) { ::close(1); },
         "task ended: obtain,check,updater released,offer 16384,offer 16384,offer 5000,finished,update released,"
         "restart,steps released\n"},
    };
    // c.ending is matched as a regular expression against the child's stderr. That is why the
    // brackets of "[updater]" appear as '.' in the pattern. The expected logs show that a write
    // with no reader ends the task right after that write, yet both callables and the steps are
    // still released.
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                auto script = release_022({16384, 16384, 5000}, 37768);
                c.prepare(script);
                run_task_in_child(std::move(script));
            },
            ::testing::ExitedWithCode(0), c.ending)
            << c.name;
    }
}

// Accepts one connection and never answers it, until released (or, should nobody release it,
// after a bound, so that a check that blocks start-up shows as a wrong order instead of a hang).
class SilentEndpoint {
public:
    // Port 0 from the zeroed address lets the system pick a free loopback port, which getsockname
    // reads back.
    explicit SilentEndpoint(std::shared_ptr<Log> log) : log_(std::move(log)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(addr.sin_port);
        // Accepts a single connection and sends nothing, then closes it once released, or after 20
        // seconds. The close is what ends the check.
        thread_ = std::thread([this] {
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            log_->add("endpoint accepted");
            std::unique_lock lock(mutex_);
            released_cv_.wait_for(lock, 20s, [&] { return released_; });
            ::close(connection);
            log_->add("endpoint closed");
        });
    }
    // Releases first so a waiting thread wakes, and joins before closing the listener that the
    // thread may still be using.
    ~SilentEndpoint() {
        release();
        ::shutdown(listener_, SHUT_RDWR);  // ends an accept that is still waiting
        thread_.join();
        ::close(listener_);
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        released_cv_.notify_all();
    }
    // An https URL to a plain TCP listener that never answers, so the request waits until the
    // connection closes.
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/varnix/latest.json"; }

private:
    std::shared_ptr<Log> log_;
    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::thread thread_;
};

TEST(UpdateTaskStartup, TheMainWindowIsBuiltWhileTheCheckWaits) {
    auto log = std::make_shared<Log>();
    SilentEndpoint endpoint(log);
    trellis::updater::UpdaterOptions options;
    options.http.connect_timeout = 10min;  // only the endpoint's closing ends the check
    // Builds the updater settings with the silent endpoint, the build's public key and a Windows
    // install mode.
    auto context = context_with_updater({{"endpoints", {endpoint.url()}},
                                         {"pubkey", varnix::build::update_pubkey},
                                         {"windows", {{"installMode", "passive"}}}});

    CapturedOutput captured;
    // Steps 5 to 7 of the start-up hook, in its order.
    auto h = started_app(
        [&](trellis::AppHandle& app) -> std::expected<void, std::string> {
            auto registered = app.register_plugin(std::make_shared<trellis::updater::UpdaterPlugin>(options));
            if (!registered) return registered;
            // The task is started before the main window is built. The test checks that this call
            // does not hold up the build while the check waits.
            start_update_task(app);
            auto main = trellis::WindowBuilder(app, "main", trellis::WindowUrl::app("index.html"))
                            .title("Varnix")
                            .maximized(true)
                            .build();
            if (!main) return std::unexpected(main.error());
            log->add("main window built");
            return {};
        },
        std::move(context));
    // The check must reach the endpoint before the release. Otherwise the ordering check below
    // would prove nothing.
    bool accepted = log->wait_for("endpoint accepted", 30s);
    // Closing the connection makes the check fail, which should produce one "check skipped" line
    // on stderr.
    endpoint.release();
    std::string err;
    // Polls for at most 600 × 50 ms = 30 seconds until stderr holds a whole line.
    for (int i = 0; i < 600 && err.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        err = captured.peek().err;
    }
    auto output = captured.take();

    EXPECT_TRUE(accepted) << "the check never reached the endpoint";
    // No exit code means start-up did not end the app.
    EXPECT_FALSE(h.exit_code());
    ASSERT_NE(h.window("main"), nullptr);
    auto events = log->events();
    auto built = std::ranges::find(events, "main window built");
    auto closed = std::ranges::find(events, "endpoint closed");
    ASSERT_NE(built, events.end()) << log->joined();
    ASSERT_NE(closed, events.end()) << log->joined();
    // "main window built" comes before "endpoint closed", so the window was built while the check
    // was still waiting on the endpoint.
    EXPECT_LT(built - events.begin(), closed - events.begin()) << log->joined();
    EXPECT_EQ(output.out, "");
    auto lines = lines_of(output.err);
    ASSERT_EQ(lines.size(), 1u) << output.err;
    EXPECT_TRUE(lines[0].starts_with("[updater] check skipped: request failed")) << lines[0];
}

TEST(UpdaterPlugin, AnswersPagesThatReachItWithARejection) {
    // A table that lets the local page through, as no real grant does.
    trellis::ResolvedCommands table;
    // Grants each command to the local page in "main", so any rejection below comes from the
    // plug-in itself.
    for (const char* command : {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                                "plugin:updater|download_and_install", "plugin:updater|rollback"})
        table[command].push_back(trellis::ResolvedEntry{trellis::PageContext::local(), {"main"}, {}, std::nullopt});
    auto context = context_with_updater({{"endpoints", {varnix::build::update_endpoint}},
                                         {"pubkey", varnix::build::update_pubkey}});
    context.authority = trellis::AccessAuthority({}, std::move(table));
    auto h = started_app(
        [](trellis::AppHandle& app) -> std::expected<void, std::string> {
            auto registered = app.register_plugin(std::make_shared<trellis::updater::UpdaterPlugin>());
            if (!registered) return registered;
            return trellis::testing::done(
                trellis::WindowBuilder(app, "main", trellis::WindowUrl::app("index.html")).build());
        },
        std::move(context));
    ASSERT_NE(h.window("main"), nullptr);
    // All four updater commands are refused with the same message, even though the table lets them
    // through.
    for (std::string command : {"check", "download", "install", "download_and_install"}) {
        auto call = h.window("main")->invoke("plugin:updater|" + command);
        EXPECT_TRUE(call->rejected()) << command;
        EXPECT_EQ(call->value(), "updater commands are not available to pages: plugin:updater|" + command);
    }
    // "rollback" is not one of the plug-in's commands, so it gets the unknown-command message
    // instead of the refusal.
    auto unknown = h.window("main")->invoke("plugin:updater|rollback");
    EXPECT_EQ(unknown->value(), "command not found: plugin:updater|rollback");
}

TEST(UpdaterPlugin, RegistersOnlyWithItsSettings) {
    // Returns the registration error, or empty if the plug-in registered. The hook succeeds either
    // way, so the app starts in every case.
    auto fails = [](nlohmann::json settings) -> std::string {
        std::string error;
        started_app(
            [&](trellis::AppHandle& app) -> std::expected<void, std::string> {
                auto registered = app.register_plugin(std::make_shared<trellis::updater::UpdaterPlugin>());
                if (!registered) error = registered.error();
                return {};
            },
            context_with_updater(std::move(settings)));
        return error;
    };
    EXPECT_EQ(fails({{"endpoints", {varnix::build::update_endpoint}}, {"pubkey", varnix::build::update_pubkey}}), "");
    EXPECT_EQ(fails(nullptr), "updater settings: not an object");
    // Only the failure is checked here, not its text.
    EXPECT_NE(fails({{"endpoints", {varnix::build::update_endpoint}}, {"pubkey", "AAAA"}}), "");

    // Not registered: there is no updater to obtain.
    auto h = started_app([](trellis::AppHandle&) -> std::expected<void, std::string> { return {}; },
                         context_with_updater(nullptr));
    EXPECT_EQ(trellis::updater::updater_for(h.handle()).error(), "the updater plug-in is not registered");
}

}  // namespace

/*
 * Checks run_app from start to exit. It builds the application context through a factory on its
 * own named thread with an 8 MiB stack. It returns 0 when quit from the tray and 101 when the
 * factory throws, the application cannot be built or that thread cannot be created.
 * quit_from_tray_when_ready posts itself again on the backend loop until a tray exists. It then
 * records the main window's URL and chooses "quit". Stderr is filtered of updater lines before an
 * exact comparison.
 */
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include <gmock/gmock.h>

#include "tests/src/shell_fixture.h"
#include "trellis/headless/headless_backend.h"

namespace varnix::testing {
namespace {

using ::testing::HasSubstr;
using trellis::headless::HeadlessBackend;

// What the context factory saw of the thread it ran on.
struct ContextThread {
    std::size_t stack_size = 0;
    std::string name;
    // Starts true, so false is only ever the factory's own finding.
    bool main_thread = true;
};

// The update checks of earlier tests' applications may still be writing their lines.
std::string without_update_lines(const std::string& text) {
    std::string kept;
    std::size_t start = 0;
    // Works line by line, each line with its newline; a last line without a newline runs to the
    // end. For example, "[updater] x\nfailed\n" keeps "failed\n".
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, 10, "[updater] ") != 0) kept.append(text, start, end - start);
        start = end;
    }
    return kept;
}

ContextFactory observing(ContextThread& seen, pthread_t main_thread) {
    return [&seen, main_thread](AssetTable assets) {
        pthread_attr_t attr;
        // Stack size and name are read from the thread the factory is called on, not from the
        // test's thread.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &seen.stack_size);
            pthread_attr_destroy(&attr);
        }
        // Linux limits thread names to 16 bytes, including the terminator.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen.name = name;
        seen.main_thread = pthread_equal(pthread_self(), main_thread) != 0;
        // The offline context keeps the update check on the loopback address.
        return offline(build_app_context(std::move(assets)));
    };
}

// Runs on the loop once start-up has finished: notes what it shows, then quits from the tray.
void quit_from_tray_when_ready(HeadlessBackend& backend, std::string& main_url) {
    backend.post([&backend, &main_url] {
        // Until start-up has made a tray, the task posts itself again rather than blocking the
        // loop.
        if (backend.trays().empty()) return quit_from_tray_when_ready(backend, main_url);
        if (auto* main = backend.window("main")) main_url = main->url();
        backend.trays().back()->choose("quit");
    });
}

TEST_F(ShellTest, RunBuildsTheContextOnItsOwnThreadAndEndsWithTheExitCode) {
    auto backend = std::make_unique<HeadlessBackend>();
    std::string main_url;
    quit_from_tray_when_ready(*backend, main_url);
    ContextThread seen;
    int code = run_app(std::move(backend), observing(seen, pthread_self()));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(main_url, settings_page);
    EXPECT_FALSE(seen.main_thread);
    EXPECT_EQ(seen.stack_size, 8u * 1024 * 1024);
    EXPECT_EQ(seen.name, "varnix-context");
}

TEST_F(ShellTest, AFailedContextIsOneLineAndTheFatalCode) {
    ::testing::internal::CaptureStderr();
    int code = run_app(std::make_unique<HeadlessBackend>(),
                       [](AssetTable) -> AppContext { throw std::logic_error("pattern does not parse"); });
    std::string err = without_update_lines(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(code, 101);
    EXPECT_EQ(err, "creating the application context failed: pattern does not parse\n");
}

TEST_F(ShellTest, AnApplicationThatCannotBeBuiltIsTheFatalCode) {
    ::testing::internal::CaptureStderr();
    // A null backend cannot be built into an application.
    int code = run_app(nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_THAT(err, HasSubstr("error while running varnix: "));
}

// The address space a process uses now, from /proc.
rlim_t address_space_in_use() {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    // The first field of statm is the total program size in pages; multiplying by the page size
    // gives bytes.
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// In a child process: leaves room for small allocations, none for an 8 MiB stack.
[[noreturn]] void run_without_room_for_a_stack() {
    auto backend = std::make_unique<HeadlessBackend>();
    rlimit limit{};
    // The limit is current use plus 2 MiB: enough for small allocations, too little for the 8 MiB
    // stack.
    limit.rlim_cur = limit.rlim_max = address_space_in_use() + 2 * 1024 * 1024;
    // Exit code 2 keeps a failed limit apart from the 101 that the test expects.
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    ::_exit(run_app(std::move(backend)));
}

TEST_F(ShellTest, NoRoomForTheContextThreadsStackIsTheFatalCode) {
    // The threadsafe style starts the child afresh, so the address-space limit applies only in
    // that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_without_room_for_a_stack(), ::testing::ExitedWithCode(101),
                "unable to create thread with 8MiB stack: Resource temporarily unavailable");
}

}  // namespace
}  // namespace varnix::testing

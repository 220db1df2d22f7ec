// A process killed with SIGKILL while it saves config.json: the file is always one whole record,
// never part of one, what a kill leaves beside it is at most one temporary file, and a later
// save removes those once they are stale.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "tests/src/shell_fixture.h"

namespace varnix::testing {
namespace {

using namespace std::chrono_literals;

constexpr int rounds = 200;

AppConfig record(const char* documents) {
    AppConfig config;
    config.store = "kessick";
    config.printers = {documents, "Label Zebra", "Receipt Epson"};
    return config;
}

// The two records the child alternates between, differing in one printer name only, so both
// are what a setter could write.
const AppConfig first = record("Front Desk Laser");
const AppConfig second = record("Back Office Laser \"B\"");

// The temporary files save_config may leave when it dies before its rename.
std::set<std::string> strays(const std::filesystem::path& dir) {
    std::set<std::string> found;
    for (const auto& name : entries(dir))
        if (name != "config.json") found.insert(name);
    return found;
}

// Saves second and first in turn until killed (config.json holds first when it starts, so the
// first save already changes it); ready is written once, before the loop starts.
using SaveLoop = std::function<void(int ready)>;

void signal_ready(int ready) {
    char byte = 1;
    (void)!::write(ready, &byte, 1);
    ::close(ready);
}

void save_directly(const std::filesystem::path& dir, int ready) {
    signal_ready(ready);
    for (unsigned i = 0;; ++i)
        if (!save_config(i % 2 ? first : second, dir)) std::_Exit(3);
}

// set_printer through the program's own dispatcher, called by the settings window's page on
// the headless backend, as the user's clicks would.
void save_through_dispatcher(int ready) {
    auto h = trellis::headless::Harness::build(app_builder(), offline_context());
    if (!h) std::_Exit(4);
    h->start();
    if (!h->tray() || !h->tray()->choose("settings")) std::_Exit(5);
    auto* setup = h->window("setup");
    if (!setup) std::_Exit(5);
    signal_ready(ready);
    for (unsigned i = 0;; ++i) {
        const auto& name = (i % 2 ? first : second).printers.documents;
        auto call = setup->invoke("set_printer", {{"role", "documents"}, {"name", name}});
        if (!call->resolved()) std::_Exit(6);
    }
}

class KilledWhileSaving : public ShellTest {
protected:
    // Runs loop in a child, kills it at a random moment once it is saving, and reaps it.
    void kill_while_saving(const SaveLoop& loop, std::mt19937& random) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            // The child's update check fails at once; its line is not this test's business.
            if (FILE* quiet = std::freopen("/dev/null", "w", stderr); !quiet) std::_Exit(2);
            loop(pipe_fds[1]);
            std::_Exit(7);
        }
        ::close(pipe_fds[1]);
        char byte = 0;
        const bool ready = ::read(pipe_fds[0], &byte, 1) == 1;
        ::close(pipe_fds[0]);
        // Long enough for a few saves with their flushes to disk, even on a loaded machine.
        if (ready) std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(ready) << "the child ended before it began saving, status " << status;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child ended by itself (exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
    }
};

TEST_F(KilledWhileSaving, ConfigJsonIsAlwaysOneWholeRecordAndEachKillLeavesAtMostOneTemporaryFile) {
    write_config(first);
    const std::string first_text = config_text();
    write_config(second);
    const std::string second_text = config_text();
    ASSERT_NE(first_text, second_text);

    struct Case {
        const char* what;
        SaveLoop loop;
    } cases[] = {
        {"save_config", [dir = config_dir()](int ready) { save_directly(dir, ready); }},
        {"set_printer through the dispatcher", save_through_dispatcher},
    };
    std::mt19937 random(20261216);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_config(first);
        for (const auto& name : strays(config_dir())) std::filesystem::remove(config_dir() / name);
        int saw_first = 0;
        int saw_second = 0;
        std::set<std::string> left;
        const auto deadline = std::chrono::steady_clock::now() + 40s;
        int round = 0;
        for (; round < rounds && std::chrono::steady_clock::now() < deadline; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_NO_FATAL_FAILURE(kill_while_saving(c.loop, random));

            const std::string text = config_text();
            ASSERT_TRUE(text == first_text || text == second_text) << "config.json holds:\n" << text;
            (text == first_text ? saw_first : saw_second)++;
            // The temporary file a save had not yet renamed: never read, so the next load is the
            // whole record config.json holds.
            EXPECT_EQ(load_config(config_dir()), text == first_text ? first : second);

            auto now = strays(config_dir());
            std::size_t new_ones = 0;
            for (const auto& name : now) {
                if (left.contains(name)) continue;
                ++new_ones;
                EXPECT_TRUE(name.starts_with(".config.json.")) << name;
                const std::string part = read_bytes(config_dir() / name);
                EXPECT_TRUE(first_text.starts_with(part) || second_text.starts_with(part))
                    << name << " holds:\n" << part;
            }
            ASSERT_LE(new_ones, 1u) << "one kill left more than one temporary file";
            ASSERT_TRUE(std::includes(now.begin(), now.end(), left.begin(), left.end()));
            left = std::move(now);
        }
        EXPECT_GE(round, rounds / 4) << "too few rounds in the time";
        // Each record was seen, so the kills did fall in the middle of the alternation.
        EXPECT_GT(saw_first, 0);
        EXPECT_GT(saw_second, 0);
        std::printf("[ faults   ] %s: %d kills, config.json held the first record %d times, the second %d times; "
                    "%zu temporary files left behind\n",
                    c.what, round, saw_first, saw_second, left.size());

        // What the kills left does not get in the way of the next save, which leaves it be while
        // it is fresh (it could be a save still under way) and removes it once it is stale.
        AppConfig next = second;
        next.printers.receipts = "After The Kills";
        ASSERT_TRUE(save_config(next, config_dir()));
        EXPECT_EQ(load_config(config_dir()), next);
        EXPECT_EQ(strays(config_dir()), left);
        for (const auto& name : left)
            std::filesystem::last_write_time(config_dir() / name, std::filesystem::file_time_type::clock::now() - 2min);
        ASSERT_TRUE(save_config(second, config_dir()));
        EXPECT_EQ(load_config(config_dir()), second);
        EXPECT_EQ(strays(config_dir()), std::set<std::string>{});
    }
}

}  // namespace
}  // namespace varnix::testing

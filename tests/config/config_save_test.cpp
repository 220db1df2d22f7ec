/*
 * Checks what save_config writes and what it leaves when it fails: the exact bytes of config.json,
 * the escaping it shares with to_compact_json, round trips through load_config, directory
 * handling, file mode, the size limit, removal of stale temporary files, and saves by concurrent
 * processes. Each test compares the result text that describe builds, the file's bytes, and the
 * directory listing, so a failure also has to show that nothing else was written. Failures that
 * need a process-wide limit, an ignored signal or a private mount run inside in_child, so the
 * limit, signal disposition or mount ends with the child and never reaches the other tests.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "config/config.h"
#include "config/config_json.h"
#include "tests/config/config_test_support.h"

namespace varnix {
namespace {

using testing::entries;
using testing::in_child;
using testing::read_bytes;
using testing::temp_dir;
using testing::write_bytes;
namespace fs = std::filesystem;

// The text std::generic_category gives for an errno code, so the expected error strings follow the
// platform's wording and are not hard-coded.
std::string error_text(int code)
{
    return std::generic_category().message(code);
}

// Turns a save result into one comparable string, "success" or "error: " plus the message, so a
// mismatch prints the actual error text.
std::string describe(const std::expected<void, std::string>& result)
{
    return result ? std::string("success") : "error: " + result.error();
}

// Mixes an empty store (present but empty, unlike a null store), non-ASCII bytes, backslashes,
// quotes, control characters and DEL; the last printer name is built with an explicit length of 7
// so that it keeps its embedded NUL and the text after it.
const AppConfig awkward{
    "",
    "b\xC3\xA4" "ckerei.example/x",
    {"\\\\print-srv\\Laser \"A\" \xE2\x80\x93 2.OG", "tab\there\nnew\rline\b\f\x01\x1F\x7F", std::string("nul\0end", 7)},
};

// A default record has no store, so it is written as null, and base_domain comes from the build
// constant; the file ends at the closing brace, with no line end after it.
TEST(config_save_text, default_record_is_nine_lines_without_final_line_end)
{
    temp_dir dir;
    ASSERT_TRUE(save_config(AppConfig{}, dir.path()));
    EXPECT_EQ(read_bytes(dir.path() / "config.json"),
              std::string("{\n"
                          "  \"store\": null,\n"
                          "  \"base_domain\": \"") +
                  build::store_base_domain +
                  "\",\n"
                  "  \"printers\": {\n"
                  "    \"documents\": \"\",\n"
                  "    \"labels\": \"\",\n"
                  "    \"receipts\": \"\"\n"
                  "  }\n"
                  "}");
}

TEST(config_save_text, escaping_is_exact_in_file_and_compact_form)
{
    const std::string store = "\"\"";
    const std::string base = "\"b\xC3\xA4" "ckerei.example/x\"";
    // The two leading backslashes of the name become four in JSON, and quotes become
    // backslash-quote; in this C++ source each JSON backslash is itself written as two.
    const std::string documents = "\"\\\\\\\\print-srv\\\\Laser \\\"A\\\" \xE2\x80\x93 2.OG\"";
    const std::string labels = "\"tab\\there\\nnew\\rline\\b\\f\\u0001\\u001f\x7F\"";
    const std::string receipts = "\"nul\\u0000end\"";

    temp_dir dir;
    // A longer file first, so that a stale tail would show.
    ASSERT_TRUE(save_config(AppConfig{"x", std::string(500, 'y'), {}}, dir.path()));
    ASSERT_TRUE(save_config(awkward, dir.path()));
    EXPECT_EQ(read_bytes(dir.path() / "config.json"), "{\n  \"store\": " + store + ",\n  \"base_domain\": " + base +
                                                          ",\n  \"printers\": {\n    \"documents\": " + documents +
                                                          ",\n    \"labels\": " + labels + ",\n    \"receipts\": " +
                                                          receipts + "\n  }\n}");
    // The compact form uses the same escapes as the file, with no spaces or line breaks between
    // tokens.
    EXPECT_EQ(to_compact_json(awkward), "{\"store\":" + store + ",\"base_domain\":" + base +
                                            ",\"printers\":{\"documents\":" + documents + ",\"labels\":" + labels +
                                            ",\"receipts\":" + receipts + "}}");
    EXPECT_EQ(to_compact_json(AppConfig{}),
              std::string("{\"store\":null,\"base_domain\":\"") + build::store_base_domain +
                  "\",\"printers\":{\"documents\":\"\",\"labels\":\"\",\"receipts\":\"\"}}");
}

// Text that is not valid UTF-8 throws std::logic_error instead of returning an error, and
// save_config throws before config.json exists.
TEST(config_save_text, text_that_is_not_utf8_is_an_internal_fault)
{
    EXPECT_THROW(to_compact_json(AppConfig{"\xFF"}), std::logic_error);
    temp_dir dir;
    EXPECT_THROW((void)save_config(AppConfig{"\xC3"}, dir.path()), std::logic_error);
    EXPECT_FALSE(fs::exists(dir.path() / "config.json"));
}

TEST(config_save_round_trip, awkward_records_read_back_equal)
{
    // Covers null against empty store, every field empty, multibyte text, lone and trailing
    // backslashes, and fields of 100000, 70000 and 5000 bytes that escaping makes much longer.
    const std::vector<AppConfig> records = {
        AppConfig{},
        awkward,
        {"kessick", "stores.example", {"\\\\srv\\queue", "\\\\srv\\q\\", "\\"}},
        {"\"quoted\"", "\\", {"\"", "'\"'", "a\\\"b"}},
        {"\xE5\x8C\x97\xE4\xBA\xAC", "\xC3\xA9.example", {"Dr\xC3\xBC" "cker \xF0\x9F\x96\xA8", "\xCE\xB1", "\xD7\xA9"}},
        {std::string(1, '\0'), "\x1B[0m", {"\x7F", std::string("\x01\x02\x03\x1F", 4), "\u2028\u2029"}},
        {std::nullopt, "", {"", "", ""}},
        {std::string(100000, 'x'), std::string(70000, '\\'), {std::string(5000, '"'), "", ""}},
    };
    temp_dir dir;
    for (const auto& r : records) {
        // Cut to 200 characters because the longest record would flood the failure output.
        SCOPED_TRACE(to_compact_json(r).substr(0, 200));
        ASSERT_TRUE(save_config(r, dir.path()));
        EXPECT_EQ(load_config(dir.path()), r);
        // After each successful save config.json is the directory's only entry, so no temporary
        // file survives it.
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"config.json"});
    }
}

TEST(config_save_round_trip, loaded_in_another_process)
{
    temp_dir dir;
    ASSERT_TRUE(save_config(awkward, dir.path()));
    // A fresh process reads the file and returns its compact JSON, so the record must come from
    // the file's bytes, not from anything the saving process still holds.
    EXPECT_EQ(in_child([&] { return to_compact_json(load_config(dir.path())); }), to_compact_json(awkward));
}

TEST(config_save_directory, missing_parents_are_created)
{
    temp_dir dir;
    const auto nested = dir.path() / "a" / "b" / "c";
    // Three missing levels of directory are created before the file is written.
    ASSERT_TRUE(save_config(awkward, nested));
    EXPECT_EQ(load_config(nested), awkward);
}

TEST(config_save_directory, errors_are_the_platform_texts_and_nothing_is_written)
{
    temp_dir dir;
    write_bytes(dir.path() / "file", "x");
    fs::create_directory(dir.path() / "taken");
    fs::create_directory(dir.path() / "taken" / "config.json");

    struct error_case {
        fs::path dir;
        int error;
    };
    // A regular file used as the directory and a path below that file give ENOTDIR; a directory
    // already named config.json gives EISDIR.
    const error_case cases[] = {
        {dir.path() / "file", ENOTDIR},
        {dir.path() / "file" / "sub", ENOTDIR},
        {dir.path() / "taken", EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir.string());
        EXPECT_EQ(describe(save_config(awkward, c.dir)), "error: " + error_text(c.error));
    }
    // The failed saves left the plain file, the listing and the config.json directory exactly as
    // they were, with no temporary files.
    EXPECT_EQ(read_bytes(dir.path() / "file"), "x");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"file", "taken"}));
    EXPECT_EQ(entries(dir.path() / "taken"), std::set<std::string>{"config.json"});
    EXPECT_TRUE(fs::is_directory(dir.path() / "taken" / "config.json"));
}

TEST(config_save_file, mode_is_that_of_a_new_file_under_the_umask)
{
    struct mode_case {
        mode_t umask;
        mode_t mode;
    };
    // A new file's mode is 0666 with the umask bits removed; for example 027 clears group write
    // and all of other, giving 0640.
    const mode_case cases[] = {{022, 0644}, {027, 0640}, {002, 0664}, {077, 0600}};
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.umask);
        const mode_t old = ::umask(c.umask);
        const auto saved = save_config(awkward, dir.path());
        ::umask(old);
        ASSERT_TRUE(saved);
        struct stat st{};
        ASSERT_EQ(::stat((dir.path() / "config.json").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
}

TEST(config_save_limit, a_file_beyond_the_limit_is_refused_and_the_old_one_kept)
{
    temp_dir dir;
    const AppConfig before{"kessick", "example.test", {"A", "B", "C"}};
    ASSERT_TRUE(save_config(AppConfig{}, dir.path()));
    // base is the byte size of the default file; each case changes only labels, which are empty
    // there, so the file's size is base plus the escaped length of labels.
    const std::size_t base = read_bytes(dir.path() / "config.json").size();
    ASSERT_TRUE(save_config(before, dir.path()));
    const std::string old = read_bytes(dir.path() / "config.json");

    struct limit_case {
        const char* what;
        AppConfig record;
        std::string result;
    };
    const auto with_labels = [](std::string labels) { return AppConfig{std::nullopt, build::store_base_domain, {"", std::move(labels), ""}}; };
    const std::string too_large = "error: config too large: ";
    // A label of limit minus base bytes makes the file exactly the limit and is saved, and one
    // byte more is refused with limit plus one; each quote escapes to two bytes, so limit/2 quotes
    // add limit bytes to base.
    const limit_case cases[] = {
        {"exactly the limit", with_labels(std::string(config_size_limit - base, 'x')), "success"},
        {"one byte more", with_labels(std::string(config_size_limit - base + 1, 'x')),
         too_large + std::to_string(config_size_limit + 1) + " bytes"},
        // The file's size counts, escapes included, not the text's.
        {"escapes double it", with_labels(std::string(config_size_limit / 2, '"')),
         too_large + std::to_string(base + config_size_limit) + " bytes"},
        {"many times over", with_labels(std::string(10 * config_size_limit, 'x')),
         too_large + std::to_string(base + 10 * config_size_limit) + " bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Saving the old record again before each case makes old the expected content whatever the
        // case before it did.
        ASSERT_TRUE(save_config(before, dir.path()));
        EXPECT_EQ(describe(save_config(c.record, dir.path())), c.result);
        // Compared without printing: the records are a megabyte long.
        EXPECT_TRUE(load_config(dir.path()) == (c.result == "success" ? c.record : before)) << "what was saved loads back";
        if (c.result != "success") {
            EXPECT_TRUE(read_bytes(dir.path() / "config.json") == old) << "config.json changed";
        }
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"config.json"});
    }

    const auto absent = dir.path() / "not" / "there";
    // The size check runs before any directory is created, so a refused save to a missing path
    // leaves no trace.
    EXPECT_FALSE(save_config(cases[1].record, absent));
    EXPECT_FALSE(fs::exists(dir.path() / "not")) << "a refused save creates no directory";
}

// Sets a file's modification time (a link's own) to the given seconds ago.
void age(const fs::path& file, int seconds)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // times[0] sets the access time to now and times[1] sets the modification time the given
    // seconds back; AT_SYMLINK_NOFOLLOW ages a link itself, not its target.
    const timespec times[2] = {now, {now.tv_sec - seconds, now.tv_nsec}};
    if (::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throw std::system_error(errno, std::generic_category(), file);
}

// Only regular files named .config.json. plus six letters or digits are removed, and only when
// older than a limit that these cases place above 45 and at most 120 seconds; shorter or longer
// suffixes, a hyphen, a wrong prefix, a symlink or a directory are kept however old they are.
TEST(config_save_leftovers, only_stale_temporary_files_of_saves_are_removed)
{
    temp_dir dir;
    ASSERT_TRUE(save_config(AppConfig{}, dir.path()));
    write_bytes(dir.path() / "target", "a link's target");

    struct leftover_case {
        const char* name;
        enum { file, link, directory } kind;
        int age;
        bool removed;
    };
    const leftover_case cases[] = {
        {".config.json.Ab3xYz", leftover_case::file, 120, true},
        {".config.json.000000", leftover_case::file, 24 * 3600, true},
        {".config.json.fr3sh0", leftover_case::file, 0, false},
        {".config.json.n0tyet", leftover_case::file, 45, false},
        {".config.json.Ab3xY", leftover_case::file, 120, false},
        {".config.json.Ab3xYzz", leftover_case::file, 120, false},
        {".config.json.Ab-xYz", leftover_case::file, 120, false},
        {".config.json.bak", leftover_case::file, 120, false},
        {"config.json.Ab3xYz", leftover_case::file, 120, false},
        {".config.jsonxAb3xYz", leftover_case::file, 120, false},
        {".other.json.Ab3xYz", leftover_case::file, 120, false},
        {".config.json.L1nk00", leftover_case::link, 120, false},
        {".config.json.D1r000", leftover_case::directory, 120, false},
    };
    std::set<std::string> kept{"config.json", "target"};
    for (const auto& c : cases) {
        const auto path = dir.path() / c.name;
        switch (c.kind) {
        // Each file holds the start of a record, as a save that died after its first write would
        // leave.
        case leftover_case::file: write_bytes(path, "{\n  \"store\": "); break;
        case leftover_case::link: fs::create_symlink("target", path); break;
        case leftover_case::directory: fs::create_directory(path); break;
        }
        age(path, c.age);
        if (!c.removed) kept.insert(c.name);
    }
    // The target is aged as well, so the link's old target cannot be what keeps it.
    age(dir.path() / "target", 120);

    const AppConfig next{"aldray", "example.test", {"A", "", ""}};
    ASSERT_TRUE(save_config(next, dir.path()));
    EXPECT_EQ(entries(dir.path()), kept);
    // The link was not followed: its target's content is unchanged.
    EXPECT_EQ(read_bytes(dir.path() / "target"), "a link's target");
    EXPECT_EQ(load_config(dir.path()), next);
}

// The state a failed save must keep: the old file byte for byte and no temporary file.
struct after_failure {
    std::string result;
    std::string content;
    std::set<std::string> names;
};

TEST(config_save_failure, write_beyond_file_size_limit_keeps_old_file)
{
    temp_dir dir;
    ASSERT_TRUE(save_config(AppConfig{"kessick", "example.test", {"A", "B", "C"}}, dir.path()));
    const std::string old = read_bytes(dir.path() / "config.json");

    // In a child, because the file-size limit and the ignored SIGXFSZ must not outlast this test.
    const std::string result = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // 64 bytes is too small for awkward's file, so writing the temporary file fails part way.
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
        return describe(save_config(awkward, dir.path()));
    });
    EXPECT_EQ(result, "error: " + error_text(EFBIG));
    EXPECT_EQ(read_bytes(dir.path() / "config.json"), old);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"config.json"});
    EXPECT_EQ(load_config(dir.path()), (AppConfig{"kessick", "example.test", {"A", "B", "C"}}));
}

TEST(config_save_failure, full_file_system_keeps_old_file)
{
    temp_dir dir;
    // The small tmpfs exists only in the child's own mount namespace.
    const std::string report = in_child([&] {
        // A private mount namespace, with mounts made private recursively, keeps the tmpfs from
        // reaching the parent's view of the directory; without the needed privileges the test is
        // skipped, not failed.
        if (::unshare(CLONE_NEWNS) != 0) return std::string("skip: unshare: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("skip: private mounts: ") + std::strerror(errno);
        if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("skip: tmpfs: ") + std::strerror(errno);

        const AppConfig before{"lumvale", "example.test", {"\\\\srv\\docs", "labels", "till"}};
        if (!save_config(before, dir.path())) return std::string("first save failed");
        const std::string old = read_bytes(dir.path() / "config.json");
        {
            // Fills the tmpfs in 4096-byte blocks, flushing after each so a write that does not
            // fit fails at that block.
            std::ofstream filler(dir.path() / "filler", std::ios::binary);
            const std::string block(4096, 'f');
            while (filler.write(block.data(), block.size()) && filler.flush()) {
            }
        }
        {
            // Then byte by byte, to use the space the last block could not.
            std::ofstream filler(dir.path() / "filler", std::ios::binary | std::ios::app);
            while (filler.put('f') && filler.flush()) {
            }
        }
        AppConfig bigger = awkward;
        // A 9000-byte base domain needs far more space than is left.
        bigger.base_domain = std::string(9000, 'd');
        const std::string result = describe(save_config(bigger, dir.path()));
        std::string names;
        for (const auto& n : entries(dir.path())) names += n + " ";
        return result + "\n" + (read_bytes(dir.path() / "config.json") == old ? "old file kept" : "old file changed") +
               "\n" + names + "\n" + (load_config(dir.path()) == before ? "loads as before" : "loads differently");
    });
    if (report.starts_with("skip: ")) GTEST_SKIP() << report;
    // The trailing space after filler comes from the listing loop; no temporary file is left
    // beside the two names.
    EXPECT_EQ(report, "error: " + error_text(ENOSPC) + "\nold file kept\nconfig.json filler \nloads as before");
}

TEST(config_save_concurrency, two_processes_saving_never_expose_a_partial_file)
{
    // The records differ in length and in every field, so a load that mixed or cut them matches
    // neither.
    const AppConfig first{"kessick", std::string(3000, 'k'), {"\\\\a\\1", "a2", "a3"}};
    const AppConfig second{"aldray", std::string(5000, 'a'), {"\\\\b\\1", "b2", "b3"}};
    temp_dir dir;
    ASSERT_TRUE(save_config(first, dir.path()));

    std::vector<pid_t> writers;
    for (const AppConfig* r : {&first, &second}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Each writer saves its own record 150 times and exits 1 at the first failed save.
            for (int i = 0; i < 150; ++i)
                if (!save_config(*r, dir.path())) ::_exit(1);
            ::_exit(0);
        }
        writers.push_back(pid);
    }
    int loads = 0;
    int unexpected = 0;
    std::vector<int> statuses(writers.size(), -1);
    // The parent loads again and again until both writers are reaped; WNOHANG keeps it loading
    // while they run, and -1 marks a status not yet collected.
    for (std::size_t running = writers.size(); running > 0;) {
        const AppConfig seen = load_config(dir.path());
        ++loads;
        if (seen != first && seen != second) ++unexpected;
        for (std::size_t i = 0; i < writers.size(); ++i)
            if (statuses[i] == -1 && ::waitpid(writers[i], &statuses[i], WNOHANG) == writers[i]) --running;
    }
    for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(unexpected, 0) << "of " << loads << " loads";
    // Neither writer left a temporary file behind.
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"config.json"});
}

}  // namespace
}  // namespace varnix

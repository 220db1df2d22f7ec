/*
 * Checks load_config against file contents and file kinds. Each content case writes bytes to
 * config.json in a fresh temporary directory and expects one record. Input the loader rejects
 * gives the whole default record, never a partly filled one, while unknown keys are skipped. The
 * kind cases build special files and load them in a child process bounded in time and memory,
 * comparing the result as compact JSON text. The remaining tests cover the built-in defaults,
 * missing paths, a directory in place of the file, deep nesting, and that loading never writes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_json.h"
#include "tests/config/config_test_support.h"

namespace varnix {
namespace {

using testing::entries;
using testing::in_child;
using testing::temp_dir;
using testing::write_bytes;
using namespace std::string_literals;

// Unnamed fields take the built-in defaults, e.g. record("a") is store a with the build's base
// domain. Printer names go in the order documents, labels, receipts, as any_member_order and
// only_labels show.
AppConfig record(std::optional<std::string> store, std::string base_domain = build::store_base_domain,
                 Printers printers = {})
{
    return AppConfig{std::move(store), std::move(base_domain), std::move(printers)};
}

// The record every rejected input must give.
const AppConfig defaults{};
// Every field differs from its default, so a loader that dropped any one field would fail the
// cases that expect full.
const AppConfig full = record("kessick", "example.test", {"Docs", "Tags", "Till"});

struct load_case {
    const char* name;
    std::string content;
    AppConfig expected;
};

// Where a text holds a usable store but defaults are expected, the file was rejected as a whole.
// This happens with a wrong type in any known field (null is allowed only for store), a key given
// twice even with equal values or once through an escape, a trailing comma anywhere including
// inside skipped values, or bytes that are not valid UTF-8 even in an unknown member. Keys match
// case-sensitively. Unknown members are skipped whatever they hold, as long as it parses. An empty
// store string is kept as is.
std::vector<load_case> load_cases()
{
    // Only whitespace may surround the single value, so a byte-order mark, UTF-16, a NUL, a
    // comment or a second value rejects the file. A bare scalar also gives defaults. The array
    // form holds store, base domain and printers by position. Its printers are an object or an
    // array of names in the order documents, labels, receipts. Shorter arrays leave the rest at
    // their defaults, and a fourth element in either array rejects the file.
    return {
        // whole-text rules
        {"empty", "", defaults},
        {"blank_lines", "\n\n  \t\r\n", defaults},
        {"bom", "\xEF\xBB\xBF{\"store\":\"kessick\"}", defaults},
        {"utf16", "{\0\"\0s\0t\0o\0r\0e\0\"\0:\0\"\0a\0\"\0}\0"s, defaults},
        {"utf16_with_bom", "\xFF\xFE{\0}\0"s, defaults},
        {"trailing_char", "{\"store\":\"a\"}x", defaults},
        {"second_value", "{\"store\":\"a\"} {}", defaults},
        {"trailing_nul", "{\"store\":\"a\"}\0"s, defaults},
        {"nul_then_garbage", "{\"store\":\"a\"}\0, {]"s, defaults},
        {"nul_between_tokens", "{\"store\":\0\"a\"}"s, defaults},
        {"trailing_blank_lines", "{\"store\":\"a\"}\n\n\n", record("a")},
        {"whitespace_between_tokens", " \r\n{\t\"store\" :\n\"a\"\r\n,\"printers\"\t:[ \"d\" ] }", record("a", build::store_base_domain, {"d"})},
        {"truncated", "{\"store\":\"a\",\"printers\":{\"labels\":\"x\"}", defaults},
        {"comment", "{\"store\":\"a\" /* here */}", defaults},
        {"scalar_string", "\"kessick\"", defaults},
        {"scalar_number", "12", defaults},
        {"scalar_true", "true", defaults},
        {"scalar_null", "null", defaults},

        // object form, field by field
        {"empty_object", "{}", defaults},
        {"only_store", "{\"store\":\"kessick\"}", record("kessick")},
        {"store_null", "{\"store\":null,\"base_domain\":\"b.test\"}", record(std::nullopt, "b.test")},
        {"store_empty", "{\"store\":\"\"}", record("")},
        {"only_labels", "{\"printers\":{\"labels\":\"Zebra\"}}", record(std::nullopt, build::store_base_domain, {"", "Zebra", ""})},
        {"any_member_order",
         "{\"printers\":{\"receipts\":\"Till\",\"documents\":\"Docs\",\"labels\":\"Tags\"},\"base_domain\":\"example.test\",\"store\":\"kessick\"}",
         full},
        {"escaped_key_and_value", "{\"st\\u006fre\":\"a\\\"b\\\\c\\/d\\u00e9\\ud83d\\ude00\"}", record("a\"b\\c/d\xC3\xA9\xF0\x9F\x98\x80")},
        {"raw_non_ascii", "{\"store\":\"Z\xC3\xBCrich \xE5\x8C\x97\"}", record("Z\xC3\xBCrich \xE5\x8C\x97")},

        // type rules
        {"printers_null", "{\"store\":\"a\",\"printers\":null}", defaults},
        {"printers_string", "{\"store\":\"a\",\"printers\":\"Docs\"}", defaults},
        {"base_domain_null", "{\"store\":\"a\",\"base_domain\":null}", defaults},
        {"base_domain_number", "{\"store\":\"a\",\"base_domain\":1}", defaults},
        {"store_number", "{\"store\":7}", defaults},
        {"store_bool", "{\"store\":false}", defaults},
        {"store_object", "{\"store\":{}}", defaults},
        {"printer_number", "{\"store\":\"a\",\"printers\":{\"documents\":5}}", defaults},
        {"printer_null", "{\"store\":\"a\",\"printers\":{\"labels\":null}}", defaults},
        {"printer_array", "{\"store\":\"a\",\"printers\":{\"labels\":[\"x\"]}}", defaults},

        // unknown keys
        {"key_differs_in_case", "{\"Store\":\"a\",\"BASE_DOMAIN\":\"b\",\"printers\":{\"Labels\":\"x\"}}", defaults},
        {"unknown_nested_value",
         "{\"extra\":{\"store\":\"x\",\"list\":[1,2.5e3,{\"printers\":null}],\"t\":true},\"store\":\"a\",\"more\":[[],{}]}",
         record("a")},
        {"unknown_printer_key", "{\"printers\":{\"fax\":{\"labels\":1},\"labels\":\"L\"}}", record(std::nullopt, build::store_base_domain, {"", "L", ""})},
        {"unknown_invalid_value", "{\"store\":\"a\",\"extra\":tru}", defaults},
        {"unknown_unquoted_key", "{\"store\":\"a\",extra:1}", defaults},

        // repeated keys
        {"store_twice_equal", "{\"store\":\"a\",\"store\":\"a\"}", defaults},
        {"store_twice_null", "{\"store\":null,\"store\":null}", defaults},
        {"labels_twice", "{\"printers\":{\"labels\":\"x\",\"labels\":\"x\"}}", defaults},
        {"printers_twice", "{\"printers\":{},\"printers\":{}}", defaults},
        {"store_twice_once_escaped", "{\"store\":\"a\",\"\\u0073tore\":\"a\"}", defaults},

        // trailing commas
        {"comma_end_of_record", "{\"store\":\"a\",}", defaults},
        {"comma_end_of_printers", "{\"printers\":{\"labels\":\"x\",}}", defaults},
        {"comma_end_of_array", "[\"a\",]", defaults},
        {"comma_end_of_skipped", "{\"x\":[1,],\"store\":\"a\"}", defaults},

        // array form
        {"array_full", "[\"kessick\",\"example.test\",{\"documents\":\"Docs\",\"labels\":\"Tags\",\"receipts\":\"Till\"}]", full},
        {"array_nested_arrays", "[\"kessick\",\"example.test\",[\"Docs\",\"Tags\",\"Till\"]]", full},
        {"array_empty", "[]", defaults},
        {"array_store_only", "[\"a\"]", record("a")},
        {"array_null_store", "[null,\"b.test\"]", record(std::nullopt, "b.test")},
        {"array_short_printers", "[\"a\",\"b\",[\"Docs\"]]", record("a", "b", {"Docs"})},
        {"array_four_elements", "[\"a\",\"b\",{},\"c\"]", defaults},
        {"printers_four_elements", "[\"a\",\"b\",[\"1\",\"2\",\"3\",\"4\"]]", defaults},
        {"array_number_store", "[1]", defaults},
        {"array_null_base_domain", "[\"a\",null]", defaults},

        // bytes that are not UTF-8
        {"lone_continuation", "{\"store\":\"\x80\"}", defaults},
        {"truncated_sequence", "{\"store\":\"\xC3\"}", defaults},
        {"overlong_solidus", "{\"store\":\"\xC0\xAF\"}", defaults},
        {"encoded_surrogate", "{\"store\":\"\xED\xA0\x80\"}", defaults},
        {"beyond_unicode", "{\"store\":\"\xF4\x90\x80\x80\"}", defaults},
        {"latin1_in_skipped_value", "{\"x\":\"caf\xE9\",\"store\":\"a\"}", defaults},
        {"escaped_lone_surrogate", "{\"store\":\"\\ud800\"}", defaults},
        {"raw_control_character", "{\"store\":\"a\tb\"}", defaults},
    };
}

class config_load : public ::testing::TestWithParam<load_case> {};

TEST_P(config_load, file_content_gives_record)
{
    // A fresh directory per case, so no file from another case can be read.
    temp_dir dir;
    write_bytes(dir.path() / "config.json", GetParam().content);
    EXPECT_EQ(load_config(dir.path()), GetParam().expected);
}

// Each instance is named after its case, so a failure names the rule it broke.
INSTANTIATE_TEST_SUITE_P(cases, config_load, ::testing::ValuesIn(load_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A valid record padded with blanks to the given size, so only its size can make it unreadable.
std::string padded_record(std::size_t size)
{
    std::string text = "{\"store\":\"a\"}";
    // Padding with spaces counts as trailing whitespace, e.g. size 20 gives the 13-byte record and
    // 7 spaces.
    text.resize(size, ' ');
    return text;
}

struct kind_case {
    const char* name;
    // Creates the special file at the given path; it may fail an ASSERT, which the caller checks
    // for.
    std::function<void(const std::filesystem::path& file)> make;
    AppConfig expected;
};

std::vector<kind_case> kind_cases()
{
    namespace fs = std::filesystem;
    // Defaults mean the loader refused the file: fifos and /dev/zero are not regular files, and
    // the sparse file is over the limit. A link to a regular file within the limit is followed.
    return {
        {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, defaults},
        {"link_to_dev_zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, defaults},
        {"link_to_fifo",
         [](const fs::path& f) {
             // The fifo sits beside config.json and the link target is relative, so it resolves
             // within the same directory.
             ASSERT_EQ(::mkfifo((f.string() + ".fifo").c_str(), 0600), 0);
             fs::create_symlink(f.filename().string() + ".fifo", f);
         },
         defaults},
        {"sparse_2_gib",
         [](const fs::path& f) {
             write_bytes(f, "{\"store\":\"a\"}");
             // 2 << 30 bytes is 2 GiB, reached by truncate without writing data, so only the size
             // check can turn it away.
             ASSERT_EQ(::truncate(f.c_str(), off_t{2} << 30), 0);
         },
         defaults},
        {"one_byte_over_the_limit", [](const fs::path& f) { write_bytes(f, padded_record(config_size_limit + 1)); }, defaults},
        {"at_the_limit", [](const fs::path& f) { write_bytes(f, padded_record(config_size_limit)); }, record("a")},
        {"link_to_regular_file",
         [](const fs::path& f) {
             write_bytes(f.parent_path() / "elsewhere.json", "{\"store\":\"a\"}");
             fs::create_symlink("elsewhere.json", f);
         },
         record("a")},
    };
}

// Failure messages then show the case name instead of the struct's raw bytes.
void PrintTo(const kind_case& c, std::ostream* os)
{
    *os << c.name;
}

class config_load_kind : public ::testing::TestWithParam<kind_case> {};

// In a child with a time and memory bound: a load that blocks or reads without end fails
// here instead of stalling the run or filling the machine's memory.
TEST_P(config_load_kind, only_regular_files_within_the_limit_are_read)
{
    temp_dir dir;
    // A failed assertion inside make stops the test here, before any load runs.
    ASSERT_NO_FATAL_FAILURE(GetParam().make(dir.path() / "config.json"));
    // 256 << 20 is 256 MiB of extra memory allowed; the child's record comes back as compact JSON
    // text.
    const auto loaded = in_child([&] { return to_compact_json(load_config(dir.path())); },
                                 {.seconds = 10, .extra_memory = std::size_t{256} << 20});
    EXPECT_EQ(loaded, to_compact_json(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(kinds, config_load_kind, ::testing::ValuesIn(kind_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(config_load_file, default_record_is_the_built_in_one)
{
    // The record every rejection returns: no store, the build's base domain and three empty
    // printer names.
    const AppConfig c{};
    EXPECT_FALSE(c.store.has_value());
    EXPECT_EQ(c.base_domain, build::store_base_domain);
    EXPECT_EQ(c.printers, (Printers{"", "", ""}));
}

TEST(config_load_file, missing_file_or_directory_gives_defaults_and_creates_nothing)
{
    temp_dir dir;
    EXPECT_EQ(load_config(dir.path()), defaults);
    // Loading must not create config.json or anything else.
    EXPECT_TRUE(entries(dir.path()).empty());

    // Two levels below an existing directory, so neither level exists and neither may be created.
    const auto absent = dir.path() / "not" / "there";
    EXPECT_EQ(load_config(absent), defaults);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "not"));
}

TEST(config_load_file, directory_named_config_json_gives_defaults)
{
    temp_dir dir;
    // A directory where the file belongs is refused like any other non-regular file.
    std::filesystem::create_directory(dir.path() / "config.json");
    EXPECT_EQ(load_config(dir.path()), defaults);
}

TEST(config_load_file, deeply_nested_skipped_value_is_read_past)
{
    // Nesting this deep inside a skipped value must be read past, and the store after it still
    // loaded.
    constexpr std::size_t depth = 200000;
    temp_dir dir;
    write_bytes(dir.path() / "config.json",
                "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"store\":\"a\"}");
    EXPECT_EQ(load_config(dir.path()), record("a"));
}

TEST(config_load_file, loading_leaves_the_file_untouched)
{
    temp_dir dir;
    const auto file = dir.path() / "config.json";
    // Invalid on purpose, so a loader that rewrote a rejected file with defaults would show here.
    const std::string invalid = "{\"store\":\"a\",}";
    write_bytes(file, invalid);
    // Both bytes and modification time are compared, since rewriting identical bytes changes only
    // the time.
    const auto before = std::filesystem::last_write_time(file);
    EXPECT_EQ(load_config(dir.path()), defaults);
    EXPECT_EQ(testing::read_bytes(file), invalid);
    EXPECT_EQ(std::filesystem::last_write_time(file), before);
}

}  // namespace
}  // namespace varnix

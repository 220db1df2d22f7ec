/*
 * Tests AccessAuthority's admission rules against a small resolved command table. The rules cover
 * which origins may call which commands, where an origin is a local or remote page with a window
 * label, a web-view label and a page address. They also cover how a denied table overrides grants,
 * what lookup returns, and how label_matches treats wildcards. Each admission case builds a fresh
 * authority from small_table() and compares admits() with the expected flag. The lookup tests
 * compare returned pointers with addresses inside resolved_commands(), so they rely on lookup
 * pointing into the authority's own table.
 */
#include "trellis/core/access.h"

#include <gtest/gtest.h>

namespace trellis {
namespace {

// Parses a site pattern, reporting the offending text when parsing fails, and hands the pattern
// back by move for use in table entries.
UrlPattern site(std::string_view text) {
    auto pattern = site_pattern(text);
    EXPECT_TRUE(pattern) << text;
    return std::move(*pattern);
}

// Builds a table entry from a page context and window-label patterns; web-view patterns default to
// none and the last field is left as nullopt.
ResolvedEntry entry(PageContext context, std::vector<std::string> windows, std::vector<std::string> webviews = {}) {
    return ResolvedEntry{std::move(context), std::move(windows), std::move(webviews), std::nullopt};
}

// A small table shaped like the program's: one framework command for local, shop and maker
// pages of the windows main and setup; one program command for shop pages; a framework command
// open to any window whose label starts with "tool-"; one reachable by web-view label only.
ResolvedCommands small_table() {
    // Entries are appended per command name, so each name maps to a list that is searched in
    // insertion order.
    ResolvedCommands t;
    // Both framework commands get the same three entries, so local, shop and maker pages in main
    // or setup reach either one.
    for (const char* key : {"plugin:app|name", "plugin:window|is_fullscreen"}) {
        t[key].push_back(entry(PageContext::local(), {"main", "setup"}));
        t[key].push_back(entry(PageContext::remote(site("https://*.shop.test")), {"main", "setup"}));
        t[key].push_back(entry(PageContext::remote(site("https://www.maker.test")), {"main", "setup"}));
    }
    // print_role has no plugin: prefix and only a shop entry; the cases below show local pages
    // reach such commands without any entry, while remote pages need a matching one.
    t["print_role"].push_back(entry(PageContext::remote(site("https://*.shop.test")), {"main", "setup"}));
    // The window pattern tool-* admits tool-7 but not tools, as the wildcard cases check.
    t["plugin:tools|run"].push_back(entry(PageContext::local(), {"tool-*"}));
    // No window patterns, only the web-view pattern side?, so only the web-view label can admit
    // this command; ? takes exactly one character, so side1 passes and side12 fails.
    t["plugin:view|only"].push_back(entry(PageContext::local(), {}, {"side?"}));
    return t;
}

// Both helpers use the same label for window and web view; the third field marks a local page and
// the last holds the page address, left empty for local pages.
CallOrigin local(std::string window) { return CallOrigin{window, window, true, ""}; }
CallOrigin remote(std::string window, std::string url) { return CallOrigin{window, window, false, std::move(url)}; }

// One row of the parameterised admission test; name becomes the gtest case name through the lambda
// closing the instantiation.
struct AdmissionCase {
    const char* name;
    CallOrigin origin;
    const char* command;
    bool admitted;
};

class Admission : public testing::TestWithParam<AdmissionCase> {};

TEST_P(Admission, FollowsTheTable) {
    AccessAuthority authority({}, small_table());
    const auto& c = GetParam();
    EXPECT_EQ(authority.admits(c.origin, c.command), c.admitted);
}

INSTANTIATE_TEST_SUITE_P(
    SmallTable, Admission,
    testing::Values(
        AdmissionCase{"local_framework_in_main", local("main"), "plugin:app|name", true},
        AdmissionCase{"local_framework_in_setup", local("setup"), "plugin:window|is_fullscreen", true},
        AdmissionCase{"local_framework_in_other_window", local("other"), "plugin:app|name", false},
        AdmissionCase{"local_framework_not_in_table", local("main"), "plugin:window|set_fullscreen", false},
        AdmissionCase{"local_own_command_in_table", local("main"), "print_role", true},
        AdmissionCase{"local_own_command_not_in_table", local("main"), "get_config", true},
        AdmissionCase{"local_own_command_in_other_window", local("other"), "get_config", true},
        AdmissionCase{"local_unknown_name", local("main"), "no_such_command", true},
        AdmissionCase{"shop_print_role", remote("main", "https://kessick.shop.test/ro/17?x=1#top"), "print_role", true},
        AdmissionCase{"shop_deep_subdomain", remote("main", "https://a.b.kessick.shop.test/"), "print_role", true},
        AdmissionCase{"shop_framework", remote("setup", "https://kessick.shop.test/"), "plugin:app|name", true},
        AdmissionCase{"shop_other_own_command", remote("main", "https://kessick.shop.test/"), "get_config", false},
        AdmissionCase{"shop_capitalised_name", remote("main", "https://kessick.shop.test/"), "Print_role", false},
        AdmissionCase{"shop_trailing_blank", remote("main", "https://kessick.shop.test/"), "print_role ", false},
        AdmissionCase{"shop_empty_name", remote("main", "https://kessick.shop.test/"), "", false},
        AdmissionCase{"shop_bare_prefix", remote("main", "https://kessick.shop.test/"), "plugin:", false},
        AdmissionCase{"shop_in_other_window", remote("other", "https://kessick.shop.test/"), "print_role", false},
        AdmissionCase{"shop_over_http", remote("main", "http://kessick.shop.test/"), "print_role", false},
        AdmissionCase{"base_domain_itself", remote("main", "https://shop.test/"), "plugin:app|name", false},
        AdmissionCase{"lookalike_domain", remote("main", "https://kessick.shop.test.evil.test/"), "print_role", false},
        AdmissionCase{"maker_framework", remote("main", "https://www.maker.test/about"), "plugin:app|name", true},
        AdmissionCase{"maker_print_role", remote("main", "https://www.maker.test/"), "print_role", false},
        AdmissionCase{"maker_other_host", remote("main", "https://shop.maker.test/"), "plugin:app|name", false},
        AdmissionCase{"other_site", remote("main", "https://example.test/"), "plugin:app|name", false},
        AdmissionCase{"remote_unparsable_address", remote("main", "not a url"), "print_role", false},
        AdmissionCase{"wildcard_window", local("tool-7"), "plugin:tools|run", true},
        AdmissionCase{"wildcard_needs_prefix", local("tools"), "plugin:tools|run", false},
        AdmissionCase{"webview_label_alone", CallOrigin{"main", "side1", true, ""}, "plugin:view|only", true},
        AdmissionCase{"webview_label_mismatch", CallOrigin{"main", "side12", true, ""}, "plugin:view|only", false}),
    [](const auto& info) { return std::string(info.param.name); });

// With own_command_check on, commands without the plugin: prefix lose the local free pass:
// get_config has no entry, so it is refused.
TEST(Admission, OwnCommandCheckMakesLocalPagesNeedAnEntry) {
    AccessAuthority authority({}, small_table(), {}, {}, {}, /*own_command_check=*/true);
    EXPECT_FALSE(authority.admits(local("main"), "get_config"));
    EXPECT_FALSE(authority.admits(local("main"), "print_role"));  // its one entry is remote
}

// Once a command is in the denied table it is refused even for origins the denied entry does not
// describe: that entry is local for main, yet the maker page is refused too, while other commands
// keep their grants.
TEST(Admission, DeniedCommandsAreRefusedWhateverTheTableGrants) {
    ResolvedCommands denied;
    denied["plugin:app|name"].push_back(entry(PageContext::local(), {"main"}));
    AccessAuthority authority({}, small_table(), std::move(denied));
    EXPECT_FALSE(authority.admits(local("main"), "plugin:app|name"));
    EXPECT_FALSE(authority.admits(remote("main", "https://www.maker.test/"), "plugin:app|name"));
    EXPECT_TRUE(authority.admits(local("main"), "plugin:window|is_fullscreen"));
}

// lookup returns pointers to the entries that apply to the origin, in table order. A local main
// origin matches only entry 0, the local one, and a setup window on the maker site matches only
// entry 2. A window no entry lists, or a command with no entries, gives an empty result.
TEST(Lookup, KeepsOnlyTheApplyingEntriesInTableOrder) {
    AccessAuthority authority({}, small_table());
    // A reference into the authority's own table, so addresses can be compared with what lookup
    // returns.
    const auto& entries = authority.resolved_commands().at("plugin:app|name");

    auto from_local = authority.lookup("plugin:app|name", local("main"));
    ASSERT_EQ(from_local.size(), 1u);
    EXPECT_EQ(from_local[0], &entries[0]);

    auto from_maker = authority.lookup("plugin:app|name", remote("setup", "https://www.maker.test/x"));
    ASSERT_EQ(from_maker.size(), 1u);
    EXPECT_EQ(from_maker[0], &entries[2]);

    EXPECT_TRUE(authority.lookup("plugin:app|name", remote("elsewhere", "https://www.maker.test/")).empty());
    EXPECT_TRUE(authority.lookup("get_config", local("main")).empty());
}

// Entries do not shadow each other: a host matching both the wildcard and the exact site, in a
// window matching both main and m*, yields two entries, while another shop host matches only the
// first.
TEST(Lookup, TwoApplyingEntriesAreBothKept) {
    ResolvedCommands t;
    t["plugin:app|name"].push_back(entry(PageContext::remote(site("https://*.shop.test")), {"main"}));
    t["plugin:app|name"].push_back(entry(PageContext::remote(site("https://kessick.shop.test")), {"m*"}));
    AccessAuthority authority({}, std::move(t));
    EXPECT_EQ(authority.lookup("plugin:app|name", remote("main", "https://kessick.shop.test/")).size(), 2u);
    EXPECT_EQ(authority.lookup("plugin:app|name", remote("main", "https://aldray.shop.test/")).size(), 1u);
}

struct LabelCase {
    const char* pattern;
    const char* label;
    bool matches;
};

// Patterns use * for any run, including an empty one, and ? for exactly one character; the match
// covers the whole label and is case-sensitive. The many-star pattern against a long run of a's
// with no b must come out false.
TEST(LabelMatches, WildcardsAndExactText) {
    const LabelCase cases[] = {
        {"main", "main", true},     {"main", "Main", false},     {"main", "main ", false},
        {"main", "mai", false},     {"", "", true},              {"", "main", false},
        {"*", "", true},            {"*", "anything", true},     {"m*", "main", true},
        {"m*", "setup", false},     {"*n", "main", true},        {"*a*", "main", true},
        {"*a*", "setup", false},    {"s?tup", "setup", true},    {"s?tup", "stup", false},
        {"?", "", false},           {"a*b*c", "axxbyyc", true},  {"a*b*c", "axxbyy", false},
        {"*ab", "aab", true},       {"**", "x", true},           {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << '"' << c.pattern << "\" vs \"" << c.label << '"';
}

}  // namespace
}  // namespace trellis

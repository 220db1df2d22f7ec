/*
 * Checks the authority's resolved command table: the exact keys and their byte order, the entries
 * each key holds and what they allow, and the match between window keys and the window group's
 * default set. It also checks what else the authority carries, and how command_key and
 * resolve_commands handle duplicate grants and bad data. expected_keys builds the 93 keys group by
 * group, in sorted order. where sorts an entry's context into local, store or maker by testing its
 * URL pattern against one sample page of each remote kind.
 */
#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "context/capability.h"
#include "context/permissions.h"
#include "varnix/build_settings.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const trellis::AccessAuthority& authority() {
    static const trellis::AccessAuthority built = varnix::access_authority(varnix::permission_table());
    return built;
}

// Prepends the prefix to each command and keeps their order.
std::vector<std::string> prefixed(const std::string& prefix, const std::vector<std::string>& commands) {
    std::vector<std::string> keys;
    for (const auto& command : commands) keys.push_back(prefix + command);
    return keys;
}

// The groups are listed in byte order with their names sorted, so the concatenation is sorted.
// print_role comes last because "pr" sorts after "pl".
std::vector<std::string> expected_keys() {
    std::vector<std::vector<std::string>> groups = {
        prefixed("plugin:app|", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                                 "supports_multiple_windows", "trellis_version", "version"}),
        prefixed("plugin:event|", {"emit", "emit_to", "listen", "unlisten"}),
        prefixed("plugin:image|", {"from_bytes", "from_path", "new", "rgba", "size"}),
        prefixed("plugin:menu|", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
                                  "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
                                  "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                                  "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                                  "set_text", "text"}),
        prefixed("plugin:path|", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                                  "resolve_directory"}),
        prefixed("plugin:resources|", {"close"}),
        prefixed("plugin:tray|", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                  "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                                  "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}),
        prefixed("plugin:webview|", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                     "webview_size"}),
        prefixed("plugin:window|", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                                    "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                                    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                                    "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                                    "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                                    "outer_position", "outer_size", "primary_monitor", "scale_factor",
                                    "scene_identifier", "theme", "title"}),
        {"print_role"},
    };
    std::vector<std::string> keys;
    for (const auto& group : groups) keys.insert(keys.end(), group.begin(), group.end());
    return keys;
}

enum class Where { local, store, maker };

// Local contexts are recognised before the pattern is used. A remote context whose pattern matches
// both samples or neither yields nullopt, which equals no expected Where, so that entry fails the
// test.
std::optional<Where> where(const trellis::PageContext& context) {
    if (context.is_local()) return Where::local;
    // A sub-domain is used as the store sample because the bare base domain is not a store page.
    const std::string store_page = "https://kessick." + std::string(varnix::build::store_base_domain) + "/";
    const std::string maker_page = "https://" + std::string(varnix::build::maker_site_host) + "/";
    bool store = context.pattern()->test(store_page), maker = context.pattern()->test(maker_page);
    if (store && !maker) return Where::store;
    if (maker && !store) return Where::maker;
    return std::nullopt;
}

TEST(ResolvedCommands, HoldsTheExactKeysInByteOrder) {
    std::vector<std::string> keys;
    // Keys are collected in map iteration order. The test checks that expected is sorted, so
    // equality with it also proves byte order.
    for (const auto& [key, entries] : authority().resolved_commands()) keys.push_back(key);
    auto expected = expected_keys();
    ASSERT_EQ(expected.size(), 93u);
    EXPECT_THAT(keys, ElementsAreArray(expected));
    EXPECT_TRUE(std::ranges::is_sorted(expected));
}

// Each framework key holds one local, one store and one maker entry, in that order, and print_role
// holds one store entry. The total is 92 × 3 + 1 = 277.
TEST(ResolvedCommands, GivesFrameworkKeysThreeEntriesAndPrintRoleOneStoreEntry) {
    std::size_t total = 0;
    for (const auto& [key, entries] : authority().resolved_commands()) {
        SCOPED_TRACE(key);
        total += entries.size();
        std::vector<std::optional<Where>> contexts;
        for (const auto& entry : entries) {
            contexts.push_back(where(entry.context));
            // Every entry is limited to windows main and setup, names no webview labels and
            // carries no scope.
            EXPECT_THAT(entry.window_labels, ElementsAre("main", "setup"));
            EXPECT_THAT(entry.webview_labels, IsEmpty());
            EXPECT_FALSE(entry.scope);
        }
        if (key == "print_role")
            EXPECT_THAT(contexts, ElementsAre(Where::store));
        else
            EXPECT_THAT(contexts, ElementsAre(Where::local, Where::store, Where::maker));
    }
    EXPECT_EQ(total, 277u);
    // rbegin gives the greatest key, so print_role must sort after every plugin key.
    EXPECT_EQ(authority().resolved_commands().rbegin()->first, "print_role");
}

TEST(ResolvedCommands, WindowKeysAreExactlyTheWindowDefaultSet) {
    std::set<std::string> from_set;
    // Expands each member of the window default set into the commands it allows, prefixed as table
    // keys, for comparison with the window keys actually resolved.
    for (const auto& member : authority().permissions().at("core:window").default_set.members)
        for (const auto& command : authority().permissions().at("core:window").permissions.at(member).allowed_commands)
            from_set.insert("plugin:window|" + command);
    std::set<std::string> in_table;
    for (const auto& [key, entries] : authority().resolved_commands())
        if (key.starts_with("plugin:window|")) in_table.insert(key);
    EXPECT_EQ(in_table, from_set);
    EXPECT_EQ(in_table.size(), 28u);
}

// The authority keeps the 11 groups of the permission table, and the window group's 156
// permissions are an allow- and a deny- for each of 78 commands. The authority holds no denials or
// scopes, and own_command_check is false.
TEST(AccessAuthority, CarriesThePermissionTableAndNothingElse) {
    EXPECT_EQ(authority().permissions().size(), 11u);
    EXPECT_EQ(authority().permissions().at("core:window").permissions.size(), 156u);
    EXPECT_THAT(authority().denied_commands(), IsEmpty());
    EXPECT_THAT(authority().command_scopes(), IsEmpty());
    EXPECT_THAT(authority().global_scopes(), IsEmpty());
    EXPECT_FALSE(authority().own_command_check());
}

// "core:" is dropped from the group key, then "plugin:" is prepended and "|" joins the command
// name. A group key without "core:", such as "updater", only gains the prefix.
TEST(CommandKey, DropsTheCorePrefixOnly) {
    EXPECT_EQ(varnix::command_key("core:app", "bundle_type"), "plugin:app|bundle_type");
    EXPECT_EQ(varnix::command_key("updater", "check"), "plugin:updater|check");
}

// A command allowed through several members or sets still gets one key with one entry per context.
TEST(ResolveCommands, GivesEachKeyOnceHoweverOftenItIsGranted) {
    // Group core:x has commands a and b, and its default set allows only a. The added set "more"
    // allows both. The grant names the default set twice and "more" once, so a is granted three
    // times and b once, yet each key has a single entry for the single context.
    trellis::PermissionTable table;
    auto group = varnix::command_group("core:x", {"a", "b"}, {"allow-a"});
    group.sets.emplace("more", trellis::PermissionSet{"more", "", {"allow-a", "allow-b"}});
    table.emplace("core:x", std::move(group));
    varnix::Capability capability{
        .windows = {"main"},
        .grants = {varnix::Grant{.permission_sets = {"core:x:default", "core:x:more", "core:x:default"},
                                 .contexts = {{}}}},
    };
    auto resolved = varnix::resolve_commands(capability, table);
    ASSERT_EQ(resolved.size(), 2u);
    EXPECT_EQ(resolved.at("plugin:x|a").size(), 1u);
    EXPECT_EQ(resolved.at("plugin:x|b").size(), 1u);
}

// Faulty built-in data must stop start-up, never yield a table with holes.
TEST(ResolveCommands, ThrowsOnDataItCannotResolve) {
    // The what string labels each failing row in the output.
    struct Row {
        std::string what;
        varnix::Grant grant;
    };
    const std::vector<Row> rows = {
        {"pattern that does not parse", {.commands = {"print_role"}, .contexts = {{"https://(unclosed.example.com"}}}},
        {"unknown group", {.permission_sets = {"core:nope:default"}, .contexts = {{}}}},
        {"unknown set", {.permission_sets = {"core:window:nope"}, .contexts = {{}}}},
        {"name without group", {.permission_sets = {"default"}, .contexts = {{}}}},
    };
    // auto makes a local copy of the table, so editing it below leaves the static tables of other
    // tests untouched.
    auto table = varnix::permission_table();
    for (const auto& row : rows) {
        varnix::Capability capability{.windows = {"main"}, .grants = {row.grant}};
        EXPECT_THROW(varnix::resolve_commands(capability, table), std::logic_error) << row.what;
    }
    // A default member with no matching permission in its group must also make resolving the
    // program's own capability throw.
    table.at("core:window").default_set.members.push_back("allow-no-such-command");
    EXPECT_THROW(varnix::resolve_commands(varnix::app_capability(), table), std::logic_error);
}

}  // namespace

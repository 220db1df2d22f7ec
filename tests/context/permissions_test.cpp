/*
 * Checks the built-in permission table: the group keys and sizes, the shape every command group
 * must follow, and the core group's list of default sets. It also checks exact identifier look-up,
 * the app group's commands, which commands each default set leaves out, the stored order of set
 * members and how command_group forms identifiers. commands_of turns a group into its command
 * names, which the tests compare against default set members through allow_identifier.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "context/permissions.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Built once through a function-local static and shared by every test.
const trellis::PermissionTable& table() {
    static const trellis::PermissionTable built = varnix::permission_table();
    return built;
}

// Skips deny- permissions and takes the single command of each allow- permission, in the group's
// identifier order. at(0) throws if an allow- permission names no command.
std::vector<std::string> commands_of(const trellis::CommandGroup& group) {
    std::vector<std::string> commands;
    for (const auto& [id, permission] : group.permissions)
        if (id.starts_with("allow-")) commands.push_back(permission.allowed_commands.at(0));
    return commands;
}

TEST(PermissionTable, HoldsElevenGroupsInByteOrderWithTheirSizes) {
    struct Row {
        std::string key;
        std::size_t permissions;
        std::size_t default_members;
    };
    // A command group's permission count is twice its command count. Window has 156, so 78
    // commands, of which 28 are default. Core has no permissions of its own, only 9 default
    // members.
    const std::vector<Row> rows = {
        {"core", 0, 9},
        {"core:app", 30, 8},
        {"core:event", 8, 4},
        {"core:image", 10, 5},
        {"core:menu", 44, 22},
        {"core:path", 16, 8},
        {"core:resources", 2, 1},
        {"core:tray", 24, 12},
        {"core:webview", 36, 4},
        {"core:window", 156, 28},
        {"updater", 8, 4},
    };
    std::vector<std::string> keys;
    for (const auto& [key, group] : table()) keys.push_back(key);
    std::vector<std::string> expected_keys;
    for (const auto& row : rows) expected_keys.push_back(row.key);
    // The map's iteration order must equal the rows' order, which is byte order: "core" sorts
    // first because it is a prefix of the others.
    ASSERT_EQ(keys, expected_keys);

    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        const auto& group = table().at(row.key);
        EXPECT_EQ(group.key, row.key);
        EXPECT_EQ(group.permissions.size(), row.permissions);
        EXPECT_EQ(group.default_set.members.size(), row.default_members);
    }
}

// Each command has exactly its allow- and deny- permission, each naming only that command;
// nothing carries a description, scope, platform list or version; default sets hold only
// allow- permissions of their own group, once each.
TEST(PermissionTable, EveryCommandGroupFollowsTheRule) {
    for (const auto& [key, group] : table()) {
        // Core holds only the list of default sets, so the per-command rule does not apply to it.
        if (key == "core") continue;
        SCOPED_TRACE(key);
        for (const auto& [id, permission] : group.permissions) {
            SCOPED_TRACE(id);
            EXPECT_EQ(permission.identifier, id);
            bool allow = id.starts_with("allow-");
            ASSERT_TRUE(allow || id.starts_with("deny-"));
            const auto& named = allow ? permission.allowed_commands : permission.denied_commands;
            const auto& other = allow ? permission.denied_commands : permission.allowed_commands;
            ASSERT_EQ(named.size(), 1u);
            EXPECT_THAT(other, IsEmpty());
            // The identifier must be the one formed from its command, and the opposite permission
            // for that command must also exist.
            EXPECT_EQ(id, allow ? varnix::allow_identifier(named[0]) : varnix::deny_identifier(named[0]));
            EXPECT_TRUE(group.permissions.contains(allow ? varnix::deny_identifier(named[0])
                                                         : varnix::allow_identifier(named[0])));
            EXPECT_FALSE(permission.description || permission.allowed_scope || permission.denied_scope ||
                         permission.platforms || permission.version);
        }
        EXPECT_EQ(group.default_set.identifier, "default");
        EXPECT_EQ(group.default_set.description, "");
        EXPECT_THAT(group.sets, IsEmpty());
        EXPECT_FALSE(group.global_scope_schema);
        std::set<std::string> seen;
        for (const auto& member : group.default_set.members) {
            // A member must be an allow- permission of this same group, and none may appear twice.
            EXPECT_TRUE(member.starts_with("allow-") && group.permissions.contains(member)) << member;
            EXPECT_TRUE(seen.insert(member).second) << member << " twice";
        }
    }
}

TEST(PermissionTable, CoreGroupNamesTheNineDefaultSetsInStoredOrder) {
    const auto& core = table().at("core");
    EXPECT_THAT(core.permissions, IsEmpty());
    EXPECT_THAT(core.sets, IsEmpty());
    EXPECT_FALSE(core.global_scope_schema);
    EXPECT_EQ(core.default_set.identifier, "default");
    EXPECT_EQ(core.default_set.description, "");
    EXPECT_THAT(core.default_set.members,
                ElementsAre("core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                            "core:app:default", "core:image:default", "core:resources:default",
                            "core:menu:default", "core:tray:default"));
    // Strips the 8-character ":default" suffix, so "core:path:default" must name the group
    // "core:path".
    for (const auto& member : core.default_set.members)
        EXPECT_TRUE(table().contains(member.substr(0, member.size() - std::string(":default").size()))) << member;
}

// Look-ups are exact: an identifier that extends another is a permission of its own.
TEST(PermissionTable, IdentifiersAreMatchedWhole) {
    struct Row {
        std::string group, id, allows;
    };
    // Each pair has one identifier that is a prefix of the other, and each must resolve to its own
    // command.
    const std::vector<Row> rows = {
        {"core:menu", "allow-remove", "remove"},
        {"core:menu", "allow-remove-at", "remove_at"},
        {"core:menu", "allow-set-as-windows-menu-for-nsapp", "set_as_windows_menu_for_nsapp"},
        {"core:path", "allow-resolve", "resolve"},
        {"core:path", "allow-resolve-directory", "resolve_directory"},
        {"core:tray", "allow-set-icon", "set_icon"},
        {"core:tray", "allow-set-icon-as-template", "set_icon_as_template"},
        {"core:tray", "allow-set-icon-with-as-template", "set_icon_with_as_template"},
        {"core:webview", "allow-webview-size", "webview_size"},
        {"core:webview", "allow-set-webview-size", "set_webview_size"},
        {"core:window", "allow-set-size", "set_size"},
        {"core:window", "allow-set-size-constraints", "set_size_constraints"},
        {"core:window", "allow-set-title", "set_title"},
        {"core:window", "allow-set-title-bar-style", "set_title_bar_style"},
        {"core:window", "allow-theme", "theme"},
        {"core:window", "allow-set-theme", "set_theme"},
        {"core:window", "allow-is-maximized", "is_maximized"},
        {"core:window", "allow-is-maximizable", "is_maximizable"},
        {"updater", "allow-download-and-install", "download_and_install"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.group + " " + row.id);
        const auto& permissions = table().at(row.group).permissions;
        auto it = permissions.find(row.id);
        ASSERT_NE(it, permissions.end());
        EXPECT_THAT(it->second.allowed_commands, ElementsAre(row.allows));
    }
    EXPECT_THAT(table().at("core:menu").permissions.at("deny-set-as-windows-menu-for-nsapp").denied_commands,
                ElementsAre("set_as_windows_menu_for_nsapp"));
    // A truncated identifier and one written with an underscore both miss, because look-up is
    // exact and identifiers use only hyphens.
    EXPECT_FALSE(table().at("core:menu").permissions.contains("allow-remove-a"));
    EXPECT_FALSE(table().at("core:menu").permissions.contains("allow-remove_at"));
}

TEST(PermissionTable, AppGroupCarriesTheFrameworkVersionCommand) {
    const auto& app = table().at("core:app");
    // The 15 commands appear in identifier order. The default members below keep their stored
    // order, which is not sorted.
    EXPECT_THAT(commands_of(app),
                ElementsAre("app_hide", "app_show", "bundle_type", "default_window_icon",
                            "fetch_data_store_identifiers", "identifier", "name", "register_listener",
                            "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
                            "supports_multiple_windows", "trellis_version", "version"));
    EXPECT_THAT(app.default_set.members,
                ElementsAre("allow-version", "allow-name", "allow-trellis-version", "allow-identifier",
                            "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                            "allow-supports-multiple-windows"));
}

// What stays out of the default sets is what no page may invoke.
TEST(PermissionTable, DefaultSetsLeaveOutTheirGroupsOtherCommands) {
    struct Row {
        std::string group;
        std::vector<std::string> outside;
    };
    std::vector<std::string> window_outside = {"center", "close", "create", "destroy", "hide", "maximize",
                                               "minimize", "request_user_attention", "show", "start_dragging",
                                               "start_resize_dragging", "toggle_maximize", "unmaximize",
                                               "unminimize"};
    // Every set_ command of the window group is outside its default set. The 14 named commands
    // plus those make 50.
    for (const auto& command : commands_of(table().at("core:window")))
        if (command.starts_with("set_")) window_outside.push_back(command);
    // Sorted so that it lines up with the order in which commands_of returns commands.
    std::ranges::sort(window_outside);
    const std::vector<Row> rows = {
        {"core:app", {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
                      "remove_data_store", "set_app_theme", "set_dock_visibility"}},
        {"core:event", {}},
        {"core:image", {}},
        {"core:menu", {}},
        {"core:path", {}},
        {"core:resources", {}},
        {"core:tray", {}},
        {"core:webview", {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
                          "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
                          "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
                          "webview_hide", "webview_show"}},
        {"core:window", window_outside},
        {"updater", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.group);
        const auto& group = table().at(row.group);
        std::set<std::string> members(group.default_set.members.begin(), group.default_set.members.end());
        std::vector<std::string> outside;
        for (const auto& command : commands_of(group))
            if (!members.contains(varnix::allow_identifier(command))) outside.push_back(command);
        EXPECT_THAT(outside, ElementsAreArray(row.outside));
    }
    // 50 outside plus 28 default members gives the window group's 78 commands.
    EXPECT_EQ(window_outside.size(), 50u);
}

TEST(PermissionTable, DefaultSetsKeepTheirStoredOrder) {
    // Default members keep their stored order rather than being sorted: download-and-install comes
    // after install.
    EXPECT_THAT(table().at("updater").default_set.members,
                ElementsAre("allow-check", "allow-download", "allow-install", "allow-download-and-install"));
    EXPECT_THAT(table().at("core:webview").default_set.members,
                ElementsAre("allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                            "allow-internal-toggle-devtools"));
    const auto& window = table().at("core:window").default_set.members;
    EXPECT_EQ(window.front(), "allow-get-all-windows");
    EXPECT_EQ(window[6], "allow-is-fullscreen");
    EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
}

TEST(CommandGroup, FormsIdentifiersByWritingEveryUnderscoreAsAHyphen) {
    // The arguments are the group key, its commands and the default members. Each command gets an
    // allow- and a deny- permission, with every underscore written as a hyphen. The ids come out
    // sorted, all allow- before any deny-, and the default set is exactly the list passed in.
    auto group = varnix::command_group("core:x", {"set_as_windows_menu_for_nsapp", "new"}, {"allow-new"});
    std::vector<std::string> ids;
    for (const auto& [id, permission] : group.permissions) ids.push_back(id);
    EXPECT_THAT(ids, ElementsAre("allow-new", "allow-set-as-windows-menu-for-nsapp", "deny-new",
                                 "deny-set-as-windows-menu-for-nsapp"));
    EXPECT_THAT(group.default_set.members, ElementsAre("allow-new"));
}

}  // namespace

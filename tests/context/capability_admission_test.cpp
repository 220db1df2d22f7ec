/*
 * Checks which calls the access authority admits, for every combination of calling page, window
 * label and command name in a table of rows. Each Row expands into the cross product of its pages,
 * windows and commands. Each page and window pair becomes a trellis::CallOrigin, and
 * authority().admits must return the row's admitted flag for every command. All remote URLs are
 * built from the store base domain and maker host in the build settings, so the look-alike,
 * wrong-scheme, wrong-port and glued cases follow those settings.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/capability.h"
#include "context/permissions.h"
#include "varnix/build_settings.h"

namespace {

// Every store URL below is a sub-domain of this value, and every maker URL uses the other value as
// its whole host.
const std::string base = varnix::build::store_base_domain;
const std::string maker = varnix::build::maker_site_host;

// The name appears only in failure messages. The url decides whether the origin is local.
struct Page {
    std::string name;
    std::optional<std::string> url;  // none: one of the program's own pages
};

const Page local{"local page", std::nullopt};
const Page store{"store page", "https://kessick." + base + "/"};
const Page store_deep{"store page, deep path", "https://aldray." + base + "/ro/42/invoice?copy=2#totals"};
const Page store_nested{"store page, nested sub-domain", "https://counter.halcombe." + base + "/"};
// The store rows expect a host written in capitals to be admitted like its lower-case form.
const Page store_upper{"store page, host in capitals", "https://LUMVALE." + base + "/"};
const Page maker_page{"maker page", "https://" + maker + "/"};
const Page maker_deep{"maker page, deep path", "https://" + maker + "/help/print?x=1#a"};
// The bare base domain is refused: only hosts below it count as store pages.
const Page base_domain{"store base domain itself", "https://" + base + "/"};
const Page plain_http{"store page over http", "http://kessick." + base + "/"};
const Page maker_http{"maker page over http", "http://" + maker + "/"};
// The host matches, but the table expects a non-default port to be refused.
const Page other_port{"store host on another port", "https://kessick." + base + ":8443/"};
// The base domain appears inside the host here but is not its ending, so the table expects this
// host to be refused.
const Page lookalike{"look-alike host", "https://kessick." + base + ".example.net/"};
// With no dot before the base domain, the host does not end in a sub-domain label of it, and the
// table expects it to be refused.
const Page glued{"base domain glued to a prefix", "https://kessick" + base + "/"};
// The maker host must match whole: its sub-domains are refused.
const Page maker_sub{"sub-domain of the maker host", "https://shop." + maker + "/"};
const Page elsewhere{"unrelated site", "https://example.com/"};

// The program's own command names, which are unprefixed. own_but_print drops print_role, the one
// own command that store pages may call.
const std::vector<std::string> own = {"get_config", "set_store", "set_printer", "list_printers", "test_print",
                                      "print_role"};
const std::vector<std::string> own_but_print = {"get_config", "set_store", "set_printer", "list_printers",
                                                "test_print"};
// Framework commands that are absent from the resolved table, so every origin is expected to be
// refused them.
const std::vector<std::string> not_granted = {
    "plugin:window|set_fullscreen", "plugin:window|minimize", "plugin:window|close", "plugin:window|toggle_maximize",
    "plugin:webview|print", "plugin:app|app_hide", "plugin:app|app_show", "plugin:updater|check",
    "plugin:updater|download", "plugin:updater|download_and_install", "plugin:updater|install"};
// Near-misses in case, whitespace, separator, group path and name, plus unknown names and the
// empty string, which store pages must all be refused under exact matching.
const std::vector<std::string> misnamed = {
    "Print_role", "PRINT_ROLE", "print_role ", " print_role", "print-role", "plugin:window|Is_fullscreen",
    "plugin:Window|is_fullscreen", "plugin:window|is_fullscreen ", "plugin:core:window|is_fullscreen",
    "plugin:window|no_such_command", "no_such_command", "plugin:", ""};
// Two framework commands and print_role, used where one sample of each kind is enough.
const std::vector<std::string> samples = {"plugin:window|is_fullscreen", "plugin:app|version", "print_role"};
const std::vector<std::string> granted_windows = {"main", "setup"};
// Window labels differing from the granted ones in case, trailing space or suffix, plus the empty
// label, which are expected to match none.
const std::vector<std::string> other_windows = {"settings", "Main", "SETUP", "main ", "mainx", ""};
// Mixes granted and refused labels for rows whose outcome does not depend on the window.
const std::vector<std::string> any_window = {"main", "setup", "settings", "Main", ""};

// Built on the first call through a function-local static and then shared by every row.
const trellis::AccessAuthority& authority() {
    static const trellis::AccessAuthority built = varnix::access_authority(varnix::permission_table());
    return built;
}

// Keeps every resolved key with the "plugin:" prefix, which leaves out print_role. Keys come in
// the map's iteration order.
std::vector<std::string> framework_commands() {
    std::vector<std::string> keys;
    for (const auto& [key, entries] : authority().resolved_commands())
        if (key.starts_with("plugin:")) keys.push_back(key);
    return keys;
}

// The first vector is taken by value, so the caller's vector stays unchanged. The result is a
// followed by b.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every row stands for each of its pages, in each of its windows, calling each of its commands.
struct Row {
    std::vector<Page> pages;
    std::vector<std::string> windows;
    std::vector<std::string> commands;
    // The result expected from admits for every page, window and command combination of the row.
    bool admitted;
};

TEST(Admission, ByCallingPageWindowAndCommand) {
    const auto framework = framework_commands();
    // 92 is the table's framework keys without print_role. The rows depend on this list, so the
    // test stops if the count changes.
    ASSERT_EQ(framework.size(), 92u);
    const std::vector<Page> store_pages = {store, store_deep, store_nested, store_upper};
    const std::vector<Page> maker_pages = {maker_page, maker_deep};
    const std::vector<Page> refused_sites = {base_domain, plain_http, maker_http, other_port,
                                             lookalike,   glued,      maker_sub,  elsewhere};

    // On local pages, own commands are admitted in any window, including unknown names, while
    // framework commands are admitted only in main and setup.
    const std::vector<Row> table = {
        // The program's own pages: every framework command of the table in its two windows; every
        // command of the program anywhere, unknown names included (the dispatcher rejects those).
        {{local}, granted_windows, framework, true},
        {{local}, any_window, own, true},
        {{local}, {"main", "settings"}, {"no_such_command", "Print_role"}, true},
        {{local}, other_windows, framework, false},
        {{local}, granted_windows, not_granted, false},

        // Store sites: the framework commands and print_role, in the two windows only.
        {store_pages, granted_windows, plus(framework, {"print_role"}), true},
        {store_pages, granted_windows, plus(own_but_print, not_granted), false},
        {{store}, granted_windows, misnamed, false},
        {{store}, other_windows, {"print_role", "plugin:window|is_fullscreen"}, false},

        // The maker site: the framework commands, none of the program's.
        {maker_pages, granted_windows, framework, true},
        {maker_pages, granted_windows, plus(own, not_granted), false},
        {{maker_page}, other_windows, samples, false},

        // Anything else remote: nothing at all.
        {refused_sites, any_window, plus(samples, own), false},
        {{base_domain, plain_http}, granted_windows, framework, false},
    };

    for (const auto& row : table) {
        for (const auto& page : row.pages) {
            for (const auto& window : row.windows) {
                // The same label serves as window and webview label. A local page has no URL and
                // passes an empty string.
                trellis::CallOrigin origin{.window_label = window,
                                           .webview_label = window,
                                           .local = !page.url,
                                           .url = page.url.value_or("")};
                for (const auto& command : row.commands) {
                    // The message names the page, URL, window and command, so a single failing
                    // combination can be told apart from the rest.
                    EXPECT_EQ(authority().admits(origin, command), row.admitted)
                        << page.name << " " << page.url.value_or("") << " in window \"" << window << "\" calling \""
                        << command << "\"";
                }
            }
        }
    }
}

}  // namespace

/*
 * Checks known_folders::roaming_app_data against settings of XDG_CONFIG_HOME and HOME. An absolute
 * XDG_CONFIG_HOME is used as it stands; an unset, empty or relative one falls back to
 * HOME/.config; and an unset, empty or relative HOME gives no folder. Each case rewrites both
 * variables, and the values found at the start are put back at the end.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/known_folders/known_folders.h"

namespace {

struct FolderCase {
    const char* xdg;   // null: unset
    const char* home;  // null: unset
    std::optional<std::string> expected;
};

TEST(KnownFolders, XdgConfigHomeThenHomeDotConfigElseFailure) {
    const FolderCase cases[] = {
        {"/x/config", "/home/u", "/x/config"},
        {nullptr, "/home/u", "/home/u/.config"},
        {"", "/home/u", "/home/u/.config"},
        {"relative/config", "/home/u", "/home/u/.config"},
        {nullptr, nullptr, std::nullopt},
        {"", "", std::nullopt},
        {nullptr, "relative", std::nullopt},
    };
    // Saves a variable's value, or nullopt when it is unset, so that put() can restore it exactly.
    auto keep = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto put = [](const char* name, const std::optional<std::string>& v) {
        if (v)
            ::setenv(name, v->c_str(), 1);
        else
            ::unsetenv(name);
    };
    auto xdg = keep("XDG_CONFIG_HOME"), home = keep("HOME");
    for (const auto& c : cases) {
        put("XDG_CONFIG_HOME", c.xdg ? std::optional<std::string>(c.xdg) : std::nullopt);
        put("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
        auto got = known_folders::roaming_app_data();
        if (c.expected) {
            // The failure message names the XDG_CONFIG_HOME of the failing case.
            EXPECT_EQ(got, std::filesystem::path(*c.expected)) << (c.xdg ? c.xdg : "(unset)");
        } else {
            EXPECT_FALSE(got) << (c.home ? c.home : "(unset)");
        }
    }
    // Reached even after failed expectations, because EXPECT does not end the test.
    put("XDG_CONFIG_HOME", xdg);
    put("HOME", home);
}

}  // namespace

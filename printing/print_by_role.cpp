/*
 * Resolves a role to its printer from the config on disk and hands a window's page to
 * print_webview. Each path here either calls done with an error or passes done on to
 * print_webview.
 */
#include "printing/print_by_role.h"

#include <optional>

#include "config/config.h"
#include "config/roles.h"
#include "context/window_labels.h"
#include "printing/print_webview.h"

namespace varnix {

namespace {

// The printer of role, or nothing for an unknown role and for a role without a printer.
std::optional<std::string> mapped_printer(const std::filesystem::path& dir, const std::string& role) {
    // name points into this local copy, which is why its text can be moved out below.
    Printers printers = load_config(dir).printers;
    std::string* name = role_printer(printers, role);
    if (!name || name->empty()) return std::nullopt;
    return std::move(*name);
}

std::unexpected<std::string> no_printer(const std::string& role) {
    return std::unexpected("no printer mapped for " + role);
}

}  // namespace

void print_role(const trellis::AppHandle& app, const std::filesystem::path& dir, std::string role,
                const OpenSettingsWindow& open_settings_window, CommandDone done) {
    auto printer = mapped_printer(dir, role);
    if (!printer) {
        open_settings_window(app);
        // The settings window opens before the error is reported, so the user is shown where to
        // map a printer.
        return done(no_printer(role));
    }
    auto window = app.get_window(main_window_label);
    if (!window) return done(std::unexpected(std::string("no main window")));
    print_webview(*window, std::move(*printer), std::move(done));
}

void test_print(const trellis::AppHandle& app, const std::filesystem::path& dir, std::string role, CommandDone done) {
    auto printer = mapped_printer(dir, role);
    if (!printer) return done(no_printer(role));
    auto window = app.get_window(settings_window_label);
    // A missing settings window falls back to the main one; only when both are gone does it fail.
    if (!window) window = app.get_window(main_window_label);
    if (!window) return done(std::unexpected(std::string("no window")));
    print_webview(*window, std::move(*printer), std::move(done));
}

}  // namespace varnix

/*
 * Routes page commands by name to handlers that read their arguments, call into config and
 * printing code, and answer through the responder. Every handler first takes the dir state via
 * with_dir; the config and listing commands answer before returning, while the print commands move
 * the responder into the print's completion so the answer can come later from the loop.
 */
#include "src/dispatcher.h"

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "printing/print_by_role.h"
#include "printing/printer_listing.h"
#include "config/config.h"
#include "config/config_json.h"
#include "config/config_dir.h"
#include "src/setters.h"
#include "src/settings_window.h"
#include "trellis/core/args.h"

namespace varnix {

namespace {

using trellis::Invoke;

// A body's outcome: null on success, its error text as the rejection otherwise.
void answer(trellis::Responder& responder, const std::expected<void, std::string>& outcome) {
    if (outcome)
        responder.resolve(nullptr);
    else
        responder.reject(outcome.error());
}

// Every command here takes dir before its page arguments.
template <class Rest>
void with_dir(Invoke& invoke, Rest rest) {
    auto dir = trellis::state_arg<ConfigDir>(invoke, "dir");
    // Rejects without running rest, so no handler body sees a missing dir.
    if (!dir) return invoke.responder.reject(dir.error());
    rest(**dir);
}

void get_config(Invoke& invoke) {
    with_dir(invoke, [&](const ConfigDir& dir) {
        // An ordered object: the page receives the members in the record's order.
        invoke.responder.resolve(config_json(load_config(dir.path)));
    });
}

void set_store_command(Invoke& invoke) {
    const trellis::AppHandle& app = invoke.webview.app;
    with_dir(invoke, [&](const ConfigDir& dir) {
        auto store = trellis::string_arg(invoke, "store");
        if (!store) return invoke.responder.reject(store.error());
        answer(invoke.responder, set_store(app, dir, std::move(*store)));
    });
}

void set_printer_command(Invoke& invoke) {
    with_dir(invoke, [&](const ConfigDir& dir) {
        auto role = trellis::string_arg(invoke, "role");
        if (!role) return invoke.responder.reject(role.error());
        auto name = trellis::string_arg(invoke, "name");
        if (!name) return invoke.responder.reject(name.error());
        // role is passed as is and name moved; any failure text from set_printer becomes the
        // rejection.
        answer(invoke.responder, set_printer(dir, *role, std::move(*name)));
    });
}

// The print commands answer once the print's outcome is known, which may be later, from the
// loop: the responder travels with the print.
void print_command(Invoke& invoke, bool role_print) {
    with_dir(invoke, [&](const ConfigDir& dir) {
        auto role = trellis::string_arg(invoke, "role");
        if (!role) return invoke.responder.reject(role.error());
        // After this move invoke.responder must not be used; done alone answers, whichever print
        // path runs.
        auto done = [responder = std::move(invoke.responder)](std::expected<void, std::string> outcome) mutable {
            answer(responder, outcome);
        };
        // role_print picks print_role, which may open the settings window, over test_print, which
        // never opens one.
        if (role_print)
            print_role(invoke.webview.app, dir.path, std::move(*role), open_settings_window, std::move(done));
        else
            test_print(invoke.webview.app, dir.path, std::move(*role), std::move(done));
    });
}

void print_role_command(Invoke& invoke) { print_command(invoke, true); }
void test_print_command(Invoke& invoke) { print_command(invoke, false); }

void list_printers(Invoke& invoke) {
    // Names only, from the default spooler, without the default-printer lookups that full records
    // need.
    invoke.responder.resolve(nlohmann::json(installed_printer_names()));
}

struct Command {
    std::string_view name;
    void (*run)(Invoke& invoke);
};

// Searched in order with the first matching name winning; each name here is distinct, so the order
// has no effect.
constexpr Command commands[] = {
    {"get_config", get_config},
    {"set_store", set_store_command},
    {"set_printer", set_printer_command},
    {"test_print", test_print_command},
    {"print_role", print_role_command},
    {"list_printers", list_printers},
};

}  // namespace

bool dispatch_command(Invoke& invoke) {
    for (const auto& command : commands) {
        if (command.name != invoke.command) continue;
        // Returns true once a name matches even if the handler rejects, so the framework doesn't
        // also report it missing.
        command.run(invoke);
        return true;
    }
    return false;
}

}  // namespace varnix

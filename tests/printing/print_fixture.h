/*
 * Test support for the print code: a headless shell whose invoke handler routes four page commands
 * into print_role, test_print and print_webview, and turns each routine's outcome into a resolve
 * or reject of the caller's responder. A PrintShell owns a per-instance configuration folder. map
 * writes a printer mapping there, and that folder is passed to print_role and test_print on every
 * call. settings_opened counts how often print_role asks for the settings window, which
 * open_settings then focuses or creates.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "printing/print_by_role.h"
#include "printing/print_webview.h"
#include "config/config.h"
#include "trellis/core/app.h"
#include "trellis/core/window.h"
#include "trellis/headless/harness.h"

namespace varnix::testing {

using namespace std::chrono_literals;
using nlohmann::json;
using webview2::CompletionScript;
using When = CompletionScript::When;

// A success resolves the page's call with null, and a failure rejects it with the error text.
inline void answer(trellis::Responder& responder, const std::expected<void, std::string>& outcome) {
    if (outcome)
        responder.resolve(nullptr);
    else
        responder.reject(outcome.error());
}

// The settings window as the shell opens it: brought to the front when open, else created.
inline void open_settings(const trellis::AppHandle& app) {
    if (auto setup = app.get_window("setup")) {
        (void)setup->set_focus();
        return;
    }
    (void)trellis::WindowBuilder(app, "setup", trellis::WindowUrl::app("setup.html")).build();
}

// A headless shell whose page commands reach the print code as the dispatcher calls it:
// "print_role" and "test_print" with role, "print" with printer (the calling window, straight
// through the routine, with limit_ms when given) and "ping", which answers at once. Its
// configuration directory is a fresh folder of its own.
struct PrintShell {
    std::filesystem::path dir;
    bool open_main = true;
    int settings_opened = 0;

    PrintShell() {
        // The counter is shared by every PrintShell in the process, and together with the pid it
        // keeps concurrent shells and processes out of each other's folders.
        static std::atomic<int> serial{0};
        dir = std::filesystem::path(::testing::TempDir()) /
              ("varnix-print-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        // Clears anything left over under the same name, so each shell starts from an empty
        // folder.
        std::filesystem::remove_all(dir);
    }
    ~PrintShell() { std::filesystem::remove_all(dir); }

    void map(Printers printers) {
        AppConfig config;
        config.printers = std::move(printers);
        // A failed save ends only map, not the calling test, as gtest fatal assertions return from
        // the enclosing function.
        ASSERT_TRUE(save_config(config, dir));
    }

    trellis::headless::Harness started() {
        trellis::Builder builder;
        builder.setup([this](trellis::AppHandle& app) -> std::expected<void, std::string> {
            // With open_main false the app starts windowless, so commands can only come from
            // windows opened later.
            if (!open_main) return {};
            auto main = trellis::WindowBuilder(app, "main", trellis::WindowUrl::app("index.html")).build();
            if (!main) return std::unexpected(main.error());
            return {};
        });
        builder.invoke_handler([this](trellis::Invoke& invoke) { return dispatch(invoke); });
        trellis::Context context;
        context.config.product_name = "Varnix";
        context.config.identifier = "test.varnix.print";
        auto h = trellis::headless::Harness::build(std::move(builder), std::move(context));
        EXPECT_TRUE(h) << (h ? "" : h.error());
        h->start();
        return std::move(*h);
    }

private:
    bool dispatch(trellis::Invoke& invoke) {
        const auto& command = invoke.command;
        if (command != "print_role" && command != "test_print" && command != "print" && command != "ping") return false;
        const auto& args = std::get<json>(invoke.body);
        auto app = invoke.webview.app;
        auto window = invoke.webview.window();
        // The responder is moved out of the invoke so the call can be answered after the handler
        // returns, once the print settles.
        auto done = [r = std::move(invoke.responder)](std::expected<void, std::string> outcome) mutable {
            answer(r, outcome);
        };
        if (command == "print_role") {
            print_role(app, dir, args.at("role"), [this](const trellis::AppHandle& a) {
                ++settings_opened;
                open_settings(a);
            }, std::move(done));
        } else if (command == "test_print") {
            test_print(app, dir, args.at("role"), std::move(done));
        } else if (command == "print") {
            // For example, {"limit_ms": 500} waits 500 ms, and without the key print_limit
            // applies.
            auto limit = args.contains("limit_ms") ? std::chrono::milliseconds(args["limit_ms"].get<int>()) : print_limit;
            print_webview(*window, args.at("printer"), std::move(done), limit);
        } else {
            done({});
        }
        return true;
    }
};

}  // namespace varnix::testing

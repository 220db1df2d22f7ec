#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/webview2/webview_host.h"
#include "trellis/core/app.h"
#include "trellis/core/window.h"
#include "trellis/headless/harness.h"

namespace trellis::testing {

class MapAssets final : public AssetProvider {
public:
    explicit MapAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
    void setup(AppHandle&) override {}
    std::optional<std::string> get(std::string_view key) const override {
        auto it = files_.find(std::string(key));
        if (it == files_.end()) return std::nullopt;
        return it->second;
    }
    void iterate(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& fn) const override {
        for (const auto& [key, body] : files_)
            fn(key, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    }
    std::vector<PolicyHash> hashes_for_page(std::string_view) const override { return {}; }

private:
    std::map<std::string, std::string> files_;
};

// Success or the error, whatever the value.
template <class T>
std::expected<void, std::string> done(const std::expected<T, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

// The WebView2 hand-over behind a window's native web view (the headless backend's fake).
inline std::expected<void, std::string> with_webview2(const Window& window, webview2::ControllerRoutine routine) {
    auto native = window.native_webview();
    if (!native) return std::unexpected(native.error());
    return static_cast<webview2::WebViewHost*>(native->object)->run_with_controller(std::move(routine));
}

inline constexpr const char* shop_page = "https://kessick.shop.test/ro/17";
inline constexpr const char* page_api_stand_in = "/* page api */";
inline constexpr const char* updater_api_stand_in = "/* updater api */";

// Framework commands for local and shop pages of main and setup; print_role for shop pages.
inline AccessAuthority small_authority() {
    auto shop = site_pattern("https://*.shop.test");
    EXPECT_TRUE(shop);
    ResolvedCommands table;
    for (const char* key : {"plugin:app|name", "plugin:app|version", "plugin:app|identifier",
                            "plugin:app|trellis_version", "plugin:window|is_fullscreen", "plugin:window|is_maximized",
                            "plugin:window|is_minimized", "plugin:window|is_focused", "plugin:window|title",
                            "plugin:window|inner_size", "plugin:window|cursor_position", "plugin:menu|popup"}) {
        table[key].push_back(ResolvedEntry{PageContext::local(), {"main", "setup"}, {}, std::nullopt});
        table[key].push_back(ResolvedEntry{PageContext::remote(*shop), {"main", "setup"}, {}, std::nullopt});
    }
    table["print_role"].push_back(ResolvedEntry{PageContext::remote(*shop), {"main", "setup"}, {}, std::nullopt});
    return AccessAuthority({}, std::move(table));
}

inline Context test_context() {
    Context c;
    c.config.product_name = "Shell";
    c.config.version = "1.2.3";
    c.config.identifier = "test.example.shell";
    c.config.with_global_page_api = true;
    c.package.name = "Shell";
    c.package.version = *SemVer::parse("1.2.3");
    c.default_window_icon = Icon{1, 1, {1, 2, 3, 4}};
    c.assets = std::make_unique<MapAssets>(std::map<std::string, std::string>{{"/index.html", "<p>local</p>"}});
    c.authority = small_authority();
    c.page_api_scripts = {page_api_stand_in, updater_api_stand_in};
    return c;
}

// A start-up hook that opens the local page index.html in each of these windows.
inline std::function<std::expected<void, std::string>(AppHandle&)> opens(std::vector<std::string> labels) {
    return [labels](AppHandle& app) -> std::expected<void, std::string> {
        for (const auto& label : labels)
            if (auto w = WindowBuilder(app, label, WindowUrl::app("index.html")).build(); !w)
                return std::unexpected(w.error());
        return {};
    };
}

// An application whose start-up hook opens the local page index.html in "main" and whose
// command handler records each call and then does what the test says.
struct Shell {
    std::vector<std::string> handled;
    std::function<bool(Invoke&)> on_call = [](Invoke&) { return false; };
    std::function<std::expected<void, std::string>(AppHandle&)> on_setup = opens({"main"});

    Builder builder() {
        Builder b;
        b.setup([this](AppHandle& app) { return on_setup(app); });
        b.invoke_handler([this](Invoke& invoke) {
            handled.push_back(invoke.command);
            return on_call(invoke);
        });
        return b;
    }

    // Takes every call and answers it with null at once.
    void answer_every_call() {
        on_call = [](Invoke& invoke) {
            invoke.responder.resolve(nullptr);
            return true;
        };
    }

    // Takes every call and keeps its responder in kept, unanswered.
    void keep_responders(std::vector<Responder>& kept) {
        on_call = [&kept](Invoke& invoke) {
            kept.push_back(std::move(invoke.responder));
            return true;
        };
    }

    // Built on the headless backend, to be run with run().
    App app() {
        auto a = builder().build(test_context(), std::make_unique<headless::HeadlessBackend>());
        EXPECT_TRUE(a) << (a ? "" : a.error());
        return std::move(*a);
    }

    headless::Harness started() {
        auto h = headless::Harness::build(builder(), test_context());
        EXPECT_TRUE(h) << (h ? "" : h.error());
        h->start();
        return std::move(*h);
    }
};

}  // namespace trellis::testing

// A small program on the trellis core with the GTK backend, driven by the process tests:
//   gtk_probe windows  two windows; closes the first once both pages have called in, then the
//                      second once the first is gone; the exit rule ends the process
//   gtk_probe wait     one window; "loaded" once its page has called in; closes it when stdin
//                      ends or gives a line
//   gtk_probe tray     a tray icon with a menu; prints "menu <id>" per chosen item; "quit" exits 0

#include <cstdio>
#include <map>
#include <string>

#include <glib-unix.h>

#include "trellis/core/backend.h"
#include "trellis/core/backend_factory.h"
#include "trellis/core/app.h"
#include "trellis/core/local_origin.h"
#include "trellis/core/tray.h"
#include "trellis/core/window.h"

namespace {

// Serves a single asset, /page.html, whose script calls the 'loaded' command with the document
// title as soon as it runs. Every other key is absent, and the provider lists no files and no
// policy hashes.
class Pages : public trellis::AssetProvider {
public:
    void setup(trellis::AppHandle&) override {}
    std::optional<std::string> get(std::string_view key) const override {
        if (key == "/page.html")
            return "<!doctype html><title>probe</title><script>"
                   "__TRELLIS__.invoke('loaded', { label: document.title })</script>";
        return std::nullopt;
    }
    void iterate(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
    std::vector<trellis::PolicyHash> hashes_for_page(std::string_view) const override { return {}; }
};

// Flushes after each line because the process tests read stdout through a pipe, where output would
// otherwise sit in the buffer.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Opens app-local page.html with the label used as both label and title. The window object is not
// kept here; later code finds it again through get_window by label.
std::expected<void, std::string> open(trellis::AppHandle& app, const std::string& label) {
    auto window = trellis::WindowBuilder(app, label, trellis::WindowUrl::app("page.html")).title(label).build();
    if (!window) return std::unexpected(window.error());
    return {};
}

// Opaque white 16 x 16 image with its four corner pixels made fully transparent. Pixel 0 is the
// top-left corner, 15 the top-right, 240 (row 15 times 16) the bottom-left and 255 the
// bottom-right. Index corner * 4 + 3 is each pixel's alpha byte.
trellis::Icon test_icon() {
    trellis::Icon icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0xff)};
    for (std::size_t corner : {0u, 15u, 240u, 255u}) icon.rgba[corner * 4 + 3] = 0;
    return icon;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    trellis::Context context;
    context.config.product_name = "Probe";
    context.config.identifier = "org.example.probe";
    context.config.with_global_page_api = true;
    context.page_api_scripts = {std::string(trellis::page_api_script())};
    context.assets = std::make_unique<Pages>();

    // Shared by every copy of the handler. It maps window label to whether that page has called
    // in; operator[] inserts a label seen for the first time as false, so the map's size counts
    // the labels seen so far.
    auto loaded = std::make_shared<std::map<std::string, bool>>();
    trellis::Builder builder;
    builder.invoke_handler([mode, loaded](trellis::Invoke& call) {
        // Any other command is left to other handlers by returning false.
        if (call.command != "loaded") return false;
        const std::string label = call.webview.window_label;
        call.responder.resolve(nullptr);
        if (mode == "wait") {
            say("loaded");
        } else if (mode == "windows" && (*loaded)[label] == false) {
            (*loaded)[label] = true;
            // Size 2 means both "one" and "two" have called in. A repeat call from the same label
            // fails the == false test above, so "both loaded" is printed and "one" closed a single
            // time.
            if (loaded->size() == 2) {
                say("both loaded");
                (void)call.webview.app.get_window("one")->close();
            }
        }
        return true;
    });
    builder.setup([mode](trellis::AppHandle& app) -> std::expected<void, std::string> {
        if (mode == "windows") {
            if (auto r = open(app, "one"); !r) return r;
            if (auto r = open(app, "two"); !r) return r;
            // Once "one" is gone, "two" is still open and the loop still runs; then close it.
            auto poll = std::make_shared<std::function<void()>>();
            *poll = [app, poll] {
                // Re-arms itself every 20 ms until "one" is gone while "two" remains, then closes
                // "two". Each timeout holds a heap copy of the shared_ptr, which keeps the
                // function alive between runs.
                if (!app.get_window("one") && app.get_window("two")) {
                    say("one closed, still running");
                    (void)app.get_window("two")->close();
                    return;
                }
                // A captureless lambda is needed for the C callback; it calls through the
                // shared_ptr passed as data.
                g_timeout_add_once(20, [](gpointer p) { (**static_cast<std::shared_ptr<std::function<void()>>*>(p))(); },
                                   new std::shared_ptr<std::function<void()>>(poll));
            };
            (*poll)();
            return {};
        }
        if (mode == "wait") {
            if (auto r = open(app, "main"); !r) return r;
            // Watches fd 0. Input, hang-up or error all close "main", and returning
            // G_SOURCE_REMOVE stops the watch after the first event. The heap copy of the
            // AppHandle gives the callback a handle that outlives setup.
            g_unix_fd_add(0, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), [](gint, GIOCondition, gpointer data) -> gboolean {
                auto* handle = static_cast<trellis::AppHandle*>(data);
                if (auto w = handle->get_window("main")) (void)w->close();
                return G_SOURCE_REMOVE;
            }, new trellis::AppHandle(app));
            return {};
        }
        if (mode == "tray") {
            std::vector<trellis::MenuItem> items;
            // Three items: the version line is disabled, settings and quit are enabled.
            for (auto [id, text, enabled] : {std::tuple{"version", "Probe 1.0", false}, {"settings", "Settings", true},
                                             {"quit", "Quit", true}}) {
                auto item = trellis::MenuItem::create(app, id, text, enabled);
                if (!item) return std::unexpected(item.error());
                items.push_back(std::move(*item));
            }
            auto menu = trellis::Menu::with_items(app, std::move(items));
            if (!menu) return std::unexpected(menu.error());
            auto tray = trellis::TrayIconBuilder()
                            .icon(test_icon())
                            .menu(std::move(*menu))
                            .on_menu_event([](const trellis::AppHandle& app, trellis::MenuEvent event) {
                                say("menu " + event.id);
                                // Only "quit" ends the app, with code 0. Other items are only
                                // reported.
                                if (event.id == "quit") app.exit(0);
                            })
                            .build(app);
            if (!tray) return std::unexpected(tray.error());
            say("tray ready");
            return {};
        }
        // Reached for an empty or unrecognised mode.
        return std::unexpected("unknown mode: " + std::string(mode));
    });
    auto app = builder.build(std::move(context));
    // A failed build is reported on stderr with exit code 2. Otherwise the exit code is whatever
    // run returns.
    if (!app) {
        std::fprintf(stderr, "probe: %s\n", app.error().c_str());
        return 2;
    }
    return app->run();
}

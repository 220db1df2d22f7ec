/*
 * Keeps the open windows, one per label, on a shared web context and runs the GLib loop that ends
 * on quit(), on exit() or when the last window is destroyed. Each window reports its own
 * destruction to window_destroyed, which drops it from the list. The exiting_ flag stops teardown
 * from ending the loop with code 0 while windows are destroyed on purpose.
 */
#include "trellis/gtk/engine.h"

#include <algorithm>
#include <utility>

#include <gtk/gtk.h>

#include "trellis/gtk/guard.h"
#include "trellis/gtk/local_scheme.h"

namespace trellis::gtk {

std::expected<std::unique_ptr<Engine>, std::string> Engine::create(const AssetProvider* assets) {
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open display"));
    std::unique_ptr<Engine> engine(new Engine());
    engine->context_ = adopt(webkit_web_context_new());
    // Without assets, no local scheme is registered on the context.
    if (assets) register_local_scheme(engine->context_.get(), *assets);
    return engine;
}

Engine::~Engine() {
    exiting_ = true;
    windows_.clear();
}

std::expected<Window*, std::string> Engine::open_window(WindowOptions options, Channel::Sink sink) {
    if (options.label.empty()) return std::unexpected(std::string("a window needs a label"));
    // Labels stay unique: opening a second window under a taken label fails.
    if (find(options.label)) return std::unexpected("a window with the label " + options.label + " is already open");
    auto window = Window::create(context_.get(), std::move(options), std::move(sink),
                                 [this](Window& gone) { window_destroyed(&gone); });
    if (!window) return std::unexpected(window.error());
    windows_.push_back(std::move(*window));
    return windows_.back().get();
}

Window* Engine::find(std::string_view label) const {
    for (const auto& w : windows_) {
        if (w->label() == label) return w.get();
    }
    return nullptr;
}

std::vector<Window*> Engine::windows() const {
    std::vector<Window*> all;
    for (const auto& w : windows_) all.push_back(w.get());
    return all;
}

void Engine::window_destroyed(Window* window) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == window; });
    if (it != windows_.end()) windows_.erase(it);
    // When the user closes the last window, the loop ends with code 0, except during the
    // destructor or exit().
    if (windows_.empty() && !exiting_) quit(0);
}

void Engine::quit(int code) {
    exit_code_ = code;
    exit_requested_ = true;
    if (loop_) g_main_loop_quit(loop_);
}

int Engine::run() {
    // A quit() or exit() made before run() returns its code without starting a loop.
    if (exit_requested_) return exit_code_;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    loop_ = loop;
    g_main_loop_run(loop);
    loop_ = nullptr;
    g_main_loop_unref(loop);
    return exit_code_;
}

void Engine::exit(int code) {
    exiting_ = true;
    // Destroying a window runs its destroy handler, which erases it from the list.
    while (!windows_.empty()) {
        auto window = std::move(windows_.back());
        // Popping first means the destroy handler finds nothing to erase, so the list always
        // shrinks.
        windows_.pop_back();
        window.reset();
    }
    exiting_ = false;
    quit(code);
}

void Engine::post(std::function<void()> fn) {
    auto* held = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // Runs fn on the loop; the destroy notify frees held after the source is removed.
            guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace trellis::gtk

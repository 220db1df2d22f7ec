/*
 * Runs the GTK backend's GLib main loop and turns posted work and timers into GLib sources on its
 * default main context. init() must succeed first: it opens the display and creates the one web
 * context that create_window and create_tray need. quit(), the destructor and every queued
 * callback share the LoopState, whose ended flag stops queued work once the loop is over. Timers
 * map their ids to GLib source ids, so they can be cancelled and are removed when the backend
 * goes.
 */
#include "trellis/gtk/backend.h"

#include <utility>

#include <gtk/gtk.h>

#include "trellis/base/fatal.h"
#include "trellis/gtk/local_scheme.h"
#include "trellis/gtk/tray.h"
#include "trellis/gtk/window.h"

namespace trellis::gtk {

// Each timer lives on the heap for as long as its GLib source does; the source's destroy notify
// deletes it.
struct GtkBackend::Timer {
    GtkBackend* owner;
    TimerId id;
    std::move_only_function<void()> fn;
};

GtkBackend::~GtkBackend() {
    // Queued posted work holds the state and may outlive this object, so setting ended keeps it
    // from running.
    state_->ended = true;
    // Removing the sources keeps fire_timer from reaching this object through a timer's owner
    // pointer after destruction.
    for (auto [id, source] : timers_) g_source_remove(source);
    timers_.clear();
}

std::expected<void, std::string> GtkBackend::init(BackendHost host) {
    // A web context marks the backend as initialised, so a second call fails and leaves host_
    // untouched.
    if (context_) return std::unexpected(std::string("the GTK backend is already initialised"));
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    host_ = std::move(host);
    context_ = adopt(webkit_web_context_new());
    register_local_scheme(context_.get(), host_.assets);
    return {};
}

void GtkBackend::run() {
    // A quit() made before run() is kept: run then returns at once instead of starting a loop.
    if (state_->ended) return;
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
}

void GtkBackend::quit() {
    state_->ended = true;
    if (loop_) g_main_loop_quit(loop_);
}

void GtkBackend::post(std::move_only_function<void()> fn) {
    struct Posted {
        std::shared_ptr<LoopState> state;
        std::move_only_function<void()> fn;
    };
    // Default priority, not idle priority: posted work must not wait behind redraws.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* posted = static_cast<Posted*>(data);
            // Work queued before quit() or destruction is skipped but still freed by the destroy
            // notify.
            if (!posted->state->ended) guarded([&] { posted->fn(); });
            return G_SOURCE_REMOVE;
        },
        new Posted{state_, std::move(fn)}, [](gpointer data) { delete static_cast<Posted*>(data); });
}

gboolean GtkBackend::fire_timer(gpointer data) {
    auto* timer = static_cast<Timer*>(data);
    GtkBackend* owner = timer->owner;
    // The id is erased before fn runs, so a cancel_timer of this id from inside fn finds nothing
    // and leaves the firing source alone.
    owner->timers_.erase(timer->id);
    if (!owner->state_->ended) guarded([&] { timer->fn(); });
    return G_SOURCE_REMOVE;
}

TimerId GtkBackend::add_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fn) {
    // Ids start at 1 and only grow, so a cancelled or fired id is not handed out again.
    TimerId id = ++next_timer_;
    auto* timer = new Timer{this, id, std::move(fn)};
    // A zero or negative delay becomes a 0 ms interval; for example, -5 ms fires on a later loop
    // iteration, not inside this call.
    guint interval = delay.count() <= 0 ? 0u : static_cast<guint>(delay.count());
    guint source = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, &GtkBackend::fire_timer, timer,
                                      [](gpointer data) { delete static_cast<Timer*>(data); });
    timers_.emplace(id, source);
    return id;
}

void GtkBackend::cancel_timer(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    g_source_remove(it->second);
    timers_.erase(it);
}

std::expected<std::unique_ptr<BackendWindow>, std::string> GtkBackend::create_window(WindowOptions options,
                                                                                     WindowEvents events) {
    if (!context_) return std::unexpected(std::string("the GTK backend is not initialised"));
    auto window = WebWindow::create(context_.get(), std::move(options), std::move(events), host_.guard);
    if (!window) return std::unexpected(window.error());
    return std::unique_ptr<BackendWindow>(std::move(*window));
}

std::expected<std::unique_ptr<BackendTray>, std::string> GtkBackend::create_tray(TrayOptions options) {
    if (!context_) return std::unexpected(std::string("the GTK backend is not initialised"));
    // Unique within the process; each process has its own bus name, so no clash between them.
    std::string id = std::string("trellis_tray_") + std::to_string(++next_tray_);
    auto tray = Tray::create(id, std::move(options));
    if (!tray) return std::unexpected(tray.error());
    return std::unique_ptr<BackendTray>(std::move(*tray));
}

}  // namespace trellis::gtk

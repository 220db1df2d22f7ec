/*
 * Runs an application on the UI thread: owns the backend, the open windows and trays and the
 * pending waits, and routes backend callbacks through guard, so the first exception ends the loop
 * with fatal_exit_code. State reached from other threads sits in Shared, whose core pointer is set
 * under its mutex while the core lives; waits reach it only through a weak pointer. Posts made
 * before start() are held back and follow the start-up hook. Page calls are checked against the
 * access authority, then go to the framework's dispatcher or the program's handler, with answers
 * delivered on the UI thread. An exit request or the last window closing records one exit code and
 * quits the backend.
 */
#include "trellis/core/app_core.h"

#include <cstdio>
#include <exception>

#include "trellis/base/fatal.h"
#include "trellis/base/line_writer.h"
#include "trellis/core/framework_commands.h"
#include "trellis/core/local_origin.h"
#include "trellis/core/rejections.h"

namespace trellis::detail {

AppCore::AppCore(Context context, std::unique_ptr<Backend> backend, SetupHook setup, InvokeHandler handler)
    : shared_(std::make_shared<Shared>()),
      assets_(std::move(context.assets)),
      authority_(std::move(context.authority)),
      page_api_scripts_(std::move(context.page_api_scripts)),
      setup_(std::move(setup)),
      handler_(std::move(handler)),
      backend_(std::move(backend)) {
    shared_->config = std::move(context.config);
    shared_->package = std::move(context.package);
    shared_->default_window_icon = std::move(context.default_window_icon);
    // Recorded again by start(), which may run on a different thread from the constructor.
    shared_->ui_thread = std::this_thread::get_id();
    // core is published last, under the mutex, so other threads find it only after every member is
    // set.
    std::lock_guard lock(shared_->mutex);
    shared_->core = this;
}

AppCore::~AppCore() {
    {
        std::lock_guard lock(shared_->mutex);
        // Cleared first, so nothing arriving through Shared reaches this core while it is torn
        // down.
        shared_->core = nullptr;
    }
    // Unanswered waits reject their calls while the windows can still take the answer.
    waits_.clear();
    trays_.clear();
    windows_.clear();
    // Windows and trays, made by the backend, are destroyed before it.
    backend_.reset();
}

std::expected<void, std::string> AppCore::init() {
    if (!backend_) return std::unexpected(std::string("no backend"));
    shared_->roaming_folder = backend_->roaming_folder();
    auto handle = this->handle();
    if (assets_) assets_->setup(handle);
    BackendHost host;
    host.assets = [this](std::string_view path) {
        std::optional<Asset> asset;
        // An exception from the asset provider becomes the fatal end, and the request then gets no
        // asset.
        guard([&] { asset = serve_asset(path); });
        return asset;
    };
    host.guard = [this](const std::function<void()>& fn) { guard(fn); };
    return backend_->init(std::move(host));
}

void AppCore::start() {
    if (started_) return;
    shared_->ui_thread = std::this_thread::get_id();
    // Under the lock, so that nothing another thread posts can come before the start-up hook.
    std::lock_guard lock(shared_->mutex);
    started_ = true;
    backend_->post([this] {
        guard([this] {
            if (!setup_) return;
            auto handle = this->handle();
            // Moved out before the call, so setup_ is empty afterwards whatever the hook returns.
            auto hook = std::move(setup_);
            if (auto r = hook(handle); !r) {
                write_line(stderr, "trellis: start-up hook failed: " + r.error());
                fatal_ = true;
                end_with(fatal_exit_code);
            }
        });
    });
    // Early posts run after the hook, in the order they were made.
    for (auto& fn : early_posts_) backend_->post(std::move(fn));
    early_posts_.clear();
}

int AppCore::run() {
    start();
    // With an exit code already recorded the loop is not entered; with none at return, 0 is
    // reported.
    if (!exit_code_) backend_->run();
    return exit_code_.value_or(0);
}

bool AppCore::post_locked(std::move_only_function<void()> fn) {
    std::move_only_function<void()> task = [this, fn = std::move(fn)]() mutable {
        guard([&] { fn(); });
    };
    // Once an exit code is recorded nothing more is queued, and false tells the caller.
    if (exit_code_) return false;
    if (!started_) {
        early_posts_.push_back(std::move(task));
        return true;
    }
    backend_->post(std::move(task));
    return true;
}

void AppCore::guard(const std::function<void()>& fn) {
    // After the first fault every later callback is dropped silently.
    if (fatal_) return;
    try {
        fn();
    } catch (const std::exception& e) {
        fatal(e.what());
    } catch (...) {
        fatal("unknown exception");
    }
}

void AppCore::fatal(std::string_view what) {
    if (fatal_) return;
    fatal_ = true;
    write_line(stderr, "trellis: a callback of the event loop failed: " + std::string(what));
    end_with(fatal_exit_code);
}

void AppCore::request_exit(int code) {
    if (exit_code_) return;
    // cleanup runs before the code is recorded, so windows closing during it reach
    // on_window_closed with their records gone and trigger no second exit.
    cleanup();
    end_with(code);
}

void AppCore::end_with(int code) {
    {
        std::lock_guard lock(shared_->mutex);
        // Only the first code counts, and quit is called once.
        if (exit_code_) return;
        exit_code_ = code;
    }
    backend_->quit();
}

void AppCore::cleanup() {
    // Taken out first: a backend object may report its closing while it is destroyed, and must
    // then find nothing left to close.
    auto trays = std::move(trays_);
    auto windows = std::move(windows_);
    // A moved-from container is not guaranteed empty, hence the clears.
    trays_.clear();
    windows_.clear();
}

std::expected<Window, std::string> AppCore::create_window(WindowOptions options) {
    if (windows_.contains(options.label))
        return std::unexpected("a window with the label " + options.label + " already exists");
    // The page API scripts run before the window's own.
    if (shared_->config.with_global_page_api)
        options.init_scripts.insert(options.init_scripts.begin(), page_api_scripts_.begin(), page_api_scripts_.end());
    // A fresh id per window means events or handles of a closed window do not reach a newer one
    // with the same label.
    std::uint64_t id = ++next_window_id_;
    std::string label = options.label;
    WindowEvents events;
    events.page_call = [this, label](PageCall call) {
        guard([&] { on_page_call(label, std::move(call)); });
    };
    events.closed = [this, label, id] { guard([&] { on_window_closed(label, id); }); };
    auto native = backend_->create_window(std::move(options), std::move(events));
    if (!native) return std::unexpected(native.error());
    windows_[label] = WindowRecord{id, std::move(*native)};
    return Window(handle(), label, id);
}

BackendWindow* AppCore::find_window(const std::string& label, std::uint64_t id) {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.id != id) return nullptr;
    return it->second.native.get();
}

std::optional<Window> AppCore::get_window(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return Window(handle(), it->first, it->second.id);
}

void AppCore::on_window_closed(const std::string& label, std::uint64_t id) {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.id != id) return;
    // The native window outlives its erased record, so a close reported while it is destroyed
    // finds nothing.
    auto gone = std::move(it->second.native);
    windows_.erase(it);
    if (windows_.empty()) request_exit(0);
}

std::expected<std::string, std::string> AppCore::create_tray(TrayOptions options, MenuEventHandler handler) {
    // Tray ids count up from 1 for each core and are not reused.
    std::string id = "tray-" + std::to_string(++next_tray_id_);
    if (handler) {
        options.menu_event = [this, handler = std::move(handler)](const std::string& item) {
            guard([&] { handler(handle(), MenuEvent{item}); });
        };
    }
    auto tray = backend_->create_tray(std::move(options));
    if (!tray) return std::unexpected(tray.error());
    trays_.push_back(std::move(*tray));
    return id;
}

Responder::Reply AppCore::ui_reply(PageReply reply) {
    // Answers reach the page from the UI thread, whichever thread gave them.
    return [handle = handle(), reply = std::move(reply)](bool ok, Answer value) mutable {
        if (handle.on_ui_thread()) {
            reply(ok, std::move(value));
            return;
        }
        handle.post([reply = std::move(reply), ok, value = std::move(value)]() mutable { reply(ok, std::move(value)); });
    };
}

void AppCore::on_page_call(const std::string& label, PageCall call) {
    Responder responder(call.command, ui_reply(std::move(call.reply)));
    // The check comes first; a refused call is rejected whatever kind of command it names.
    if (!authority_.admits(call.origin, call.command)) {
        responder.reject(not_allowed_text(call.command));
        return;
    }
    Invoke invoke{std::move(call.command), std::move(call.body),
                  CallingWebview{handle(), label, std::move(call.origin.webview_label)}, std::move(responder)};
    if (invoke.command.starts_with("plugin:")) {
        dispatch_framework_command(handle(), invoke);
        return;
    }
    // A declining handler, or none, leaves the call to be rejected as missing, unless it has
    // already been answered.
    if (handler_ && handler_(invoke)) return;
    if (invoke.responder.pending()) invoke.responder.reject(missing_command_text(invoke.command));
}

std::optional<Asset> AppCore::serve_asset(std::string_view path) {
    if (!assets_) return std::nullopt;
    auto body = assets_->get(path);
    if (!body) return std::nullopt;
    return Asset{std::move(*body), std::string(content_type_for(path))};
}

void AppCore::start_wait(std::unique_ptr<Wait> wait, std::chrono::milliseconds timeout) {
    std::uint64_t id = ++next_wait_id_;
    // raw stays valid after the move, since the table then owns the same object.
    Wait* raw = wait.get();
    // The timer polls with expired set; the wait's watch may fire on another thread and posts its
    // poll through Shared by id, so a poll for a finished wait finds nothing.
    TimerId timer = backend_->add_timer(timeout, [this, id] { guard([&] { poll_wait(id, true); }); });
    waits_.emplace(id, PendingWait{std::move(wait), timer});
    raw->watch([weak = std::weak_ptr<Shared>(shared_), id] {
        auto shared = weak.lock();
        if (!shared) return;
        Shared::handle(shared).post([shared, id] {
            if (auto* core = shared->ui_core()) core->poll_wait(id, false);
        });
    });
    // An immediate poll lets a wait that is already satisfied end at once.
    poll_wait(id, false);
}

void AppCore::poll_wait(std::uint64_t id, bool expired) {
    auto node = waits_.extract(id);
    if (node.empty()) return;
    // The callback may start further waits, so this one is out of the table while it runs.
    bool ended = node.mapped().wait->poll(expired);
    if (!ended) {
        waits_.insert(std::move(node));
        return;
    }
    // A timer poll needs no cancel; an early end cancels the timer so it cannot poll again.
    if (!expired) backend_->cancel_timer(node.mapped().timer);
}

}  // namespace trellis::detail

/*
 * Adapts the simulated windows and tray icons to the backend interface the framework drives.
 * create_window and create_tray each make a shared simulation, keep it in the backend's history
 * and give the framework an owning adapter that points at the same simulation. Destroying the
 * adapter marks the simulation closed or removed, and tests can still read it afterwards. Window
 * operations check the simulation's injected failures before acting, and loop calls go straight to
 * the SimLoop.
 */
#include "trellis/headless/headless_backend.h"

namespace trellis::headless {

namespace {

class HeadlessWindow final : public BackendWindow {
public:
    explicit HeadlessWindow(std::shared_ptr<WindowSim> sim) : sim_(std::move(sim)) {}
    // The framework ends the window by destroying this adapter; the shared WindowSim outlives it
    // and only records that it is gone.
    ~HeadlessWindow() override { sim_->destroyed(); }

    using Op = WindowSim::Op;

    std::expected<void, std::string> navigate(std::string_view url) override {
        return act(Op::navigate, [&] { sim_->navigate(std::string(url)); });
    }
    std::expected<void, std::string> eval(std::string_view script) override {
        return act(Op::eval, [&] { sim_->eval(std::string(script)); });
    }
    std::expected<void, std::string> set_focus() override {
        return act(Op::set_focus, [&] { sim_->request_focus(); });
    }
    std::expected<void, std::string> minimize() override {
        return act(Op::minimize, [&] { sim_->minimize(); });
    }
    std::expected<bool, std::string> is_fullscreen() override {
        // is_fullscreen is the only query that honours an injected failure; the other getters here
        // always succeed.
        if (auto f = sim_->failure(Op::is_fullscreen); !f) return std::unexpected(f.error());
        return sim_->fullscreen();
    }
    std::expected<void, std::string> set_fullscreen(bool on) override {
        return act(Op::set_fullscreen, [&] { sim_->set_fullscreen(on); });
    }
    std::expected<bool, std::string> is_maximized() override { return sim_->maximized(); }
    std::expected<bool, std::string> is_minimized() override { return sim_->minimized(); }
    std::expected<bool, std::string> is_focused() override { return sim_->focused(); }
    std::expected<std::string, std::string> title() override { return sim_->title(); }
    std::expected<LogicalSize, std::string> inner_size() override { return sim_->inner_size(); }
    std::expected<void, std::string> close() override {
        return act(Op::close, [&] { sim_->request_close(); });
    }
    std::expected<NativeWebView, std::string> native_webview() override {
        // The pointer refers to the fake web view owned by the WindowSim.
        webview2::WebViewHost& host = sim_->webview2();
        return NativeWebView{webview2::WebViewHost::interface_name, &host};
    }

private:
    template <class Fn>
    std::expected<void, std::string> act(Op op, Fn fn) {
        // An injected failure returns its text and skips the action, so state such as navigations
        // stays unchanged.
        if (auto f = sim_->failure(op); !f) return f;
        fn();
        return {};
    }

    std::shared_ptr<WindowSim> sim_;
};

class HeadlessTray final : public BackendTray {
public:
    explicit HeadlessTray(std::shared_ptr<TraySim> sim) : sim_(std::move(sim)) {}
    ~HeadlessTray() override { sim_->removed(); }

private:
    std::shared_ptr<TraySim> sim_;
};

}  // namespace

std::expected<void, std::string> HeadlessBackend::init(BackendHost host) {
    host_ = std::move(host);
    return {};
}

std::expected<std::unique_ptr<BackendWindow>, std::string> HeadlessBackend::create_window(WindowOptions options,
                                                                                          WindowEvents events) {
    // std::exchange clears the injected failure as it is used, so only the next creation fails and
    // the one after succeeds.
    if (window_failure_) return std::unexpected(*std::exchange(window_failure_, std::nullopt));
    // host_ goes in by reference, so each window sees what init stored; windows_ keeps the sim
    // after its adapter is gone.
    auto sim = std::make_shared<WindowSim>(std::move(options), std::move(events), host_, loop_);
    windows_.push_back(sim);
    return std::make_unique<HeadlessWindow>(std::move(sim));
}

std::expected<std::unique_ptr<BackendTray>, std::string> HeadlessBackend::create_tray(TrayOptions options) {
    if (tray_failure_) return std::unexpected(*std::exchange(tray_failure_, std::nullopt));
    auto sim = std::make_shared<TraySim>(std::move(options), loop_);
    trays_.push_back(sim);
    return std::make_unique<HeadlessTray>(std::move(sim));
}

WindowSim* HeadlessBackend::window(std::string_view label) const {
    // Newest first, so when a label is reused the open window created most recently is returned.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
        if ((*it)->open() && (*it)->label() == label) return it->get();
    return nullptr;
}

}  // namespace trellis::headless

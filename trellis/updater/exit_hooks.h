#pragma once

#include <chrono>
#include <functional>

namespace trellis::updater {

// How the updater leaves the process: the application's own clean-up (the same as after Quit),
// run on the UI thread, then the end of the process.
struct ExitHooks {
    // Runs a callable on the UI thread. Empty: run it on the calling thread.
    std::function<void(std::function<void()>)> post_to_ui;
    std::function<void()> on_before_exit;
    // Ends the process. Empty: flush stdio and _exit, without running static destructors while
    // other threads may still be running.
    std::function<void(int code)> exit;
    // The UI thread may be busy or gone; after this the updater goes on without the clean-up.
    std::chrono::milliseconds cleanup_bound{std::chrono::seconds(10)};
};

// Runs on_before_exit through post_to_ui and waits for it, at most cleanup_bound.
// Returns whether it completed in time.
bool run_exit_cleanup(const ExitHooks& hooks);

// Calls hooks.exit(code); returns only if that function does.
void end_process(const ExitHooks& hooks, int code);

}  // namespace trellis::updater

#include "trellis/updater/exit_hooks.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace trellis::updater {
namespace {

// Shared with the posted callable, which may run after the waiter gave up.
struct Completion {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;

    void mark_done() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        done_cv.notify_all();
    }
};

// Marks completion even when the clean-up throws on the UI thread.
struct MarkDone {
    std::shared_ptr<Completion> completion;
    ~MarkDone() { completion->mark_done(); }
};

}  // namespace

bool run_exit_cleanup(const ExitHooks& hooks) {
    if (!hooks.on_before_exit) return true;
    if (!hooks.post_to_ui) {
        hooks.on_before_exit();
        return true;
    }
    auto completion = std::make_shared<Completion>();
    hooks.post_to_ui([completion, cleanup = hooks.on_before_exit] {
        MarkDone mark{completion};
        cleanup();
    });
    std::unique_lock lock(completion->mutex);
    return completion->done_cv.wait_for(lock, hooks.cleanup_bound, [&] { return completion->done; });
}

void end_process(const ExitHooks& hooks, int code) {
    if (hooks.exit) {
        hooks.exit(code);
        return;
    }
    std::fflush(nullptr);
    _exit(code);
}

}  // namespace trellis::updater

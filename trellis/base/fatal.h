#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace trellis::gtk {

// Runs an application callback from a C signal handler. An exception must not unwind through
// GLib's frames: it ends the process with code 101, as any fault in a framework callback does.
template <typename F>
decltype(auto) guarded(F&& f) noexcept {
    try {
        return std::forward<F>(f)();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trellis: callback failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "trellis: callback failed\n");
    }
    std::fflush(stderr);
    std::exit(101);
}

}  // namespace trellis::gtk

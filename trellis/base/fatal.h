#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace trellis {

// The exit code of a process that a fault ends: an exception escaping a framework callback, a
// start-up hook's error, a failed task of the asynchronous runtime.
inline constexpr int fatal_exit_code = 101;

// Runs an application callback from a C signal handler. An exception must not unwind through
// C frames: it ends the process with fatal_exit_code, as any fault in a framework callback does.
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
    std::exit(fatal_exit_code);
}

}  // namespace trellis

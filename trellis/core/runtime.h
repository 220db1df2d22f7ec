#pragma once

#include <cstddef>
#include <functional>

namespace trellis::runtime {

// The asynchronous runtime: a pool of worker threads that starts with the first spawn and runs
// for the rest of the process. Tasks are detached: nobody awaits them. An exception escaping a
// task ends the process with fatal_exit_code.
using Task = std::move_only_function<void()>;

void spawn(Task task);

// Whether the pool has started, and how many workers it has (0 before the first spawn).
std::size_t worker_count();

}  // namespace trellis::runtime

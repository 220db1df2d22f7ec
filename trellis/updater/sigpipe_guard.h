#pragma once

#include <csignal>

namespace trellis::updater {

// Blocks SIGPIPE on this thread for its lifetime and discards one raised meanwhile, so a peer
// that closes a socket mid-write cannot end the process, whatever the program's disposition.
// (GIO's sockets write without raising it, but a library below them need not.)
class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t old_mask_{};
    bool was_pending_ = false;
};

}  // namespace trellis::updater

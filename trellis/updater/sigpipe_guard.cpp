/*
 * Implements SigpipeGuard. The constructor blocks SIGPIPE on the calling thread and notes whether
 * one was already pending. The destructor consumes one that arrived meanwhile, then restores the
 * saved mask, so both must run on the same thread.
 */
#include "trellis/updater/sigpipe_guard.h"

#include <cerrno>
#include <ctime>

#include <pthread.h>

namespace trellis::updater {
namespace {

sigset_t only_sigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

}  // namespace

SigpipeGuard::SigpipeGuard() {
    sigset_t set = only_sigpipe();
    pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
}

SigpipeGuard::~SigpipeGuard() {
    // A SIGPIPE pending before we started belongs to someone else; leave it.
    if (!was_pending_) {
        sigset_t set = only_sigpipe();
        timespec zero{};
        // With a zero timeout, sigtimedwait returns at once; only EINTR loops, and a failure
        // because nothing is pending ends it.
        while (sigtimedwait(&set, nullptr, &zero) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace trellis::updater

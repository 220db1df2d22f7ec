/*
 * Implements a responder that answers at most once. answer takes the reply out of the object
 * before calling it, so later resolve or reject calls and the destructor all find nothing pending.
 */
#include "trellis/core/responder.h"

#include "trellis/core/rejections.h"

namespace trellis {

Responder::Responder(std::string command, Reply reply) : command_(std::move(command)), reply_(std::move(reply)) {}

Responder::Responder(Responder&& other) noexcept
    : command_(std::move(other.command_)), reply_(std::move(other.reply_)) {
    // The source is cleared explicitly so that its destructor sees it as answered and never
    // rejects the call a second time.
    other.reply_ = nullptr;
}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        // A still-pending call would lose its reply when overwritten, so it is rejected before the
        // move.
        if (pending()) answer(false, unanswered_text(command_));
        command_ = std::move(other.command_);
        reply_ = std::move(other.reply_);
        other.reply_ = nullptr;
    }
    return *this;
}

Responder::~Responder() {
    if (pending()) answer(false, unanswered_text(command_));
}

void Responder::resolve(Answer value) { answer(true, std::move(value)); }
void Responder::reject(Answer value) { answer(false, std::move(value)); }

void Responder::answer(bool ok, Answer value) {
    if (!reply_) return;
    // Cleared before the call, so the responder already reads as answered while the reply runs.
    auto reply = std::move(reply_);
    reply_ = nullptr;
    reply(ok, std::move(value));
}

}  // namespace trellis

#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace trellis {

// Takes the one answer of a page call. Move-only; a responder dropped unanswered rejects the
// call, so the page's promise always settles. It may answer from any thread and any time later.
// An answer's JSON value. Objects keep their members in the order they were made, so the page
// sees them as the command wrote them.
using Answer = nlohmann::ordered_json;

class Responder {
public:
    using Reply = std::move_only_function<void(bool ok, Answer value)>;

    Responder(std::string command, Reply reply);
    Responder(Responder&& other) noexcept;
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    // Each is a no-op once the call has its answer.
    void resolve(Answer value);
    void reject(Answer value);

    // Whether this responder can still answer.
    bool pending() const { return static_cast<bool>(reply_); }
    const std::string& command() const { return command_; }

private:
    void answer(bool ok, Answer value);

    std::string command_;
    Reply reply_;
};

}  // namespace trellis

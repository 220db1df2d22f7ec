#pragma once

#include <nlohmann/json.hpp>

namespace trellis::headless {

// What a page sees of one invoke call: its promise, settled by the first answer.
class CallResult {
public:
    bool settled() const { return answers_ > 0; }
    bool resolved() const { return settled() && ok_; }
    bool rejected() const { return settled() && !ok_; }
    // The resolved value or the rejection value, as the page receives it.
    const nlohmann::json& value() const { return value_; }
    // Answers that reached the page; more than one would be a fault of the channel.
    int answers() const { return answers_; }
    // The page had gone (navigated or closed) when the answer came, so nobody received it.
    bool answered_after_unload() const { return after_unload_; }

    void record(bool ok, nlohmann::json value) {
        if (answers_++ == 0) {
            ok_ = ok;
            value_ = std::move(value);
        }
    }
    void record_after_unload() { after_unload_ = true; }

private:
    int answers_ = 0;
    bool ok_ = false;
    bool after_unload_ = false;
    nlohmann::json value_;
};

}  // namespace trellis::headless

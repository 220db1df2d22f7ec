#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "trellis/core/invoke.h"

namespace trellis {

// Command arguments. Each failure text names the command and the key, so the page learns
// which argument of which command was wrong.

// The member key of the page arguments when it is a JSON string.
std::expected<std::string, std::string> string_arg(const Invoke& invoke, std::string_view key);

// The text for an argument whose managed state is missing.
std::string missing_state_text(std::string_view command, std::string_view key);

// The managed state of type T, taken for the argument key.
template <class T>
std::expected<std::shared_ptr<T>, std::string> state_arg(const Invoke& invoke, std::string_view key) {
    if (auto state = invoke.webview.app.state<T>()) return state;
    return std::unexpected(missing_state_text(invoke.command, key));
}

}  // namespace trellis

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "trellis/core/app_handle.h"
#include "trellis/core/responder.h"
#include "trellis/core/window.h"

namespace trellis {

using Bytes = std::vector<std::uint8_t>;

// What a page sent: JSON arguments, or a raw bytes body.
using InvokeBody = std::variant<nlohmann::json, Bytes>;

// The web view a call came from. Each window holds one web view, labelled like the window.
struct CallingWebview {
    AppHandle app;
    std::string window_label;
    std::string label;

    std::optional<Window> window() const { return app.get_window(window_label); }
};

// One admitted page call, as the command handler receives it.
struct Invoke {
    std::string command;
    InvokeBody body;
    CallingWebview webview;
    Responder responder;
};

}  // namespace trellis

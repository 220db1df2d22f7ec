#pragma once

#include <string_view>

namespace trellis {

// A window's web view as its backend made it, for code that speaks a platform's web-view
// interface (printing). The core never looks inside: interface names what object points to.
// Valid until control returns to the event loop.
struct NativeWebView {
    std::string_view interface;
    void* object = nullptr;
};

}  // namespace trellis

#pragma once

#include <functional>

#include "platform/webview2/webview2.h"

namespace webview2 {

// A routine run with a window's native controller and environment, on the UI thread. The
// pointers are borrowed for the call; a routine keeps what it needs by AddRef (com_ptr::copy).
using ControllerRoutine = std::move_only_function<void(ICoreWebView2Controller* controller,
                                                       ICoreWebView2Environment* environment)>;

}  // namespace webview2

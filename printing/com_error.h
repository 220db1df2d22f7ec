#pragma once

#include <string>

#include "platform/webview2/com.h"

namespace varnix {

// How a failed WebView2 call reads in an error message: its description, trailing white space
// removed, then " (0x" and eight upper-case hexadecimal digits ")"; the code alone when there is
// no description. Takes (and so clears) the thread's error information.
std::string com_error_text(webview2::HRESULT hr);

}  // namespace varnix

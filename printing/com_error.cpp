/*
 * Turns an HRESULT into message text, preferring the thread's error description, then the system's
 * message for the code, then the bare hex code.
 */
#include "printing/com_error.h"

namespace varnix {

namespace {

std::string without_trailing_space(std::string text) {
    auto end = text.find_last_not_of(" \t\r\n\v\f");
    // All white space gives npos, which erases everything.
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

}  // namespace

std::string com_error_text(webview2::HRESULT hr) {
    std::string description = without_trailing_space(webview2::take_error_info());
    if (description.empty()) description = without_trailing_space(webview2::system_message(hr));
    if (description.empty()) return webview2::hresult_hex(hr);
    return description + " (" + webview2::hresult_hex(hr) + ")";
}

}  // namespace varnix

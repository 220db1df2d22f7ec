/*
 * Formats HRESULTs as hexadecimal text, maps a handful of failure codes to message-table texts,
 * and keeps one error description per thread that a failing call sets and its caller takes.
 */
#include "platform/webview2/com.h"

#include <cstdio>
#include <utility>

namespace webview2 {

std::string hresult_hex(HRESULT hr) {
    // Ten characters ("0x" plus eight digits) and the NUL. For example, E_FAIL gives "0x80004005".
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::string system_message(HRESULT hr) {
    // A message table keeps its line ends; callers trim them.
    switch (hr) {
        case E_NOTIMPL: return "Not implemented\r\n";
        case E_NOINTERFACE: return "No such interface supported\r\n";
        case E_POINTER: return "Invalid pointer\r\n";
        case E_ABORT: return "Operation aborted\r\n";
        case E_FAIL: return "Unspecified error\r\n";
        case E_UNEXPECTED: return "Catastrophic failure\r\n";
        case E_OUTOFMEMORY: return "Not enough memory resources are available to complete this operation.\r\n";
        case E_INVALIDARG: return "The parameter is incorrect.\r\n";
        // hresult_from_win32 is constexpr and so can serve as a case label. 1801 (0x709) becomes
        // 0x80070709.
        case hresult_from_win32(ERROR_INVALID_PRINTER_NAME): return "The printer name is invalid.\r\n";
        default: return {};
    }
}

namespace {
// thread_local, so a description is taken only on the thread that set it.
thread_local std::string error_info;
}

void set_error_info(std::string description) { error_info = std::move(description); }

// Leaves the string empty, so a second take returns nothing.
std::string take_error_info() { return std::exchange(error_info, {}); }

}  // namespace webview2

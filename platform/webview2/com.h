#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace webview2 {

// The COM vocabulary the WebView2 print interface is written in, declared for this platform
// layer: result codes, interface ids and the reference-counted base interface.

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;
using LPCWSTR = const char16_t*;  // NUL-terminated UTF-16

// GLib defines macros of these two names; where it came first they keep standing for the same
// values, so the headers can be included in either order.
#pragma push_macro("TRUE")
#pragma push_macro("FALSE")
#undef TRUE
#undef FALSE
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
#pragma pop_macro("TRUE")
#pragma pop_macro("FALSE")

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

constexpr bool succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool failed(HRESULT hr) { return hr < 0; }

// A Win32 error code carried as an HRESULT (facility WIN32).
constexpr HRESULT hresult_from_win32(std::uint32_t code) {
    return code == 0 ? S_OK : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}
inline constexpr std::uint32_t ERROR_INVALID_PRINTER_NAME = 1801;

struct IID {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
    friend constexpr bool operator==(const IID&, const IID&) = default;
};

// Reads the registry form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; a malformed text does not
// compile where it is used in a constant expression.
consteval IID make_iid(std::string_view text) {
    auto hex = [&](std::size_t at, std::size_t digits) {
        std::uint64_t v = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            char c = text[i];
            int d = c >= '0' && c <= '9' ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                  : throw "not a hexadecimal digit";
            v = v * 16 + static_cast<std::uint64_t>(d);
        }
        return v;
    };
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        throw "not an interface id";
    IID iid;
    iid.data1 = static_cast<std::uint32_t>(hex(0, 8));
    iid.data2 = static_cast<std::uint16_t>(hex(9, 4));
    iid.data3 = static_cast<std::uint16_t>(hex(14, 4));
    iid.data4[0] = static_cast<std::uint8_t>(hex(19, 2));
    iid.data4[1] = static_cast<std::uint8_t>(hex(21, 2));
    for (std::size_t i = 0; i < 6; ++i) iid.data4[2 + i] = static_cast<std::uint8_t>(hex(24 + 2 * i, 2));
    return iid;
}

// Every interface names its id as a static member `iid`.
struct IUnknown {
    static constexpr IID iid = make_iid("00000000-0000-0000-C000-000000000046");
    virtual HRESULT QueryInterface(const IID& riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;  // objects end through Release, never through delete
};

// "0x" and eight upper-case hexadecimal digits.
std::string hresult_hex(HRESULT hr);

// The system's description of a failure code, as a message table gives it (with its line end),
// or empty when it has none.
std::string system_message(HRESULT hr);

// The thread's error information: a failing call may leave a description here, which the
// caller takes (clearing it). Empty when the last failure left none.
void set_error_info(std::string description);
std::string take_error_info();

}  // namespace webview2

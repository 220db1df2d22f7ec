/*
 * Declares the COM interfaces a silent print walks through: the controller yields the web view,
 * which is queried for ICoreWebView2_2 to reach the environment and for ICoreWebView2_16 to print.
 * The environment is queried for ICoreWebView2Environment6 to create print settings, which are
 * queried for ICoreWebView2PrintSettings2 to name the printer. Each versioned interface names its
 * parent as base.
 */
#pragma once

#include <cstdint>

#include "platform/webview2/com.h"

namespace webview2 {

// The WebView2 interfaces of the silent print: only the members the print uses. The ids of the
// four versioned interfaces are WebView2's published ones; the others only need to be distinct
// within this layer.

using COREWEBVIEW2_PRINT_STATUS = std::int32_t;
// In the WebKit layer a print keeps SUCCEEDED unless it fails: printer-not-found becomes
// PRINTER_UNAVAILABLE and any other failure becomes OTHER_ERROR.
inline constexpr COREWEBVIEW2_PRINT_STATUS COREWEBVIEW2_PRINT_STATUS_SUCCEEDED = 0;
inline constexpr COREWEBVIEW2_PRINT_STATUS COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE = 1;
inline constexpr COREWEBVIEW2_PRINT_STATUS COREWEBVIEW2_PRINT_STATUS_OTHER_ERROR = 2;

struct ICoreWebView2Environment;
struct ICoreWebView2PrintSettings;

struct ICoreWebView2PrintCompletedHandler : IUnknown {
    static constexpr IID iid = make_iid("C2A64526-0C8B-4F0D-9319-EB9A4599BC1C");
    // The WebKit layer calls this once per print from the loop; a print whose view is gone reports
    // E_ABORT with OTHER_ERROR.
    virtual HRESULT Invoke(HRESULT error_code, COREWEBVIEW2_PRINT_STATUS status) = 0;

protected:
    // Protected, so no caller can delete an object through this interface; its lifetime goes
    // through IUnknown.
    ~ICoreWebView2PrintCompletedHandler() = default;
};

struct ICoreWebView2 : IUnknown {
    static constexpr IID iid = make_iid("BC032D8C-D507-4429-AB45-69807D3B5A68");

protected:
    ~ICoreWebView2() = default;
};

struct ICoreWebView2_2 : ICoreWebView2 {
    using base = ICoreWebView2;
    static constexpr IID iid = make_iid("9E8F0CF8-E670-4B5E-B2BC-73E061E3184C");
    virtual HRESULT get_Environment(ICoreWebView2Environment** environment) = 0;

protected:
    ~ICoreWebView2_2() = default;
};

struct ICoreWebView2_16 : ICoreWebView2_2 {
    using base = ICoreWebView2_2;
    static constexpr IID iid = make_iid("0EB34DC9-9F91-41E1-8639-95CD5943906B");
    // Returns once the print is queued, with the outcome coming through handler; null settings
    // print with the defaults, and a null handler gives E_POINTER.
    virtual HRESULT Print(ICoreWebView2PrintSettings* settings, ICoreWebView2PrintCompletedHandler* handler) = 0;

protected:
    ~ICoreWebView2_16() = default;
};

struct ICoreWebView2Controller : IUnknown {
    static constexpr IID iid = make_iid("B8FA6040-E81F-4958-BD47-B7397AA905FC");
    virtual HRESULT get_CoreWebView2(ICoreWebView2** webview) = 0;

protected:
    ~ICoreWebView2Controller() = default;
};

struct ICoreWebView2Environment : IUnknown {
    static constexpr IID iid = make_iid("666F7162-09BE-4543-BDBA-224987FD3C2C");

protected:
    ~ICoreWebView2Environment() = default;
};

struct ICoreWebView2Environment6 : ICoreWebView2Environment {
    using base = ICoreWebView2Environment;
    static constexpr IID iid = make_iid("E59EE362-ACBD-4857-9A8E-D3644D9459A9");
    virtual HRESULT CreatePrintSettings(ICoreWebView2PrintSettings** settings) = 0;

protected:
    ~ICoreWebView2Environment6() = default;
};

struct ICoreWebView2PrintSettings : IUnknown {
    static constexpr IID iid = make_iid("772AA2E8-1837-41F1-8FFA-4687622CECE4");
    // Any nonzero value counts as true.
    virtual HRESULT put_ShouldPrintBackgrounds(BOOL value) = 0;

protected:
    ~ICoreWebView2PrintSettings() = default;
};

struct ICoreWebView2PrintSettings2 : ICoreWebView2PrintSettings {
    using base = ICoreWebView2PrintSettings;
    static constexpr IID iid = make_iid("CA7F0E1F-3484-41D1-8C1A-65CD44A63F8D");
    // A null-terminated UTF-16 name; invalid UTF-16 gives E_INVALIDARG.
    virtual HRESULT put_PrinterName(LPCWSTR value) = 0;

protected:
    ~ICoreWebView2PrintSettings2() = default;
};

}  // namespace webview2

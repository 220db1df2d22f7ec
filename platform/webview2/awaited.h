#pragma once

#include "platform/webview2/com.h"

namespace webview2 {

// Not one of WebView2's interfaces but this layer's own. A print's completion handler may answer
// it to say whether anyone still waits for the outcome. WebView2 never asks; a backend that makes
// prints wait their turn asks before one starts, and never starts one nobody waits for.
struct IAwaitedCompletion : IUnknown {
    static constexpr IID iid = make_iid("8FA06A19-7CEB-4869-97B2-9F91F2174298");
    virtual HRESULT get_IsAwaited(BOOL* awaited) = 0;

protected:
    ~IAwaitedCompletion() = default;
};

}  // namespace webview2

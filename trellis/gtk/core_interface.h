#pragma once

// The core's backend interface, for files that also see GLib. It brings the WebView2 vocabulary,
// whose TRUE and FALSE constants would otherwise be rewritten by GLib's macros of those names.
#pragma push_macro("TRUE")
#pragma push_macro("FALSE")
#undef TRUE
#undef FALSE
#include "trellis/core/backend.h"
#include "trellis/core/backend_factory.h"
#pragma pop_macro("TRUE")
#pragma pop_macro("FALSE")

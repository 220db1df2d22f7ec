#pragma once

#include <webkit2/webkit2.h>

#include "trellis/core/backend.h"

namespace trellis::gtk {

// Serves the local origin (trellis://localhost/<file>, see trellis/core/local_origin.h) on context
// from assets, which must outlive the context. The scheme is secure and local, and it answers
// only local pages: remote pages can neither load, frame nor read it.
void register_local_scheme(WebKitWebContext* context, const AssetSource& assets);

}  // namespace trellis::gtk

#pragma once

#include "context/asset_table.h"
#include "trellis/core/context.h"

namespace varnix {

// The built-in application context: everything the framework application is built from that
// is fixed when the program is built.
using AppContext = trellis::Context;

// The whole record, from fixed data only. Faults of that data (a version that doesn't parse,
// a pattern that doesn't compile) throw; start-up ends the process on them.
AppContext build_app_context(AssetTable assets);

// The files of web/, compressed into the program when it was built.
AssetTable embedded_assets();

}  // namespace varnix

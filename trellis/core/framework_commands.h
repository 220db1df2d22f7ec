#pragma once

#include "trellis/core/app_handle.h"
#include "trellis/core/invoke.h"

namespace trellis::detail {

// Answers an admitted "plugin:<group>|<command>" call: the framework's own groups, then the
// registered plug-ins; a command this platform doesn't offer gets the not-supported rejection.
void dispatch_framework_command(const AppHandle& app, Invoke& invoke);

}  // namespace trellis::detail

#pragma once

#include "trellis/core/app_handle.h"

namespace varnix {

// Opens the settings window ("setup"), or brings the open one to the front. Failures are
// dropped: the user simply sees no window.
void open_settings_window(const trellis::AppHandle& app);

}  // namespace varnix

#pragma once

#include "trellis/core/context.h"

namespace varnix {

// 16 x 16 straight-alpha RGBA, drawn when the program is built; the same picture as the
// 16-pixel image of the program icon.
trellis::Icon default_window_icon();

}  // namespace varnix

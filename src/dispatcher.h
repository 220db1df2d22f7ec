#pragma once

#include "trellis/core/invoke.h"

namespace varnix {

// The command handler: answers the program's own page commands and declines (false, responder
// untouched) every other name, which the framework then rejects as missing. Arguments are taken
// in a fixed order; the first that can't be taken is the rejection, and the body doesn't run.
bool dispatch_command(trellis::Invoke& invoke);

}  // namespace varnix

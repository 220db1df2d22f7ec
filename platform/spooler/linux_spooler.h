#pragma once

#include "platform/spooler/spooler.h"

namespace varnix::platform {

// The spooler of this machine: the CUPS server that CUPS_SERVER or the client configuration
// names. Asks CUPS afresh on every call.
Spooler& linux_spooler();

}  // namespace varnix::platform

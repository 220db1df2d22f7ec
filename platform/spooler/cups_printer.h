#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <cups/cups.h>

#include "platform/spooler/printer_buffer.h"

namespace varnix::platform {

// Status bits for a queue's printer-state (3 idle, 4 processing, 5 stopped) and its
// comma-separated printer-state-reasons.
std::uint32_t cups_status_bits(int state, std::string_view reasons);

// "name", or "name/instance" for an instance.
std::u16string cups_dest_name(const cups_dest_t& dest);

bool cups_dest_is_connection(const cups_dest_t& dest);

PrinterEntry cups_printer_entry(const cups_dest_t& dest);

}  // namespace varnix::platform

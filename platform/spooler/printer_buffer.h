#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/spooler/printer_info.h"
#include "platform/spooler/spooler.h"

namespace varnix::platform {

// One printer before it is packed into a caller's buffer; an absent text becomes a null
// pointer. Members of PrinterInfo2W not listed here are packed as null or 0.
struct PrinterEntry {
    std::optional<std::u16string> printer_name;
    std::optional<std::u16string> port_name;
    std::optional<std::u16string> driver_name;
    std::optional<std::u16string> comment;
    std::optional<std::u16string> location;
    std::optional<std::u16string> print_processor;
    std::optional<std::u16string> datatype;
    std::uint32_t attributes = 0;
    std::uint32_t status = 0;
};

// The argument checks shared by every enum_printers: this machine and level 2 only.
Win32Error check_enum_arguments(const char16_t* name, std::uint32_t level, const std::uint32_t* needed,
                                 const std::uint32_t* returned);

// The buffer half of enum_printers: fills `buffer` with the records and their texts, or
// reports how large it must be.
Win32Error pack_printer_info(std::span<const PrinterEntry> printers, std::byte* buffer,
                              std::uint32_t buffer_size, std::uint32_t* needed, std::uint32_t* returned);

// The buffer half of default_printer, for a default printer of that name or none.
Win32Error copy_default_printer(const std::optional<std::u16string>& name, char16_t* buffer,
                                 std::uint32_t* size);

}  // namespace varnix::platform

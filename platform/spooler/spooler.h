#pragma once

#include <cstddef>
#include <cstdint>

namespace varnix::platform {

// Windows error codes, as the spooler calls report them; success is 0.
enum class Win32Error : std::uint32_t {
    success = 0,
    file_not_found = 2,
    not_enough_memory = 8,
    invalid_parameter = 87,
    insufficient_buffer = 122,
    invalid_name = 123,
    invalid_level = 124,
    rpc_server_unavailable = 1722,
};

namespace printer_enum {
inline constexpr std::uint32_t local = 0x2;
inline constexpr std::uint32_t connections = 0x4;
}

// The print spooler as the Windows calls shape it.
class Spooler {
public:
    virtual ~Spooler() = default;

    // EnumPrintersW. `name` null means this machine; only level 2 (PrinterInfo2W) is
    // served. Asked with a buffer smaller than the records need (none at all included), it
    // reports insufficient_buffer and sets `needed` to the bytes required. On success the
    // buffer starts with `returned` records whose texts lie behind them in the same buffer.
    // `buffer` must be aligned for PrinterInfo2W.
    virtual Win32Error enum_printers(std::uint32_t flags, const char16_t* name, std::uint32_t level,
                                      std::byte* buffer, std::uint32_t buffer_size,
                                      std::uint32_t* needed, std::uint32_t* returned) = 0;

    // GetDefaultPrinterW. `size` counts UTF-16 units, the terminating NUL included: given too
    // small a buffer (or none) it reports insufficient_buffer and the units needed; on
    // success the units written. With no default printer it reports file_not_found.
    virtual Win32Error default_printer(char16_t* buffer, std::uint32_t* size) = 0;
};

}  // namespace varnix::platform

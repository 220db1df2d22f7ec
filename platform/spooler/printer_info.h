#pragma once

#include <cstddef>
#include <cstdint>

namespace varnix::platform {

// A level-2 printer record laid out as the 64-bit Windows spooler lays it out, so that a
// Windows backend can hand its buffers over unchanged. Texts are NUL-terminated UTF-16 in
// the same buffer as the records, or null.
struct PrinterInfo2W {
    char16_t* server_name;
    char16_t* printer_name;
    char16_t* share_name;
    char16_t* port_name;
    char16_t* driver_name;
    char16_t* comment;
    char16_t* location;
    void* dev_mode;
    char16_t* sep_file;
    char16_t* print_processor;
    char16_t* datatype;
    char16_t* parameters;
    void* security_descriptor;
    std::uint32_t attributes;
    std::uint32_t priority;
    std::uint32_t default_priority;
    std::uint32_t start_time;
    std::uint32_t until_time;
    std::uint32_t status;
    std::uint32_t jobs;
    std::uint32_t average_ppm;
};

static_assert(sizeof(PrinterInfo2W) == 136);
static_assert(offsetof(PrinterInfo2W, attributes) == 104);
static_assert(offsetof(PrinterInfo2W, status) == 124);

namespace printer_attribute {
inline constexpr std::uint32_t shared = 0x8;
}

// Bits of PrinterInfo2W::status.
namespace printer_status {
inline constexpr std::uint32_t paused = 0x1;
inline constexpr std::uint32_t error = 0x2;
inline constexpr std::uint32_t pending_deletion = 0x4;
inline constexpr std::uint32_t paper_jam = 0x8;
inline constexpr std::uint32_t paper_out = 0x10;
inline constexpr std::uint32_t manual_feed = 0x20;
inline constexpr std::uint32_t paper_problem = 0x40;
inline constexpr std::uint32_t offline = 0x80;
inline constexpr std::uint32_t io_active = 0x100;
inline constexpr std::uint32_t busy = 0x200;
inline constexpr std::uint32_t printing = 0x400;
inline constexpr std::uint32_t output_bin_full = 0x800;
inline constexpr std::uint32_t not_available = 0x1000;
inline constexpr std::uint32_t waiting = 0x2000;
inline constexpr std::uint32_t processing = 0x4000;
inline constexpr std::uint32_t initializing = 0x8000;
inline constexpr std::uint32_t warming_up = 0x10000;
inline constexpr std::uint32_t toner_low = 0x20000;
inline constexpr std::uint32_t no_toner = 0x40000;
inline constexpr std::uint32_t page_punt = 0x80000;
inline constexpr std::uint32_t user_intervention = 0x100000;
inline constexpr std::uint32_t out_of_memory = 0x200000;
inline constexpr std::uint32_t door_open = 0x400000;
inline constexpr std::uint32_t server_unknown = 0x800000;
inline constexpr std::uint32_t power_save = 0x1000000;
}  // namespace printer_status

}  // namespace varnix::platform

/*
 * Serves enum_printers and default_printer from data a test sets, using the same argument check
 * and packers as the real spooler, unless a scripted error takes their place. A hook runs whenever
 * a call reports insufficient_buffer, so a test can change the data between a caller's size query
 * and its fetch.
 */
#include "platform/spooler/testing/fake_spooler.h"

namespace varnix::platform {

// Only insufficient_buffer triggers the hook, and only when one is set.
Win32Error FakeSpooler::after(Win32Error result, const std::function<void(FakeSpooler&)>& hook) {
    if (result == Win32Error::insufficient_buffer && hook) {
        hook(*this);
    }
    return result;
}

Win32Error FakeSpooler::enum_printers(std::uint32_t, const char16_t* name, std::uint32_t level, std::byte* buffer,
                                        std::uint32_t buffer_size, std::uint32_t* needed,
                                        std::uint32_t* returned) {
    ++enum_calls;
    if (auto bad = check_enum_arguments(name, level, needed, returned); bad != Win32Error::success) {
        return bad;
    }
    if (enum_error) {
        *needed = 0;
        *returned = 0;
        // Both counts are zeroed first, so a caller sees no size to retry with.
        return *enum_error;
    }
    return after(pack_printer_info(printers, buffer, buffer_size, needed, returned), between_enum_calls);
}

Win32Error FakeSpooler::default_printer(char16_t* buffer, std::uint32_t* size) {
    if (default_error) {
        // A scripted error is returned before size is checked, leaving *size untouched.
        return *default_error;
    }
    return after(copy_default_printer(default_name, buffer, size), between_default_queries);
}

}  // namespace varnix::platform

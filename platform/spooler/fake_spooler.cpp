/*
 * Serves enum_printers and default_printer from fields a test fills in. Each call goes through the
 * shared argument check and buffer packers, except that a scripted error is returned in their
 * place. Whenever a call reports insufficient_buffer, the matching hook runs, so a test can change
 * the data before the caller's second call.
 */
#include "platform/spooler/fake_spooler.h"

namespace varnix::platform {

// Passes result through unchanged. The hook runs only when it is set and only after
// insufficient_buffer, never after a success or a failure.
win32_error fake_spooler::after(win32_error result, const std::function<void(fake_spooler&)>& hook) {
    if (result == win32_error::insufficient_buffer && hook) {
        hook(*this);
    }
    return result;
}

win32_error fake_spooler::enum_printers(std::uint32_t, const char16_t* name, std::uint32_t level, std::byte* buffer,
                                        std::uint32_t buffer_size, std::uint32_t* needed,
                                        std::uint32_t* returned) {
    // Counted before any check, so rejected and failing calls are counted too.
    ++enum_calls;
    if (auto bad = check_enum_arguments(name, level, needed, returned); bad != win32_error::success) {
        return bad;
    }
    if (enum_error) {
        *needed = 0;
        *returned = 0;
        return *enum_error;
    }
    return after(pack_printer_info(printers, buffer, buffer_size, needed, returned), between_enum_calls);
}

win32_error fake_spooler::default_printer(char16_t* buffer, std::uint32_t* size) {
    if (default_error) {
        return *default_error;
    }
    return after(copy_default_printer(default_name, buffer, size), between_default_queries);
}

}  // namespace varnix::platform

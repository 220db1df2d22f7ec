#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/spooler/printer_buffer.h"
#include "platform/spooler/spooler.h"

namespace varnix::platform {

// A spooler that serves what a test put in it.
class FakeSpooler final : public Spooler {
public:
    std::vector<PrinterEntry> printers;
    std::optional<std::u16string> default_name;

    // When set, every enum_printers call fails with this error and reports no size.
    std::optional<Win32Error> enum_error;
    // When set, every default_printer call fails with this error and reports no length.
    std::optional<Win32Error> default_error;
    // Run after a call reported insufficient_buffer, before the caller's next call: a test
    // changes the printers or the default here to catch a caller between its two calls.
    std::function<void(FakeSpooler&)> between_enum_calls;
    std::function<void(FakeSpooler&)> between_default_queries;

    int enum_calls = 0;

    Win32Error enum_printers(std::uint32_t flags, const char16_t* name, std::uint32_t level, std::byte* buffer,
                              std::uint32_t buffer_size, std::uint32_t* needed,
                              std::uint32_t* returned) override;
    Win32Error default_printer(char16_t* buffer, std::uint32_t* size) override;

private:
    Win32Error after(Win32Error result, const std::function<void(FakeSpooler&)>& hook);
};

}  // namespace varnix::platform

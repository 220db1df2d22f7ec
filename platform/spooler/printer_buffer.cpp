/*
 * Packs printer entries into a caller's buffer in the EnumPrintersW layout, and copies a default
 * printer's name, following the two-call protocol of the Windows calls: a buffer that is too small
 * gets insufficient_buffer plus the size needed. All records come first, one PrinterInfo2W per
 * entry. A TextArea then writes each text behind them, so the records' pointers point into the
 * same buffer.
 */
#include "platform/spooler/printer_buffer.h"

#include <cstring>
#include <limits>

namespace varnix::platform {

namespace {

// Bytes including the NUL, or 0 when absent. For example, u"HP" takes (2 + 1) * 2 = 6 bytes.
std::size_t text_bytes(const std::optional<std::u16string>& text) {
    return text ? (text->size() + 1) * sizeof(char16_t) : 0;
}

// Copies texts behind the records, one after the other.
class TextArea {
public:
    explicit TextArea(std::byte* start) : next_(start) {}

    // An absent text yields null and advances nothing, matching the 0 that text_bytes counted for
    // it.
    char16_t* put(const std::optional<std::u16string>& text) {
        if (!text) {
            return nullptr;
        }
        auto* at = reinterpret_cast<char16_t*>(next_);
        std::memcpy(next_, text->c_str(), text_bytes(text));
        next_ += text_bytes(text);
        return at;
    }

private:
    std::byte* next_;
};

}  // namespace

Win32Error check_enum_arguments(const char16_t* name, std::uint32_t level, const std::uint32_t* needed,
                                 const std::uint32_t* returned) {
    // Checks run in a fixed order: missing out pointers first, then a server name, then the level.
    // An empty name counts as this machine, like null.
    if (needed == nullptr || returned == nullptr) {
        return Win32Error::invalid_parameter;
    }
    if (name != nullptr && name[0] != u'\0') {
        return Win32Error::invalid_name;
    }
    if (level != 2) {
        return Win32Error::invalid_level;
    }
    return Win32Error::success;
}

Win32Error pack_printer_info(std::span<const PrinterEntry> printers, std::byte* buffer,
                              std::uint32_t buffer_size, std::uint32_t* needed, std::uint32_t* returned) {
    // Sized exactly as the writing loop consumes it. For example, one printer with only
    // printer_name u"HP" needs 136 + 6 = 142 bytes.
    std::size_t total = printers.size() * sizeof(PrinterInfo2W);
    for (const auto& p : printers) {
        total += text_bytes(p.printer_name) + text_bytes(p.port_name) + text_bytes(p.driver_name) +
                 text_bytes(p.comment) + text_bytes(p.location) + text_bytes(p.print_processor) +
                 text_bytes(p.datatype);
    }
    *returned = 0;
    // A total beyond 32 bits cannot be reported in needed, so needed is 0 and the call fails with
    // not_enough_memory. returned has already been zeroed for every failure path.
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        *needed = 0;
        return Win32Error::not_enough_memory;
    }
    *needed = static_cast<std::uint32_t>(total);
    // A null buffer counts as size 0, so a size query fails with insufficient_buffer. The
    // exception is an empty list: its total of 0 succeeds and writes nothing.
    const std::uint32_t usable = buffer != nullptr ? buffer_size : 0;
    if (usable < total) {
        return Win32Error::insufficient_buffer;
    }

    TextArea texts(buffer + printers.size() * sizeof(PrinterInfo2W));
    for (std::size_t i = 0; i < printers.size(); ++i) {
        const auto& p = printers[i];
        // Value-initialized so the members PrinterEntry lacks, such as server_name, dev_mode and
        // priority, stay null or 0.
        PrinterInfo2W record{};
        record.printer_name = texts.put(p.printer_name);
        record.port_name = texts.put(p.port_name);
        record.driver_name = texts.put(p.driver_name);
        record.comment = texts.put(p.comment);
        record.location = texts.put(p.location);
        record.print_processor = texts.put(p.print_processor);
        record.datatype = texts.put(p.datatype);
        record.attributes = p.attributes;
        record.status = p.status;
        // Record i is copied into bytes i * 136 onward.
        std::memcpy(buffer + i * sizeof(PrinterInfo2W), &record, sizeof record);
    }
    *returned = static_cast<std::uint32_t>(printers.size());
    return Win32Error::success;
}

Win32Error copy_default_printer(const std::optional<std::u16string>& name, char16_t* buffer,
                                 std::uint32_t* size) {
    if (size == nullptr) {
        return Win32Error::invalid_parameter;
    }
    if (!name) {
        return Win32Error::file_not_found;
    }
    // Counts the NUL, so u"HP" needs 3 units.
    const auto units = static_cast<std::uint32_t>(name->size() + 1);
    // Reports the units needed without writing. For example, *size 2 for u"HP" is answered with 3.
    if (buffer == nullptr || *size < units) {
        *size = units;
        return Win32Error::insufficient_buffer;
    }
    std::memcpy(buffer, name->c_str(), units * sizeof(char16_t));
    *size = units;
    return Win32Error::success;
}

}  // namespace varnix::platform

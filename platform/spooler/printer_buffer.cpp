#include "platform/spooler/printer_buffer.h"

#include <cstring>
#include <limits>

namespace varnix::platform {

namespace {

std::size_t text_bytes(const std::optional<std::u16string>& text) {
    return text ? (text->size() + 1) * sizeof(char16_t) : 0;
}

// Copies texts behind the records, one after the other.
class text_area {
public:
    explicit text_area(std::byte* start) : next_(start) {}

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

win32_error check_enum_arguments(const char16_t* name, std::uint32_t level, const std::uint32_t* needed,
                                 const std::uint32_t* returned) {
    if (needed == nullptr || returned == nullptr) {
        return win32_error::invalid_parameter;
    }
    if (name != nullptr && name[0] != u'\0') {
        return win32_error::invalid_name;
    }
    if (level != 2) {
        return win32_error::invalid_level;
    }
    return win32_error::success;
}

win32_error pack_printer_info(std::span<const printer_entry> printers, std::byte* buffer,
                              std::uint32_t buffer_size, std::uint32_t* needed, std::uint32_t* returned) {
    std::size_t total = printers.size() * sizeof(printer_info_2w);
    for (const auto& p : printers) {
        total += text_bytes(p.printer_name) + text_bytes(p.port_name) + text_bytes(p.driver_name) +
                 text_bytes(p.comment) + text_bytes(p.location) + text_bytes(p.print_processor) +
                 text_bytes(p.datatype);
    }
    *returned = 0;
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        *needed = 0;
        return win32_error::not_enough_memory;
    }
    *needed = static_cast<std::uint32_t>(total);
    const std::uint32_t usable = buffer != nullptr ? buffer_size : 0;
    if (usable < total) {
        return win32_error::insufficient_buffer;
    }

    text_area texts(buffer + printers.size() * sizeof(printer_info_2w));
    for (std::size_t i = 0; i < printers.size(); ++i) {
        const auto& p = printers[i];
        printer_info_2w record{};
        record.printer_name = texts.put(p.printer_name);
        record.port_name = texts.put(p.port_name);
        record.driver_name = texts.put(p.driver_name);
        record.comment = texts.put(p.comment);
        record.location = texts.put(p.location);
        record.print_processor = texts.put(p.print_processor);
        record.datatype = texts.put(p.datatype);
        record.attributes = p.attributes;
        record.status = p.status;
        std::memcpy(buffer + i * sizeof(printer_info_2w), &record, sizeof record);
    }
    *returned = static_cast<std::uint32_t>(printers.size());
    return win32_error::success;
}

win32_error copy_default_printer(const std::optional<std::u16string>& name, char16_t* buffer,
                                 std::uint32_t* size) {
    if (size == nullptr) {
        return win32_error::invalid_parameter;
    }
    if (!name) {
        return win32_error::file_not_found;
    }
    const auto units = static_cast<std::uint32_t>(name->size() + 1);
    if (buffer == nullptr || *size < units) {
        *size = units;
        return win32_error::insufficient_buffer;
    }
    std::memcpy(buffer, name->c_str(), units * sizeof(char16_t));
    *size = units;
    return win32_error::success;
}

}  // namespace varnix::platform

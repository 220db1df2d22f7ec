#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spooler/linux_spooler.h"
#include "platform/spooler/printer_info.h"
#include "platform/spooler/spooler.h"

namespace varnix {

// Summary of a printer's status word; see printer_state().
enum class PrinterState : std::uint8_t {
    ready = 0,
    unavailable = 1,
    needs_attention = 2,
    printing = 3,
    other = 4,
};

// One installed printer. Owns its texts; nothing in it points into spooler memory.
struct PrinterRecord {
    std::string name;
    std::string name_copy;
    std::string driver_name;
    std::string empty_text;
    std::string port_name;
    std::string print_processor;
    std::string data_type;
    std::string description;
    std::string location;
    std::vector<std::string> status_reasons;  // never empty: {"none"} when no reason applies
    bool is_default = false;
    bool is_shared = false;
    PrinterState state = PrinterState::ready;

    friend bool operator==(const PrinterRecord&, const PrinterRecord&) = default;
};

struct StatusReason {
    std::uint32_t bit;
    std::string_view text;
};

// In the order the reasons are listed. The first row has no bit and never applies.
extern const std::array<StatusReason, 26> status_reason_table;

// What a record is built from, one read per field, in this order.
class PrinterInfoSource {
public:
    virtual ~PrinterInfoSource() = default;
    virtual std::string name() const = 0;
    virtual bool is_default() const = 0;
    virtual std::string name_copy() const = 0;
    virtual std::string driver_name() const = 0;
    virtual bool is_shared() const = 0;
    virtual std::string empty_text() const = 0;
    virtual std::string location() const = 0;
    virtual std::uint32_t status() const = 0;
    virtual std::vector<std::string> status_reasons() const = 0;
    virtual std::string port_name() const = 0;
    virtual std::string print_processor() const = 0;
    virtual std::string description() const = 0;
    virtual std::string data_type() const = 0;
};

// The installed printers, local and connected, in the spooler's order. Never fails: a
// spooler that cannot be asked gives an empty list.
std::vector<PrinterRecord> enumerate_printers(platform::Spooler& spooler = platform::linux_spooler());

std::vector<std::string> printer_names(std::vector<PrinterRecord> records);

// The names enumerate_printers would list, without building the records (which ask the
// spooler for its default printer once per printer).
std::vector<std::string> installed_printer_names(platform::Spooler& spooler = platform::linux_spooler());

// The spooler's records in a buffer of their own; the texts they point to lie in it too.
class PrinterInfoBuffer {
public:
    PrinterInfoBuffer() = default;
    explicit PrinterInfoBuffer(std::size_t bytes);
    std::byte* data() const { return storage_.get(); }
    void set_count(std::uint32_t count) { count_ = count; }
    std::span<const platform::PrinterInfo2W> entries() const;

private:
    struct Release {
        void operator()(std::byte* p) const;
    };
    std::unique_ptr<std::byte[], Release> storage_;
    std::uint32_t count_ = 0;
};

// The steps of enumerate_printers.

// Sizes the buffer with one call and fills it with a second; any failure gives no entries.
PrinterInfoBuffer fetch_printer_info(platform::Spooler& spooler);
// Entries without a name are left out.
std::vector<PrinterRecord> collect_printer_records(platform::Spooler& spooler,
                                                   std::span<const platform::PrinterInfo2W> entries);
PrinterRecord build_printer_record(const PrinterInfoSource& source);
// Asks the spooler afresh; true when its default's whole name equals the entry's, case and all.
bool is_default_printer(platform::Spooler& spooler, const platform::PrinterInfo2W& entry);
std::vector<std::string> printer_status_reasons(std::uint32_t status);
PrinterState printer_state(const std::vector<std::string>& status_reasons, std::uint32_t status);
// Null gives the empty text; each unpaired surrogate becomes U+FFFD.
std::string wide_to_string(const char16_t* text);

}  // namespace varnix

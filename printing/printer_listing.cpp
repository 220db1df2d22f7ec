/*
 * Lists the spooler's installed printers as self-contained records. fetch_printer_info copies the
 * spooler's level-2 entries into an aligned buffer. collect_printer_records wraps each named entry
 * in an EntrySource for build_printer_record, which reads the fields through PrinterInfoSource in
 * a fixed order. The status word becomes reason texts from status_reason_table and a PrinterState.
 * Records copy every text, so the buffer may be freed once they are built.
 */
#include "printing/printer_listing.h"

#include <algorithm>
#include <new>

#include "trellis/base/utf.h"

namespace varnix {

namespace ps = platform::printer_status;
using platform::PrinterInfo2W;
using platform::Win32Error;

// printer_status_reasons emits texts in this row order, whatever the bit values; adding a row
// needs the array's size changed with it.
const std::array<StatusReason, 26> status_reason_table{{
    {0x0, "ready"},
    {ps::paused, "paused"},
    {ps::error, "error"},
    {ps::pending_deletion, "pending_deletion"},
    {ps::paper_jam, "paper_jam"},
    {ps::paper_out, "paper_out"},
    {ps::manual_feed, "manual_feed"},
    {ps::paper_problem, "paper_problem"},
    {ps::offline, "offline"},
    {ps::io_active, "io_active"},
    {ps::busy, "busy"},
    {ps::printing, "printing"},
    {ps::output_bin_full, "output_bin_full"},
    {ps::not_available, "not_available"},
    {ps::waiting, "waiting"},
    {ps::processing, "processing"},
    {ps::initializing, "initializing"},
    {ps::warming_up, "warming_up"},
    {ps::toner_low, "toner_low"},
    {ps::no_toner, "no_toner"},
    {ps::page_punt, "page_punt"},
    {ps::user_intervention, "user_intervention"},
    {ps::out_of_memory, "out_of_memory"},
    {ps::door_open, "door_open"},
    {ps::server_unknown, "server_unknown"},
    {ps::power_save, "power_save"},
}};

namespace {

// Local printers and connections together, at detail level 2, the layout PrinterInfo2W describes.
constexpr std::uint32_t enum_flags = platform::printer_enum::local | platform::printer_enum::connections;
constexpr std::uint32_t enum_level = 2;

// Holds references to one entry and the spooler, so it must not outlive the buffer or spooler it
// was made from; each call converts afresh.
class EntrySource final : public PrinterInfoSource {
public:
    EntrySource(platform::Spooler& spooler, const PrinterInfo2W& entry) : spooler_(spooler), entry_(entry) {}

    std::string name() const override { return wide_to_string(entry_.printer_name); }
    bool is_default() const override { return is_default_printer(spooler_, entry_); }
    std::string name_copy() const override { return wide_to_string(entry_.printer_name); }
    std::string driver_name() const override { return wide_to_string(entry_.driver_name); }
    bool is_shared() const override { return (entry_.attributes & platform::printer_attribute::shared) != 0; }
    std::string empty_text() const override { return {}; }
    std::string location() const override { return wide_to_string(entry_.location); }
    std::uint32_t status() const override { return entry_.status; }
    std::vector<std::string> status_reasons() const override { return printer_status_reasons(entry_.status); }
    std::string port_name() const override { return wide_to_string(entry_.port_name); }
    std::string print_processor() const override { return wide_to_string(entry_.print_processor); }
    std::string description() const override { return wide_to_string(entry_.comment); }
    std::string data_type() const override { return wide_to_string(entry_.datatype); }

private:
    platform::Spooler& spooler_;
    const PrinterInfo2W& entry_;
};

bool has_reason(const std::vector<std::string>& reasons, std::string_view text) {
    return std::find(reasons.begin(), reasons.end(), text) != reasons.end();
}

}  // namespace

// Aligned for PrinterInfo2W so the spooler's bytes can be read back as entries; the memory starts
// uninitialised.
PrinterInfoBuffer::PrinterInfoBuffer(std::size_t bytes)
    : storage_(static_cast<std::byte*>(::operator new(bytes, std::align_val_t{alignof(PrinterInfo2W)}))) {}

// Must match the aligned form of operator new used by the constructor.
void PrinterInfoBuffer::Release::operator()(std::byte* p) const {
    ::operator delete(p, std::align_val_t{alignof(PrinterInfo2W)});
}

std::span<const PrinterInfo2W> PrinterInfoBuffer::entries() const {
    if (!storage_) {
        return {};
    }
    // The entries were written into raw bytes by the spooler, not constructed here, hence the
    // launder before reading them as PrinterInfo2W.
    return {std::launder(reinterpret_cast<const PrinterInfo2W*>(storage_.get())), count_};
}

PrinterInfoBuffer fetch_printer_info(platform::Spooler& spooler) {
    std::uint32_t needed = 0;
    std::uint32_t returned = 0;
    // A sizing call with no buffer; success here or a zero size means there is nothing to copy,
    // and either gives an empty buffer.
    if (spooler.enum_printers(enum_flags, nullptr, enum_level, nullptr, 0, &needed, &returned) ==
            Win32Error::success ||
        needed == 0) {
        return {};
    }
    PrinterInfoBuffer buffer(needed);
    // Any failure of the filling call also gives an empty buffer rather than partial entries.
    if (spooler.enum_printers(enum_flags, nullptr, enum_level, buffer.data(), needed, &needed, &returned) !=
        Win32Error::success) {
        return {};
    }
    buffer.set_count(returned);
    return buffer;
}

std::vector<PrinterRecord> collect_printer_records(platform::Spooler& spooler,
                                                   std::span<const PrinterInfo2W> entries) {
    std::vector<PrinterRecord> records;
    for (const auto& entry : entries) {
        if (entry.printer_name != nullptr) {
            // EntrySource is a temporary wrapper; build_printer_record copies everything out
            // before it is destroyed.
            records.push_back(build_printer_record(EntrySource(spooler, entry)));
        }
    }
    return records;
}

std::vector<PrinterRecord> enumerate_printers(platform::Spooler& spooler) {
    // buffer lives until the return, after the records have copied their texts out.
    const auto buffer = fetch_printer_info(spooler);
    return collect_printer_records(spooler, buffer.entries());
}

std::vector<std::string> printer_names(std::vector<PrinterRecord> records) {
    std::vector<std::string> names;
    names.reserve(records.size());
    // records is taken by value, so names are moved out rather than copied.
    for (auto& record : records) {
        names.push_back(std::move(record.name));
    }
    return names;
}

std::vector<std::string> installed_printer_names(platform::Spooler& spooler) {
    const auto buffer = fetch_printer_info(spooler);
    std::vector<std::string> names;
    for (const auto& entry : buffer.entries()) {
        // Same null-name rule as collect_printer_records, so the names match enumerate_printers
        // one for one.
        if (entry.printer_name != nullptr) {
            names.push_back(wide_to_string(entry.printer_name));
        }
    }
    return names;
}

PrinterRecord build_printer_record(const PrinterInfoSource& source) {
    PrinterRecord record;
    record.name = source.name();
    record.is_default = source.is_default();
    record.name_copy = source.name_copy();
    record.driver_name = source.driver_name();
    record.is_shared = source.is_shared();
    record.empty_text = source.empty_text();
    record.location = source.location();
    const auto status = source.status();
    record.status_reasons = source.status_reasons();
    record.port_name = source.port_name();
    record.print_processor = source.print_processor();
    record.description = source.description();
    record.data_type = source.data_type();
    // Checked after the source's reasons are read, so status 0 yields {"none"}; printer_state
    // still returns ready for it because status is 0.
    if (record.status_reasons.empty()) {
        record.status_reasons.emplace_back("none");
    }
    record.state = printer_state(record.status_reasons, status);
    return record;
}

bool is_default_printer(platform::Spooler& spooler, const PrinterInfo2W& entry) {
    std::uint32_t units = 0;
    // This call with no buffer only reports the needed length in units; zero means no default or a
    // failed query, so nothing matches.
    spooler.default_printer(nullptr, &units);
    if (units == 0) {
        return false;
    }
    std::u16string name(units, u'\0');
    if (spooler.default_printer(name.data(), &units) != Win32Error::success) {
        return false;
    }
    // Up to the first NUL, and never past the buffer should the spooler have left none.
    name.resize(std::min(name.find(u'\0'), name.size()));
    return entry.printer_name != nullptr && name == std::u16string_view(entry.printer_name);
}

// Example: a word with the paper_out and offline bits gives {"paper_out", "offline"}; a word of 0
// gives an empty list, and bits outside the table are ignored.
std::vector<std::string> printer_status_reasons(std::uint32_t status) {
    std::vector<std::string> reasons;
    for (const auto& row : status_reason_table) {
        if ((status & row.bit) != 0) {
            reasons.emplace_back(row.text);
        }
    }
    return reasons;
}

PrinterState printer_state(const std::vector<std::string>& status_reasons, std::uint32_t status) {
    // Reasons are checked before the word, so offline wins over everything: offline with printing
    // set is unavailable.
    if (has_reason(status_reasons, "offline") || has_reason(status_reasons, "pending_deletion")) {
        return PrinterState::unavailable;
    }
    // Order matters: paused with processing is ready, and paused with printing is printing, since
    // those tests come before needs_attention.
    if (status == 0 || (status & (ps::processing | ps::io_active)) != 0) {
        return PrinterState::ready;
    }
    if ((status & ps::printing) != 0) {
        return PrinterState::printing;
    }
    if ((status & (ps::paused | ps::error | ps::paper_jam | ps::paper_out | ps::manual_feed)) != 0) {
        return PrinterState::needs_attention;
    }
    if ((status & (ps::pending_deletion | ps::offline | ps::not_available | ps::door_open)) != 0) {
        return PrinterState::unavailable;
    }
    return PrinterState::other;
}

std::string wide_to_string(const char16_t* text) { return trellis::utf::to_utf8(text); }

}  // namespace varnix

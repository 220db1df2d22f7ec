/*
 * Turns a CUPS destination into the program's PrinterEntry: the name with an optional instance,
 * text options converted to UTF-16, a shared flag and status bits. cups_status_bits combines
 * printer-state with each comma-separated printer-state-reasons keyword. Each keyword has its
 * severity suffix stripped and is looked up in a fixed table, and an unknown keyword adds nothing.
 */
#include "platform/spooler/cups_printer.h"

#include <array>
#include <cstdlib>

#include "platform/spooler/printer_info.h"
#include "trellis/base/utf.h"

namespace varnix::platform {

namespace {

struct ReasonBit {
    std::string_view keyword;
    std::uint32_t bit;
};

// printer-state-reasons keywords (severity suffix removed) and the status bit each one sets.
constexpr std::array reason_bits{
    ReasonBit{"paused", printer_status::paused},
    ReasonBit{"media-empty", printer_status::paper_out},
    ReasonBit{"media-needed", printer_status::paper_out},
    ReasonBit{"media-jam", printer_status::paper_jam},
    ReasonBit{"input-tray-missing", printer_status::paper_problem},
    ReasonBit{"offline", printer_status::offline},
    ReasonBit{"shutdown", printer_status::offline},
    ReasonBit{"door-open", printer_status::door_open},
    ReasonBit{"cover-open", printer_status::door_open},
    ReasonBit{"interlock-open", printer_status::door_open},
    ReasonBit{"toner-low", printer_status::toner_low},
    ReasonBit{"marker-supply-low", printer_status::toner_low},
    ReasonBit{"toner-empty", printer_status::no_toner},
    ReasonBit{"marker-supply-empty", printer_status::no_toner},
    ReasonBit{"output-area-full", printer_status::output_bin_full},
    ReasonBit{"spool-area-full", printer_status::out_of_memory},
    ReasonBit{"moving-to-paused", printer_status::paused},
};

// These are IPP printer-state values: 3 (idle) adds no bit, while 4 (processing) and 5 (stopped)
// each add one.
constexpr int state_processing = 4;
constexpr int state_stopped = 5;

std::string_view without_severity(std::string_view keyword) {
    // At most one suffix is removed: media-jam-error becomes media-jam, and offline-report becomes
    // offline.
    for (std::string_view suffix : {"-error", "-warning", "-report"}) {
        if (keyword.ends_with(suffix)) {
            return keyword.substr(0, keyword.size() - suffix.size());
        }
    }
    return keyword;
}

const char* option(const cups_dest_t& dest, const char* name) {
    return cupsGetOption(name, dest.num_options, dest.options);
}

std::optional<std::u16string> text_option(const cups_dest_t& dest, const char* name) {
    const char* value = option(dest, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    // CUPS texts are UTF-8; anything that is not becomes U+FFFD rather than a lost printer.
    return trellis::utf::to_utf16(value);
}

}  // namespace

std::uint32_t cups_status_bits(int state, std::string_view reasons) {
    std::uint32_t bits = 0;
    if (state == state_processing) {
        bits |= printer_status::printing;
    } else if (state == state_stopped) {
        bits |= printer_status::paused;
    }
    while (!reasons.empty()) {
        const auto comma = reasons.find(',');
        // For the last keyword find returns npos, and substr(0, npos) takes the rest;
        // media-jam-error,toner-low-warning sets paper_jam, then toner_low.
        const auto keyword = without_severity(reasons.substr(0, comma));
        // Every row is checked, and the match is exact and case-sensitive.
        for (const auto& row : reason_bits) {
            if (row.keyword == keyword) {
                bits |= row.bit;
            }
        }
        // After a trailing comma the remainder is empty and the loop ends; an empty keyword
        // between two commas matches no row.
        reasons = comma == std::string_view::npos ? std::string_view{} : reasons.substr(comma + 1);
    }
    return bits;
}

std::u16string cups_dest_name(const cups_dest_t& dest) {
    // A null name becomes empty, and an instance is appended after a slash: office and draft give
    // office/draft.
    std::string name = dest.name ? dest.name : "";
    if (dest.instance) {
        name += '/';
        name += dest.instance;
    }
    return trellis::utf::to_utf16(name);
}

bool cups_dest_is_connection(const cups_dest_t& dest) {
    const char* type = option(dest, "printer-type");
    // A missing or non-numeric printer-type reads as 0, which sets neither bit, so the destination
    // is not a connection.
    const auto bits = type ? std::strtoul(type, nullptr, 10) : 0;
    return (bits & (CUPS_PRINTER_REMOTE | CUPS_PRINTER_DISCOVERED)) != 0;
}

PrinterEntry cups_printer_entry(const cups_dest_t& dest) {
    const char* state = option(dest, "printer-state");
    const char* reasons = option(dest, "printer-state-reasons");
    const char* shared = option(dest, "printer-is-shared");

    PrinterEntry entry;
    entry.printer_name = cups_dest_name(dest);
    entry.port_name = text_option(dest, "device-uri");
    entry.driver_name = text_option(dest, "printer-make-and-model");
    entry.comment = text_option(dest, "printer-info");
    entry.location = text_option(dest, "printer-location");
    // CUPS picks its filters per job from the document's type: a queue has no print
    // processor of its own, and jobs go in as they are.
    entry.print_processor = u"";
    entry.datatype = u"raw";
    // Only the exact text true marks the printer as shared.
    entry.attributes = shared && std::string_view(shared) == "true" ? printer_attribute::shared : 0;
    // A missing state reads as 0, which sets no state bit; the reasons still apply.
    entry.status = cups_status_bits(state ? std::atoi(state) : 0, reasons ? reasons : "");
    return entry;
}

}  // namespace varnix::platform

/*
 * Answers both spooler calls from the CUPS destination list, which is fetched again on every call,
 * and hands the result to the shared packers. enum_printers keeps the destinations whose kind
 * (connection or local) is among the caller's flags. default_printer takes the first destination
 * marked default. One CupsSpooler, made on first use, serves every caller.
 */
#include "platform/spooler/linux_spooler.h"

#include <vector>

#include "platform/spooler/cups_dests.h"
#include "platform/spooler/cups_printer.h"
#include "platform/spooler/printer_buffer.h"

namespace varnix::platform {

namespace {

class CupsSpooler final : public Spooler {
public:
    Win32Error enum_printers(std::uint32_t flags, const char16_t* name, std::uint32_t level, std::byte* buffer,
                              std::uint32_t buffer_size, std::uint32_t* needed,
                              std::uint32_t* returned) override {
        // Arguments are checked before fetch_cups_dests runs, so a bad level or a server name
        // fails without asking CUPS.
        if (auto bad = check_enum_arguments(name, level, needed, returned); bad != Win32Error::success) {
            return bad;
        }
        auto dests = fetch_cups_dests();
        // Both counts are zeroed so the caller reads no stale values, and the fetch's own error is
        // passed on.
        if (!dests) {
            *needed = 0;
            *returned = 0;
            return dests.error();
        }
        std::vector<PrinterEntry> printers;
        for (const auto& dest : dests->view()) {
            // For example, flags 0x6 keep both kinds, 0x2 only local queues, and 0 keeps none,
            // which packs an empty list successfully.
            const auto wanted = cups_dest_is_connection(dest) ? printer_enum::connections : printer_enum::local;
            if ((flags & wanted) != 0) {
                printers.push_back(cups_printer_entry(dest));
            }
        }
        return pack_printer_info(printers, buffer, buffer_size, needed, returned);
    }

    Win32Error default_printer(char16_t* buffer, std::uint32_t* size) override {
        auto dests = fetch_cups_dests();
        if (!dests) {
            return dests.error();
        }
        std::optional<std::u16string> name;
        for (const auto& dest : dests->view()) {
            // Only the first default counts. With none, name stays empty and copy_default_printer
            // reports file_not_found.
            if (dest.is_default) {
                name = cups_dest_name(dest);
                break;
            }
        }
        return copy_default_printer(name, buffer, size);
    }
};

}  // namespace

Spooler& linux_spooler() {
    // A function-local static, built once on first call with initialization the language makes
    // thread-safe.
    static CupsSpooler instance;
    return instance;
}

}  // namespace varnix::platform

#include "platform/spooler/cups_dests.h"

namespace varnix::platform {

std::expected<CupsDests, Win32Error> fetch_cups_dests() {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    CupsDests owned(count, dests);
    // An empty list is also what an unreachable server gives; only the status tells them apart.
    if (count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE &&
        cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
        return std::unexpected(Win32Error::rpc_server_unavailable);
    }
    return owned;
}

}  // namespace varnix::platform

/*
 * Maps a print role name to its printer-name field in a Printers record, by exact comparison; the
 * const overload reuses the mutable one and returns the same field as const.
 */
#include "config/roles.h"

namespace varnix {

std::string* role_printer(Printers& printers, std::string_view role) {
    if (role == "documents") return &printers.documents;
    if (role == "labels") return &printers.labels;
    if (role == "receipts") return &printers.receipts;
    return nullptr;
}

const std::string* role_printer(const Printers& printers, std::string_view role) {
    return role_printer(const_cast<Printers&>(printers), role);
}

}  // namespace varnix

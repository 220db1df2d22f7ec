#pragma once

#include <expected>
#include <span>

#include <cups/cups.h>

#include "platform/spooler/spooler.h"

namespace varnix::platform {

// Owns a destination array from libcups.
class cups_dests {
public:
    cups_dests() = default;
    cups_dests(int count, cups_dest_t* dests) : count_(count), dests_(dests) {}
    cups_dests(cups_dests&& other) noexcept : count_(other.count_), dests_(other.dests_) {
        other.count_ = 0;
        other.dests_ = nullptr;
    }
    cups_dests& operator=(cups_dests&& other) noexcept {
        std::swap(count_, other.count_);
        std::swap(dests_, other.dests_);
        return *this;
    }
    cups_dests(const cups_dests&) = delete;
    cups_dests& operator=(const cups_dests&) = delete;
    ~cups_dests() { cupsFreeDests(count_, dests_); }

    std::span<const cups_dest_t> view() const { return {dests_, static_cast<std::size_t>(count_)}; }

private:
    int count_ = 0;
    cups_dest_t* dests_ = nullptr;
};

// Every queue of the server that CUPS_SERVER (or the client configuration) names, local and
// remote, in CUPS's order; rpc_server_unavailable when the server cannot be asked.
std::expected<cups_dests, win32_error> fetch_cups_dests();

}  // namespace varnix::platform

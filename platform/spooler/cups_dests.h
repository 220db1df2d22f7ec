#pragma once

#include <expected>
#include <span>

#include <cups/cups.h>

#include "platform/spooler/spooler.h"

namespace varnix::platform {

// Owns a destination array from libcups.
class CupsDests {
public:
    CupsDests() = default;
    CupsDests(int count, cups_dest_t* dests) : count_(count), dests_(dests) {}
    CupsDests(CupsDests&& other) noexcept : count_(other.count_), dests_(other.dests_) {
        other.count_ = 0;
        other.dests_ = nullptr;
    }
    CupsDests& operator=(CupsDests&& other) noexcept {
        std::swap(count_, other.count_);
        std::swap(dests_, other.dests_);
        return *this;
    }
    CupsDests(const CupsDests&) = delete;
    CupsDests& operator=(const CupsDests&) = delete;
    ~CupsDests() { cupsFreeDests(count_, dests_); }

    std::span<const cups_dest_t> view() const { return {dests_, static_cast<std::size_t>(count_)}; }

private:
    int count_ = 0;
    cups_dest_t* dests_ = nullptr;
};

// Every queue of the server that CUPS_SERVER (or the client configuration) names, local and
// remote, in CUPS's order; rpc_server_unavailable when the server cannot be asked.
std::expected<CupsDests, Win32Error> fetch_cups_dests();

}  // namespace varnix::platform

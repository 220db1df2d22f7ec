#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace trellis::updater {

struct HttpOptions {
    std::optional<std::string> ca_file;  // trust only this CA bundle; none: the system's
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
    long low_speed_bytes_per_second = 1;  // slower than this for low_speed_time ends the transfer
    std::chrono::seconds low_speed_time{30};
};

// Called for every received piece of the body: its size and the length the server announced.
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

struct HttpRequest {
    std::string_view url;
    std::uint64_t max_bytes = 0;      // a longer body (announced or received) is an error
    const char* accept = nullptr;     // Accept header, if any
    ChunkCallback on_chunk;           // optional
};

bool is_https_url(std::string_view url);

// The address without user information, query or fragment, which may carry credentials.
std::string url_for_messages(std::string_view url);

// GET over HTTPS only (redirects too). Any answer but 2xx is an error.
std::expected<std::string, std::string> https_get(const HttpRequest& request, const HttpOptions& options);

}  // namespace trellis::updater

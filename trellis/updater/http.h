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

// Takes each received piece of the body, in order; an error ends the transfer with that text.
using BodySink = std::function<std::expected<void, std::string>(std::string_view piece)>;

struct HttpRequest {
    std::string_view url;
    std::uint64_t max_bytes = 0;      // a longer body (announced or received) is an error
    const char* accept = nullptr;     // Accept header, if any
    ChunkCallback on_chunk;           // optional
    // The whole request, redirects and body included, fails once it has run this long; zero: no bound.
    std::chrono::milliseconds deadline{0};
};

// A valid URL (as trellis::Url reads it) that starts with "https://", in any case: the parser
// would also take spaces before the scheme or a slash left out, which no request need accept.
bool is_https_url(std::string_view url);

// The address without user information, query or fragment, which may carry credentials.
std::string url_for_messages(std::string_view url);

// GET over HTTPS only (redirects too), through the desktop's proxy settings, on the calling
// thread: it blocks until the body has ended or the request failed. Any answer but 2xx is an
// error. The body goes to `sink` piece by piece, before on_chunk hears of the piece.
std::expected<void, std::string> https_get(const HttpRequest& request, const HttpOptions& options,
                                           const BodySink& sink);

// The same, the body kept in memory.
std::expected<std::string, std::string> https_get(const HttpRequest& request, const HttpOptions& options);

}  // namespace trellis::updater

#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trellis {

// A URL record and its parser, as the WHATWG URL Standard defines them.
// Strings are UTF-8. Invalid UTF-8 in the input is read as U+FFFD, as a browser decodes it.
class Url {
public:
    // The states a parse can be started in ("state override"); only those the API needs.
    enum class State { scheme_start, authority, host, hostname, port, path_start, path, opaque_path, query, fragment };

    // A blank URL record: empty scheme, no host, an empty path list, no query or fragment.
    Url() = default;

    // The basic URL parser with no url and no state override: an absolute URL, or one
    // relative to base. The error text says what failed.
    static std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

    // Runs the basic URL parser over input with this record as url and the given state
    // override. False where the standard returns failure; the record may still have changed
    // where the standard changes it before failing.
    bool parse_with_override(std::string_view input, State state_override);

    // The URL API's getters (serializations).
    std::string href() const;
    std::string protocol() const;  // scheme followed by ':'
    std::string username() const { return username_; }
    std::string password() const { return password_; }
    std::string host() const;      // host, with ':' and port when there is one
    std::string hostname() const;  // serialized host, or empty
    std::string port() const;      // decimal port, or empty
    std::string pathname() const;  // URL path serialization
    std::string search() const;    // '?' and query, or empty when the query is null or empty
    std::string hash() const;      // '#' and fragment, or empty when the fragment is null or empty
    std::string origin() const;    // ASCII serialization of the origin ("null" for opaque origins)

    // The URL API's setters, each a no-op where the standard's setter does nothing.
    void set_href(std::string_view value);  // no-op on failure
    void set_protocol(std::string_view value);
    void set_username(std::string_view value);
    void set_password(std::string_view value);
    void set_host(std::string_view value);
    void set_hostname(std::string_view value);
    void set_port(std::string_view value);
    void set_pathname(std::string_view value);
    void set_search(std::string_view value);
    void set_hash(std::string_view value);

    // Raw record access, for code that follows other standards built on this one.
    const std::string& scheme() const { return scheme_; }
    void set_scheme_raw(std::string scheme) { scheme_ = std::move(scheme); }
    bool has_host() const { return host_.has_value(); }
    std::optional<std::uint16_t> port_number() const { return port_; }
    bool has_opaque_path() const { return std::holds_alternative<std::string>(path_); }
    void set_opaque_path_raw(std::string path) { path_ = std::move(path); }
    void clear_path_raw() { path_ = std::vector<std::string>{}; }
    const std::optional<std::string>& query() const { return query_; }
    void set_query_raw(std::optional<std::string> query) { query_ = std::move(query); }
    const std::optional<std::string>& fragment() const { return fragment_; }
    void set_fragment_raw(std::optional<std::string> fragment) { fragment_ = std::move(fragment); }
    bool is_special() const;

    // The host serializer's output for the host, when there is one (domains, IPv4, "[IPv6]",
    // opaque hosts, and the empty host).
    const std::optional<std::string>& serialized_host() const { return host_; }

    friend bool operator==(const Url&, const Url&) = default;

private:
    struct parser;  // the basic URL parser's state machine, in url.cpp
    // The search and hash setters, which differ only in their component and its leading marker.
    void set_query_or_fragment(std::optional<std::string> Url::*component, char marker, State state,
                               std::string_view value);

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;  // stored serialized (see serialized_host)
    std::optional<std::uint16_t> port_;
    std::variant<std::vector<std::string>, std::string> path_;  // segments, or an opaque path
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Whether scheme is one of the standard's special schemes, and its default port.
bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace trellis

#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace trellis {

// URL patterns of the WHATWG URL Pattern Standard. Matching uses RE2 (linear time), so a page
// can't make it slow by choosing its own address.

struct UrlPatternInit {
    std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash, base_url;
    friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

struct UrlPatternOptions {
    bool ignore_case = false;
};

struct UrlPatternComponentResult {
    std::string input;
    std::map<std::string, std::optional<std::string>> groups;
};

struct UrlPatternResult {
    UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

class UrlPattern {
public:
    static std::expected<UrlPattern, std::string> create(std::string_view constructor_string,
                                                          std::optional<std::string_view> base_url = {},
                                                          UrlPatternOptions options = {});
    static std::expected<UrlPattern, std::string> create(const UrlPatternInit& init, UrlPatternOptions options = {});

    // The standard's constructor string parser: the init that create() would compile.
    static std::expected<UrlPatternInit, std::string> parse_constructor_string(
        std::string_view constructor_string, std::optional<std::string_view> base_url = {});

    UrlPattern(UrlPattern&&) noexcept;
    UrlPattern& operator=(UrlPattern&&) noexcept;
    UrlPattern(const UrlPattern&);
    UrlPattern& operator=(const UrlPattern&);
    ~UrlPattern();

    const std::string& protocol() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& hostname() const;
    const std::string& port() const;
    const std::string& pathname() const;
    const std::string& search() const;
    const std::string& hash() const;
    bool has_regexp_groups() const;

    bool test(std::string_view url, std::optional<std::string_view> base_url = {}) const;
    bool test(const UrlPatternInit& input) const;
    std::optional<UrlPatternResult> exec(std::string_view url, std::optional<std::string_view> base_url = {}) const;
    std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;

private:
    struct Impl;
    explicit UrlPattern(std::shared_ptr<const Impl> impl);
    std::shared_ptr<const Impl> impl_;  // compiled patterns are immutable, so copies share them
};

// A pattern for a whole web site: the constructor string is parsed, then an absent or empty
// search or hash becomes "*", and an absent, empty or "/" pathname becomes "*", so the pattern
// accepts any path, query and fragment on the hosts it names.
std::expected<UrlPattern, std::string> site_pattern(std::string_view constructor_string);

}  // namespace trellis

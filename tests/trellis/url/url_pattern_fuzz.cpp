// Makes URL patterns from arbitrary bytes, as constructor strings and as inits, and matches
// arbitrary addresses against them and against the two site patterns; checks that test() and
// exec() agree and that exec() reports every group of the pattern.
//
// Input layout: one flag byte, then the pattern text, a newline, the address, a newline and a
// base URL. With the init flag the pattern text is split at 0x1F into the init's fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/url/url_pattern.h"

namespace {

using trellis::UrlPattern;
using trellis::UrlPatternInit;

[[noreturn]] void fail(const char* what, std::string_view pattern, std::string_view url) {
    std::fprintf(stderr, "%s\npattern: [%.*s]\nurl: [%.*s]\n", what, static_cast<int>(pattern.size()), pattern.data(),
                 static_cast<int>(url.size()), url.data());
    std::abort();
}

std::vector<std::string_view> split(std::string_view s, char sep, std::size_t max) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < max) {
        const auto at = s.find(sep);
        if (at == std::string_view::npos) break;
        out.push_back(s.substr(0, at));
        s.remove_prefix(at + 1);
    }
    out.push_back(s);
    return out;
}

UrlPatternInit init_of(std::string_view text) {
    UrlPatternInit init;
    std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password,
                                            &init.hostname, &init.port,     &init.pathname,
                                            &init.search,   &init.hash,     &init.base_url};
    const auto parts = split(text, '\x1f', 9);
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!parts[i].empty()) *fields[i] = std::string(parts[i] == "-" ? std::string_view() : parts[i]);
    return init;
}

bool is_special_network_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp";
}

// A component whose pattern is the bare wildcard reports the whole input as its group "0".
void check_wildcard(const trellis::UrlPatternComponentResult& r, const std::string& pattern, std::string_view text,
                    std::string_view url) {
    if (pattern != "*") return;
    if (r.groups.size() != 1 || !r.groups.contains("0") || r.groups.at("0") != r.input)
        fail("a bare wildcard lost its group", text, url);
}

void match(const UrlPattern& p, std::string_view text, std::string_view url, std::string_view base) {
    const bool hit = p.test(url);
    const auto result = p.exec(url);
    if (hit != result.has_value()) fail("test and exec disagree", text, url);
    if (result) {
        check_wildcard(result->hostname, p.hostname(), text, url);
        check_wildcard(result->pathname, p.pathname(), text, url);
        check_wildcard(result->search, p.search(), text, url);
        const UrlPatternInit as_init{result->protocol.input, result->username.input, result->password.input,
                                     result->hostname.input, result->port.input,     result->pathname.input,
                                     result->search.input,   result->hash.input,     {}};
        // The components of such a URL are canonical already, so as an init they match the same way.
        if (is_special_network_scheme(result->protocol.input) && !p.test(as_init)) fail("a matched URL's components do not match as an init", text, url);
    }
    if (p.test(url, base) != p.exec(url, base).has_value()) fail("test and exec disagree with a base", text, url);
    (void)p.test(init_of(url));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned flags = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto pieces = split(rest, '\n', 3);
    const std::string_view text = pieces[0];
    const std::string_view url = pieces.size() > 1 ? pieces[1] : std::string_view();
    const std::string_view base = pieces.size() > 2 ? pieces[2] : std::string_view("https://example.com/a/b");

    static const UrlPattern store = trellis::site_pattern("https://*.stores.quelmar.com").value();
    static const UrlPattern maker = trellis::site_pattern("https://www.quelmar.com").value();
    (void)store.test(rest);
    (void)maker.test(rest);
    (void)store.exec(url);

    const trellis::UrlPatternOptions options{(flags & 1) != 0};
    std::expected<UrlPattern, std::string> p = std::unexpected(std::string());
    if (flags & 2) p = UrlPattern::create(init_of(text), options);
    else if (flags & 4) p = UrlPattern::create(text, base, options);
    else p = UrlPattern::create(text, std::nullopt, options);
    if (flags & 8) (void)trellis::site_pattern(text);
    if (!p) {
        if (p.error().empty()) fail("error without a text", text, url);
        return 0;
    }
    match(*p, text, url, base);
    return 0;
}

// URL patterns: creation, canonicalization through the URL parser, and matching with RE2.

#include "trellis/url/url_pattern.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "trellis/base/utf.h"
#include "trellis/url/url.h"
#include "trellis/url/url_pattern_internal.h"

namespace trellis {

using namespace url_pattern_detail;

namespace {

using Text = std::expected<std::string, std::string>;

// Joins the failure text and the offending value as "what: value", wrapped so it can be returned
// directly as any std::expected error.
std::unexpected<std::string> invalid(std::string_view what, std::string_view value) {
    return std::unexpected(std::string(what) + ": " + std::string(value));
}

// Parsed once, on first use, and kept for the program's life; each canonicalizer copies it, so
// changes made to a copy never reach the shared record.
const Url& dummy_url() {
    static const Url dummy = Url::parse("https://dummy.invalid/").value();
    return dummy;
}

// ---------------------------------------------------------------------------------------------
// Encoding callbacks

Text canonicalize_protocol(std::string_view value) {
    // An empty component canonicalizes to empty without running the parser.
    if (value.empty()) return std::string();
    // Appending "://dummy.invalid/" makes the parser read value as a scheme; for example "HTTP"
    // comes back as "http", because the URL parser lowercases schemes.
    auto url = Url::parse(std::string(value) + "://dummy.invalid/");
    if (!url) return invalid("invalid protocol", value);
    return url->scheme();
}

// Shared body of the username and password canonicalizers: the setter runs on a copy of the dummy
// URL, whose host lets the setter take effect, and the getter returns the percent-encoded result.
// It never reports failure.
Text canonicalize_userinfo(std::string_view value, void (Url::*set)(std::string_view),
                          std::string (Url::*get)() const) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    (url.*set)(value);
    return (url.*get)();
}

Text canonicalize_username(std::string_view value) {
    return canonicalize_userinfo(value, &Url::set_username, &Url::username);
}

Text canonicalize_password(std::string_view value) {
    return canonicalize_userinfo(value, &Url::set_password, &Url::password);
}

// The hostname state override runs the host parser; a value it rejects becomes an "invalid
// hostname" error, and a success returns the host serializer's output.
Text canonicalize_hostname(std::string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    if (!url.parse_with_override(value, Url::State::hostname)) return invalid("invalid hostname", value);
    return url.serialized_host().value_or("");
}

// No structural IPv6 check is made here: only hex digits, brackets and colons are accepted, and
// letters are lowercased; for example "[2001:DB8::1]" becomes "[2001:db8::1]".
Text canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    result.reserve(value.size());
    for (char c : value) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':')
            return invalid("invalid IPv6 hostname", value);
        result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

// Without a protocol the scheme is emptied: the dummy URL's own "https" would turn fixed text
// "443" inside a port pattern ("*443", "443*", "http://x:443") into its default, the empty port.
Text canonicalize_port(std::string_view value, std::optional<std::string_view> protocol = {}) {
    // An empty port stays empty.
    if (value.empty()) return std::string();
    Url url = dummy_url();
    // The port state drops a port equal to the scheme's default, so the scheme set here decides
    // whether, for example, "443" survives.
    url.set_scheme_raw(std::string(protocol.value_or("")));
    if (!url.parse_with_override(value, Url::State::port)) return invalid("invalid port", value);
    const auto port = url.port_number();
    // A port the parser dropped, for example "0443" under "https", comes back as the empty string;
    // under an empty scheme the same text gives "443".
    return port ? std::to_string(*port) : std::string();
}

Text canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    // A piece of a path must not gain the leading "/" the parser adds, nor lose a leading dot.
    const bool leading_slash = value[0] == '/';
    // A relative piece gets the prefix "/-". The parser then sees it as the rest of an ordinary
    // segment, so a leading "." can't form a dot segment; for example "./x" parses as "/-./x" and
    // comes back as "./x" once the prefix is cut.
    std::string modified = leading_slash ? "" : "/-";
    modified += value;
    Url url = dummy_url();
    // The dummy's own path already holds one empty segment; without clearing it, the parsed
    // segments would be appended after it and the output would gain an extra "/".
    url.clear_path_raw();
    url.parse_with_override(modified, Url::State::path_start);
    std::string result = url.pathname();
    // The two characters cut are the "/-" prefix; min keeps the erase within a shorter result.
    if (!leading_slash) result.erase(0, std::min<std::size_t>(2, result.size()));
    return result;
}

Text canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    // An empty opaque path makes the record opaque-path, so the opaque path state appends value to
    // an empty string instead of to the dummy's segments.
    url.set_opaque_path_raw("");
    // Only the opaque path state can make this canonicalizer fail; the error names the value.
    if (!url.parse_with_override(value, Url::State::opaque_path)) return invalid("invalid pathname", value);
    return url.pathname();
}

Text canonicalize_search(std::string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    // The query is set to empty, not null, so the query state has a string to append the
    // percent-encoded value to.
    url.set_query_raw("");
    url.parse_with_override(value, Url::State::query);
    return url.query().value_or("");
}

Text canonicalize_hash(std::string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    // As with search, the fragment starts empty so the fragment state appends to it.
    url.set_fragment_raw("");
    url.parse_with_override(value, Url::State::fragment);
    return url.fragment().value_or("");
}

// ---------------------------------------------------------------------------------------------
// Components

constexpr std::array<std::string_view, 6> special_schemes = {"ftp", "file", "http", "https", "ws", "wss"};

// One compiled URL component: its normalized pattern text, its group names, and the matcher chosen
// by compile_component.
struct Component {
    // How a component matches: anything, one fixed string, or its regular expression.
    enum class Kind { any, literal, regexp };

    // The normalized pattern string, which the UrlPattern getters return.
    std::string pattern;
    // Group names in order; names[i] is read from ECMAScript group i + 1.
    std::vector<std::string> names;
    // Set when any part of the pattern is a custom regular expression, for has_regexp_groups.
    bool has_regexp_groups = false;
    Kind kind = Kind::regexp;
    // For literal components, the fixed parts' values joined in order.
    std::string literal;
    // Compiled only for regexp components; null for the other two kinds, which never read it.
    std::unique_ptr<const RE2> re;
    // For each group, the RE2 groups that stand for it, where that is not simply the next one.
    std::vector<std::vector<int>> copies;

    // Asks only for a yes or no, so no capture groups are filled on this path.
    bool matches(std::string_view input) const {
        switch (kind) {
            case Kind::any: return true;
            case Kind::literal: return input == literal;
            case Kind::regexp: break;
        }
        // ANCHOR_BOTH makes the whole input match, as the anchored ECMAScript expression would.
        return re->Match(re2::StringPiece(input.data(), input.size()), 0, input.size(), RE2::ANCHOR_BOTH, nullptr, 0);
    }

    // Of a group's copies, the one that took part furthest into the input: the last iteration's.
    static const re2::StringPiece& last_taking_part(const std::vector<re2::StringPiece>& groups,
                                                    const std::vector<int>& indexes) {
        // Has null data, which callers read as a group that took no part.
        static const re2::StringPiece none;
        const re2::StringPiece* best = &none;
        for (int i : indexes) {
            const re2::StringPiece& g = groups[static_cast<std::size_t>(i)];
            // Null data marks a copy that did not take part in the match.
            if (!g.data()) continue;
            // A later start wins, and on the same start a later end wins; for example, copies
            // matched at offset 3 with length 2 and at offset 7 with length 1 give the one at
            // offset 7.
            if (!best->data() || g.data() > best->data() ||
                (g.data() == best->data() && g.data() + g.size() > best->data() + best->size()))
                best = &g;
        }
        return *best;
    }

    // The groups of a component known to match.
    UrlPatternComponentResult result(std::string_view input) const {
        UrlPatternComponentResult r{std::string(input), {}};
        if (kind == Kind::any) {
            // A lone full wildcard captures the entire input under its one name.
            r.groups.emplace(names.front(), std::string(input));
        } else if (kind == Kind::regexp) {
            // Slot 0 takes the whole match, so there is one more slot than RE2 counts capturing
            // groups.
            std::vector<re2::StringPiece> groups(1 + static_cast<std::size_t>(re->NumberOfCapturingGroups()));
            re->Match(re2::StringPiece(input.data(), input.size()), 0, input.size(), RE2::ANCHOR_BOTH, groups.data(),
                      static_cast<int>(groups.size()));
            for (std::size_t i = 0; i < names.size(); ++i) {
                // Without copies, RE2's groups are ECMAScript's, one at least for each name.
                const re2::StringPiece* g = copies.empty() ? &groups[i + 1] : &last_taking_part(groups, copies[i]);
                // A group that took no part maps to nullopt rather than to an empty string.
                r.groups.emplace(names[i], g->data() ? std::optional<std::string>(std::string(g->data(), g->size()))
                                                     : std::nullopt);
            }
        }
        // A literal component returns its input with no groups.
        return r;
    }
};

// Turns one component's pattern text into a Component, with the encoding callback applied to fixed
// text. Pattern parse errors, untranslatable expressions and RE2 compile errors all come back as
// error text.
std::expected<Component, std::string> compile_component(std::string_view input, const EncodingCallback& encode,
                                                        const Options& options) {
    auto parts = parse_pattern_string(input, options, encode);
    if (!parts) return std::unexpected(parts.error());
    auto [regexp, names] = generate_regular_expression(*parts, options);
    Component c;
    c.pattern = generate_pattern_string(*parts, options);
    c.names = std::move(names);
    c.has_regexp_groups =
        std::any_of(parts->begin(), parts->end(), [](const Part& p) { return p.type == PartType::regexp; });
    // Also true for an empty part list, so an empty pattern becomes the literal "" and matches
    // only empty input.
    const bool all_fixed = std::all_of(parts->begin(), parts->end(), [](const Part& p) {
        return p.type == PartType::fixed_text && p.modifier == Modifier::none;
    });
    // Only a bare "*"-style wildcard, with no prefix, suffix or modifier, can accept everything
    // without a test.
    if (parts->size() == 1 && (*parts)[0].type == PartType::full_wildcard && (*parts)[0].prefix.empty() &&
        (*parts)[0].suffix.empty() && (*parts)[0].modifier == Modifier::none) {
        c.kind = Component::Kind::any;
    } else if (all_fixed && !options.ignore_case) {
        c.kind = Component::Kind::literal;
        for (const Part& p : *parts) c.literal += p.value;
    } else {
        // Gives the RE2 pattern text and, for each ECMAScript group, the RE2 groups standing for
        // it and whether its value can be reported exactly.
        auto translated = translate_to_re2(regexp, options.ignore_case);
        if (!translated) return std::unexpected(translated.error());
        // Only the first groups are read, one for each name; a group of the pattern's own
        // regular expressions may stand among them.
        for (std::size_t i = 0; i < c.names.size() && i < translated->inexact.size(); ++i)
            if (translated->inexact[i])
                return std::unexpected("group " + std::to_string(i + 1) +
                                       " repeats in a way whose value RE2 can't report as ECMAScript does");
        // Marks the end of the groups that are read, one for each name, bounded by how many groups
        // the translation produced.
        const auto read = translated->groups.begin() +
                          static_cast<std::ptrdiff_t>(std::min(c.names.size(), translated->groups.size()));
        for (auto g = translated->groups.begin(); g != read; ++g) {
            // Group k is "simple" when it maps to exactly RE2 group k + 1. The first that isn't
            // makes the whole mapping be stored, and result then goes through last_taking_part for
            // every name.
            if (*g != std::vector<int>{static_cast<int>(g - translated->groups.begin()) + 1}) {
                c.copies.assign(translated->groups.begin(), read);
                break;
            }
        }
        RE2::Options re_options;
        // A pattern RE2 rejects then comes back as error text from re->error() instead of a log
        // line.
        re_options.set_log_errors(false);
        re_options.set_case_sensitive(!options.ignore_case);
        auto re = std::make_unique<const RE2>(translated->pattern, re_options);
        if (!re->ok()) return std::unexpected("regular expression RE2 can't compile: " + re->error());
        c.re = std::move(re);
    }
    return c;
}

// Tests the compiled protocol component against each of the six special schemes; for example
// "http{s}?" matches "http" and "https", so pathnames get special-URL handling.
bool matches_special_scheme(const Component& protocol) {
    return std::any_of(special_schemes.begin(), special_schemes.end(),
                       [&](std::string_view s) { return protocol.matches(s); });
}

// Whether port is the scheme's default port written in decimal digits, leading zeros or not.
bool is_default_port(std::string_view scheme, std::string_view port) {
    const auto default_value = default_port(scheme);
    // Schemes without a default port, and an empty port, are never a default port.
    if (!default_value || port.empty()) return false;
    // Any non-digit, including a sign or a space, rules the port out.
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    // Leading zeros are stripped; "0080" becomes "80" and, under "http", compares equal. All zeros
    // strip to empty, which no default port equals.
    port.remove_prefix(std::min(port.find_first_not_of('0'), port.size()));
    return port == std::to_string(*default_value);
}

// An IPv6 hostname pattern opens with "[", or with "\[" or "{[" where the bracket is escaped or
// inside a group; for example "{[::1]}".
bool hostname_pattern_is_ipv6(std::string_view input) {
    if (input.size() < 2) return false;
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

// ---------------------------------------------------------------------------------------------
// URLPatternInit processing

enum class InitType { pattern, url };

// For patterns, base URL text goes through escape_pattern_string, so its characters are read as
// fixed text; URL inputs are used as they are.
std::string process_base_url_string(std::string_view input, InitType type) {
    return type == InitType::pattern ? escape_pattern_string(input) : std::string(input);
}

// In patterns "\/" and "{/" also start an absolute path; URL inputs only count a leading "/".
bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (type == InitType::url || input.size() < 2) return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// A fold over member pointers: true when init sets any one of the given fields.
template <typename... Fields>
bool has_any(const UrlPatternInit& init, Fields... fields) {
    return ((init.*fields).has_value() || ...);
}

// The standard's "process a URLPatternInit"; an absent start value is null there.
std::expected<UrlPatternInit, std::string> process_init(const UrlPatternInit& init, InitType type,
                                                        const std::optional<std::string>& start) {
    using I = UrlPatternInit;
    // Each field starts at start, which is null when building a pattern and "" for URL inputs, so
    // later code can rely on every input field being present.
    UrlPatternInit result;
    result.protocol = result.username = result.password = result.hostname = result.port = result.pathname =
        result.search = result.hash = start;
    // The base URL is parsed by itself, not relative to anything; failure ends processing with its
    // text.
    std::optional<Url> base;
    if (init.base_url) {
        auto parsed = Url::parse(*init.base_url);
        if (!parsed) return invalid("invalid base URL", *init.base_url);
        base = std::move(*parsed);
        // Fields are inherited from the base as a cascade: each one only while init sets none of
        // the fields before it or itself.
        if (!init.protocol) result.protocol = process_base_url_string(base->scheme(), type);
        // Username and password come from the base only for URL inputs, never for patterns.
        if (type != InitType::pattern && !has_any(init, &I::protocol, &I::hostname, &I::port, &I::username))
            result.username = process_base_url_string(base->username(), type);
        if (type != InitType::pattern &&
            !has_any(init, &I::protocol, &I::hostname, &I::port, &I::username, &I::password))
            result.password = process_base_url_string(base->password(), type);
        if (!has_any(init, &I::protocol, &I::hostname))
            result.hostname = process_base_url_string(base->serialized_host().value_or(""), type);
        if (!has_any(init, &I::protocol, &I::hostname, &I::port)) {
            const auto port = base->port_number();
            // The base port is written as a plain decimal number, or as empty when the base has
            // none.
            result.port = port ? std::to_string(*port) : std::string();
        }
        if (!has_any(init, &I::protocol, &I::hostname, &I::port, &I::pathname))
            result.pathname = process_base_url_string(base->pathname(), type);
        if (!has_any(init, &I::protocol, &I::hostname, &I::port, &I::pathname, &I::search))
            result.search = process_base_url_string(base->query().value_or(""), type);
        if (!has_any(init, &I::protocol, &I::hostname, &I::port, &I::pathname, &I::search, &I::hash))
            result.hash = process_base_url_string(base->fragment().value_or(""), type);
    }
    const bool pattern = type == InitType::pattern;
    std::optional<std::string> error;  // the first failure; later steps can't undo it
    // Stores a successful value. Only the first error is kept, and processing still continues
    // through later fields.
    auto apply = [&](std::optional<std::string>& field, Text value) {
        if (value) field = std::move(*value);
        else if (!error) error = std::move(value.error());
    };
    // Removes one leading marker character, when present.
    auto strip = [](std::string_view v, char c) { return !v.empty() && v[0] == c ? v.substr(1) : v; };
    if (init.protocol) {
        std::string_view v = *init.protocol;
        // One trailing ":" is dropped, so "https:" is handled as "https".
        if (!v.empty() && v.back() == ':') v.remove_suffix(1);
        apply(result.protocol, pattern ? Text(std::string(v)) : canonicalize_protocol(v));
    }
    if (init.username) apply(result.username, pattern ? Text(*init.username) : canonicalize_username(*init.username));
    if (init.password) apply(result.password, pattern ? Text(*init.password) : canonicalize_password(*init.password));
    if (init.hostname) apply(result.hostname, pattern ? Text(*init.hostname) : canonicalize_hostname(*init.hostname));
    // May already come from the base. It decides both the default port dropped below and which
    // pathname canonicalizer runs.
    const std::string protocol = result.protocol.value_or("");
    // Passing the protocol lets "443" under "https" become the empty port.
    if (init.port) apply(result.port, pattern ? Text(*init.port) : canonicalize_port(*init.port, protocol));
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A relative pathname is joined to the base path's directory; for example base "/a/b" with
        // "c" gives "/a/c". Opaque base paths and absolute pathnames are left alone, as is a base
        // path with no "/".
        if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            const std::string base_path = process_base_url_string(base->pathname(), type);
            if (const auto slash = base_path.rfind('/'); slash != std::string::npos)
                pathname = base_path.substr(0, slash + 1) + pathname;
        }
        // Patterns keep their text; URL inputs with an empty or special scheme get path
        // canonicalization, and any other scheme gets opaque-path canonicalization.
        if (pattern) apply(result.pathname, std::move(pathname));
        else if (protocol.empty() || is_special_scheme(protocol)) apply(result.pathname, canonicalize_pathname(pathname));
        else apply(result.pathname, canonicalize_opaque_pathname(pathname));
    }
    if (init.search) {
        // "?a=1" is handled as "a=1"; the hash below drops a leading "#" the same way.
        const std::string_view v = strip(*init.search, '?');
        apply(result.search, pattern ? Text(std::string(v)) : canonicalize_search(v));
    }
    if (init.hash) {
        const std::string_view v = strip(*init.hash, '#');
        apply(result.hash, pattern ? Text(std::string(v)) : canonicalize_hash(v));
    }
    // Any recorded error wins over the otherwise complete result.
    if (error) return std::unexpected(std::move(*error));
    return result;
}

// Copies each present field, base URL included, through utf::to_valid_utf8; absent fields stay
// absent.
UrlPatternInit valid_utf8(const UrlPatternInit& init) {
    UrlPatternInit out;
    auto copy = [](const std::optional<std::string>& in, std::optional<std::string>& to) {
        if (in) to = utf::to_valid_utf8(*in);
    };
    copy(init.protocol, out.protocol);
    copy(init.username, out.username);
    copy(init.password, out.password);
    copy(init.hostname, out.hostname);
    copy(init.port, out.port);
    copy(init.pathname, out.pathname);
    copy(init.search, out.search);
    copy(init.hash, out.hash);
    copy(init.base_url, out.base_url);
    return out;
}

// The order here matches every eight-element array in this code, the Inputs and UrlPatternResult
// fields among them.
enum Index { protocol_i, username_i, password_i, hostname_i, port_i, pathname_i, search_i, hash_i, component_count };

// The eight component strings of an input, in Index order.
using Inputs = std::array<std::string, component_count>;

// A base that fails to parse makes the whole input fail, just as the URL itself failing does; no
// error text is kept.
std::optional<Url> parse_input(std::string_view url, std::optional<std::string_view> base_url) {
    std::optional<Url> base;
    if (base_url) {
        auto parsed = Url::parse(*base_url);
        if (!parsed) return std::nullopt;
        base = std::move(*parsed);
    }
    auto parsed = Url::parse(url, base ? &*base : nullptr);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// Admission tests one address against several patterns in a row, and parsing it is most of the
// cost of a test, so each thread keeps the last address it parsed. Long ones are not kept.
const std::optional<Url>& parse_input_cached(std::string_view url, std::optional<std::string_view> base_url) {
    // The limit counts the URL and the base together.
    constexpr std::size_t kept_size = 4096;
    struct Last {
        bool valid = false;
        std::string url;
        std::optional<std::string> base;
        std::optional<Url> parsed;
    };
    // Each thread has its own entry, so no locking is needed. The returned reference stays valid
    // only until the next call on the same thread.
    thread_local Last last;
    // A hit needs the same URL and the same base, where a missing base and an empty one differ.
    if (last.valid && last.url == url && last.base == base_url) return last.parsed;
    // Cleared first, so a result too long to keep never pairs with the previous call's key.
    last.valid = false;
    last.parsed = parse_input(url, base_url);
    if (url.size() + (base_url ? base_url->size() : 0) <= kept_size) {
        last.url = url;
        last.base = base_url ? std::optional<std::string>(*base_url) : std::nullopt;
        last.valid = true;
    }
    return last.parsed;
}

// One component of a parsed URL; scratch holds it when the record has no string to point at.
std::string_view component_of(const Url& url, Index i, std::string& scratch) {
    static const std::string empty;
    switch (i) {
        case protocol_i: return url.scheme();
        case username_i: return scratch = url.username();
        case password_i: return scratch = url.password();
        // A null host reads as empty, as do a null query or fragment below.
        case hostname_i: return url.serialized_host() ? *url.serialized_host() : empty;
        case port_i: {
            const auto port = url.port_number();
            return scratch = port ? std::to_string(*port) : std::string();
        }
        case pathname_i: return scratch = url.pathname();
        case search_i: return url.query() ? *url.query() : empty;
        case hash_i: return url.fragment() ? *url.fragment() : empty;
        case component_count: break;
    }
    return empty;
}

// Each view is copied into its own string before scratch is reused.
Inputs inputs_of_url(const Url& url) {
    Inputs in;
    std::string scratch;
    for (int i = 0; i < component_count; ++i) in[i] = component_of(url, static_cast<Index>(i), scratch);
    return in;
}

// Processed as a URL input with start "", so every field is present and the dereferences below
// hold; processing errors make the input not match.
std::optional<Inputs> inputs_of_init(const UrlPatternInit& input) {
    auto r = process_init(valid_utf8(input), InitType::url, std::string());
    if (!r) return std::nullopt;
    return Inputs{*r->protocol, *r->username, *r->password, *r->hostname,
                  *r->port,     *r->pathname, *r->search,   *r->hash};
}

}  // namespace

// Shared, immutable compiled state of a pattern: the eight components and the order they are
// tested in.
struct UrlPattern::Impl {
    std::array<Component, component_count> components;
    // Components that can refuse an input, cheapest first; the answer does not depend on the order.
    std::vector<Index> check_order;

    bool matches(const Inputs& in) const {
        return std::all_of(check_order.begin(), check_order.end(),
                           [&](Index i) { return components[i].matches(in[i]); });
    }
    // Reads only the components that are checked, and stops at the first that refuses.
    bool matches(const Url& url) const {
        // One scratch string is reused, since each view is consumed by matches before the next
        // component is read.
        std::string scratch;
        return std::all_of(check_order.begin(), check_order.end(),
                           [&](Index i) { return components[i].matches(component_of(url, i, scratch)); });
    }
    // Covers all eight components, including those skipped by check_order.
    UrlPatternResult result(const Inputs& in) const {
        UrlPatternResult r;
        UrlPatternComponentResult* out[] = {&r.protocol, &r.username, &r.password, &r.hostname,
                                            &r.port,     &r.pathname, &r.search,   &r.hash};
        for (int i = 0; i < component_count; ++i) *out[i] = components[i].result(in[i]);
        return r;
    }
};


// Copies share one const Impl through the shared_ptr, so copying a pattern never recompiles its
// expressions.
UrlPattern::UrlPattern(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::UrlPattern(const UrlPattern&) = default;
UrlPattern& UrlPattern::operator=(const UrlPattern&) = default;
UrlPattern::~UrlPattern() = default;

std::expected<UrlPatternInit, std::string> UrlPattern::parse_constructor_string(
    std::string_view constructor_string, std::optional<std::string_view> base_url) {
    // Invalid UTF-8 is converted before parsing, and the base URL below gets the same treatment.
    const std::string input = utf::to_valid_utf8(constructor_string);
    auto init = url_pattern_detail::parse_constructor_string(
        input, [](std::string_view protocol) -> std::expected<bool, std::string> {
            auto c = compile_component(protocol, canonicalize_protocol, default_options);
            if (!c) return std::unexpected("invalid protocol pattern: " + c.error());
            return matches_special_scheme(*c);
        });
    if (!init) return std::unexpected(init.error());
    // Without a base, a pattern must name its own protocol.
    if (!base_url && !init->protocol) return std::unexpected(std::string("relative pattern without a base URL"));
    if (base_url) init->base_url = utf::to_valid_utf8(*base_url);
    return init;
}

std::expected<UrlPattern, std::string> UrlPattern::create(std::string_view constructor_string,
                                                          std::optional<std::string_view> base_url,
                                                          UrlPatternOptions options) {
    auto init = parse_constructor_string(constructor_string, base_url);
    if (!init) return std::unexpected(init.error());
    return create(*init, options);
}

// Processing as a pattern leaves absent fields null; they become "*" below, so they match
// anything.
std::expected<UrlPattern, std::string> UrlPattern::create(const UrlPatternInit& input, UrlPatternOptions options) {
    auto processed = process_init(valid_utf8(input), InitType::pattern, std::nullopt);
    if (!processed) return std::unexpected(processed.error());
    UrlPatternInit& init = *processed;
    for (auto field : {&UrlPatternInit::protocol, &UrlPatternInit::username, &UrlPatternInit::password,
                       &UrlPatternInit::hostname, &UrlPatternInit::port, &UrlPatternInit::pathname,
                       &UrlPatternInit::search, &UrlPatternInit::hash}) {
        if (!(init.*field)) init.*field = "*";
    }
    // Only a protocol that is exactly a special scheme drops its default port; for example "https"
    // with "443" gives "", while "http{s}?" keeps its port.
    if (is_special_scheme(*init.protocol) && is_default_port(*init.protocol, *init.port)) init.port = "";

    auto impl = std::make_shared<Impl>();
    auto& c = impl->components;
    Options compile_options = default_options;
    compile_options.ignore_case = options.ignore_case;
    struct Step {
        Index index;
        const char* name;
        const std::string& pattern;
        EncodingCallback encode;
        Options options;
    };
    // Chooses the bracket-aware canonicalizer for IPv6 hostnames such as "[::1]".
    const bool ipv6 = hostname_pattern_is_ipv6(*init.hostname);
    const EncodingCallback port_callback = [](std::string_view v) { return canonicalize_port(v); };
    // Only pathname, search and hash take ignore_case; these five use fixed options. They are
    // compiled first because the pathname step reads the compiled protocol.
    const Step head[] = {
        {protocol_i, "protocol", *init.protocol, canonicalize_protocol, default_options},
        {username_i, "username", *init.username, canonicalize_username, default_options},
        {password_i, "password", *init.password, canonicalize_password, default_options},
        {hostname_i, "hostname", *init.hostname, ipv6 ? canonicalize_ipv6_hostname : canonicalize_hostname,
         hostname_options},
        {port_i, "port", *init.port, port_callback, default_options},
    };
    // Stores each compiled component into its slot; a failure carries the component's name in its
    // text.
    auto compile = [&](const Step& s) -> std::expected<void, std::string> {
        auto component = compile_component(s.pattern, s.encode, s.options);
        if (!component) return std::unexpected(std::string("invalid ") + s.name + " pattern: " + component.error());
        c[s.index] = std::move(*component);
        return {};
    };
    for (const Step& s : head)
        if (auto r = compile(s); !r) return std::unexpected(r.error());
    Options path_options = pathname_options;
    path_options.ignore_case = options.ignore_case;
    // Special schemes get the path options and path canonicalization; others use the plain options
    // with opaque-path canonicalization.
    const Step tail[] = {
        matches_special_scheme(c[protocol_i])
            ? Step{pathname_i, "pathname", *init.pathname, canonicalize_pathname, path_options}
            : Step{pathname_i, "pathname", *init.pathname, canonicalize_opaque_pathname, compile_options},
        {search_i, "search", *init.search, canonicalize_search, compile_options},
        {hash_i, "hash", *init.hash, canonicalize_hash, compile_options},
    };
    for (const Step& s : tail)
        if (auto r = compile(s); !r) return std::unexpected(r.error());

    // Literal components come first, then regexp ones; any-kind components are left out, since
    // they accept every input.
    for (auto kind : {Component::Kind::literal, Component::Kind::regexp})
        for (int i = 0; i < component_count; ++i)
            if (c[i].kind == kind) impl->check_order.push_back(static_cast<Index>(i));
    return UrlPattern(std::move(impl));
}

// The getters return each component's normalized pattern string.
const std::string& UrlPattern::protocol() const { return impl_->components[protocol_i].pattern; }
const std::string& UrlPattern::username() const { return impl_->components[username_i].pattern; }
const std::string& UrlPattern::password() const { return impl_->components[password_i].pattern; }
const std::string& UrlPattern::hostname() const { return impl_->components[hostname_i].pattern; }
const std::string& UrlPattern::port() const { return impl_->components[port_i].pattern; }
const std::string& UrlPattern::pathname() const { return impl_->components[pathname_i].pattern; }
const std::string& UrlPattern::search() const { return impl_->components[search_i].pattern; }
const std::string& UrlPattern::hash() const { return impl_->components[hash_i].pattern; }

// True when any component contains a custom regular-expression part.
bool UrlPattern::has_regexp_groups() const {
    return std::any_of(impl_->components.begin(), impl_->components.end(),
                       [](const Component& c) { return c.has_regexp_groups; });
}

// An input that fails to parse never matches. The cached record is read before any further call
// could replace it.
bool UrlPattern::test(std::string_view url, std::optional<std::string_view> base_url) const {
    const auto& parsed = parse_input_cached(url, base_url);
    return parsed && impl_->matches(*parsed);
}

// Object inputs are canonicalized as URL inputs, then matched.
bool UrlPattern::test(const UrlPatternInit& input) const {
    const auto in = inputs_of_init(input);
    return in && impl_->matches(*in);
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view url, std::optional<std::string_view> base_url) const {
    const auto& parsed = parse_input_cached(url, base_url);
    if (!parsed) return std::nullopt;
    // The components are copied into strings, because the result keeps their text as well as the
    // match.
    const Inputs in = inputs_of_url(*parsed);
    if (!impl_->matches(in)) return std::nullopt;
    return impl_->result(in);
}

// Both steps must succeed; a processing error and a mismatch each give nullopt.
std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
    const auto in = inputs_of_init(input);
    if (!in || !impl_->matches(*in)) return std::nullopt;
    return impl_->result(*in);
}

// Parses a constructor string with no base, so it must name a protocol.
std::expected<UrlPattern, std::string> site_pattern(std::string_view constructor_string) {
    auto init = UrlPattern::parse_constructor_string(constructor_string);
    if (!init) return std::unexpected(init.error());
    for (auto field : {&UrlPatternInit::search, &UrlPatternInit::hash, &UrlPatternInit::pathname}) {
        auto& value = (*init).*field;
        // An absent or empty search, hash or pathname becomes "*", and so does a pathname of
        // exactly "/", so a site written with a bare trailing slash matches every path on it.
        if (!value || value->empty() || (field == &UrlPatternInit::pathname && *value == "/")) value = "*";
    }
    return UrlPattern::create(*init);
}

}  // namespace trellis

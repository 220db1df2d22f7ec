// Generates URL pattern and address pairs from the pattern syntax and prints, one JSON line per
// pair, the pair and what trellis::UrlPattern makes of it; compare.mjs gives the same pairs to a
// second implementation and compares the two. The pairs depend on the seed and the count only.
//
// Usage: url_pattern_driver [--pairs N] [--seed S]
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/url/url_pattern.h"

namespace {

using nlohmann::json;
using trellis::UrlPattern;
using trellis::UrlPatternInit;

// splitmix64: the same numbers on every machine and library, unlike std's distributions. Each
// draw stands in a statement of its own or in a braced list, which C++ evaluates in order.
class Random {
public:
    // The seed is the whole starting state, so the same seed always gives the same sequence of
    // draws, and with it the same pairs.
    explicit Random(std::uint64_t seed) : state_(seed) {}
    // Each call advances the state by one fixed step and then mixes that state into the returned
    // value, so calls must happen in the same order on every run.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Reduces a draw modulo n, giving a value in [0, n). n must be non-zero, because below(0)
    // divides by zero; every caller passes an array size or a literal.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // Takes one draw. chance(0) is never true and chance(100) is always true; chance(30) is true
    // for 30 of the 100 values of below(100).
    bool chance(unsigned percent) { return below(100) < percent; }
    // N is deduced from the array's type, so any fixed array of candidates can be passed, and
    // exactly one draw is taken.
    template <typename T, std::size_t N>
    const T& pick(const T (&items)[N]) {
        return items[below(N)];
    }

private:
    std::uint64_t state_;
};

// ---------------------------------------------------------------------------------------------
// Patterns, by component, each with a sample text that its author would expect it to match, so
// that many pairs match. Fixed text is drawn from what the addresses below contain; the rest is
// the pattern syntax: wildcards, named groups, regular expression groups, modifiers, {} groups,
// escapes, and now and then something malformed. Lookaround and back-references are left out:
// RE2 runs neither, and such patterns are refused by design.

struct Text {
    // The pattern text and the address text that it should match are built in step, so every
    // fragment appended to one is appended to the other in the same place.
    std::string pattern, sample;
    // Concatenates both halves, which lets component() and constructor_string() join fragments so
    // that the sample keeps mirroring the pattern.
    Text& operator+=(const Text& t) {
        pattern += t.pattern;
        sample += t.sample;
        return *this;
    }
};

// The names deliberately mix plain, underscore, dollar, non-ASCII and digit-first spellings, so
// the group-name rules of both implementations get compared.
constexpr std::string_view names[] = {"id", "x", "sub", "y", "_a", "$b", "caf\u00e9", "0a"};
struct Regexp {
    std::string_view source, sample;
};
// Each source is paired with a text that the expression matches in full; a source given an empty
// sample, such as "a*", can match nothing.
constexpr Regexp regexps[] = {
    {"\\d+", "42"},     {"[a-z]+", "foo"},  {".*", "a.b"},         {"a*", ""},           {"foo|bar", "bar"},
    {"[^/]+", "x"},     {"[^\\/]+", "x"},   {"\\d{2,4}", "443"},   {"(?:x|y)?", ""},     {".+?", "ab"},
    {"", ""},           {"(?<n>a)?b", "b"}, {"[\\w--\\d]+", "ab"}, {"\\p{L}+", "\u00e9"}, {"(?:a|)*b?", "aa"},
    {"[[a-z]&&[^x]]", "b"}, {"https?", "https"}, {"\\d*", ""},     {".", "."},           {"\\bfoo", "foo"},
    {"[0-9]{4}", "8080"}, {"(?:)", ""},       {"(?<n>\\d)*|x", "12"}, {"a{0,2}", "a"},    {"[a-z]*", ""},
    {"(?:www\\.)?", "www."}};
// Malformed or special fragments, inserted as literal pattern text and as literal sample text.
constexpr std::string_view junk[] = {"(", ")", "}", "{", "|", " ", "%", "[", "]", "@", "#", "?", "\\", "%zz",
                                     "%41", "\u00e9", ":", "/", ".", "-", "+", "\t", "^", "~"};

// Per component: fixed holds literal text used on both sides of a pair, and segments holds what a
// wildcard or a named group's sample becomes. Both lists must be non-empty, or below(0) would
// divide by zero.
struct Vocabulary {
    std::vector<std::string_view> fixed;
    std::vector<std::string_view> segments;  // what a wildcard or a named group stands for
};

const Vocabulary protocol_words{{"http", "https", "ws", "wss", "ftp", "file", "foo", "data", "HTTPS", "h", "s", "1x"},
                                {"https", "http", "ws", "foo", "s", ""}};
const Vocabulary user_words{{"user", "pw", "a", "b%20c", "\u00e9", "x y"}, {"user", "pw", "", "a"}};
const Vocabulary host_words{{"example", "com", "www", "a", ".", "example.com", "www.example.com", "EXAMPLE", "xn--mnchen-3ya",
                             "m\u00fcnchen", "de", "127.0.0.1", "0x7f.1", "[::1]", "[2001:db8::1]", "::1", "[", "]", "c",
                             "org", "-", "sh\u00f6p", ".example.com", "example.", "www."},
                            {"www", "a", "example", "a.b", "", "com"}};
const Vocabulary port_words{{"80", "443", "8080", "4430", "0", "65535", "99999", "0443", "8", "4", "3", "08080", "21"},
                            {"443", "8080", "0", "4430", "", "80"}};
const Vocabulary path_words{{"/", "/foo", "/bar", "foo", "/foo/bar", "/a/b/c", "/..", "/.", "/%41", "/a b", "/\u00e9",
                             "/foo.html", "bar", "/-", "//", "/%2e%2e", "/x", "a", "/C:", ".html"},
                            {"foo", "bar", "a/b", "", "x.html", "42"}};
const Vocabulary search_words{{"q=1", "a", "b", "q", "=", "&", "a=b&c=d", "%20", " ", "\u00e9", "?x"},
                              {"q=1", "a", "", "x=y&z"}};
const Vocabulary hash_words{{"top", "a", "b", "x", "%20", " ", "\u00e9", "#y", "frag"}, {"top", "", "a", "x y"}};

// The returned view points into the static vocabulary, so it stays valid after the call returns.
std::string_view sample_of(Random& r, const Vocabulary& v) { return v.segments[r.below(v.segments.size())]; }
std::string fixed(Random& r, const Vocabulary& v) { return std::string(v.fixed[r.below(v.fixed.size())]); }

// A modifier, and how many times the sample repeats what it modifies. A backtracking matcher
// takes exponential time over a repeated wildcard that no fixed text separates from the next
// iteration ("*+", ":x+" in a hostname), so "*" and "+" modify only a {} group with a prefix, one
// in a component at most.
std::pair<std::string, int> modifier(Random& r, bool& may_repeat) {
    // Seven of the ten outcomes add no modifier. When may_repeat is already false, a draw of "*"
    // or "+" also breaks out of the switch and gives no modifier.
    switch (r.below(10)) {
        // "?" gives the sample zero or one copy of the modified text.
        case 0: return {"?", static_cast<int>(r.below(2))};
        case 1:
            if (!may_repeat) break;
            // Clearing the flag that the caller shares keeps a second "*" or "+" out of the same
            // component.
            may_repeat = false;
            return {"*", static_cast<int>(r.below(3))};
        case 2:
            if (!may_repeat) break;
            may_repeat = false;
            return {"+", 1 + static_cast<int>(r.below(2))};
        default: break;
    }
    // No modifier means the modified text appears exactly once in the sample.
    return {"", 1};
}

std::pair<std::string, int> optional(Random& r) {
    // may_repeat starts false, so only "?" or no modifier can come back, even though modifier()
    // still takes its draw.
    bool may_repeat = false;
    return modifier(r, may_repeat);
}

// Appends the modifier to the pattern and repeats the sample m.second times, putting separator
// between copies. Example: t {":id", "a"}, m {"+", 2} and separator "/" give pattern ":id+" and
// sample "a/a". A count of 0 gives an empty sample.
Text repeated(Text t, const std::pair<std::string, int>& m, std::string_view separator) {
    Text out{t.pattern + m.first, ""};
    for (int i = 0; i < m.second; ++i) out.sample += (i ? std::string(separator) : "") + t.sample;
    return out;
}

Text named(Random& r, const Vocabulary& v) { return {":" + std::string(r.pick(names)), std::string(sample_of(r, v))}; }

Text regexp_group(Random& r) {
    const Regexp& re = r.pick(regexps);
    return {"(" + std::string(re.source) + ")", std::string(re.sample)};
}

// prefix is the component's segment delimiter ('/' for paths, '\0' elsewhere). Named and regular
// expression groups repeat with that delimiter between copies, while wildcards and {} groups
// repeat with nothing between them. may_repeat is shared with the other pieces of the component.
Text piece(Random& r, const Vocabulary& v, char prefix, bool& may_repeat) {
    const std::string p = prefix ? std::string(1, prefix) : std::string();
    // Sixteen outcomes: 0–1 wildcard, 2–3 named group, 4 named group with its own expression, 5
    // bare expression group, 6 {} group around a matcher, 7 {} group around fixed text, 8 escaped
    // special character, 9 sometimes junk, and the rest fixed text.
    switch (r.below(16)) {
        case 0:
        case 1: {
            const Text t{"*", std::string(sample_of(r, v))};
            return repeated(t, optional(r), "");
        }
        case 2:
        case 3: {
            Text t = named(r, v);
            return repeated(t, optional(r), p);
        }
        case 4: {
            const Text re = regexp_group(r);
            const Text t{":" + std::string(r.pick(names)) + re.pattern, re.sample};
            return repeated(t, optional(r), p);
        }
        case 5: {
            const Text t = regexp_group(r);
            return repeated(t, optional(r), p);
        }
        case 6: {
            Text inside;
            if (r.chance(60)) {
                // In a delimited component, the group's leading fixed text is the delimiter
                // itself, so a repeated group such as {/:id}+ gives samples like "/a/b".
                const std::string f = prefix ? p : fixed(r, v);
                inside += {f, f};
            }
            switch (r.below(3)) {
                case 0: inside += named(r, v); break;
                case 1: inside += {"*", std::string(sample_of(r, v))}; break;
                default: inside += regexp_group(r); break;
            }
            if (r.chance(40)) {
                const std::string f = fixed(r, v);
                inside += {f, f};
            }
            bool repeats = may_repeat && !inside.pattern.empty() && inside.pattern[0] != ':' && inside.pattern[0] != '*' &&
                           inside.pattern[0] != '(';
            const auto m = modifier(r, repeats);
            if (m.first == "*" || m.first == "+") may_repeat = false;
            return repeated({"{" + inside.pattern + "}", inside.sample}, m, "");
        }
        case 7: {
            const std::string f = fixed(r, v);
            return repeated({"{" + f + "}", f}, optional(r), "");
        }
        case 8: {
            // The literal holds eight characters, and below(8) picks one of them. Escaping any of
            // them makes the pattern match the character itself.
            const char c = "./:*{}?+"[r.below(8)];
            return {std::string("\\") + c, std::string(1, c)};
        }
        case 9:
            // Only 30% of draws of case 9 give junk; the rest fall through to fixed text.
            if (r.chance(30)) {
                const std::string j(r.pick(junk));
                return {j, j};
            }
            [[fallthrough]];
        default: {
            std::string text = fixed(r, v);
            // Half the time, a delimited component's fixed text gets the delimiter in front, as a
            // real path segment would.
            if (prefix && r.chance(50)) text = p + text;
            return {text, text};
        }
    }
}

// Twelve percent of components are a lone wildcard, and 25% of the rest are one fixed word.
// Otherwise one to three pieces share a single may_repeat, so each component has at most one "*"
// or "+".
Text component(Random& r, const Vocabulary& v, char prefix = '\0') {
    if (r.chance(12)) return {"*", std::string(sample_of(r, v))};
    if (r.chance(25)) {
        const std::string f = fixed(r, v);
        return {f, f};
    }
    Text out;
    bool may_repeat = true;
    const std::size_t count = 1 + r.below(3);
    for (std::size_t i = 0; i < count; ++i) out += piece(r, v, prefix, may_repeat);
    return out;
}

Text path(Random& r) {
    Text t = component(r, path_words, '/');
    // A leading "/" is added 70% of the time, and only when the pattern does not already open with
    // '/' or '*'. An empty pattern can become "/" this way.
    if (r.chance(70) && (t.pattern.empty() || (t.pattern[0] != '/' && t.pattern[0] != '*'))) {
        t.pattern = "/" + t.pattern;
        t.sample = "/" + t.sample;
    }
    return t;
}

// ---------------------------------------------------------------------------------------------
// Addresses, for the pairs whose address is not a pattern's sample

constexpr std::string_view input_protocols[] = {"http", "https", "https", "https", "ws", "wss", "ftp", "file", "foo", "data"};
constexpr std::string_view input_hosts[] = {
    "example.com", "www.example.com", "a.example.com", "EXAMPLE.com", "m\u00fcnchen.de", "xn--mnchen-3ya.de", "127.0.0.1",
    "0x7f.0.0.1", "[::1]", "[2001:DB8::1]", "www.example.org", "sh\u00f6p.example.com", "a.b.example.com", "localhost",
    "ex%41mple.com", "example.com."};
constexpr std::string_view input_ports[] = {"", "", "", "", ":80", ":443", ":8080", ":4430", ":0", ":65535", ":21", ":00443",
                                            ":"};
constexpr std::string_view input_users[] = {"", "", "", "", "user@", "user:pw@", ":pw@", "\u00e9@", "a%20b@"};
constexpr std::string_view input_paths[] = {"/", "/", "/foo", "/bar", "/foo/bar", "/a/b/c", "/foo/../bar", "/%41", "/a b",
                                            "/\u00e9", "/foo.html", "", "/foo/", "//x", "/C:/x", "/.//y", "/a\\b"};
constexpr std::string_view input_searches[] = {"", "", "", "?q=1", "?a", "?", "?a=b&c=d", "?\u00e9", "? x", "?'"};
constexpr std::string_view input_hashes[] = {"", "", "", "#top", "#a", "#", "#\u00e9", "# x", "#`"};

std::string input_url(Random& r) {
    const std::string protocol(r.pick(input_protocols));
    // The data scheme and half the draws of foo give addresses without "//", with nothing but a
    // path after the colon.
    if (protocol == "data") return std::string("data:") + (r.chance(50) ? "text/plain,x" : "foo bar ");
    if (protocol == "foo" && r.chance(50)) return "foo:" + std::string(r.pick(input_paths));
    // One draw a statement: the order in which operands are evaluated is the compiler's choice.
    std::string url = protocol + "://";
    url += r.pick(input_users);
    url += r.pick(input_hosts);
    url += r.pick(input_ports);
    url += r.pick(input_paths);
    url += r.pick(input_searches);
    url += r.pick(input_hashes);
    return url;
}

std::string relative_url(Random& r) {
    // The result is only used together with a base address from input_url(), against which it is
    // resolved.
    constexpr std::string_view relatives[] = {"/foo", "bar", "../x", "?q=1", "#top", "//example.com/a", "", ".", "foo/bar"};
    return std::string(r.pick(relatives));
}

// ---------------------------------------------------------------------------------------------
// Pairs

struct Pair {
    // A constructor string (with an optional base URL) or an init.
    std::optional<std::string> pattern_string;
    // Only set together with pattern_string.
    std::optional<std::string> pattern_base;
    // Used only when pattern_string is empty.
    UrlPatternInit pattern_init;
    bool ignore_case = false;
    std::optional<std::string> input_string;
    std::optional<std::string> input_base;
    // Used only when input_string is empty.
    UrlPatternInit input_init;
};

// A constructor string, and an address built from its samples.
std::pair<std::string, std::string> constructor_string(Random& r) {
    // Eight percent of the patterns are relative paths. make_pair() gives these a base and does
    // not use their sample as an input.
    if (r.chance(8)) {
        const Text t = path(r);  // relative: given a base URL below
        return {t.pattern, t.sample};
    }
    if (r.chance(6)) {
        // Each declarator is initialized in turn, so the protocol draws happen before the path
        // draws, as if they were two statements.
        const Text protocol = component(r, protocol_words), rest = component(r, path_words);
        // A protocol then a path with no "//", for patterns of addresses that have no authority.
        return {protocol.pattern + ":" + rest.pattern, protocol.sample + ":" + rest.sample};
    }
    Text s = component(r, protocol_words);
    s += {"://", "://"};
    if (r.chance(15)) {
        s += component(r, user_words);
        if (r.chance(50)) {
            s += {":", ":"};
            s += component(r, user_words);
        }
        s += {"@", "@"};
    }
    s += component(r, host_words);
    if (r.chance(45)) {
        s += {":", ":"};
        s += component(r, port_words);
    }
    if (r.chance(75)) s += path(r);
    if (r.chance(20)) {
        s += {"?", "?"};
        s += component(r, search_words);
    }
    if (r.chance(15)) {
        s += {"#", "#"};
        s += component(r, hash_words);
    }
    return {s.pattern, s.sample};
}

// An init, and one built from its samples.
std::pair<UrlPatternInit, UrlPatternInit> pattern_init(Random& r) {
    UrlPatternInit init, sample;
    // Writes the pattern into init and the sample into sample through the member pointer. For
    // search and hash, 20% of patterns get the component's own "?" or "#" in front, but the sample
    // does not. The chance draw is taken only when a marker is given, because && skips it
    // otherwise.
    auto set = [&](std::optional<std::string> UrlPatternInit::*field, const Text& t, std::string_view marker = {}) {
        const bool marked = !marker.empty() && r.chance(20);
        init.*field = (marked ? std::string(marker) : std::string()) + t.pattern;
        sample.*field = t.sample;
    };
    if (r.chance(60)) set(&UrlPatternInit::protocol, component(r, protocol_words));
    if (r.chance(10)) set(&UrlPatternInit::username, component(r, user_words));
    if (r.chance(10)) set(&UrlPatternInit::password, component(r, user_words));
    if (r.chance(50)) set(&UrlPatternInit::hostname, component(r, host_words));
    if (r.chance(45)) set(&UrlPatternInit::port, component(r, port_words));
    if (r.chance(55)) set(&UrlPatternInit::pathname, r.chance(80) ? path(r) : component(r, path_words));
    if (r.chance(20)) set(&UrlPatternInit::search, component(r, search_words), "?");
    if (r.chance(15)) set(&UrlPatternInit::hash, component(r, hash_words), "#");
    // Only the pattern gets a base address; the sample init built alongside it has none.
    if (r.chance(10)) init.base_url = input_url(r);
    // Sometimes adds a trailing ':' to the protocol pattern, leaving the sample protocol without
    // one.
    if (init.protocol && r.chance(10)) *init.protocol += ':';
    return {init, sample};
}

UrlPatternInit input_init(Random& r) {
    UrlPatternInit init;
    // Seventy percent of values are a fixed vocabulary word; the rest are junk.
    auto from = [&](const Vocabulary& v) { return r.chance(70) ? fixed(r, v) : std::string(r.pick(junk)); };
    if (r.chance(70)) init.protocol = r.chance(80) ? std::string(r.pick(input_protocols)) : from(protocol_words);
    if (r.chance(10)) init.username = from(user_words);
    if (r.chance(10)) init.password = from(user_words);
    if (r.chance(70)) init.hostname = r.chance(70) ? std::string(r.pick(input_hosts)) : from(host_words);
    if (r.chance(40)) init.port = from(port_words);
    if (r.chance(70)) init.pathname = r.chance(70) ? std::string(r.pick(input_paths)) : from(path_words);
    if (r.chance(25)) init.search = from(search_words);
    if (r.chance(20)) init.hash = from(hash_words);
    if (r.chance(10)) init.base_url = input_url(r);
    return init;
}

Pair make_pair(Random& r) {
    Pair p;
    std::optional<std::string> sample_url;
    std::optional<UrlPatternInit> sample_init;
    if (r.chance(55)) {
        auto [pattern, sample] = constructor_string(r);
        p.pattern_string = pattern;
        // A constructor string that opens with '/' is relative, so it always gets a base, and any
        // other pattern gets one 8% of the time.
        const bool relative = !pattern.empty() && pattern[0] == '/';
        if (relative || r.chance(8)) p.pattern_base = input_url(r);
        // A relative pattern's sample is never kept, so its input comes from the generated
        // addresses or an init.
        if (!relative) sample_url = sample;
    } else {
        auto [init, sample] = pattern_init(r);
        p.pattern_init = init;
        sample_init = sample;
    }
    p.ignore_case = r.chance(10);
    // The chance is drawn whether or not a sample exists. When it succeeds, a string pattern is
    // tested with its sample address, and an init pattern with its sample init.
    if (r.chance(55) && (sample_url || sample_init)) {
        if (sample_url) p.input_string = *sample_url;
        else p.input_init = *sample_init;
    } else if (r.chance(70)) {
        // Twelve percent of string inputs are relative addresses with a base.
        if (r.chance(12)) {
            p.input_string = relative_url(r);
            p.input_base = input_url(r);
        } else {
            p.input_string = input_url(r);
        }
    } else {
        p.input_init = input_init(r);
    }
    return p;
}

// ---------------------------------------------------------------------------------------------
// JSON

json init_json(const UrlPatternInit& init) {
    // Only the fields that are set are written; base_url goes out under the key "baseURL".
    json j = json::object();
    auto put = [&](const char* name, const std::optional<std::string>& v) {
        if (v) j[name] = *v;
    };
    put("protocol", init.protocol);
    put("username", init.username);
    put("password", init.password);
    put("hostname", init.hostname);
    put("port", init.port);
    put("pathname", init.pathname);
    put("search", init.search);
    put("hash", init.hash);
    put("baseURL", init.base_url);
    return j;
}

json component_json(const trellis::UrlPatternComponentResult& c) {
    json groups = json::object();
    // A group without a value is written as null, not as an absent key.
    for (const auto& [name, value] : c.groups) groups[name] = value ? json(*value) : json(nullptr);
    return {{"input", c.input}, {"groups", groups}};
}

json outcome(const Pair& p) {
    // The options are built from ignore_case alone.
    const trellis::UrlPatternOptions options{p.ignore_case};
    auto pattern = p.pattern_string
                       ? UrlPattern::create(*p.pattern_string,
                                            p.pattern_base ? std::optional<std::string_view>(*p.pattern_base) : std::nullopt,
                                            options)
                       : UrlPattern::create(p.pattern_init, options);
    // A pattern that cannot be created gives only the error flag and its message, with no test or
    // exec output.
    if (!pattern) return {{"error", true}, {"message", pattern.error()}};
    json out;
    out["pattern"] = {{"protocol", pattern->protocol()}, {"username", pattern->username()},
                      {"password", pattern->password()}, {"hostname", pattern->hostname()},
                      {"port", pattern->port()},         {"pathname", pattern->pathname()},
                      {"search", pattern->search()},     {"hash", pattern->hash()}};
    out["hasRegExpGroups"] = pattern->has_regexp_groups();
    std::optional<trellis::UrlPatternResult> result;
    bool hit = false;
    // test and exec get the same input, and each result is recorded separately.
    if (p.input_string) {
        const auto base = p.input_base ? std::optional<std::string_view>(*p.input_base) : std::nullopt;
        hit = pattern->test(*p.input_string, base);
        result = pattern->exec(*p.input_string, base);
    } else {
        hit = pattern->test(p.input_init);
        result = pattern->exec(p.input_init);
    }
    out["test"] = hit;
    // exec gives no result when the input does not match, written as null.
    if (!result) {
        out["exec"] = nullptr;
    } else {
        out["exec"] = {{"protocol", component_json(result->protocol)}, {"username", component_json(result->username)},
                       {"password", component_json(result->password)}, {"hostname", component_json(result->hostname)},
                       {"port", component_json(result->port)},         {"pathname", component_json(result->pathname)},
                       {"search", component_json(result->search)},     {"hash", component_json(result->hash)}};
    }
    return out;
}

json pair_json(const Pair& p, std::size_t n) {
    json j;
    j["n"] = n;
    j["pattern"] = p.pattern_string ? json(*p.pattern_string) : init_json(p.pattern_init);
    j["patternBase"] = p.pattern_base ? json(*p.pattern_base) : json(nullptr);
    j["ignoreCase"] = p.ignore_case;
    j["input"] = p.input_string ? json(*p.input_string) : init_json(p.input_init);
    j["inputBase"] = p.input_base ? json(*p.input_base) : json(nullptr);
    // The library's results go under "ours".
    j["ours"] = outcome(p);
    return j;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t pairs = 1000;
    std::uint64_t seed = 1;
    // Arguments are read two at a time, so a last flag without a value is ignored. strtoull turns
    // a non-numeric value into 0, and --pairs 0 prints nothing.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--pairs") pairs = std::strtoull(argv[i + 1], nullptr, 10);
        else if (flag == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: %s [--pairs N] [--seed S]\n", argv[0]);
            return 2;
        }
    }
    Random r(seed);
    for (std::size_t n = 0; n < pairs; ++n) {
        const Pair p = make_pair(r);
        // dump(-1) writes each pair on a single line. The replace handler writes invalid UTF-8 as
        // U+FFFD instead of throwing.
        std::cout << pair_json(p, n).dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    }
    // Returns 1 when writing to standard output failed.
    return std::cout.good() ? 0 : 1;
}

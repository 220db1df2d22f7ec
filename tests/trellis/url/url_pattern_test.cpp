#include "trellis/url/url_pattern.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <ostream>
#include <string>
#include <vector>

#include "trellis/url/url_pattern_internal.h"

namespace trellis {
void PrintTo(const UrlPatternInit& init, std::ostream* os) {
    auto field = [&](const char* name, const std::optional<std::string>& v) {
        if (v) *os << name << "=\"" << *v << "\" ";
    };
    field("protocol", init.protocol);
    field("username", init.username);
    field("password", init.password);
    field("hostname", init.hostname);
    field("port", init.port);
    field("pathname", init.pathname);
    field("search", init.search);
    field("hash", init.hash);
    field("base_url", init.base_url);
}
}  // namespace trellis

namespace {

using trellis::site_pattern;
using trellis::UrlPattern;
using trellis::UrlPatternInit;
namespace detail = trellis::url_pattern_detail;

const detail::EncodingCallback identity = [](std::string_view s) -> std::expected<std::string, std::string> {
    return std::string(s);
};

UrlPattern make(std::string_view constructor_string, std::optional<std::string_view> base = {},
                trellis::UrlPatternOptions options = {}) {
    auto p = UrlPattern::create(constructor_string, base, options);
    EXPECT_TRUE(p.has_value()) << constructor_string << ": " << (p ? "" : p.error());
    return p ? *p : *UrlPattern::create("*:*");
}

// ---------------------------------------------------------------------------------------------
// Input text

TEST(UrlPatternText, IllFormedUtf8BecomesReplacementCharacters) {
    // Patterns, base URLs and inputs are all read as a UTF-8 decoder reads them: each maximal
    // ill-formed part is one U+FFFD.
    const std::string r = "\xEF\xBF\xBD";
    auto init = UrlPattern::parse_constructor_string("https://a/x\xE2\x82" "y", "https://b/\xFF");
    ASSERT_TRUE(init) << init.error();
    EXPECT_EQ(init->pathname, "/x" + r + "y");
    EXPECT_EQ(init->base_url, "https://b/" + r);

    const UrlPattern p = make("https://a/x\xC0\xAF");
    EXPECT_EQ(p.pathname(), "/x%EF%BF%BD%EF%BF%BD");
    for (std::string_view input : {"https://a/x\xC0\xAF", "https://a/x\xF5\xFF", "https://a/x\xEF\xBF\xBD\xEF\xBF\xBD"})
        EXPECT_TRUE(p.test(input)) << input;
    EXPECT_FALSE(p.test("https://a/x\xE2\x82\xAC"));  // one whole sequence: one code point
    EXPECT_TRUE(p.exec(UrlPatternInit{.protocol = "https", .hostname = "a", .pathname = "/x\x80\xBF"}));
    auto by_init = UrlPattern::create(UrlPatternInit{.pathname = "/\xED\xA0\x80", .base_url = "https://a/\xFF"});
    ASSERT_TRUE(by_init) << by_init.error();
    EXPECT_EQ(by_init->pathname(), "/%EF%BF%BD%EF%BF%BD%EF%BF%BD");
    EXPECT_TRUE(by_init->test("https://a/" + r + r + r));
}

// ---------------------------------------------------------------------------------------------
// Tokenizer

std::string token_types(std::string_view input, detail::TokenizePolicy policy) {
    auto tokens = detail::tokenize(input, policy);
    if (!tokens) return "error";
    std::string out;
    for (const auto& t : *tokens) {
        static const char* names[] = {"{", "}", "R", "N", "c", "e", "m", "*", "$", "!"};
        out += names[static_cast<int>(t.type)];
    }
    return out;
}

TEST(UrlPatternTokenizer, TokenKinds) {
    struct Case {
        std::string_view input, strict, lenient;
    } cases[] = {
        {"/:id(\\d+)?", "cNRm$", "cNRm$"},
        {"{a}*+\\?", "{c}*me$", "{c}*me$"},
        {"(a(?:b)c)", "R$", "R$"},
        {"\\", "error", "!$"},
        {":", "error", "!$"},
        {":1", "error", "!c$"},
        {"(?a)", "error", "!mcc$"},    // '?' may not open a regular expression
        {"(a(b))", "error", "!cRc$"},  // nor may a capturing group stand inside one
        {"(a", "error", "!c$"},
        {"()", "error", "!c$"},
        {"(\\", "error", "!!$"},
        {"(\u00e9)", "error", "!cc$"},
        {":caf\u00e9:\u00fcn\u00ef", "NN$", "NN$"},  // group names are identifiers, not only ASCII
        {":a-b", "Ncc$", "Ncc$"},
    };
    // The lenient column is how the constructor string parser sees the same text.
    for (const auto& c : cases) {
        EXPECT_EQ(token_types(c.input, detail::TokenizePolicy::strict), c.strict) << c.input;
        EXPECT_EQ(token_types(c.input, detail::TokenizePolicy::lenient), c.lenient) << c.input;
    }
}

TEST(UrlPatternTokenizer, ValuesAndIndexesAreByteOffsets) {
    auto tokens = detail::tokenize("é:nom(\\d)", detail::TokenizePolicy::strict);
    ASSERT_TRUE(tokens);
    ASSERT_EQ(tokens->size(), 4u);
    EXPECT_EQ((*tokens)[0].value, "é");
    EXPECT_EQ((*tokens)[1].index, 2u);
    EXPECT_EQ((*tokens)[1].value, "nom");
    EXPECT_EQ((*tokens)[2].value, "\\d");
    EXPECT_EQ((*tokens)[3].index, 10u);
}

// ---------------------------------------------------------------------------------------------
// Pattern parser and generators

struct Generated {
    std::string regexp;
    std::string pattern;
};

std::expected<Generated, std::string> generate(std::string_view input, const detail::Options& options) {
    auto parts = detail::parse_pattern_string(input, options, identity);
    if (!parts) return std::unexpected(parts.error());
    return Generated{detail::generate_regular_expression(*parts, options).first,
                     detail::generate_pattern_string(*parts, options)};
}

TEST(UrlPatternParser, RegularExpressionAndPatternStringForPathnames) {
    struct Case {
        std::string_view input, regexp, pattern;
    } cases[] = {
        {"/foo/bar", R"(^\/foo\/bar$)", "/foo/bar"},
        {"/:foo", R"(^(?:\/([^\/]+?))$)", "/:foo"},
        {"/:foo?", R"(^(?:\/([^\/]+?))?$)", "/:foo?"},
        {"/:foo+", R"(^(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))$)", "/:foo+"},
        {"/:foo*", R"(^(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))?$)", "/:foo*"},
        {"/*", R"(^(?:\/(.*))$)", "/*"},
        {"/(.*)", R"(^(?:\/(.*))$)", "/*"},
        {"/:rest(.*)", R"(^(?:\/(.*))$)", "/:rest(.*)"},
        {"/(\\d+)", R"(^(?:\/(\d+))$)", "/(\\d+)"},
        {"/([^\\/]+?)", R"(^(?:\/([^\/]+?))$)", "/([^\\/]+?)"},  // the segment wildcard, spelled out
        {"{/foo}", R"(^\/foo$)", "/foo"},
        {"{/foo}?", R"(^(?:\/foo)?$)", "{/foo}?"},
        {"/products/{:id}?", R"(^\/products\/([^\/]+?)?$)", "/products/{:id}?"},
        {"{a:x-b}*", R"(^(?:a((?:[^\/]+?)(?:-ba(?:[^\/]+?))*)-b)?$)", "{a:x-b}*"},
        {"{:foo}bar", R"(^([^\/]+?)bar$)", "{:foo}bar"},
        {"{:foo}-bar", R"(^([^\/]+?)-bar$)", ":foo-bar"},
        {"{:foo\\-bar}", R"(^(?:([^\/]+?)-bar)$)", "{:foo-bar}"},
        {"{:foo}{baz}", R"(^([^\/]+?)baz$)", "{:foo}baz"},
        {":foo:bar", R"(^([^\/]+?)([^\/]+?)$)", ":foo:bar"},
        {":foo(a)(b)", R"(^(a)(b)$)", ":foo(a)(b)"},
        {"/a\\+b\\:c", R"(^\/a\+b:c$)", "/a\\+b\\:c"},
        {"*/*", R"(^(.*)(?:\/(.*))$)", "*/*"},
        {"/foo/{(.*)}", R"(^\/foo\/(.*)$)", "/foo/{*}"},
        {"", "^$", ""},
    };
    for (const auto& c : cases) {
        auto g = generate(c.input, detail::pathname_options);
        ASSERT_TRUE(g) << c.input << ": " << g.error();
        EXPECT_EQ(g->regexp, c.regexp) << c.input;
        EXPECT_EQ(g->pattern, c.pattern) << c.input;
        // The pattern string is a normal form: parsing it again changes nothing.
        auto again = generate(g->pattern, detail::pathname_options);
        ASSERT_TRUE(again) << g->pattern;
        EXPECT_EQ(again->regexp, g->regexp) << c.input;
    }
}

TEST(UrlPatternParser, OptionsChooseSeparatorAndPrefix) {
    // Without a prefix code point "." stays fixed text; the segment stops at the delimiter.
    auto host = generate("{:sub.}?shop.example", detail::hostname_options);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->regexp, R"(^(?:([^\.]+?)\.)?shop\.example$)");
    auto plain = generate("/:x", detail::default_options);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->regexp, R"(^\/([^]+?)$)");
}

TEST(UrlPatternParser, MalformedPatternsAreErrors) {
    for (std::string_view input : {"/:foo/:foo", "/(a)/(b)/:0", "{/foo", "/foo}", "{{a}}", "/a+b", "?", "/:id??",
                                   "{:a:b}", "/\\", "/(a", "/(?=a)b)"}) {
        EXPECT_FALSE(detail::parse_pattern_string(input, detail::pathname_options, identity)) << input;
    }
}

TEST(UrlPatternParser, EncodingFailureIsAnError) {
    const detail::EncodingCallback refuse_x = [](std::string_view s) -> std::expected<std::string, std::string> {
        if (s.find('x') != std::string_view::npos) return std::unexpected(std::string("bad"));
        return std::string(s);
    };
    EXPECT_TRUE(detail::parse_pattern_string("/a/:id/b", detail::pathname_options, refuse_x));
    for (std::string_view input : {"/x/:id", "{x:id}", "{:id x}", "{x}?", "/:id/x"})
        EXPECT_FALSE(detail::parse_pattern_string(input, detail::pathname_options, refuse_x)) << input;
}

// ---------------------------------------------------------------------------------------------
// ECMAScript regular expressions on RE2

bool es_match(std::string_view es, std::string_view text, bool ignore_case = false) {
    auto translated = detail::ecmascript_to_re2(es, ignore_case);
    EXPECT_TRUE(translated) << es << ": " << translated.error();
    if (!translated) return false;
    RE2::Options o;
    o.set_case_sensitive(!ignore_case);
    RE2 re(*translated, o);
    EXPECT_TRUE(re.ok()) << es << " -> " << *translated << ": " << re.error();
    return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), re);
}

TEST(UrlPatternRegexp, EcmaScriptMeaningOnRe2) {
    struct Case {
        std::string_view regexp, text;
        bool ignore_case, matches;
    } cases[] = {
        {R"(\d+)", "2024", false, true},
        {R"(.)", "é", false, true},  // one code point, not one byte
        {R"(.)", "\r", false, false},
        {R"(.)", "\xE2\x80\xA8", false, false},  // U+2028 ends a line
        {R"(\s)", "\xC2\xA0", false, true},  // ECMAScript's \s takes no-break space, RE2's doesn't
        {R"(\s)", "\v", false, true},
        {R"(\S)", "\xEF\xBB\xBF", false, false},
        {R"([^])", "\n", false, true},
        {R"([])", "", false, false},
        {R"(a[]|b)", "b", false, true},
        {R"(\u{1F600})", "\xF0\x9F\x98\x80", false, true},
        {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80", false, true},  // a surrogate pair is one code point
        {R"(\x41\u0042\cJ\0)", std::string_view("AB\n\0", 4), false, true},
        {R"(\p{L}+)", "Ωmega", false, true},
        {R"(\p{Script=Greek})", "Ω", false, true},
        {R"(\p{sc=Grek})", "a", false, false},
        {R"(\P{Lu})", "a", false, true},
        {R"(\p{ASCII_Hex_Digit})", "f", false, true},
        {R"([\w--\d])", "5", false, false},
        {R"([\w--\d])", "x", false, true},
        {R"([\p{L}&&\p{ASCII}])", "é", false, false},
        {R"([[a-z][0-9]])", "7", false, true},
        {R"([^[^a]])", "a", false, true},
        {R"([\q{x|y}])", "y", false, true},
        {R"([a\-z])", "-", false, true},
        {R"(k)", "\xE2\x84\xAA", true, true},  // KELVIN SIGN folds to k
        {R"([^k])", "K", true, false},
        {R"(\W)", "\xC5\xBF", true, false},  // long s is a word character under ignore case
        {R"([\w--k])", "K", true, false},  // set operations work on case-closed sets
        {R"(\P{Lu})", "A", true, false},
        {R"(\bab\b)", "ab", false, true},
        {R"(a{2,3}?)", "aaa", false, true},
        {R"((?<y>\d{4})-(?<m>\d\d))", "2024-05", false, true},
        {R"((?<x>a)|(?<x>b))", "b", false, true},  // alternatives may reuse a name
        {R"(\/\.\*\?\(\)\[\]\{\}\|\^\$\\)", "/.*?()[]{}|^$\\", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(es_match(c.regexp, c.text, c.ignore_case), c.matches) << c.regexp << " on " << c.text;
}

TEST(UrlPatternRegexp, WhatRe2CannotRunOrEcmaScriptRefusesIsAnError) {
    for (std::string_view regexp :
         {"(?=a)", "(?!a)", "(?<=a)b", "(?<!a)b", "(a)\\1", "(?<n>a)\\k<n>", "(?<x>a)(?<x>b)", "(?i:a)", "a{1001}",
          "a{3,2}", "a{", "{", "}", "]", "*a", "a**", "\\-", "\\z", "\\pL", "\\p{Foo}", "\\p{gc=Greek}",
          "\\p{RGI_Emoji}", "\\q{a}", "[\\q{ab}]", "[a-\\d]", "[z-a]", "[a&&b&&]", "[a--b&&c]", "[ab&&c]", "[a-z&&b]",
          "[(]", "[a&&&b]", "[a!!b]", "\\u{110000}", "\\uD800", "\\x4", "\\c1", "\\01", "(", ")", "[a", "\\"}) {
        EXPECT_FALSE(detail::ecmascript_to_re2(regexp, false)) << regexp;
    }
}

// ---------------------------------------------------------------------------------------------
// Constructor strings

TEST(UrlPatternConstructorString, ComponentsOfTheShorthand) {
    struct Case {
        std::string_view input;
        UrlPatternInit init;
    } cases[] = {
        {"https://example.com/:category/*",
         {"https", {}, {}, "example.com", "", "/:category/*", {}, {}, {}}},
        {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
         {"http{s}?", {}, {}, "{:subdomain.}?shop.example", "", "/products/:id([0-9]+)", "", "reviews", {}}},
        {"https://user:1234@example.com:8080/a?b#c", {"https", "user", "1234", "example.com", "8080", "/a", "b", "c", {}}},
        {"https://a.c:hmm.example.com:8080", {"https", {}, {}, "a.c:hmm.example.com", "8080", {}, {}, {}, {}}},
        {"https://[::1]:8080/", {"https", {}, {}, "[::1]", "8080", "/", {}, {}, {}}},
        {"https://example.com?q", {"https", {}, {}, "example.com", "", "/", "q", {}, {}}},
        {"data\\:text/plain,x", {"data", {}, {}, "", "", "text/plain,x", {}, {}, {}}},
        {"https://*", {"https", {}, {}, "*", "", {}, {}, {}, {}}},
        {"https://*:*", {"https", {}, {}, "*", "*", {}, {}, {}, {}}},
        {"https://example.c{om/fo}o", {"https", {}, {}, "example.c{om/fo}o", "", {}, {}, {}, {}}},
        {"*://example.com/*", {"*", {}, {}, "example.com", "", "/*", {}, {}, {}}},
    };
    for (const auto& c : cases) {
        auto init = UrlPattern::parse_constructor_string(c.input);
        ASSERT_TRUE(init) << c.input << ": " << init.error();
        EXPECT_EQ(*init, c.init) << c.input;
    }
}

TEST(UrlPatternConstructorString, RelativeNeedsBase) {
    EXPECT_FALSE(UrlPattern::parse_constructor_string("/foo"));
    auto init = UrlPattern::parse_constructor_string("../admin/*", "https://discussion.example/forum/?page=2");
    ASSERT_TRUE(init);
    EXPECT_EQ(*init, (UrlPatternInit{{}, {}, {}, {}, {}, "../admin/*", {}, {}, "https://discussion.example/forum/?page=2"}));
    auto admin = UrlPattern::create("../admin/*", "https://discussion.example/forum/?page=2");
    ASSERT_TRUE(admin) << admin.error();
    EXPECT_EQ(admin->protocol(), "https");
    EXPECT_EQ(admin->username(), "*");
    EXPECT_EQ(admin->hostname(), "discussion.example");
    EXPECT_EQ(admin->port(), "");
    EXPECT_EQ(admin->pathname(), "/admin/*");
    EXPECT_EQ(admin->search(), "*");
    EXPECT_EQ(admin->hash(), "*");
    auto hash = UrlPattern::parse_constructor_string("#frag", "https://example.com/a");
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->hash, "frag");
    EXPECT_FALSE(hash->pathname);
}

// ---------------------------------------------------------------------------------------------
// Whole patterns

struct MatchCase {
    std::string_view pattern;
    std::optional<std::string_view> base;
    std::vector<std::string_view> accepted, refused;
};

void check_matches(const MatchCase& c, trellis::UrlPatternOptions options = {}) {
    const UrlPattern p = make(c.pattern, c.base, options);
    for (auto url : c.accepted) EXPECT_TRUE(p.test(url)) << c.pattern << " should accept " << url;
    for (auto url : c.refused) EXPECT_FALSE(p.test(url)) << c.pattern << " should refuse " << url;
}

TEST(UrlPatternMatch, ExamplesOfTheStandard) {
    const MatchCase cases[] = {
        {"https://example.com/:category/*",
         {},
         {"https://example.com/products/", "https://example.com/blog/our-greatest-product-ever"},
         {"https://example.com/", "http://example.com/products/", "https://example.com:8443/blog/our-greatest-product-ever"}},
        {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
         {},
         {"https://shop.example/products/74205#reviews", "https://kathryn@voyager.shop.example/products/74656#reviews",
          "http://insecure.shop.example/products/1701#reviews"},
         {"https://shop.example/products/2000", "http://shop.example:8080/products/0#reviews",
          "https://nx.shop.example/products/01?speed=5#reviews", "https://shop.example/products/chair#reviews"}},
        {"../admin/*",
         "https://discussion.example/forum/?page=2",
         {"https://discussion.example/admin/", "https://edd:librarian@discussion.example/admin/update?id=1"},
         {"https://discussion.example/forum/admin/", "http://discussion.example:8080/admin/update?id=1"}},
        {"https://example.com/blog/:title",
         {},
         {"https://example.com/blog/hello-world"},
         {"https://example.com/blog/2012/02"}},
        {"https://example.com/blog/:year(\\d+)/:month(\\d+)", {}, {"https://example.com/blog/2012/02"}, {}},
        {"https://example.com/products/:id?",
         {},
         {"https://example.com/products", "https://example.com/products/2"},
         {"https://example.com/products/"}},
        {"https://example.com/products/{:id}?",
         {},
         {"https://example.com/products/", "https://example.com/products/2"},
         {"https://example.com/products"}},
        {"https://example.com/foo",
         {},
         {"https://example.com/foo?any#thing", "https://example.com:443/foo"},
         {"https://example.com:8443/foo", "https://example.com/foo/"}},
        {"https://*", {}, {"https://a.test/x", "https://b.test:443/"}, {"https://b.test:8443/", "http://a.test/"}},
        {"https://*:*", {}, {"https://b.test:8443/"}, {}},
    };
    for (const auto& c : cases) check_matches(c);
}

TEST(UrlPatternMatch, ExecReportsGroups) {
    const UrlPattern p = make("http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews");
    EXPECT_TRUE(p.has_regexp_groups());
    auto r = p.exec("https://shop.example/products/74205#reviews");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hostname.input, "shop.example");
    EXPECT_EQ(r->hostname.groups.at("subdomain"), std::nullopt);  // did not take part
    EXPECT_EQ(r->pathname.groups.at("id"), "74205");
    EXPECT_EQ(r->protocol.groups.size(), 0u);
    EXPECT_EQ(r->username.groups.at("0"), "");  // the bare "*"
    auto deeper = p.exec("https://voyager.shop.example/products/1#reviews");
    ASSERT_TRUE(deeper);
    EXPECT_EQ(deeper->hostname.groups.at("subdomain"), "voyager");

    const UrlPattern repeat = make("https://example.com/:parts+");
    auto parts = repeat.exec("https://example.com/a/b/c");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->pathname.groups.at("parts"), "a/b/c");
    EXPECT_FALSE(make("https://example.com/*").has_regexp_groups());
}

// Fixed text in a port pattern is canonicalized without a scheme, so "443" beside a wildcard (or
// in a pattern for another scheme) stays "443" instead of becoming https's default, the empty port.
TEST(UrlPatternMatch, PortPatternsWithFixedText) {
    struct Case {
        std::string_view pattern, port;
        std::vector<std::string_view> accepted, refused;
    } cases[] = {
        {"https://*:443*/*",
         "443*",
         {"https://example.com:4430/", "https://example.com:4431/a"},
         {"https://example.com:8080/", "https://example.com/", "https://user:pw@example.com/", "https://example.com:443/"}},
        {"https://*:*443/*",
         "*443",
         {"https://example.com:4443/", "https://example.com:10443/"},
         {"https://example.com:8080/", "https://example.com/"}},
        {"https://*:8*0/*", "8*0", {"https://example.com:8080/", "https://example.com:80/"}, {"https://example.com/"}},
        {"https://*:{443}?0/*", "{443}?0", {"https://example.com:4430/", "https://example.com:0/"}, {"https://example.com/"}},
        {"http://example.com:443/", "443", {"http://example.com:443/"}, {"http://example.com/", "http://example.com:80/"}},
        {"ws://example.com:443/", "443", {"ws://example.com:443/"}, {"ws://example.com/"}},
        {"wss://example.com:443/", "", {"wss://example.com/"}, {"wss://example.com:8443/"}},
        {"*://example.com:443/", "443", {"http://example.com:443/"}, {"https://example.com/"}},
        {"https://example.com:0443/", "", {"https://example.com/"}, {"https://example.com:8443/"}},
        // The port state reads the digits and stops at the first code point after them.
        {"https://*:4|43*/*", "4*", {"https://example.com:4/", "https://example.com:40/"}, {"https://example.com:8080/"}},
        {"https://*.example.com:443)*/*", "443*", {"https://a.example.com:4430/"}, {"https://a.example.com/"}},
    };
    for (const auto& c : cases) {
        const UrlPattern p = make(c.pattern);
        EXPECT_EQ(p.port(), c.port) << c.pattern;
        for (auto url : c.accepted) EXPECT_TRUE(p.test(url)) << c.pattern << " should accept " << url;
        for (auto url : c.refused) EXPECT_FALSE(p.test(url)) << c.pattern << " should refuse " << url;
    }
    auto init = UrlPattern::create(UrlPatternInit{.protocol = "https", .port = "443*"});
    ASSERT_TRUE(init) << init.error();
    auto r = init->exec(UrlPatternInit{.protocol = "https", .port = "4430"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->port.groups.at("0"), "0");
    EXPECT_FALSE(init->test(UrlPatternInit{.protocol = "https", .port = "443"}));
    for (std::string_view bad : {"x443", "99999*", "*65536", "{x}443", ":443"})
        EXPECT_FALSE(UrlPattern::create(UrlPatternInit{.protocol = "https", .port = std::string(bad)})) << bad;
}

// A group that takes no part in the match is undefined, as ECMAScript has it: an optional or
// repeated atom that could only match "" past its minimum takes no iteration at all.
TEST(UrlPatternMatch, GroupsThatTakeNoPartAreUndefined) {
    using Groups = std::vector<std::pair<std::string, std::optional<std::string>>>;
    struct Case {
        UrlPatternInit pattern, input;
        std::optional<std::string> UrlPatternInit::*field;
        Groups groups;
    } cases[] = {
        {{.pathname = "*{}**?"}, {.pathname = "foobar"}, &UrlPatternInit::pathname, {{"0", "foobar"}, {"1", std::nullopt}}},
        {{.hostname = "www.example*?.com"}, {.hostname = "www.example.com"}, &UrlPatternInit::hostname, {{"0", std::nullopt}}},
        {{.hostname = "www.example*?.com"}, {.hostname = "www.examplex.com"}, &UrlPatternInit::hostname, {{"0", "x"}}},
        {{.search = ":x(a*)?"}, {.search = ""}, &UrlPatternInit::search, {{"x", std::nullopt}}},
        {{.search = ":x(a*)?"}, {.search = "aa"}, &UrlPatternInit::search, {{"x", "aa"}}},
        {{.hash = "(a*)?b"}, {.hash = "b"}, &UrlPatternInit::hash, {{"0", std::nullopt}}},
        // ECMAScript skips the empty choice and takes the "a" that a plain RE2 rendering leaves to y.
        {{.search = ":x(b*|a)?:y(a?)"}, {.search = "a"}, &UrlPatternInit::search, {{"x", "a"}, {"y", ""}}},
        {{.search = ":x(b*|a)*:y(a?)"}, {.search = "a"}, &UrlPatternInit::search, {{"x", "a"}, {"y", ""}}},
        {{.search = ":x(a*?)+:y(a*)"}, {.search = "aa"}, &UrlPatternInit::search, {{"x", "aa"}, {"y", ""}}},
        // The group stands in each non-empty choice: "b" matches through the second.
        {{.search = ":x(a*b*)?"}, {.search = "b"}, &UrlPatternInit::search, {{"x", "b"}}},
        {{.search = ":x(a*b*)?"}, {.search = "ab"}, &UrlPatternInit::search, {{"x", "ab"}}},
        {{.search = ":x(a*b*)?"}, {.search = ""}, &UrlPatternInit::search, {{"x", std::nullopt}}},
        // Groups are read by number, so a group inside a part's regular expression is what the
        // next part's name reports.
        {{.search = "((?<n>a*)?)(b)"}, {.search = "b"}, &UrlPatternInit::search, {{"0", ""}, {"1", std::nullopt}}},
        {{.search = "((?<n>a*)?)(b)"}, {.search = "ab"}, &UrlPatternInit::search, {{"0", "a"}, {"1", "a"}}},
        {{.search = "((?<n>a)|b)+"}, {.search = "ab"}, &UrlPatternInit::search, {{"0", "ab"}}},
    };
    for (const auto& c : cases) {
        auto p = UrlPattern::create(c.pattern);
        ASSERT_TRUE(p) << *(c.pattern.*c.field) << ": " << p.error();
        auto r = p->exec(c.input);
        ASSERT_TRUE(r) << *(c.pattern.*c.field) << " on " << *(c.input.*c.field);
        const trellis::UrlPatternComponentResult* results[] = {&r->protocol, &r->username, &r->password,
                                                              &r->hostname, &r->port,     &r->pathname,
                                                              &r->search,   &r->hash};
        std::optional<std::string> UrlPatternInit::*fields[] = {
            &UrlPatternInit::protocol, &UrlPatternInit::username, &UrlPatternInit::password, &UrlPatternInit::hostname,
            &UrlPatternInit::port,     &UrlPatternInit::pathname, &UrlPatternInit::search,   &UrlPatternInit::hash};
        const auto& groups = results[std::find(std::begin(fields), std::end(fields), c.field) - std::begin(fields)]->groups;
        EXPECT_EQ(groups.size(), c.groups.size()) << *(c.pattern.*c.field);
        for (const auto& [name, value] : c.groups) {
            ASSERT_TRUE(groups.contains(name)) << *(c.pattern.*c.field) << " lacks " << name;
            EXPECT_EQ(groups.at(name), value) << *(c.pattern.*c.field) << " on " << *(c.input.*c.field) << ": " << name;
        }
    }
    auto http = make("https://www.example*?.com");
    auto r = http.exec("https://www.example.com/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hostname.groups.at("0"), std::nullopt);
    // Where a part's name would report a group of a regular expression that may keep an earlier
    // iteration's value in RE2, the pattern is refused rather than report a wrong one.
    EXPECT_FALSE(UrlPattern::create(UrlPatternInit{.search = "((?<n>a)|b)+:y"}));
    EXPECT_TRUE(UrlPattern::create(UrlPatternInit{.search = "((?<n>a)b)+:y"}));
}

TEST(UrlPatternMatch, ComponentsAreCanonicalized) {
    struct Case {
        std::string_view input;
        std::string_view protocol, hostname, port, pathname, search, hash;
    } cases[] = {
        // Only a special scheme as written drops its default port; the port's own text is read
        // without a scheme.
        {"HTTPS://EXAMPLE.com:443/a/../b", "https", "example.com", "443", "/b", "*", "*"},
        {"https://EXAMPLE.com:443/a/../b", "https", "example.com", "", "/b", "*", "*"},
        {"https://münchen.de/straße?ä=1#ü", "https", "xn--mnchen-3ya.de", "", "/stra%C3%9Fe", "%C3%A4=1", "%C3%BC"},
        {"http://example.com:80/", "http", "example.com", "", "/", "*", "*"},
        {"http://example.com:0080/", "http", "example.com", "", "/", "*", "*"},
        {"https://[0\\:0\\:\\:AB]/", "https", "[0\\:0\\:\\:ab]", "", "/", "*", "*"},  // lower-cased only
        {"foo://x/:a", "foo", "x", "", "/:a", "*", "*"},
        {"data\\:foo", "data", "", "", "foo", "*", "*"},
    };
    for (const auto& c : cases) {
        auto p = UrlPattern::create(c.input);
        ASSERT_TRUE(p) << c.input << ": " << p.error();
        EXPECT_EQ(p->protocol(), c.protocol) << c.input;
        EXPECT_EQ(p->hostname(), c.hostname) << c.input;
        EXPECT_EQ(p->port(), c.port) << c.input;
        EXPECT_EQ(p->pathname(), c.pathname) << c.input;
        EXPECT_EQ(p->search(), c.search) << c.input;
        EXPECT_EQ(p->hash(), c.hash) << c.input;
    }
    EXPECT_TRUE(make("https://münchen.de/straße").test("https://xn--mnchen-3ya.de/stra%C3%9Fe"));
    EXPECT_TRUE(make("https://münchen.de/straße").test("https://MÜNCHEN.de/straße"));
}

TEST(UrlPatternMatch, NonAsciiNamesAndRegexps) {
    auto named = make("https://example.com/:café");
    auto r = named.exec("https://example.com/x");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pathname.groups.at("café"), "x");
    EXPECT_EQ(named.pathname(), "/:café");
    EXPECT_FALSE(UrlPattern::create("https://example.com/(é)"));
    // Inputs reach the expressions percent-encoded, so an escape for é matches nothing there.
    EXPECT_FALSE(make("https://example.com/(\\u00e9)").test("https://example.com/é"));
    EXPECT_TRUE(make("https://example.com/(%C3%A9)").test("https://example.com/é"));
}

TEST(UrlPatternMatch, IgnoreCaseAppliesToPathSearchAndHash) {
    const trellis::UrlPatternOptions icase{true};
    check_matches({"https://example.com/Foo/:x/y?Q#H",
                   {},
                   {"https://EXAMPLE.com/foo/1/Y?q#h", "https://example.com/FOO/b/y?Q#H"},
                   {"https://example.com/foo/1/z?q#h"}},
                  icase);
    check_matches({"https://example.com/Foo", {}, {"https://example.com/Foo"}, {"https://example.com/foo"}});
    check_matches({"HTTPS://Example.com/Foo", {}, {}, {"https://example.com/foo"}}, {false});
}

TEST(UrlPatternMatch, InitInputs) {
    auto p = UrlPattern::create(UrlPatternInit{.hostname = "{*.}?example.com", .pathname = "/books/:id"});
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->protocol(), "*");
    EXPECT_EQ(p->port(), "*");
    EXPECT_TRUE(p->test(UrlPatternInit{.hostname = "EXAMPLE.com", .pathname = "/books/12"}));
    EXPECT_TRUE(p->test("ftp://shop.example.com:21/books/x"));
    EXPECT_FALSE(p->test(UrlPatternInit{.hostname = "example.com", .pathname = "/books/"}));
    EXPECT_FALSE(p->test(UrlPatternInit{.hostname = "exa mple.com", .pathname = "/books/1"}));  // does not canonicalize
    auto based = p->exec(UrlPatternInit{.pathname = "12", .base_url = "https://www.example.com/books/"});
    ASSERT_TRUE(based);
    EXPECT_EQ(based->pathname.groups.at("id"), "12");
    EXPECT_EQ(based->protocol.input, "https");

    auto with_base = UrlPattern::create(UrlPatternInit{.pathname = "/a", .base_url = "https://example.com:8080/x?y#z"});
    ASSERT_TRUE(with_base);
    EXPECT_EQ(with_base->hostname(), "example.com");
    EXPECT_EQ(with_base->port(), "8080");
    EXPECT_EQ(with_base->search(), "*");  // a pathname is more specific than the base's query
    EXPECT_EQ(with_base->username(), "*");
}

TEST(UrlPatternMatch, BadPatternsAreErrors) {
    for (std::string_view input :
         {"/relative", "ht tp://x", "https://exa mple.com", "https://example.com:99999", "data:text",
          "https://[::g]/", "https://example.com/:id(", "https://example.com/((?=a)b)", "https://example.com/(a{1001})",
          "https://example.com/:a/:a", "https://example.com/{", "https://example.com/(é)",
          "https://example.com/((?<x>a)\\k<x>)", "https://ex\xFF" "ample.com", "\xC0\xAF:x"}) {
        EXPECT_FALSE(UrlPattern::create(input)) << input;
    }
    EXPECT_FALSE(UrlPattern::create("/foo", "not a url"));
    EXPECT_FALSE(UrlPattern::create(UrlPatternInit{.base_url = "::"}));
}

TEST(UrlPatternMatch, BadInputsDoNotMatch) {
    const UrlPattern p = make("*://*");
    EXPECT_TRUE(p.test("https://a/"));
    EXPECT_FALSE(p.test("not a url"));
    EXPECT_FALSE(p.test("/relative"));
    EXPECT_TRUE(p.test("/relative", "https://a/"));
    EXPECT_FALSE(p.test("/relative", "bad base"));
    EXPECT_FALSE(p.exec("https://exa mple.com/"));
    EXPECT_FALSE(p.test(UrlPatternInit{.port = "x"}));
}

TEST(UrlPatternMatch, AnAddressIsReadWithItsOwnBase) {
    const UrlPattern p = make("https://a.test/x");
    const UrlPattern other = make("https://b.test/x");
    EXPECT_TRUE(p.test("/x", "https://a.test/"));
    EXPECT_TRUE(other.test("/x", "https://b.test/"));
    EXPECT_FALSE(p.test("/x", "https://b.test/"));
    EXPECT_FALSE(p.test("/x"));
    EXPECT_TRUE(p.exec("/x", "https://a.test/y"));
    EXPECT_FALSE(p.exec("/x", "https://b.test/y"));
    EXPECT_TRUE(p.test("https://a.test/x"));
    EXPECT_FALSE(other.test("https://a.test/x"));
}

TEST(UrlPatternMatch, CopiesShareTheCompiledPattern) {
    UrlPattern a = make("https://example.com/:id(\\d+)");
    UrlPattern b = a;
    UrlPattern c = std::move(a);
    EXPECT_TRUE(b.test("https://example.com/1"));
    EXPECT_TRUE(c.test("https://example.com/1"));
    EXPECT_EQ(&b.pathname(), &c.pathname());
}

TEST(UrlPatternMatch, HugeInputsGiveAnAnswer) {
    const std::string long_path(4 << 20, 'a');
    const UrlPattern p = make("https://example.com/:seg/*");
    EXPECT_FALSE(p.test("https://example.com/" + long_path));
    auto r = p.exec("https://example.com/x/" + long_path + "?" + long_path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pathname.groups.at("0")->size(), long_path.size());
    auto store = site_pattern("https://*.stores.quelmar.com");
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->test("https://kessick.stores.quelmar.com/" + long_path + "?" + long_path));
    EXPECT_TRUE(store->test("https://" + long_path + ".stores.quelmar.com/"));
    EXPECT_FALSE(store->test("https://kessick.stores.quelmar.com." + long_path + "/"));
    const UrlPattern regexp = make("https://example.com/:x([a-z]+)");
    EXPECT_TRUE(regexp.test("https://example.com/" + long_path));
    EXPECT_FALSE(regexp.test("https://example.com/" + long_path + "1"));

    // Patterns of that size are compiled or refused, never run into a limit of the stack.
    std::string many_groups = "https://example.com";
    for (int i = 0; i < 100000; ++i) many_groups += "/:g" + std::to_string(i);
    auto big = UrlPattern::create(many_groups);
    if (big) {
        EXPECT_FALSE(big->test("https://example.com/a"));
    }
    EXPECT_TRUE(UrlPattern::create("https://example.com/" + long_path.substr(0, 1 << 20)));
    EXPECT_FALSE(UrlPattern::create("https://example.com/(" + std::string(200000, '(') + ")"));
    std::string deep = "https://example.com/(";
    for (int i = 0; i < 100000; ++i) deep += "(?:";
    deep += "a";
    for (int i = 0; i < 100000; ++i) deep += ")";
    deep += ")";
    auto deep_pattern = UrlPattern::create(deep);
    if (deep_pattern) {
        EXPECT_TRUE(deep_pattern->test("https://example.com/a"));
    }
}

// ---------------------------------------------------------------------------------------------
// Site patterns

TEST(SitePattern, StoreSite) {
    auto store = site_pattern("https://*.stores.quelmar.com");
    ASSERT_TRUE(store) << store.error();
    for (std::string_view url :
         {"https://kessick.stores.quelmar.com/", "https://kessick.stores.quelmar.com",
          "https://a.kessick.stores.quelmar.com/", "https://x.y.z.stores.quelmar.com/deep/path?q=1&r=2#frag",
          "https://kessick.stores.quelmar.com:443/print?job=7", "https://KESSICK.Stores.Quelmar.com/A/B",
          "https://user:pw@kessick.stores.quelmar.com/"}) {
        EXPECT_TRUE(store->test(url)) << url;
    }
    for (std::string_view url :
         {"https://stores.quelmar.com/", "http://kessick.stores.quelmar.com/", "https://kessick.stores.quelmar.com:8443/",
          "https://kessick.stores.quelmar.com.evil.test/", "https://evilstores.quelmar.com/",
          "https://kessick-stores.quelmar.com/", "https://kessick.stores.quelmar.co/", "wss://kessick.stores.quelmar.com/",
          "https://kessick.stores.quelmar.com%2eevil.test/", "https://evil.test/?https://kessick.stores.quelmar.com/",
          "https://evil.test/#.stores.quelmar.com", "https://evil.test\\.stores.quelmar.com/"}) {
        EXPECT_FALSE(store->test(url)) << url;
    }
}

TEST(SitePattern, MakerSite) {
    auto maker = site_pattern("https://www.quelmar.com");
    ASSERT_TRUE(maker) << maker.error();
    for (std::string_view url : {"https://www.quelmar.com/", "https://www.quelmar.com/shop/item?id=1#top"})
        EXPECT_TRUE(maker->test(url)) << url;
    for (std::string_view url : {"https://quelmar.com/", "https://a.www.quelmar.com/", "https://www.quelmar.com.evil.test/",
                                 "http://www.quelmar.com/", "https://www.quelmar.com:8443/", "https://wwwxquelmar.com/"})
        EXPECT_FALSE(maker->test(url)) << url;
}

TEST(SitePattern, WidensOnlyWhatIsOpen) {
    struct Case {
        std::string_view input, pathname, search, hash;
    } cases[] = {
        {"https://a.test", "*", "*", "*"},
        {"https://a.test/", "*", "*", "*"},
        {"https://a.test/?#", "*", "*", "*"},
        {"https://a.test/shop", "/shop", "*", "*"},
        {"https://a.test/shop?x", "/shop", "x", "*"},
        {"https://a.test/#top", "*", "*", "top"},
    };
    for (const auto& c : cases) {
        auto p = site_pattern(c.input);
        ASSERT_TRUE(p) << c.input;
        EXPECT_EQ(p->pathname(), c.pathname) << c.input;
        EXPECT_EQ(p->search(), c.search) << c.input;
        EXPECT_EQ(p->hash(), c.hash) << c.input;
    }
    EXPECT_FALSE(site_pattern("/relative"));
    EXPECT_FALSE(site_pattern("https://exa mple.com"));
}

}  // namespace

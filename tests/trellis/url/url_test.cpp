#include "trellis/url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using trellis::Url;

namespace {

struct parse_case {
    std::string input;
    std::string base;                   // empty: no base
    std::optional<std::string> href;    // nullopt: the parse fails
};

std::expected<Url, std::string> parse_with_base(const std::string& input, const std::string& base) {
    if (base.empty()) return Url::parse(input);
    auto parsed_base = Url::parse(base);
    if (!parsed_base) return std::unexpected("base failed: " + parsed_base.error());
    return Url::parse(input, &*parsed_base);
}

void expect_cases(const std::vector<parse_case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE("input \"" + c.input + "\" base \"" + c.base + "\"");
        auto url = parse_with_base(c.input, c.base);
        if (!c.href) {
            EXPECT_FALSE(url) << "parsed as " << url->href();
            continue;
        }
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(url->href(), *c.href);
        // A serialized URL parses back to itself.
        auto again = Url::parse(url->href());
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->href(), *c.href);
    }
}

Url dummy_url() {
    auto url = Url::parse("https://dummy.invalid/");
    EXPECT_TRUE(url);
    return *url;
}

}  // namespace

TEST(UrlParse, StoreAddresses) {
    expect_cases({
        {"https://kessick.stores.quelmar.com", "", "https://kessick.stores.quelmar.com/"},
        {"https://KESSICK.Stores.Quelmar.com", "", "https://kessick.stores.quelmar.com/"},
        {"https://kes sick.stores.quelmar.com", "", std::nullopt},
        {"https://kessick.stores quelmar.com", "", std::nullopt},
        {"https://kessick.stores.quel\tmar.com", "", "https://kessick.stores.quelmar.com/"},
        // Leading and trailing blanks are not part of the address at all.
        {" https://kessick.stores.quelmar.com ", "", "https://kessick.stores.quelmar.com/"},
        {"https://kessick.stores.quelmar.com%20", "", std::nullopt},
        {"https://kessick.", "", "https://kessick./"},
        {"https://", "", std::nullopt},
    });
}

TEST(UrlParse, StandardParsingExamples) {
    expect_cases({
        {"https:example.org", "", "https://example.org/"},
        {"https://////example.com///", "", "https://example.com///"},
        {"https://example.com/././foo", "", "https://example.com/foo"},
        {"hello:world", "https://example.com/", "hello:world"},
        {"https:example.org", "https://example.com/", "https://example.com/example.org"},
        {"\\example\\..\\demo/.\\", "https://example.com/", "https://example.com/demo/"},
        {"example", "https://example.com/demo", "https://example.com/example"},
        {"file:///C|/demo", "", "file:///C:/demo"},
        {"..", "file:///C:/demo", "file:///C:/"},
        {"file://localhost/", "", "file:///"},
        {"file://loc%61lhost/", "", "file:///"},
        {"https://user:password@example.org/", "", "https://user:password@example.org/"},
        {"https://example.org/foo bar", "", "https://example.org/foo%20bar"},
        {"https://EXAMPLE.com/../x", "", "https://example.com/x"},
        {"https://ex ample.org/", "", std::nullopt},
        {"example", "", std::nullopt},
        {"https://example.com:demo", "", std::nullopt},
        {"http://[www.example.com]/", "", std::nullopt},
        {"https://example.org//", "", "https://example.org//"},
        {"https://example.com/[]?[]#[]", "", "https://example.com/[]?[]#[]"},
        {"https://example/%?%#%", "", "https://example/%?%#%"},
        {"https://example/%25?%25#%25", "", "https://example/%25?%25#%25"},
        {"https://example.org/💩", "", "https://example.org/%F0%9F%92%A9"},
        {"/🍣🍺", "https://example.org/", "https://example.org/%F0%9F%8D%A3%F0%9F%8D%BA"},
        {"🏳️‍🌈", "https://pride.example/hello-world",
         "https://pride.example/%F0%9F%8F%B3%EF%B8%8F%E2%80%8D%F0%9F%8C%88"},
    });
}

// The inputs the URL Standard gives for its validation errors: some still parse, others fail.
TEST(UrlParse, StandardValidationErrorExamples) {
    expect_cases({
        {"https://exa%23mple.org", "", std::nullopt},
        {"https://exam%70le.org", "", "https://example.org/"},
        {"foo://exa[mple.org", "", std::nullopt},
        {"https://127.0.0.1./", "", "https://127.0.0.1/"},
        {"https://1.2.3/", "", "https://1.2.0.3/"},
        {"https://1.2.3.4.5/", "", std::nullopt},
        {"https://test.42", "", std::nullopt},
        {"https://127.0.0x0.1", "", "https://127.0.0.1/"},
        {"https://255.255.4000.1", "", std::nullopt},
        {"https://[::1", "", std::nullopt},
        {"https://[:1]", "", std::nullopt},
        {"https://[1:2:3:4:5:6:7:8:9]", "", std::nullopt},
        {"https://[1::1::1]", "", std::nullopt},
        {"https://[1:2:3!:4]", "", std::nullopt},
        {"https://[1:2:3:]", "", std::nullopt},
        {"https://[1:2:3]", "", std::nullopt},
        {"https://[::01]", "", "https://[::1]/"},
        {"https://[1:1:1:1:1:1:1:127.0.0.1]", "", std::nullopt},
        {"https://[ffff::.0.0.1]", "", std::nullopt},
        {"https://[ffff::127.0.xyz.1]", "", std::nullopt},
        {"https://[ffff::127.0xyz]", "", std::nullopt},
        {"https://[ffff::127.00.0.1]", "", std::nullopt},
        {"https://[ffff::127.0.0.1.2]", "", std::nullopt},
        {"https://[ffff::127.0.0.4000]", "", std::nullopt},
        {"https://[ffff::127.0.0]", "", std::nullopt},
        {"https://example.org/>", "", "https://example.org/%3E"},
        {" https://example.org ", "", "https://example.org/"},
        {"ht\ntps://example.org", "", "https://example.org/"},
        {"https://example.org/%s", "", "https://example.org/%s"},
        {"file:c:/my-secret-folder", "", "file:///c:/my-secret-folder"},
        {"https:foo.html", "https://example.org/", "https://example.org/foo.html"},
        {"💩", "", std::nullopt},
        {"💩", "mailto:user@example.org", std::nullopt},
        {"https://example.org\\path\\to\\file", "", "https://example.org/path/to/file"},
        {"https://user@example.org", "", "https://user@example.org/"},
        {"ssh://user@example.org", "", "ssh://user@example.org"},
        {"https://#fragment", "", std::nullopt},
        {"https://:443", "", std::nullopt},
        {"https://user:pass@", "", std::nullopt},
        {"https://example.org:70000", "", std::nullopt},
        {"https://example.org:7z", "", std::nullopt},
        {"/c:/path/to/file", "file:///c:/", "file:///c:/path/to/file"},
        {"file://c:", "", "file:///c:"},
    });
}

// The URL Standard's host parse-serialize table, through a special and a non-special scheme.
TEST(UrlParse, HostParsingSpecialAndOpaque) {
    struct host_case {
        std::string input;
        std::optional<std::string> domain, opaque;
    };
    const std::vector<host_case> cases = {
        {"EXAMPLE.COM", "example.com", "EXAMPLE.COM"},
        {"example%2Ecom", "example.com", "example%2Ecom"},
        {"faß.example", "xn--fa-hia.example", "fa%C3%9F.example"},
        {"0", "0.0.0.0", "0"},
        {"%30", "0.0.0.0", "%30"},
        {"0x", "0.0.0.0", "0x"},
        {"0xffffffff", "255.255.255.255", "0xffffffff"},
        {"[0:0::1]", "[::1]", "[::1]"},
        {"[0:0::1%5D", std::nullopt, std::nullopt},
        {"[0:0::%31]", std::nullopt, std::nullopt},
        {"09", std::nullopt, "09"},
        {"example.255", std::nullopt, "example.255"},
        {"example^example", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto special = Url::parse("https://" + c.input + "/");
        ASSERT_EQ(special.has_value(), c.domain.has_value());
        if (special) {
            EXPECT_EQ(special->hostname(), *c.domain);
        }
        auto opaque = Url::parse("foo://" + c.input + "/");
        ASSERT_EQ(opaque.has_value(), c.opaque.has_value());
        if (opaque) {
            EXPECT_EQ(opaque->hostname(), *c.opaque);
        }
    }
}

TEST(UrlParse, Ipv4Forms) {
    expect_cases({
        {"http://0x7f.1/", "", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "", "http://127.0.0.1/"},
        {"http://0x7F.0X00.00.01/", "", "http://127.0.0.1/"},
        {"http://4294967295/", "", "http://255.255.255.255/"},
        {"http://4294967296/", "", std::nullopt},
        {"http://0x100000000/", "", std::nullopt},
        {"http://1.2.65535/", "", "http://1.2.255.255/"},
        {"http://1.2.65536/", "", std::nullopt},
        {"http://1.16777215/", "", "http://1.255.255.255/"},
        {"http://256.1.1.1/", "", std::nullopt},
        {"http://1.2.3.08/", "", std::nullopt},
        {"http://foo.0x/", "", std::nullopt},
        {"http://foo.0x1g/", "", "http://foo.0x1g/"},
        {"http://1.2.3.4.example/", "", "http://1.2.3.4.example/"},
        {"http://999999999999999999999999999999/", "", std::nullopt},
        {"http://%31%32%37.0.0.1/", "", "http://127.0.0.1/"},
        {"http://１２７.0.0.1/", "", "http://127.0.0.1/"},
        {"http://256/", "", "http://0.0.1.0/"},
        {"http://256.com/", "", "http://256.com/"},
        {"http://0..0x300/", "", std::nullopt},
        {"http://%zz%66%a.com/", "", std::nullopt},
        {"http://hello%00/", "", std::nullopt},
    });
}

TEST(UrlParse, Ipv6Forms) {
    expect_cases({
        {"http://[::]/", "", "http://[::]/"},
        {"http://[FFFF::]/", "", "http://[ffff::]/"},
        {"http://[1:0:0:2::3:0]/", "", "http://[1::2:0:0:3:0]/"},
        {"http://[0:f:0:0:f:f:0:0]/", "", "http://[0:f::f:f:0:0]/"},
        {"http://[1:2:3:4:5:6:7:8]/", "", "http://[1:2:3:4:5:6:7:8]/"},
        {"http://[1:0:3:4:5:6:7:8]/", "", "http://[1:0:3:4:5:6:7:8]/"},
        {"http://[::127.0.0.1]/", "", "http://[::7f00:1]/"},
        {"http://[::ffff:192.168.0.1]:8080/", "", "http://[::ffff:c0a8:1]:8080/"},
        {"http://[1:2:3:4:5:6:1.2.3.4]/", "", "http://[1:2:3:4:5:6:102:304]/"},
        {"http://[0000:0000:0000:0000:0000:0000:0000:0001]/", "", "http://[::1]/"},
        {"http://[12345::]/", "", std::nullopt},
        {"http://[::1]x/", "", std::nullopt},
        {"http://[::1]]/", "", std::nullopt},
        {"foo://[::1]/", "", "foo://[::1]/"},
        {"foo://[x]/", "", std::nullopt},
    });
}

TEST(UrlParse, InternationalDomains) {
    expect_cases({
        {"https://☕.example/", "", "https://xn--53h.example/"},
        {"https://ＥＸＡＭＰＬＥ。com/", "", "https://example.com/"},
        {"https://%C3%A9.com/", "", "https://xn--9ca.com/"},
        {"https://xn--9ca.com/", "", "https://xn--9ca.com/"},
        // ASCII hosts are only lower-cased, even where ToASCII would reject them.
        {"https://XN--8I7CAA/", "", "https://xn--8i7caa/"},
        {"https://a..b/", "", "https://a..b/"},
        {"https://-a-.b_c/", "", "https://-a-.b_c/"},
        // Non-ASCII: hyphen and length checks are off, but Bidi, joiners and mapping apply.
        {"https://ab--é.com/", "", "https://xn--ab---epa.com/"},
        {"https://é.xn--ab---epa/", "", "https://xn--9ca.xn--ab---epa/"},
        {"https://é.xn--xn--a-gta/", "", std::nullopt},
        {"https://a\u00ADb/", "", "https://ab/"},
        {"https://\u00AD/", "", std::nullopt},
        {"https://a\u200Db/", "", std::nullopt},
        {"https://ab\u05D0/", "", std::nullopt},
        {"https://%FF.com/", "", std::nullopt},
        {"https://\xEF\xBF\xBD.com/", "", std::nullopt},
        {"https://ex%25ample/", "", std::nullopt},
        {"https://\uFF05/", "", std::nullopt},
        {"https://xn--a.é/", "", std::nullopt},
    });
}

// Long domains are converted in parts; what one label decides for the others must still hold.
TEST(UrlParse, LongInternationalDomains) {
    std::string labels;
    for (int i = 0; i < 2000; ++i) labels += "é.";
    std::string ascii_labels;
    for (int i = 0; i < 2000; ++i) ascii_labels += "xn--9ca.";
    expect_cases({
        {"https://" + labels + "a/", "", "https://" + ascii_labels + "a/"},
        {"https://" + labels + "1a/", "", "https://" + ascii_labels + "1a/"},
        // A right-to-left label anywhere puts every label under the Bidi rule.
        {"https://\u05D0." + labels + "a/", "", "https://xn--4db." + ascii_labels + "a/"},
        {"https://\u05D0." + labels + "1a/", "", std::nullopt},
        {"https://1a." + labels + "\u05D0/", "", std::nullopt},
        {"https://" + labels + "a\u3002\uFF0E\u05D0/", "", "https://" + ascii_labels + "a..xn--4db/"},
        {"https://\u05D0\u3002" + labels + "1a/", "", std::nullopt},
        {"https://" + labels + "xn--xn--a-gta/", "", std::nullopt},
        {"https://" + labels + "a\u200Db/", "", std::nullopt},
        {"https://" + labels + "%/", "", std::nullopt},
    });
}

TEST(UrlParse, Paths) {
    expect_cases({
        {"http://h/a/b/../c", "", "http://h/a/c"},
        {"http://h/a/%2e%2E/c", "", "http://h/c"},
        {"http://h/a/.%2e/c", "", "http://h/c"},
        {"http://h/a/%2e./c", "", "http://h/c"},
        {"http://h/a/%2e", "", "http://h/a/"},
        {"http://h/a/..", "", "http://h/"},
        {"http://h/../../..", "", "http://h/"},
        {"http://h/a/...", "", "http://h/a/..."},
        {"http://h/a/%2f/b", "", "http://h/a/%2f/b"},
        {"http://h/a?b#c", "", "http://h/a?b#c"},
        {"http://h/\"<>`{}^|", "", "http://h/%22%3C%3E%60%7B%7D%5E|"},
        {"http://h/a\\b", "", "http://h/a/b"},
        {"foo://h/a\\b", "", "foo://h/a\\b"},
        {"foo://h/a/../b", "", "foo://h/b"},
        {"foo:/a/../b", "", "foo:/b"},
        {"web+demo:/.//not-a-host/", "", "web+demo:/.//not-a-host/"},
        {"web+demo:/path/..//not-a-host/", "", "web+demo:/.//not-a-host/"},
        {"foo://", "", "foo://"},
        {"foo://?q", "", "foo://?q"},
        {"http://h/\x7f\x01x", "", "http://h/%7F%01x"},
    });
    auto url = Url::parse("web+demo:/.//not-a-host/");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->pathname(), "//not-a-host/");
    EXPECT_FALSE(url->has_host());
}

TEST(UrlParse, OpaquePaths) {
    expect_cases({
        {"javascript:alert(1)", "", "javascript:alert(1)"},
        {"mailto:user@example.org", "", "mailto:user@example.org"},
        {"urn:isbn:9780307476463", "", "urn:isbn:9780307476463"},
        {"sc:a b ?q", "", "sc:a b%20?q"},
        {"sc:a b #f", "", "sc:a b%20#f"},
        {"sc:a  ", "", "sc:a"},
        {"sc:\x01\xC3\xA9\x7f", "", "sc:%01%C3%A9%7F"},
        {"sc:%zz<>", "", "sc:%zz<>"},
        {"#frag", "sc:opaque?q", "sc:opaque?q#frag"},
        {"other", "sc:opaque", std::nullopt},
    });
    auto url = Url::parse("sc:a b");
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->has_opaque_path());
    EXPECT_EQ(url->pathname(), "a b");
}

TEST(UrlParse, QueriesAndFragments) {
    expect_cases({
        {"http://h/?a b\"#<>'", "", "http://h/?a%20b%22#%3C%3E'"},
        {"http://h/?'", "", "http://h/?%27"},
        {"foo://h/?'", "", "foo://h/?'"},
        {"http://h/#a b\"<>`#", "", "http://h/#a%20b%22%3C%3E%60#"},
        {"http://h/?é#é", "", "http://h/?%C3%A9#%C3%A9"},
        {"http://h/?", "", "http://h/?"},
        {"http://h/#", "", "http://h/#"},
    });
    auto url = Url::parse("http://h/?#");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->search(), "");
    EXPECT_EQ(url->hash(), "");
    EXPECT_EQ(url->query(), std::optional<std::string>(""));
    EXPECT_EQ(url->fragment(), std::optional<std::string>(""));
}

TEST(UrlParse, CredentialsAndPorts) {
    expect_cases({
        {"https://a:b:c@host/", "", "https://a:b%3Ac@host/"},
        {"https://a@b@host/", "", "https://a%40b@host/"},
        {"https://a:b@c:d@host/", "", "https://a:b%40c%3Ad@host/"},
        {"https://@host/", "", "https://host/"},
        {"https://:@host/", "", "https://host/"},
        {"https://us er:pa ss@host/", "", "https://us%20er:pa%20ss@host/"},
        {"https://é:€@host/", "", "https://%C3%A9:%E2%82%AC@host/"},
        {"http://::@c@d:2", "", "http://:%3A%40c@d:2/"},
        {"http://&a:foo(b]c@d:2/", "", "http://&a:foo(b%5Dc@d:2/"},
        {"http://www.@pple.com", "", "http://www.@pple.com/"},
        {"http:a:@www.example.com", "", "http://a@www.example.com/"},
        {"http://user@/www.example.com", "", std::nullopt},
        {"http:@/www.example.com", "", std::nullopt},
        {"http://h:80/", "", "http://h/"},
        {"http://h:0080/", "", "http://h/"},
        {"https://h:443/", "", "https://h/"},
        {"ws://h:80/", "", "ws://h/"},
        {"wss://h:443/", "", "wss://h/"},
        {"ftp://h:21/", "", "ftp://h/"},
        {"foo://h:80/", "", "foo://h:80/"},
        {"http://h:65535/", "", "http://h:65535/"},
        {"http://h:65536/", "", std::nullopt},
        {"http://h:00000000000000000000000081/", "", "http://h:81/"},
        {"http://h:/", "", "http://h/"},
        {"http://h:8 0/", "", std::nullopt},
        {"foo://:80/", "", std::nullopt},
        {"http://a@:80/", "", std::nullopt},
    });
}

TEST(UrlParse, FileUrls) {
    expect_cases({
        {"file:///C:/a/../..", "", "file:///C:/"},
        {"file://host/share/x", "", "file://host/share/x"},
        {"file://LOCALHOST/x", "", "file:///x"},
        {"file:///c|/foo", "", "file:///c:/foo"},
        {"file://c:/foo", "", "file:///c:/foo"},
        {"file:c:\\foo\\bar", "", "file:///c:/foo/bar"},
        {"file:/x", "", "file:///x"},
        {"file:x", "", "file:///x"},
        {"file:", "", "file:///"},
        {"file://host:80/", "", std::nullopt},
        {"file://ex ample/", "", std::nullopt},
        {"/foo", "file:///C:/bar", "file:///C:/foo"},
        {"//host/foo", "file:///C:/bar", "file://host/foo"},
        {"/d:/x", "file:///C:/bar", "file:///d:/x"},
        {"d:/x", "file:///C:/bar", "d:/x"},
        {"?q", "file:///C:/bar?x", "file:///C:/bar?q"},
        {"#f", "file:///C:/bar?x", "file:///C:/bar?x#f"},
        {"", "file:///C:/bar?x#y", "file:///C:/bar?x"},
        {"x", "file://host/a/b", "file://host/a/x"},
        {"file:x", "file://host/a/b", "file://host/a/x"},
        {"file:///a/c:", "", "file:///a/c:"},
        {"file:///c:/..", "", "file:///c:/"},
        {"file:///c:/../d:", "", "file:///c:/d:"},
        {"file:/C|", "", "file:///C:"},
        {"C|", "file://host/dir/file", "file://host/C:"},
        {"//C|/foo/bar", "file:///tmp", "file:///C:/foo/bar"},
        {"\\\\server\\file", "file:///tmp/mock/path", "file://server/file"},
        {"file://spider///", "", "file://spider///"},
    });
}

TEST(UrlParse, RelativeResolution) {
    const std::string base = "http://a/b/c/d;p?q";
    expect_cases({
        {"g", base, "http://a/b/c/g"},
        {"./g", base, "http://a/b/c/g"},
        {"g/", base, "http://a/b/c/g/"},
        {"/g", base, "http://a/g"},
        {"//g", base, "http://g/"},
        {"?y", base, "http://a/b/c/d;p?y"},
        {"g?y", base, "http://a/b/c/g?y"},
        {"#s", base, "http://a/b/c/d;p?q#s"},
        {"g#s", base, "http://a/b/c/g#s"},
        {";x", base, "http://a/b/c/;x"},
        {"", base, "http://a/b/c/d;p?q"},
        {".", base, "http://a/b/c/"},
        {"..", base, "http://a/b/"},
        {"../g", base, "http://a/b/g"},
        {"../../../g", base, "http://a/g"},
        {"\\\\g", base, "http://g/"},
        {"http:g", base, "http://a/b/c/g"},
        {"https:g", base, "https://g/"},
        {"foo:g", base, "foo:g"},
        {"/x", "foo://h/a/b", "foo://h/x"},
        {"x", "foo://h/a/b", "foo://h/a/x"},
        {"//other/x", "foo://h/a", "foo://other/x"},
        {"\\x", "foo://h/a/b", "foo://h/a/\\x"},
        {"http://user@/x", base, std::nullopt},
        {"http::@c:29", "http://example.org/foo/bar", "http://example.org/foo/:@c:29"},
    });
}

TEST(UrlParse, InputCleanup) {
    std::string with_controls = std::string("\x00\x01\x1f https://h/a\x7f", 16) + std::string(" \x00\x1f", 3);
    auto url = Url::parse(with_controls);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->href(), "https://h/a%7F");

    expect_cases({
        {"ht\ttp://ex\nample.com/a\rb?c\td#e\nf", "", "http://example.com/ab?cd#ef"},
        // Invalid UTF-8 is read as U+FFFD, one for each maximal ill-formed part.
        {"http://h/\xFF", "", "http://h/%EF%BF%BD"},
        {"http://h/\xC0\xAF", "", "http://h/%EF%BF%BD%EF%BF%BD"},
        {"http://h/\xE2\x82", "", "http://h/%EF%BF%BD"},
        {"http://h/\xED\xA0\x80", "", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"http://h/\xF4\x90\x80\x80", "", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"http://h/\xF0\x9F\x92", "", "http://h/%EF%BF%BD"},
        {"http://h/\xE2\x82x", "", "http://h/%EF%BF%BDx"},
        {"http://h/\xC3\t\xA9", "", "http://h/%EF%BF%BD%EF%BF%BD"},  // decoded before the tab goes
        {"", "", std::nullopt},
        {"   ", "", std::nullopt},
        {"1http://h/", "", std::nullopt},
        {"", "http://h/a?b#c", "http://h/a?b"},
    });
}

TEST(UrlGetters, ComponentsOfTheStandardsTable) {
    struct component_case {
        std::string input, protocol, host, hostname, port, pathname, search, hash, origin;
    };
    const std::vector<component_case> cases = {
        {"https://example.com/", "https:", "example.com", "example.com", "", "/", "", "", "https://example.com"},
        {"https://localhost:8000/search?q=text#hello", "https:", "localhost:8000", "localhost", "8000", "/search",
         "?q=text", "#hello", "https://localhost:8000"},
        {"urn:isbn:9780307476463", "urn:", "", "", "", "isbn:9780307476463", "", "", "null"},
        {"file:///ada/Analytical%20Engine/README.md", "file:", "", "", "", "/ada/Analytical%20Engine/README.md", "",
         "", "null"},
        {"http://[::1]:80/", "http:", "[::1]", "[::1]", "", "/", "", "", "http://[::1]"},
        {"ws://h:81/", "ws:", "h:81", "h", "81", "/", "", "", "ws://h:81"},
        {"foo://u:p@h:1/p", "foo:", "h:1", "h", "1", "/p", "", "", "null"},
        {"blob:https://whatwg.org/d0360e2f-caee-469f-9a2f-87d5b0456f6f", "blob:", "", "", "",
         "https://whatwg.org/d0360e2f-caee-469f-9a2f-87d5b0456f6f", "", "", "https://whatwg.org"},
        {"blob:ftp://h/x", "blob:", "", "", "", "ftp://h/x", "", "", "null"},
        {"blob:file:///x", "blob:", "", "", "", "file:///x", "", "", "null"},
        {"blob:blob:https://h/", "blob:", "", "", "", "blob:https://h/", "", "", "null"},
        {"blob:not a url", "blob:", "", "", "", "not a url", "", "", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(url->protocol(), c.protocol);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->hostname(), c.hostname);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->pathname(), c.pathname);
        EXPECT_EQ(url->search(), c.search);
        EXPECT_EQ(url->hash(), c.hash);
        EXPECT_EQ(url->origin(), c.origin);
    }
    auto url = Url::parse("https://u:p%40@h/");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->username(), "u");
    EXPECT_EQ(url->password(), "p%40");
    EXPECT_EQ(url->port_number(), std::nullopt);
    EXPECT_EQ(url->serialized_host(), std::optional<std::string>("h"));
}

// The calls the URL Pattern canonicalization makes on a dummy https URL.
TEST(UrlOverride, CanonicalizationStates) {
    {
        Url url = dummy_url();
        EXPECT_TRUE(url.parse_with_override("EXAMPLE.com", Url::State::hostname));
        EXPECT_EQ(url.hostname(), "example.com");
        Url stops = dummy_url();
        EXPECT_TRUE(stops.parse_with_override("a.com/x?y", Url::State::hostname));
        EXPECT_EQ(stops.href(), "https://a.com/");
    }
    for (std::string_view bad : {"a:8080", "ex ample", "a%", "[::1", ""}) {
        Url url = dummy_url();
        EXPECT_FALSE(url.parse_with_override(bad, Url::State::hostname)) << bad;
    }
    {
        Url url = dummy_url();
        EXPECT_TRUE(url.parse_with_override("h:8080", Url::State::host));
        EXPECT_EQ(url.host(), "h:8080");
    }
    struct port_case {
        std::string_view input;
        bool ok;
        std::string_view port;
    };
    for (auto [input, ok, port] : std::vector<port_case>{
             {"8080", true, "8080"}, {"443", true, ""}, {"80abc", true, "80"}, {"0", true, "0"},
             {"65536", false, ""}, {"abc", false, ""}, {"\t8\n1", true, "81"}}) {
        Url url = dummy_url();
        EXPECT_EQ(url.parse_with_override(input, Url::State::port), ok) << input;
        EXPECT_EQ(url.port(), port) << input;
    }
    {
        Url url = dummy_url();
        url.clear_path_raw();
        EXPECT_TRUE(url.parse_with_override("/-a/./b/../c d?#", Url::State::path_start));
        EXPECT_EQ(url.pathname(), "/-a/c%20d%3F%23");
        EXPECT_EQ(url.query(), std::nullopt);
    }
    {
        Url url = dummy_url();
        url.set_opaque_path_raw("");
        EXPECT_TRUE(url.parse_with_override("a b\x01", Url::State::opaque_path));
        EXPECT_EQ(url.pathname(), "a b%01");
    }
    {
        Url url = dummy_url();
        url.set_query_raw("");
        EXPECT_TRUE(url.parse_with_override("a b#'c", Url::State::query));
        EXPECT_EQ(url.query(), std::optional<std::string>("a%20b%23%27c"));
    }
    {
        Url url = dummy_url();
        url.set_fragment_raw("");
        EXPECT_TRUE(url.parse_with_override("a b`#", Url::State::fragment));
        EXPECT_EQ(url.fragment(), std::optional<std::string>("a%20b%60#"));
    }
    {
        Url url = dummy_url();
        url.set_username("Say what‽@:");
        url.set_password("p/w");
        EXPECT_EQ(url.username(), "Say%20what%E2%80%BD%40%3A");
        EXPECT_EQ(url.password(), "p%2Fw");
    }
}

TEST(UrlSetters, FollowTheApi) {
    auto make = [](std::string_view s) {
        auto url = Url::parse(s);
        EXPECT_TRUE(url) << s;
        return *url;
    };
    Url url = make("https://h/p?q#f");

    url.set_protocol("HTTP");
    EXPECT_EQ(url.href(), "http://h/p?q#f");
    url.set_protocol("foo");  // special to non-special: ignored
    EXPECT_EQ(url.protocol(), "http:");
    url.set_protocol("wss:xyz");
    EXPECT_EQ(url.protocol(), "wss:");
    url.set_port("443");
    EXPECT_EQ(url.port(), "");
    url.set_port("8443x");
    EXPECT_EQ(url.port(), "8443");
    url.set_protocol("https");
    EXPECT_EQ(url.port(), "8443");
    url.set_port("");
    EXPECT_EQ(url.port_number(), std::nullopt);

    url.set_host("Other:81");
    EXPECT_EQ(url.host(), "other:81");
    url.set_hostname("third:82");  // a port is not allowed here
    EXPECT_EQ(url.host(), "other:81");
    url.set_hostname("third");
    EXPECT_EQ(url.host(), "third:81");

    url.set_pathname("a/../b c");
    EXPECT_EQ(url.pathname(), "/b%20c");
    url.set_search("?x y");
    EXPECT_EQ(url.search(), "?x%20y");
    url.set_search("");
    EXPECT_EQ(url.query(), std::nullopt);
    url.set_hash("#h h");
    EXPECT_EQ(url.hash(), "#h%20h");
    url.set_hash("");
    EXPECT_EQ(url.fragment(), std::nullopt);

    url.set_href("not a url");
    EXPECT_EQ(url.href(), "https://third:81/b%20c");
    url.set_href("foo://x/y");
    EXPECT_EQ(url.href(), "foo://x/y");

    Url file = make("file:///x");
    file.set_username("u");
    file.set_port("8");
    file.set_protocol("http");  // file with an empty host keeps its scheme
    EXPECT_EQ(file.href(), "file:///x");
    file.set_host("LocalHost");
    EXPECT_EQ(file.href(), "file:///x");
    file.set_host("srv");
    EXPECT_EQ(file.href(), "file://srv/x");

    Url opaque = make("mailto:a@b");
    opaque.set_host("x");
    opaque.set_pathname("y");
    opaque.set_username("u");
    EXPECT_EQ(opaque.href(), "mailto:a@b");

    Url with_creds = make("http://u@h/");
    with_creds.set_protocol("file");
    EXPECT_EQ(with_creds.protocol(), "http:");
    Url non_special = make("foo://u@h/");
    non_special.set_host("");  // would drop the host while there are credentials
    EXPECT_EQ(non_special.href(), "foo://u@h/");
    Url plain = make("foo://h/p");
    plain.set_host("");
    EXPECT_EQ(plain.href(), "foo:///p");
    plain.set_pathname("");
    EXPECT_EQ(plain.href(), "foo://");
    Url no_host = make("foo:/p");
    no_host.set_pathname("");
    EXPECT_EQ(no_host.href(), "foo:/");
}

TEST(UrlParse, SchemeTable) {
    for (std::string_view s : {"ftp", "file", "http", "https", "ws", "wss"}) EXPECT_TRUE(trellis::is_special_scheme(s));
    for (std::string_view s : {"HTTP", "blob", "", "httpss"}) EXPECT_FALSE(trellis::is_special_scheme(s));
    EXPECT_EQ(trellis::default_port("ftp"), 21);
    EXPECT_EQ(trellis::default_port("ws"), 80);
    EXPECT_EQ(trellis::default_port("wss"), 443);
    EXPECT_EQ(trellis::default_port("file"), std::nullopt);
    EXPECT_EQ(trellis::default_port("foo"), std::nullopt);
}

// Inputs of several megabytes parse in linear time, without recursion on their size. (Each path
// segment costs an allocation, so those cases are kept to fewer segments.)
TEST(UrlParse, LargeInputs) {
    const std::size_t n = 3 << 20;
    const std::size_t segments = 1 << 18;
    struct large_case {
        std::string input;
        bool ok;
    };
    const std::vector<large_case> cases = {
        {"https://h/" + std::string(n, 'a'), true},
        {"https://h/" + [&] {
             std::string s;
             for (std::size_t i = 0; i < n / 3; ++i) s += "../";
             return s;
         }(), true},
        {"https://h/" + [&] {
             std::string s;
             for (std::size_t i = 0; i < segments; ++i) s += "a/";
             return s;
         }(), true},
        {"https://" + std::string(n, 'a') + ".com/", true},
        {"https://" + std::string(n, '@') + "h/", true},
        {"https://" + std::string(n, ':') + "@h/", true},
        {"https://h:" + std::string(n, '0') + "/", true},
        {"https://h/?" + std::string(n, '\'') + "#" + std::string(n, ' '), true},
        {"https://[" + std::string(n, ':') + "]/", false},
        {"https://" + std::string(n, '1') + "/", false},
        {"https://0x" + std::string(n, 'f') + "/", false},
        {"https://" + [&] {
             std::string s;
             for (std::size_t i = 0; i < n / 3; ++i) s += "é.";
             return s;
         }(), true},
        {std::string(n, 'a'), false},
        {std::string(n, ' ') + "x:" + std::string(n, '\t'), true},
        {"sc:" + std::string(n, ' ') + "x", true},
        {"file:///" + std::string(segments, '\\'), true},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.input);
        EXPECT_EQ(url.has_value(), c.ok) << c.input.substr(0, 40);
        if (url) {
            auto again = Url::parse(url->href());
            ASSERT_TRUE(again);
            EXPECT_EQ(again->href(), url->href());
        }
    }
}

// Parses arbitrary bytes as a URL, alone and against fixed bases, runs the setters with them,
// and checks what must hold for every URL the parser gives.
#include "trellis/url/url.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using trellis::Url;

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& detail) {
    std::fprintf(stderr, "%s\ninput: [%.*s]\ndetail: [%s]\n", what, static_cast<int>(input.size()), input.data(),
                 detail.c_str());
    std::abort();
}

Url must_parse(std::string_view s) {
    auto url = Url::parse(s);
    if (!url) fail("fixed URL does not parse", s, url.error());
    return *url;
}

void check(const Url& url, std::string_view input) {
    const std::string href = url.href();
    // A serialized URL is printable ASCII, spaces only inside an opaque path.
    for (char c : href) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e) fail("href is not printable ASCII", input, href);
        if (u == ' ' && !url.has_opaque_path()) fail("space outside an opaque path", input, href);
    }
    auto again = Url::parse(href);
    if (!again) fail("href does not parse again", input, href + " | " + again.error());
    if (again->href() != href) fail("href changes when parsed again", input, href + " -> " + again->href());
    if (*again != url) fail("record changes when parsed again", input, href);

    if (href.rfind(url.protocol(), 0) != 0) fail("href does not start with the protocol", input, href);
    if (url.is_special() && (url.pathname().empty() || url.pathname()[0] != '/'))
        fail("special URL without a path", input, href);
    if (url.is_special() && url.scheme() != "file" && url.hostname().empty())
        fail("special URL without a host", input, href);
    if (url.port_number() && url.port_number() == trellis::default_port(url.scheme()))
        fail("default port kept", input, href);
    const std::string& s = url.scheme();
    if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
        if (url.origin() != url.protocol() + "//" + url.host()) fail("origin does not match", input, href);
    } else if (s != "blob" && url.origin() != "null") {
        fail("opaque origin expected", input, href);
    }
}

void check_parse(std::string_view input, const Url* base) {
    if (auto url = Url::parse(input, base)) check(*url, input);
}

// Setters never fail loudly; whatever they leave must still be a sound URL.
void check_setters(Url url, std::string_view value) {
    const std::string_view label = "setter";
    url.set_protocol(value);
    check(url, label);
    url.set_username(value);
    url.set_password(value);
    check(url, value);
    url.set_host(value);
    check(url, value);
    url.set_hostname(value);
    check(url, value);
    url.set_port(value);
    check(url, value);
    url.set_pathname(value);
    check(url, value);
    url.set_search(value);
    check(url, value);
    url.set_hash(value);
    check(url, value);
    url.set_href(value);
    check(url, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Url http_base = must_parse("https://user:pw@example.org:8080/a/b/c?q#f");
    static const Url file_base = must_parse("file:///C:/dir/file?q");
    static const Url other_base = must_parse("web+x://h/p/q");
    static const Url opaque_base = must_parse("sc:opaque?q");

    std::string_view input(reinterpret_cast<const char*>(data), size);
    check_parse(input, nullptr);
    check_parse(input, &http_base);
    check_parse(input, &file_base);
    check_parse(input, &other_base);
    check_parse(input, &opaque_base);

    check_setters(http_base, input);
    check_setters(file_base, input);
    check_setters(other_base, input);
    check_setters(opaque_base, input);

    for (auto state : {Url::State::scheme_start, Url::State::authority, Url::State::host, Url::State::hostname,
                       Url::State::port, Url::State::path_start, Url::State::path, Url::State::opaque_path,
                       Url::State::query, Url::State::fragment}) {
        Url url = other_base;
        (void)url.parse_with_override(input, state);
        (void)url.href();
    }
    return 0;
}

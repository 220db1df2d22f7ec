/*
 * Parses the host of a URL into its serialised form: bracketed IPv6 addresses, opaque hosts, and
 * domains. Domains pass through IDNA ToASCII and may then turn out to be IPv4 addresses.
 * parse_host picks the branch, percent-decodes a domain and requires UTF-8 afterwards.
 * parse_domain lower-cases pure ASCII itself and hands anything else to ICU's UTS 46 converter. A
 * result whose last label looks numeric is reparsed as IPv4, whose numbers may be decimal, octal
 * or hex. Domains over 1024 bytes are converted in chunks of whole labels to bound ICU's time, and
 * each chunk gets a right-to-left label in front when the Bidi rule applies. Every failure returns
 * a short message as host_result's error.
 */
#include "trellis/url/host.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "trellis/base/utf.h"
#include "trellis/url/url_text.h"

namespace trellis::url_host {
namespace {

using namespace url_text;

// These are bit flags in forbidden_table: a code point is either forbidden in every host or only
// in domains.
constexpr std::uint8_t forbidden_host = 1, forbidden_domain = 2;

constexpr std::array<std::uint8_t, 128> make_forbidden_table() {
    std::array<std::uint8_t, 128> t{};
    // The explicit length 17 keeps the leading null byte, which a view built from the bare literal
    // would stop at.
    for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17))
        t[static_cast<unsigned char>(c)] = forbidden_host | forbidden_domain;
    // Domains also refuse C0 controls, '%' and DEL, on top of the host set.
    for (int c = 0; c < 0x20; ++c) t[c] |= forbidden_domain;
    t['%'] |= forbidden_domain;
    t[0x7f] |= forbidden_domain;
    return t;
}
constexpr auto forbidden_table = make_forbidden_table();

// Bytes from 0x80 up fall outside the table and are never forbidden by these tests.
bool is_forbidden_host_code_point(unsigned char c) { return c < 0x80 && (forbidden_table[c] & forbidden_host); }
bool is_forbidden_domain_code_point(unsigned char c) { return c < 0x80 && (forbidden_table[c] & forbidden_domain); }

// The IPv4 number parser; values above 2^32 are clamped, as they fail the range checks anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    // A "0x" or "0X" prefix selects hex and a leading 0 selects octal: "0x1F" is 31, "017" is 15,
    // "0" alone is decimal 0, and "0x" alone is 0 because no digit follows.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char ch : input) {
        int digit;
        if (radix == 16 && is_ascii_hex_digit(ch))
            digit = hex_value(ch);
        else if (is_ascii_digit(ch) && ch - '0' < radix)
            digit = ch - '0';
        else
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // Clamping at 2^32 stops the 64-bit value from overflowing on long inputs while still
        // failing every later range check.
        if (value > 0xffffffffULL) value = 0x100000000ULL;
    }
    return value;
}

bool ends_in_a_number(std::string_view input) {
    // The last label decides, after one trailing dot is ignored: "a.0x10." ends in a number, and
    // "1.example" does not.
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);
    auto dot = input.rfind('.');
    std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (last.empty()) return false;
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    // An all-digit label counts even when it is too large, so parse_ipv4 reports it instead of the
    // host passing as a domain.
    if (all_digits) return true;
    return parse_ipv4_number(last).has_value();
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xff);
        if (shift != 0) out += '.';
    }
    return out;
}

host_result parse_ipv4(std::string_view input) {
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);
    for (;;) {
        auto dot = input.find('.');
        // A fifth part is refused before it is even parsed.
        if (count == 4) return std::unexpected("IPv4 address has too many parts");
        auto n = parse_ipv4_number(input.substr(0, dot));
        if (!n) return std::unexpected("IPv4 address has a non-numeric part");
        numbers[count++] = *n;
        if (dot == std::string_view::npos) break;
        input.remove_prefix(dot + 1);
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return std::unexpected("IPv4 address part out of range");
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count))))
        return std::unexpected("IPv4 address out of range");
    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return serialize_ipv4(static_cast<std::uint32_t>(ipv4));
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is compressed.
    int compress = -1, longest = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > longest) {
            longest = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    // ignore0 skips the zero pieces of the compressed run. The ':' written after the previous
    // piece plus this one forms "::": [1,0,0,0,0,0,0,1] becomes "[1::1]", and [1,0,0,0,0,0,0,0]
    // becomes "[1::]".
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        bool started = false;
        // Leading zero digits are dropped, but a zero piece still writes a single "0".
        for (int shift = 12; shift >= 0; shift -= 4) {
            int digit = (address[i] >> shift) & 0xf;
            if (digit != 0 || started || shift == 0) {
                out += hex[digit];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

host_result parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t pointer = 0;
    const std::size_t size = input.size();
    // c returns eof past the end, so every look-ahead stays in bounds without separate size
    // checks.
    auto c = [&](std::size_t p) -> int { return p < size ? static_cast<unsigned char>(input[p]) : eof; };
    const char* invalid = "invalid IPv6 address";

    // An address may begin with "::" but not with a single ':'.
    if (c(pointer) == ':') {
        if (c(pointer + 1) != ':') return std::unexpected(invalid);
        pointer += 2;
        compress = ++piece_index;
    }
    while (c(pointer) != eof) {
        if (piece_index == 8) return std::unexpected(invalid);
        if (c(pointer) == ':') {
            // Reaching ':' at the start of a piece means "::", and a second one in the address is
            // refused.
            if (compress != -1) return std::unexpected(invalid);
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // A piece takes at most four hex digits; a fifth is left in place and refused below as an
        // unexpected character.
        while (length < 4 && is_ascii_hex_digit(c(pointer))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(c(pointer)));
            ++pointer;
            ++length;
        }
        // A '.' means this piece began an embedded IPv4 address. The pointer backs up over its
        // digits, and they are reread as decimal.
        if (c(pointer) == '.') {
            if (length == 0) return std::unexpected(invalid);
            pointer -= static_cast<std::size_t>(length);
            // The IPv4 tail fills two pieces, so it cannot start after piece 6.
            if (piece_index > 6) return std::unexpected(invalid);
            int numbers_seen = 0;
            while (c(pointer) != eof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return std::unexpected(invalid);
                }
                if (!is_ascii_digit(c(pointer))) return std::unexpected(invalid);
                while (is_ascii_digit(c(pointer))) {
                    int number = c(pointer) - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::unexpected(invalid);
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::unexpected(invalid);
                    ++pointer;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::unexpected(invalid);
            break;
        } else if (c(pointer) == ':') {
            ++pointer;
            // A single ':' at the very end is refused. "1::" still passes, because its second ':'
            // is taken as compression on the next turn.
            if (c(pointer) == eof) return std::unexpected(invalid);
        } else if (c(pointer) != eof) {
            return std::unexpected(invalid);
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // The pieces from compress on move to the end, leaving zeros in the gap. "1::2" is read as [1,
    // 0, 2, 0, …] with compress 2 and piece_index 3, and the one swap gives [1, 0, 0, 0, 0, 0, 0,
    // 2].
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::unexpected(invalid);
    }
    return serialize_ipv6(address);
}

// After the forbidden host code points are refused, the input is percent-encoded with
// c0_control_set. No IDNA and no lower-casing happen here.
host_result parse_opaque_host(std::string_view input) {
    for (char c : input)
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
            return std::unexpected("forbidden code point in host");
    std::string out;
    out.reserve(input.size());
    append_encoded(out, input, c0_control_set);
    return out;
}

struct uidna_closer {
    void operator()(UIDNA* p) const { uidna_close(p); }
};

// UTS 46 with the URL Standard's options for a non-strict parse.
const UIDNA* uts46() {
    // As a function-local static it is opened once, on first use. A failed open is kept as null,
    // and every later call then reports IDNA as unavailable.
    static const std::unique_ptr<UIDNA, uidna_closer> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                       UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                   &status);
        if (U_FAILURE(status)) p = nullptr;
        return std::unique_ptr<UIDNA, uidna_closer>(p);
    }();
    return idna.get();
}

// ICU reports the CheckHyphens and VerifyDnsLength errors whatever the options; both are off.
constexpr std::uint32_t ignored_idna_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Runs an ICU conversion that writes into a buffer, growing the buffer once if it was too small.
template <typename Char, typename Convert>
std::expected<std::basic_string<Char>, const char*> icu_convert(std::size_t estimate, Convert convert) {
    // The first call uses the estimate. On overflow, the length ICU reports sizes the buffer for
    // the single retry. Any other failure, or a second overflow, gives "invalid domain".
    std::basic_string<Char> out(estimate, Char{});
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = convert(out.data(), static_cast<int32_t>(out.size()), status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length), Char{});
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::unexpected("invalid domain");
}

// UTS 46 refuses a label that begins with "xn--" after Punycode decoding when CheckHyphens is
// off; this ICU predates that rule and reports such a label only as a hyphen error.
template <typename Char>
bool has_label_starting_with_ace_prefix(std::basic_string_view<Char> unicode) {
    for (std::size_t start = 0; start <= unicode.size();) {
        // find gives npos for the last label, and substr then takes the rest: "a.xn--b" splits
        // into "a" and "xn--b".
        auto label = unicode.substr(start, unicode.find(Char('.'), start) - start);
        if (label.size() >= 4 && label[0] == Char('x') && label[1] == Char('n') && label[2] == Char('-') &&
            label[3] == Char('-'))
            return true;
        start += label.size() + 1;
    }
    return false;
}

host_result icu_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    if (!idna) return std::unexpected("IDNA is not available");
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    auto out = icu_convert<char>(domain.size() + 64, [&](char* dest, int32_t capacity, UErrorCode& status) {
        return uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), dest, capacity,
                                      &info, &status);
    });
    // Any error outside the ignored set fails the domain, as does a failed conversion.
    if (!out || (info.errors & ~ignored_idna_errors) != 0) return std::unexpected("invalid domain");
    // Hyphens in positions 3 and 4 are allowed unless the decoded label starts with "xn--", so the
    // Unicode form is computed and checked only then.
    if (info.errors & UIDNA_ERROR_HYPHEN_3_4) {
        UIDNAInfo unicode_info = UIDNA_INFO_INITIALIZER;
        auto unicode = icu_convert<char>(domain.size() + 64, [&](char* dest, int32_t capacity, UErrorCode& status) {
            return uidna_nameToUnicodeUTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), dest, capacity,
                                           &unicode_info, &status);
        });
        if (!unicode || has_label_starting_with_ace_prefix(std::string_view(*unicode)))
            return std::unexpected("invalid domain");
    }
    return out;
}

// ICU's time grows with the square of the number of labels in one call, so a long domain is
// converted a few labels at a time. Labels are independent but for one thing: a domain with a
// right-to-left label anywhere has the Bidi rule checked on every label, so then each chunk is
// given a right-to-left label of its own to convert along with it.
constexpr std::size_t idna_chunk_size = 1024;

bool has_right_to_left(std::u16string_view unicode) {
    for (std::size_t i = 0; i < unicode.size();) {
        UChar32 c;
        U16_NEXT(unicode.data(), i, unicode.size(), c);
        // Strong right-to-left and Arabic-number characters are the ones that make the Bidi rule
        // apply to the whole domain.
        auto direction = u_charDirection(c);
        if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC || direction == U_ARABIC_NUMBER)
            return true;
    }
    return false;
}

host_result icu_to_ascii_in_chunks(std::string_view domain) {
    const UIDNA* idna = uts46();
    UErrorCode status = U_ZERO_ERROR;
    // ICU's "uts46" data in compose mode applies the UTS 46 mapping on its own, without any label
    // validation.
    const UNormalizer2* mapping = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
    if (!idna || U_FAILURE(status)) return std::unexpected("IDNA is not available");
    // The domain is valid UTF-8: the parser's input was made so, and a percent-decoded one is checked.
    const std::u16string utf16 = utf::to_utf16(domain);
    // Mapped first, so that every label separator is a full stop.
    auto mapped = icu_convert<char16_t>(utf16.size() + 16, [&](char16_t* dest, int32_t capacity, UErrorCode& st) {
        return unorm2_normalize(mapping, utf16.data(), static_cast<int32_t>(utf16.size()), dest, capacity, &st);
    });
    if (!mapped) return std::unexpected(mapped.error());

    std::vector<std::u16string_view> chunks;
    std::u16string_view rest = *mapped;
    for (;;) {
        // A chunk ends at the first '.' at or after 1024 units, so no label is split. For 3000
        // units with a dot at 1030, the first chunk is 1030 units, and the remaining 1969 are cut
        // the same way.
        std::size_t end = rest.size() <= idna_chunk_size ? std::u16string_view::npos : rest.find(u'.', idna_chunk_size);
        chunks.push_back(rest.substr(0, end));
        if (end == std::u16string_view::npos) break;
        rest.remove_prefix(end + 1);
    }

    // The scan stops at the first chunk whose Unicode form holds a right-to-left character; it
    // only decides whether the prefix label is needed.
    bool bidi = false;
    for (auto chunk : chunks) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        auto unicode = icu_convert<char16_t>(chunk.size() + 16, [&](char16_t* dest, int32_t capacity, UErrorCode& st) {
            return uidna_nameToUnicode(idna, chunk.data(), static_cast<int32_t>(chunk.size()), dest, capacity, &info,
                                       &st);
        });
        if (!unicode) return std::unexpected(unicode.error());
        if (has_right_to_left(*unicode)) {
            bidi = true;
            break;
        }
    }

    constexpr std::u16string_view rtl_label = u"\u05D0.";
    // rtl_label_ascii is taken as the ToASCII form of rtl_label, so its length is what gets cut
    // from each converted chunk.
    constexpr std::string_view rtl_label_ascii = "xn--4db.";
    std::string out;
    std::u16string input;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // The dot that separated chunks is restored before every chunk after the first. An empty
        // last chunk, left by a trailing dot at a chunk boundary, adds only that dot.
        if (i != 0) out += '.';
        if (chunks[i].empty()) continue;
        input.assign(bidi ? rtl_label : std::u16string_view{});
        input += chunks[i];
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        auto ascii = icu_convert<char16_t>(input.size() + 64, [&](char16_t* dest, int32_t capacity, UErrorCode& st) {
            return uidna_nameToASCII(idna, input.data(), static_cast<int32_t>(input.size()), dest, capacity, &info,
                                     &st);
        });
        if (!ascii || (info.errors & ~ignored_idna_errors) != 0) return std::unexpected("invalid domain");
        if (info.errors & UIDNA_ERROR_HYPHEN_3_4) {
            UIDNAInfo unicode_info = UIDNA_INFO_INITIALIZER;
            auto unicode = icu_convert<char16_t>(input.size() + 64, [&](char16_t* dest, int32_t capacity,
                                                                        UErrorCode& st) {
                return uidna_nameToUnicode(idna, input.data(), static_cast<int32_t>(input.size()), dest, capacity,
                                           &unicode_info, &st);
            });
            if (!unicode || has_label_starting_with_ace_prefix(std::u16string_view(*unicode)))
                return std::unexpected("invalid domain");
        }
        std::size_t skip = bidi ? rtl_label_ascii.size() : 0;
        // A result shorter than the prefix cannot contain it, so it is refused instead of being
        // cut.
        if (ascii->size() < skip) return std::unexpected("invalid domain");
        for (std::size_t k = skip; k < ascii->size(); ++k) {
            char16_t unit = (*ascii)[k];
            // ToASCII output must be ASCII, so any other unit fails the domain before it is
            // narrowed to char.
            if (unit >= 0x80) return std::unexpected("invalid domain");
            out += static_cast<char>(unit);
        }
    }
    return out;
}

// Unicode ToASCII with the non-strict options.
host_result domain_to_ascii_unicode(std::string_view domain) {
    // The limit keeps every size handed to ICU, plus its margins, within int32_t.
    if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::unexpected("host is too long");
    // Up to 1024 bytes go to ICU in one call straight from UTF-8; longer domains are mapped and
    // split first.
    if (domain.size() <= idna_chunk_size) return icu_to_ascii(domain);
    return icu_to_ascii_in_chunks(domain);
}

// The domain parser with beStrict false.
host_result parse_domain(std::string domain) {
    // Pure ASCII skips ICU entirely: "ExAmple.COM" becomes "example.com".
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string result;
    if (ascii) {
        // ASCII input is kept lower-cased whatever ToASCII makes of it.
        for (char& c : domain) c = ascii_lower(c);
        result = std::move(domain);
    } else {
        auto converted = domain_to_ascii_unicode(domain);
        if (!converted) return converted;
        result = std::move(*converted);
    }
    // Empty input, for one, ends here as "empty host".
    if (result.empty()) return std::unexpected("empty host");
    // The forbidden-domain test runs on the ASCII result, so characters that IDNA maps to
    // forbidden ones are caught as well.
    for (char c : result)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return std::unexpected("forbidden code point in host");
    return result;
}

}  // namespace

host_result parse_host(std::string input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        // The brackets are stripped and the inside must be a whole IPv6 address: "[" alone fails
        // here, and "[]" fails in parse_ipv6.
        if (input.back() != ']' || input.size() < 2) return std::unexpected("unclosed IPv6 address");
        return parse_ipv6(std::string_view(input).substr(1, input.size() - 2));
    }
    // Opaque hosts never reach the domain or IPv4 parsers.
    if (is_opaque) return parse_opaque_host(input);
    std::string domain;
    // Input without '%' is used as it is. Percent-decoding can produce any bytes, so only decoded
    // input needs the UTF-8 check.
    if (input.find('%') == std::string::npos) {
        domain = std::move(input);
    } else {
        domain = percent_decode(input);
        if (!utf::is_valid_utf8(domain)) return std::unexpected("invalid domain");
    }
    auto ascii_domain = parse_domain(std::move(domain));
    if (!ascii_domain) return ascii_domain;
    if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
    return ascii_domain;
}

}  // namespace trellis::url_host

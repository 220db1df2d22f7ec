#include "trellis/url/url.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace trellis {
namespace {

constexpr int eof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_ascii_hex_digit(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
int hex_value(int c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }
bool is_tab_or_newline(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

// ---- Percent-encode sets ------------------------------------------------------------------
// Each set is one bit; every set holds all bytes >= 0x80, so UTF-8 percent-encoding a code
// point is the same as percent-encoding each of its UTF-8 bytes.

enum encode_set : std::uint8_t {
    c0_control_set = 1,
    fragment_set = 2,
    query_set = 4,
    special_query_set = 8,
    path_set = 16,
    userinfo_set = 32,
};

constexpr std::array<std::uint8_t, 128> make_encode_table() {
    std::array<std::uint8_t, 128> t{};
    auto add = [&t](std::string_view chars, std::uint8_t bits) {
        for (char c : chars) t[static_cast<unsigned char>(c)] |= bits;
    };
    const std::uint8_t all = c0_control_set | fragment_set | query_set | special_query_set | path_set | userinfo_set;
    for (int c = 0; c < 0x20; ++c) t[c] |= all;
    t[0x7f] |= all;
    add(" \"<>`", fragment_set);
    const std::uint8_t from_query = query_set | special_query_set | path_set | userinfo_set;
    add(" \"#<>", from_query);
    add("'", special_query_set);
    add("?^`{}", path_set | userinfo_set);
    add("/:;=@[\\]|", userinfo_set);
    return t;
}
constexpr auto encode_table = make_encode_table();

bool in_encode_set(unsigned char c, encode_set set) { return c >= 0x80 || (encode_table[c] & set) != 0; }

void append_percent_encoded_byte(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0xf];
}

void append_encoded(std::string& out, unsigned char c, encode_set set) {
    if (in_encode_set(c, set))
        append_percent_encoded_byte(out, c);
    else
        out += static_cast<char>(c);
}

void append_encoded(std::string& out, std::string_view input, encode_set set) {
    for (char c : input) append_encoded(out, static_cast<unsigned char>(c), set);
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
            is_ascii_hex_digit(input[i + 2])) {
            out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

// ---- UTF-8 ----------------------------------------------------------------------------------

// Length of the well-formed UTF-8 sequence at the start of s (> 0), or minus the number of bytes
// that one U+FFFD replaces there (the maximal subpart, as the Encoding Standard's decoder reads it).
int utf8_sequence(std::string_view s) {
    // ICU reads ill-formed input by maximal subparts too; four bytes hold any sequence.
    std::int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<std::int32_t>(std::min<std::size_t>(s.size(), 4)), c);
    return c < 0 ? -i : i;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        int n = utf8_sequence(s.substr(i));
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

// The input as the parser reads it: invalid UTF-8 replaced by U+FFFD, and (as asked) leading and
// trailing C0 control or space trimmed and tabs and newlines removed. Copies only when it must.
std::string_view prepare_input(std::string_view input, bool trim, bool remove_tabs, std::string& storage) {
    if (trim) {
        while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.front())))
            input.remove_prefix(1);
        while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.back())))
            input.remove_suffix(1);
    }
    bool clean = true;
    for (std::size_t i = 0; i < input.size() && clean;) {
        auto c = static_cast<unsigned char>(input[i]);
        if (c >= 0x80) {
            int n = utf8_sequence(input.substr(i));
            clean = n > 0;
            i += static_cast<std::size_t>(n > 0 ? n : 1);
        } else {
            clean = !(remove_tabs && is_tab_or_newline(c));
            ++i;
        }
    }
    if (clean) return input;
    storage.clear();
    storage.reserve(input.size() + 8);
    for (std::size_t i = 0; i < input.size();) {
        auto c = static_cast<unsigned char>(input[i]);
        if (c < 0x80) {
            if (!remove_tabs || !is_tab_or_newline(c)) storage += static_cast<char>(c);
            ++i;
            continue;
        }
        int n = utf8_sequence(input.substr(i));
        if (n > 0) {
            storage.append(input, i, static_cast<std::size_t>(n));
            i += static_cast<std::size_t>(n);
        } else {
            storage += "\xEF\xBF\xBD";
            i += static_cast<std::size_t>(-n);
        }
    }
    return storage;
}

// ---- Hosts ----------------------------------------------------------------------------------

using host_result = std::expected<std::string, const char*>;

constexpr std::uint8_t forbidden_host = 1, forbidden_domain = 2;

constexpr std::array<std::uint8_t, 128> make_forbidden_table() {
    std::array<std::uint8_t, 128> t{};
    for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17))
        t[static_cast<unsigned char>(c)] = forbidden_host | forbidden_domain;
    for (int c = 0; c < 0x20; ++c) t[c] |= forbidden_domain;
    t['%'] |= forbidden_domain;
    t[0x7f] |= forbidden_domain;
    return t;
}
constexpr auto forbidden_table = make_forbidden_table();

bool is_forbidden_host_code_point(unsigned char c) { return c < 0x80 && (forbidden_table[c] & forbidden_host); }
bool is_forbidden_domain_code_point(unsigned char c) { return c < 0x80 && (forbidden_table[c] & forbidden_domain); }

// The IPv4 number parser; values above 2^32 are clamped, as they fail the range checks anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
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
        if (value > 0xffffffffULL) value = 0x100000000ULL;
    }
    return value;
}

bool ends_in_a_number(std::string_view input) {
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);
    auto dot = input.rfind('.');
    std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (last.empty()) return false;
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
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
    auto c = [&](std::size_t p) -> int { return p < size ? static_cast<unsigned char>(input[p]) : eof; };
    const char* invalid = "invalid IPv6 address";

    if (c(pointer) == ':') {
        if (c(pointer + 1) != ':') return std::unexpected(invalid);
        pointer += 2;
        compress = ++piece_index;
    }
    while (c(pointer) != eof) {
        if (piece_index == 8) return std::unexpected(invalid);
        if (c(pointer) == ':') {
            if (compress != -1) return std::unexpected(invalid);
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && is_ascii_hex_digit(c(pointer))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(c(pointer)));
            ++pointer;
            ++length;
        }
        if (c(pointer) == '.') {
            if (length == 0) return std::unexpected(invalid);
            pointer -= static_cast<std::size_t>(length);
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
            if (c(pointer) == eof) return std::unexpected(invalid);
        } else if (c(pointer) != eof) {
            return std::unexpected(invalid);
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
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
    if (!out || (info.errors & ~ignored_idna_errors) != 0) return std::unexpected("invalid domain");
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
        auto direction = u_charDirection(c);
        if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC || direction == U_ARABIC_NUMBER)
            return true;
    }
    return false;
}

host_result icu_to_ascii_in_chunks(std::string_view domain) {
    const UIDNA* idna = uts46();
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* mapping = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
    if (!idna || U_FAILURE(status)) return std::unexpected("IDNA is not available");
    auto utf16 = icu_convert<char16_t>(domain.size(), [&](char16_t* dest, int32_t capacity, UErrorCode& st) {
        int32_t length = 0;
        u_strFromUTF8(dest, capacity, &length, domain.data(), static_cast<int32_t>(domain.size()), &st);
        return length;
    });
    if (!utf16) return std::unexpected(utf16.error());
    // Mapped first, so that every label separator is a full stop.
    auto mapped = icu_convert<char16_t>(utf16->size() + 16, [&](char16_t* dest, int32_t capacity, UErrorCode& st) {
        return unorm2_normalize(mapping, utf16->data(), static_cast<int32_t>(utf16->size()), dest, capacity, &st);
    });
    if (!mapped) return std::unexpected(mapped.error());

    std::vector<std::u16string_view> chunks;
    std::u16string_view rest = *mapped;
    for (;;) {
        std::size_t end = rest.size() <= idna_chunk_size ? std::u16string_view::npos : rest.find(u'.', idna_chunk_size);
        chunks.push_back(rest.substr(0, end));
        if (end == std::u16string_view::npos) break;
        rest.remove_prefix(end + 1);
    }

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
    constexpr std::string_view rtl_label_ascii = "xn--4db.";
    std::string out;
    std::u16string input;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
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
        if (ascii->size() < skip) return std::unexpected("invalid domain");
        for (std::size_t k = skip; k < ascii->size(); ++k) {
            char16_t unit = (*ascii)[k];
            if (unit >= 0x80) return std::unexpected("invalid domain");
            out += static_cast<char>(unit);
        }
    }
    return out;
}

// Unicode ToASCII with the non-strict options.
host_result domain_to_ascii_unicode(std::string_view domain) {
    if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::unexpected("host is too long");
    if (domain.size() <= idna_chunk_size) return icu_to_ascii(domain);
    return icu_to_ascii_in_chunks(domain);
}

// The domain parser with beStrict false.
host_result parse_domain(std::string domain) {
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
    if (result.empty()) return std::unexpected("empty host");
    for (char c : result)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return std::unexpected("forbidden code point in host");
    return result;
}

// The host parser; the result is the host serialized.
host_result parse_host(std::string input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::unexpected("unclosed IPv6 address");
        return parse_ipv6(std::string_view(input).substr(1, input.size() - 2));
    }
    if (is_opaque) return parse_opaque_host(input);
    std::string domain;
    if (input.find('%') == std::string::npos) {
        domain = std::move(input);
    } else {
        domain = percent_decode(input);
        if (!is_valid_utf8(domain)) return std::unexpected("invalid domain");
    }
    auto ascii_domain = parse_domain(std::move(domain));
    if (!ascii_domain) return ascii_domain;
    if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
    return ascii_domain;
}

// ---- Path helpers ---------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool iequals_ascii(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != lower[i]) return false;
    return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") || iequals_ascii(s, "%2e%2e");
}

}  // namespace

// ---- Scheme table ---------------------------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// ---- The basic URL parser -------------------------------------------------------------------

struct Url::parser {
    enum class st {
        scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
        relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
        hostname, port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
    };

    std::string_view input;
    const Url* base;
    Url& url;
    bool has_override;
    st override_state;
    st state;
    bool special = false;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    std::ptrdiff_t pointer = 0;

    parser(std::string_view in, const Url* b, Url& u, std::optional<st> ov)
        : input(in), base(b), url(u), has_override(ov.has_value()), override_state(ov.value_or(st::scheme_start)),
          state(ov.value_or(st::scheme_start)), special(is_special_scheme(u.scheme_)) {}

    int at(std::ptrdiff_t p) const {
        return p >= 0 && static_cast<std::size_t>(p) < input.size() ? static_cast<unsigned char>(input[p]) : eof;
    }
    std::string_view remaining() const {
        auto start = static_cast<std::size_t>(pointer + 1);
        return start < input.size() ? input.substr(start) : std::string_view{};
    }
    std::string_view from_pointer() const {
        auto start = static_cast<std::size_t>(pointer);
        return start < input.size() ? input.substr(start) : std::string_view{};
    }

    // Appends the byte at the pointer and the bytes after it while keep() holds for them, leaving
    // the pointer on the last one: the state would append each of them alone.
    template <typename Keep>
    void append_run(std::string& out, Keep keep) {
        auto end = static_cast<std::size_t>(pointer) + 1;
        while (end < input.size() && keep(static_cast<unsigned char>(input[end]))) ++end;
        out.append(input, static_cast<std::size_t>(pointer), end - static_cast<std::size_t>(pointer));
        pointer = static_cast<std::ptrdiff_t>(end) - 1;
    }

    // The same for a state that percent-encodes each byte: plain bytes are copied in runs.
    template <typename Keep>
    void append_encoded_run(std::string& out, encode_set set, Keep keep) {
        auto at_pointer = static_cast<unsigned char>(input[pointer]);
        if (in_encode_set(at_pointer, set)) {
            append_percent_encoded_byte(out, at_pointer);
            return;
        }
        append_run(out, [&](int b) { return keep(b) && !in_encode_set(static_cast<unsigned char>(b), set); });
    }

    void set_scheme(std::string scheme) {
        url.scheme_ = std::move(scheme);
        special = is_special_scheme(url.scheme_);
    }
    bool includes_credentials() const { return !url.username_.empty() || !url.password_.empty(); }

    // The path as a list; a record given an opaque path through the raw setters is given an
    // empty list instead, as the list states can't work on one.
    std::vector<std::string>& segments() {
        if (auto* list = std::get_if<std::vector<std::string>>(&url.path_)) return *list;
        return url.path_.emplace<std::vector<std::string>>();
    }
    std::string& opaque_path() {
        if (auto* path = std::get_if<std::string>(&url.path_)) return *path;
        return url.path_.emplace<std::string>();
    }

    void shorten() {
        auto& path = segments();
        if (url.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    }

    // The URL Standard's "set state to ... and decrease pointer by 1": the next state reads the
    // same code point again.
    void reconsume(st next) {
        state = next;
        --pointer;
    }

    void begin_query() {
        url.query_ = std::string{};
        state = st::query;
    }
    void begin_fragment() {
        url.fragment_ = std::string{};
        state = st::fragment;
    }

    // A reference with no path of its own keeps the base's path and query, and starts its own
    // query or fragment; true when c begins a relative path instead (the base's query is dropped).
    bool take_path_and_query_from_base(int c) {
        url.path_ = base->path_;
        url.query_ = base->query_;
        if (c == '?') {
            begin_query();
        } else if (c == '#') {
            begin_fragment();
        } else if (c != eof) {
            url.query_.reset();
            return true;
        }
        return false;
    }

    void copy_authority_from_base() {
        url.username_ = base->username_;
        url.password_ = base->password_;
        url.host_ = base->host_;
        url.port_ = base->port_;
    }

    // nullptr: success (including the URL Standard's plain "return"); otherwise why it failed.
    const char* run();
    const char* step(int c, bool& done);
};

const char* Url::parser::run() {
    for (;;) {
        bool done = false;
        if (const char* error = step(at(pointer), done)) return error;
        if (done) return nullptr;
        if (pointer >= static_cast<std::ptrdiff_t>(input.size())) return nullptr;
        ++pointer;
    }
}

const char* Url::parser::step(int c, bool& done) {
    switch (state) {
    case st::scheme_start:
        if (is_ascii_alpha(c)) {
            buffer += ascii_lower(static_cast<char>(c));
            state = st::scheme;
        } else if (!has_override) {
            reconsume(st::no_scheme);
        } else {
            return "invalid scheme";
        }
        break;

    case st::scheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
            buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
            if (has_override) {
                bool buffer_special = is_special_scheme(buffer);
                if (special != buffer_special || ((includes_credentials() || url.port_) && buffer == "file") ||
                    (url.scheme_ == "file" && url.host_ && url.host_->empty())) {
                    done = true;
                    break;
                }
            }
            set_scheme(std::move(buffer));
            buffer.clear();
            if (has_override) {
                if (url.port_ && url.port_ == default_port(url.scheme_)) url.port_.reset();
                done = true;
                break;
            }
            if (url.scheme_ == "file") {
                state = st::file;
            } else if (special && base && base->scheme_ == url.scheme_) {
                state = st::special_relative_or_authority;
            } else if (special) {
                state = st::special_authority_slashes;
            } else if (!remaining().empty() && remaining().front() == '/') {
                state = st::path_or_authority;
                ++pointer;
            } else {
                url.path_ = std::string{};
                state = st::opaque_path;
            }
        } else if (!has_override) {
            buffer.clear();
            state = st::no_scheme;
            pointer = -1;
        } else {
            return "invalid scheme";
        }
        break;

    case st::no_scheme:
        if (!base || (base->has_opaque_path() && c != '#')) return "missing scheme for a URL without a usable base";
        if (base->has_opaque_path() && c == '#') {
            set_scheme(base->scheme_);
            url.path_ = base->path_;
            url.query_ = base->query_;
            begin_fragment();
        } else if (base->scheme_ != "file") {
            reconsume(st::relative);
        } else {
            reconsume(st::file);
        }
        break;

    case st::special_relative_or_authority:
    case st::special_authority_slashes:
        // Both want "//"; without it one reads a relative reference, the other an authority still.
        if (c == '/' && remaining().starts_with('/')) {
            state = st::special_authority_ignore_slashes;
            ++pointer;
        } else {
            reconsume(state == st::special_relative_or_authority ? st::relative : st::special_authority_ignore_slashes);
        }
        break;

    case st::path_or_authority:
        if (c == '/') {
            state = st::authority;
        } else {
            reconsume(st::path);
        }
        break;

    case st::relative:
        set_scheme(base->scheme_);
        if (c == '/' || (special && c == '\\')) {
            state = st::relative_slash;
        } else {
            copy_authority_from_base();
            if (take_path_and_query_from_base(c)) {
                shorten();
                reconsume(st::path);
            }
        }
        break;

    case st::relative_slash:
        if (special && (c == '/' || c == '\\')) {
            state = st::special_authority_ignore_slashes;
        } else if (c == '/') {
            state = st::authority;
        } else {
            copy_authority_from_base();
            reconsume(st::path);
        }
        break;

    case st::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
            reconsume(st::authority);
        }
        break;

    case st::authority:
        if (c == '@') {
            // An earlier '@' belongs to the credentials: it is kept, encoded.
            if (at_sign_seen) (password_token_seen ? url.password_ : url.username_) += "%40";
            at_sign_seen = true;
            for (char ch : buffer) {
                if (ch == ':' && !password_token_seen) {
                    password_token_seen = true;
                    continue;
                }
                append_encoded(password_token_seen ? url.password_ : url.username_, static_cast<unsigned char>(ch),
                               userinfo_set);
            }
            buffer.clear();
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return "credentials without a host";
            pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = st::host;
        } else {
            append_run(buffer, [this](int b) {
                return b != '@' && b != '/' && b != '?' && b != '#' && !(special && b == '\\');
            });
        }
        break;

    case st::host:
    case st::hostname:
        if (has_override && url.scheme_ == "file") {
            reconsume(st::file_host);
        } else if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return "missing host";
            if (has_override && override_state == st::hostname) return "port not allowed here";
            auto host = parse_host(std::move(buffer), !special);
            if (!host) return host.error();
            url.host_ = std::move(*host);
            buffer.clear();
            state = st::port;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            --pointer;
            if (special && buffer.empty()) return "missing host";
            if (has_override && buffer.empty() && (includes_credentials() || url.port_))
                return "host can't be removed while there are credentials or a port";
            auto host = parse_host(std::move(buffer), !special);
            if (!host) return host.error();
            url.host_ = std::move(*host);
            buffer.clear();
            state = st::path_start;
            if (has_override) done = true;
        } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            append_run(buffer, [this](int b) {
                return b != ':' && b != '/' && b != '?' && b != '#' && b != '[' && b != ']' && !(special && b == '\\');
            });
        }
        break;

    case st::port:
        if (is_ascii_digit(c)) {
            buffer += static_cast<char>(c);
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\') || has_override) {
            if (!buffer.empty()) {
                std::uint32_t port = 0;
                for (char d : buffer) {
                    port = port * 10 + static_cast<std::uint32_t>(d - '0');
                    if (port > 0xffff) return "port out of range";
                }
                auto value = static_cast<std::uint16_t>(port);
                if (value == default_port(url.scheme_))
                    url.port_.reset();
                else
                    url.port_ = value;
                buffer.clear();
                if (has_override) {
                    done = true;
                    break;
                }
            }
            if (has_override) return "invalid port";
            reconsume(st::path_start);
        } else {
            return "invalid port";
        }
        break;

    case st::file:
        set_scheme("file");
        url.host_ = std::string{};
        if (c == '/' || c == '\\') {
            state = st::file_slash;
        } else if (base && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (take_path_and_query_from_base(c)) {
                if (!starts_with_windows_drive_letter(from_pointer()))
                    shorten();
                else
                    url.path_ = std::vector<std::string>{};
                reconsume(st::path);
            }
        } else {
            reconsume(st::path);
        }
        break;

    case st::file_slash:
        if (c == '/' || c == '\\') {
            state = st::file_host;
        } else {
            if (base && base->scheme_ == "file") {
                url.host_ = base->host_;
                auto* base_path = std::get_if<std::vector<std::string>>(&base->path_);
                if (!starts_with_windows_drive_letter(from_pointer()) && base_path && !base_path->empty() &&
                    is_normalized_windows_drive_letter((*base_path)[0]))
                    segments().push_back((*base_path)[0]);
            }
            reconsume(st::path);
        }
        break;

    case st::file_host:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --pointer;
            if (!has_override && is_windows_drive_letter(buffer)) {
                // The drive letter stays in the buffer and becomes the first path segment.
                state = st::path;
            } else if (buffer.empty()) {
                url.host_ = std::string{};
                if (has_override) {
                    done = true;
                    break;
                }
                state = st::path_start;
            } else {
                auto host = parse_host(std::move(buffer), !special);
                if (!host) return host.error();
                if (*host == "localhost") host->clear();
                url.host_ = std::move(*host);
                if (has_override) {
                    done = true;
                    break;
                }
                buffer.clear();
                state = st::path_start;
            }
        } else {
            buffer += static_cast<char>(c);
        }
        break;

    case st::path_start:
        if (special) {
            state = st::path;
            if (c != '/' && c != '\\') --pointer;
        } else if (!has_override && c == '?') {
            begin_query();
        } else if (!has_override && c == '#') {
            begin_fragment();
        } else if (c != eof) {
            state = st::path;
            if (c != '/') --pointer;
        } else if (has_override && !url.host_) {
            segments().emplace_back();
        }
        break;

    case st::path:
        if (c == eof || c == '/' || (special && c == '\\') || (!has_override && (c == '?' || c == '#'))) {
            bool slash = c == '/' || (special && c == '\\');
            auto& path = segments();
            if (is_double_dot_segment(buffer)) {
                shorten();
                if (!slash) path.emplace_back();
            } else if (is_single_dot_segment(buffer)) {
                if (!slash) path.emplace_back();
            } else {
                if (url.scheme_ == "file" && path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
                path.push_back(std::move(buffer));
            }
            buffer.clear();
            if (c == '?') {
                begin_query();
            }
            if (c == '#') {
                begin_fragment();
            }
        } else {
            append_encoded_run(buffer, path_set, [this](int b) {
                return b != '/' && !(special && b == '\\') && (has_override || (b != '?' && b != '#'));
            });
        }
        break;

    case st::opaque_path:
        if (c == '?') {
            begin_query();
        } else if (c == '#') {
            begin_fragment();
        } else if (c == ' ') {
            // A space before '?' or '#' would end the path once the query and fragment are
            // removed, and be trimmed off when the href is parsed again; so it is kept encoded.
            int next = at(pointer + 1);
            opaque_path() += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != eof) {
            append_encoded(opaque_path(), static_cast<unsigned char>(c), c0_control_set);
        }
        break;

    case st::query:
        // With UTF-8 as the only encoding the query can be encoded as it is read.
        if (c != eof && (has_override || c != '#')) {
            if (!url.query_) url.query_.emplace();
            append_encoded_run(*url.query_, special ? special_query_set : query_set,
                               [this](int b) { return has_override || b != '#'; });
        } else if (c == '#') {
            begin_fragment();
        }
        break;

    case st::fragment:
        if (c != eof) {
            if (!url.fragment_) url.fragment_.emplace();
            append_encoded_run(*url.fragment_, fragment_set, [](int) { return true; });
        }
        break;
    }
    return nullptr;
}

std::expected<Url, std::string> Url::parse(std::string_view input, const Url* base) {
    std::string storage;
    std::string_view prepared = prepare_input(input, true, true, storage);
    Url url;
    parser p(prepared, base, url, std::nullopt);
    if (const char* error = p.run()) return std::unexpected(std::string(error));
    return url;
}

bool Url::parse_with_override(std::string_view input, State state_override) {
    using st = parser::st;
    st state = st::scheme_start;
    switch (state_override) {
    case State::scheme_start: state = st::scheme_start; break;
    case State::authority: state = st::authority; break;
    case State::host: state = st::host; break;
    case State::hostname: state = st::hostname; break;
    case State::port: state = st::port; break;
    case State::path_start: state = st::path_start; break;
    case State::path: state = st::path; break;
    case State::opaque_path: state = st::opaque_path; break;
    case State::query: state = st::query; break;
    case State::fragment: state = st::fragment; break;
    }
    std::string storage;
    std::string_view prepared = prepare_input(input, false, true, storage);
    parser p(prepared, nullptr, *this, state);
    return p.run() == nullptr;
}

// ---- Serializers ----------------------------------------------------------------------------

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::href() const {
    std::string out;
    std::size_t estimate = scheme_.size() + 3 + username_.size() + password_.size() + 2 +
                           (host_ ? host_->size() : 0) + 6 + (query_ ? query_->size() + 1 : 0) +
                           (fragment_ ? fragment_->size() + 1 : 0);
    if (auto* path = std::get_if<std::string>(&path_))
        estimate += path->size();
    else
        for (const auto& segment : std::get<std::vector<std::string>>(path_)) estimate += segment.size() + 1;
    out.reserve(estimate);
    out += scheme_;
    out += ':';
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) {
                out += ':';
                out += password_;
            }
            out += '@';
        }
        out += *host_;
        if (port_) {
            out += ':';
            out += std::to_string(*port_);
        }
    }
    if (auto* path = std::get_if<std::vector<std::string>>(&path_)) {
        // Keeps a path starting with an empty segment from reading as a host when parsed again.
        if (!host_ && path->size() > 1 && (*path)[0].empty()) out += "/.";
        for (const auto& segment : *path) {
            out += '/';
            out += segment;
        }
    } else {
        out += std::get<std::string>(path_);
    }
    if (query_) {
        out += '?';
        out += *query_;
    }
    if (fragment_) {
        out += '#';
        out += *fragment_;
    }
    return out;
}

std::string Url::protocol() const { return scheme_ + ':'; }

std::string Url::host() const {
    if (!host_) return {};
    if (!port_) return *host_;
    return *host_ + ':' + std::to_string(*port_);
}

std::string Url::hostname() const { return host_.value_or(std::string{}); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string{}; }

std::string Url::pathname() const {
    if (auto* path = std::get_if<std::string>(&path_)) return *path;
    std::string out;
    for (const auto& segment : std::get<std::vector<std::string>>(path_)) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::search() const { return query_ && !query_->empty() ? '?' + *query_ : std::string{}; }

std::string Url::hash() const { return fragment_ && !fragment_->empty() ? '#' + *fragment_ : std::string{}; }

std::string Url::origin() const {
    if (scheme_ == "blob") {
        // Without blob URL entries, the origin is the one of the URL in the path, for http(s).
        auto inner = parse(pathname());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
        return "null";
    }
    if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss") {
        std::string out = scheme_ + "://" + host_.value_or(std::string{});
        if (port_) out += ':' + std::to_string(*port_);
        return out;
    }
    return "null";
}

// ---- Setters --------------------------------------------------------------------------------

namespace {

bool cannot_have_username_password_port(const Url& url) {
    const auto& host = url.serialized_host();
    return !host || host->empty() || url.scheme() == "file";
}

std::string userinfo_encoded(std::string_view value) {
    std::string storage;
    std::string_view text = prepare_input(value, false, false, storage);
    std::string out;
    out.reserve(text.size());
    append_encoded(out, text, userinfo_set);
    return out;
}

}  // namespace

void Url::set_href(std::string_view value) {
    if (auto parsed = parse(value)) *this = std::move(*parsed);
}

void Url::set_protocol(std::string_view value) {
    std::string input(value);
    input += ':';
    parse_with_override(input, State::scheme_start);
}

void Url::set_username(std::string_view value) {
    if (cannot_have_username_password_port(*this)) return;
    username_ = userinfo_encoded(value);
}

void Url::set_password(std::string_view value) {
    if (cannot_have_username_password_port(*this)) return;
    password_ = userinfo_encoded(value);
}

void Url::set_host(std::string_view value) {
    if (has_opaque_path()) return;
    parse_with_override(value, State::host);
}

void Url::set_hostname(std::string_view value) {
    if (has_opaque_path()) return;
    parse_with_override(value, State::hostname);
}

void Url::set_port(std::string_view value) {
    if (cannot_have_username_password_port(*this)) return;
    if (value.empty()) {
        port_.reset();
        return;
    }
    parse_with_override(value, State::port);
}

void Url::set_pathname(std::string_view value) {
    if (has_opaque_path()) return;
    path_ = std::vector<std::string>{};
    parse_with_override(value, State::path_start);
}

void Url::set_search(std::string_view value) { set_query_or_fragment(&Url::query_, '?', State::query, value); }

void Url::set_hash(std::string_view value) { set_query_or_fragment(&Url::fragment_, '#', State::fragment, value); }

void Url::set_query_or_fragment(std::optional<std::string> Url::*component, char marker, State state,
                                std::string_view value) {
    if (value.empty()) {
        (this->*component).reset();
        return;
    }
    if (value.front() == marker) value.remove_prefix(1);
    this->*component = std::string{};
    parse_with_override(value, state);
}

}  // namespace trellis

#pragma once

// Characters and percent-encoding of the URL Standard, shared by the URL parser and the host
// parser. Internal to trellis/url.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace trellis::url_text {

// The end of input, as a code point parsers read past the last byte.
inline constexpr int eof = -1;

inline bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_ascii_hex_digit(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
inline int hex_value(int c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

inline bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }
inline bool is_tab_or_newline(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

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
inline constexpr auto encode_table = make_encode_table();

inline bool in_encode_set(unsigned char c, encode_set set) { return c >= 0x80 || (encode_table[c] & set) != 0; }

inline void append_percent_encoded_byte(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0xf];
}

inline void append_encoded(std::string& out, unsigned char c, encode_set set) {
    if (in_encode_set(c, set))
        append_percent_encoded_byte(out, c);
    else
        out += static_cast<char>(c);
}

inline void append_encoded(std::string& out, std::string_view input, encode_set set) {
    for (char c : input) append_encoded(out, static_cast<unsigned char>(c), set);
}

inline std::string percent_decode(std::string_view input) {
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

}  // namespace trellis::url_text

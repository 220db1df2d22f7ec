/*
 * Wraps ICU's UTF-8 and UTF-16 macros and conversion functions. The validity check and the repair
 * both step through text, copying ASCII bytes inline and handing other bytes to sequence_at, which
 * looks at no more than four bytes and returns a well-formed length or the negated span to
 * replace. The unchecked decode and encode helpers rely on the caller's guarantees, and both
 * conversion directions share one two-pass helper.
 */
#include "trellis/base/utf.h"

#include <algorithm>
#include <cstdint>

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace trellis::utf {

int sequence_at(std::string_view s) {
    // Four bytes hold any sequence.
    std::int32_t i = 0;
    UChar32 c;
    // U8_NEXT advances i past what it consumed and sets c negative on ill-formed input, so i is
    // the span either way.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<std::int32_t>(std::min<std::size_t>(s.size(), 4)), c);
    return c < 0 ? -i : i;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        int n = sequence_at(s.substr(i));
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out += s[i++];
            continue;
        }
        int n = sequence_at(s.substr(i));
        if (n > 0) out.append(s, i, static_cast<std::size_t>(n));
        else out += "\xEF\xBF\xBD";
        // U8_NEXT always consumes at least one byte, so n is never zero and each replacement moves
        // i forward.
        i += static_cast<std::size_t>(n > 0 ? n : -n);
    }
    return out;
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
    UChar32 c;
    U8_NEXT_UNSAFE(reinterpret_cast<const std::uint8_t*>(s.data()), i, c);
    return static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
    std::uint8_t buf[U8_MAX_LENGTH];
    std::size_t n = 0;
    U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(buf), n);
}

bool is_valid_utf16(std::u16string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        UChar32 c;
        // U16_NEXT joins a lead surrogate with a following trail; a lone surrogate comes back as
        // itself, which marks the text ill-formed.
        U16_NEXT(s.data(), i, s.size(), c);
        if (U_IS_SURROGATE(c)) return false;
    }
    return true;
}

namespace {

// Runs an ICU conversion with U+FFFD substitution twice: once for the length, once into the result.
template <class Out, class In, class Convert>
Out converted(In in, Convert convert) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    const auto in_length = static_cast<int32_t>(in.size());
    convert(nullptr, 0, &length, in.data(), in_length, 0xFFFD, nullptr, &status);
    Out out(static_cast<std::size_t>(length), typename Out::value_type{});
    // The sizing pass ends with an overflow error when output is needed, and ICU calls return at
    // once on a failed status, hence the reset.
    status = U_ZERO_ERROR;
    convert(out.data(), length, &length, in.data(), in_length, 0xFFFD, nullptr, &status);
    // A failure in the second pass gives an empty result rather than a partial one.
    if (U_FAILURE(status)) return {};
    return out;
}

}  // namespace

std::u16string to_utf16(std::string_view utf8) { return converted<std::u16string>(utf8, u_strFromUTF8WithSub); }

std::string to_utf8(std::u16string_view utf16) { return converted<std::string>(utf16, u_strToUTF8WithSub); }

std::string to_utf8(const char16_t* utf16) {
    return utf16 == nullptr ? std::string() : to_utf8(std::u16string_view(utf16));
}

}  // namespace trellis::utf

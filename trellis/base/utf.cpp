#include "trellis/base/utf.h"

#include <algorithm>
#include <cstdint>

#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace trellis::utf {

int sequence_at(std::string_view s) {
    // Four bytes hold any sequence.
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
        int n = sequence_at(s.substr(i));
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::u16string to_utf16(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    const auto in_length = static_cast<int32_t>(utf8.size());
    u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), in_length, 0xFFFD, nullptr, &status);
    std::u16string out(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), length, &length, utf8.data(), in_length, 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    return out;
}

std::string to_utf8(std::u16string_view utf16) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    const auto in_length = static_cast<int32_t>(utf16.size());
    u_strToUTF8WithSub(nullptr, 0, &length, utf16.data(), in_length, 0xFFFD, nullptr, &status);
    std::string out(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), length, &length, utf16.data(), in_length, 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    return out;
}

std::string to_utf8(const char16_t* utf16) {
    return utf16 == nullptr ? std::string() : to_utf8(std::u16string_view(utf16));
}

}  // namespace trellis::utf

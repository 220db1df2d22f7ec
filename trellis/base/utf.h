#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trellis::utf {

// UTF-8 and UTF-16 as ICU reads them. Ill-formed input is read by maximal subparts, as the
// Encoding Standard's decoder does: each becomes one U+FFFD where text is converted.

// The UTF-8 sequence at the start of s (not empty): its length (> 0, 1 for ASCII) when it is
// well-formed, else minus the number of bytes that one U+FFFD replaces.
int sequence_at(std::string_view s);

bool is_valid_utf8(std::string_view s);
// s with each ill-formed sequence replaced by U+FFFD; valid UTF-8 comes back as it was.
std::string to_valid_utf8(std::string_view s);

// Decodes the code point at byte offset i of valid UTF-8 and advances i past it. Nothing is
// checked: s must be valid UTF-8 and i below its size and at the start of a sequence.
char32_t next_code_point(std::string_view s, std::size_t& i);
// Appends the UTF-8 of c, a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// Well-formed UTF-16: every surrogate is one of a pair.
bool is_valid_utf16(std::u16string_view s);

std::u16string to_utf16(std::string_view utf8);
std::string to_utf8(std::u16string_view utf16);
// A NUL-terminated text; null gives the empty text.
std::string to_utf8(const char16_t* utf16);

}  // namespace trellis::utf

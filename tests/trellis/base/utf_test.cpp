/*
 * Checks the UTF-8 and UTF-16 helpers against one another. Ill-formed UTF-8 is repaired with
 * replacement characters, and a validity check must agree with whether repair changed anything.
 * Converting to UTF-16 and back must repair the same way. sequence_at is checked for its signed
 * result, append_utf8 and next_code_point for round trips at each encoding-length boundary, and
 * UTF-16 validity for how surrogates pair.
 */
#include "trellis/base/utf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

namespace utf = trellis::utf;

const std::string r = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, IllFormedSequencesBecomeReplacementCharacters) {
    struct Case {
        std::string_view input;
        std::string output;
    } cases[] = {
        {"", ""},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xC3", r},
        {"\xE2\x82", r},  // one replacement for the whole truncated sequence
        {"\xE2\x82" "a", r + "a"},
        {"\xF0\x9F\x92", r},
        {"\xF0\x9F\x92\xF0\x9F\x92\xA9", r + "\xF0\x9F\x92\xA9"},  // the next lead byte starts afresh
        {"\xED\xA0\x80", r + r + r},  // a surrogate is not a code point of UTF-8
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xC0\xAF", r + r},  // overlong
        {"\xE0\x80\xAF", r + r + r},
        {"\x80\xBF", r + r},  // continuation bytes alone
        {"\xF5\xF8\xFE", r + r + r},
        {std::string_view("\0\xC3", 2), std::string("\0", 1) + r},
        {"é€😀", "é€😀"},
        {r, r},
    };
    // An input counts as valid exactly when repair leaves it unchanged, so the table needs no
    // separate validity column.
    for (const auto& c : cases) {
        EXPECT_EQ(utf::to_valid_utf8(c.input), c.output) << c.input;
        EXPECT_EQ(utf::is_valid_utf8(c.input), c.input == c.output) << c.input;
        EXPECT_EQ(utf::to_utf8(utf::to_utf16(c.input)), c.output) << c.input;
    }
}

// Only the start of the input counts. A positive result is the byte length of a well-formed
// sequence there, with later bytes ignored. A negative result is minus the number of bytes that
// one replacement character stands for.
TEST(Utf8, SequenceAtGivesTheLengthOrTheReplacedBytes) {
    struct Case {
        std::string_view input;
        int result;
    } cases[] = {
        {"a\xFF", 1}, {"\xC3\xA9x", 2}, {"\xE2\x82\xAC", 3}, {"\xF0\x9F\x98\x80\x80", 4},
        {"\xE2\x82" "a", -2}, {"\xFF", -1}, {"\xC0\xAF", -1}, {"\xED\xA0\x80", -1}, {"\xF0\x9F\x98", -3},
    };
    for (const auto& c : cases) EXPECT_EQ(utf::sequence_at(c.input), c.result) << c.input;
}

TEST(Utf8, CodePointsRoundTrip) {
    struct Case {
        char32_t code_point;
        std::size_t length;
    } cases[] = {
        {0, 1},      {0x7F, 1},    {0x80, 2},    {0x7FF, 2},     {0x800, 3},      {0xD7FF, 3},
        {0xE000, 3}, {0xFFFD, 3},  {0xFFFF, 3},  {0x10000, 4},   {0x1F600, 4},    {0x10FFFF, 4},
    };
    // The cases sit on both sides of each length boundary. All their encodings are joined into one
    // text so they can be read back in order.
    std::string text;
    for (const auto& c : cases) {
        std::string one;
        utf::append_utf8(one, c.code_point);
        EXPECT_EQ(one.size(), c.length) << std::hex << std::uint32_t{c.code_point};
        EXPECT_TRUE(utf::is_valid_utf8(one)) << std::hex << std::uint32_t{c.code_point};
        text += one;
    }
    // next_code_point advances i past the sequence it read, which is why the loop never increments
    // i. The reads must end exactly at the end of the text.
    std::size_t i = 0;
    for (const auto& c : cases) {
        ASSERT_LT(i, text.size());
        EXPECT_EQ(std::uint32_t{utf::next_code_point(text, i)}, std::uint32_t{c.code_point});
    }
    EXPECT_EQ(i, text.size());
}

TEST(Utf16, OnlyPairedSurrogatesAreWellFormed) {
    struct Case {
        std::u16string input;
        bool valid;
    } cases[] = {
        {u"", true},
        {u"desk", true},
        {u"Caf\u00E9 \U0001F600", true},
        {std::u16string(u"a\0b", 3), true},
        {{u'q', char16_t(0xD800)}, false},  // a high surrogate at the end
        {{char16_t(0xD83D), u'b'}, false},
        {{char16_t(0xDE00), char16_t(0xD83D)}, false},  // the pair the wrong way round
        {{char16_t(0xDE00)}, false},
        {{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, false},
    };
    for (const auto& c : cases) {
        // The trace label itself goes through to_utf8, so an ill-formed case shows its replacement
        // in the label.
        SCOPED_TRACE(utf::to_utf8(c.input));
        EXPECT_EQ(utf::is_valid_utf16(c.input), c.valid);
        // Only well-formed text converts without a replacement, and comes back as it was.
        const std::string utf8 = utf::to_utf8(c.input);
        EXPECT_EQ(utf8.find(r) == std::string::npos, c.valid);
        EXPECT_EQ(utf::to_utf16(utf8) == c.input, c.valid);
    }
}

}  // namespace

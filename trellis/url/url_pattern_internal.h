#pragma once

// Building blocks of the WHATWG URL Pattern Standard, shared by the url_pattern_*.cpp files and
// their tests. Strings are valid UTF-8; token indexes are byte offsets into the input.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trellis/url/url_pattern.h"

namespace trellis::url_pattern_detail {

// ECMAScript's IdentifierStart (first) and IdentifierPart code points, which group names use.
bool is_valid_name_code_point(char32_t c, bool first);

enum class TokenType { open, close, regexp, name, character, escaped_char, other_modifier, asterisk, end, invalid_char };
enum class TokenizePolicy { strict, lenient };

struct Token {
    TokenType type = TokenType::invalid_char;
    std::size_t index = 0;   // byte offset of the token's first code point
    std::string_view value;  // a view into the tokenized input
};

std::expected<std::vector<Token>, std::string> tokenize(std::string_view input, TokenizePolicy policy);

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

struct Part {
    PartType type = PartType::fixed_text;
    std::string value;
    Modifier modifier = Modifier::none;
    std::string name, prefix, suffix;
    friend bool operator==(const Part&, const Part&) = default;
};

// '\0' stands for the empty string in the delimiter and prefix code points.
struct Options {
    char delimiter = '\0';
    char prefix = '\0';
    bool ignore_case = false;
};
inline constexpr Options default_options{};
inline constexpr Options hostname_options{'.', '\0', false};
inline constexpr Options pathname_options{'/', '/', false};

using EncodingCallback = std::function<std::expected<std::string, std::string>(std::string_view)>;

std::expected<std::vector<Part>, std::string> parse_pattern_string(std::string_view input, const Options& options,
                                                                   const EncodingCallback& encode);

// The standard's regular expression, in ECMAScript syntax, and the group names in group order.
std::pair<std::string, std::vector<std::string>> generate_regular_expression(const std::vector<Part>& parts,
                                                                             const Options& options);
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options);
std::string escape_pattern_string(std::string_view input);

// An ECMAScript regular expression read with the "v" flag ("vi" with ignore_case), in RE2 syntax
// with the same meaning.
struct Re2Translation {
    std::string pattern;
    // For each ECMAScript group, numbered from 1: the RE2 groups written for it. A group in an
    // atom rewritten for RE2 can have several; the one that took part furthest into the input
    // holds its value.
    std::vector<std::vector<int>> groups;
    // ECMAScript groups whose value RE2 can't report: in a repetition, an iteration may pass them
    // by, and then ECMAScript forgets an earlier iteration's value where RE2 keeps it.
    std::vector<bool> inexact;
};
std::expected<Re2Translation, std::string> translate_to_re2(std::string_view pattern, bool ignore_case);
// The same, the pattern alone; or says why RE2 can't express it.
std::expected<std::string, std::string> ecmascript_to_re2(std::string_view pattern, bool ignore_case);

// Whether a protocol pattern string matches one of the special schemes; the constructor string
// parser asks it once the protocol is known.
using ProtocolCheck = std::function<std::expected<bool, std::string>(std::string_view protocol_pattern)>;

std::expected<UrlPatternInit, std::string> parse_constructor_string(std::string_view input,
                                                                    const ProtocolCheck& protocol_is_special);

}  // namespace trellis::url_pattern_detail

// The URL Pattern Standard's tokenizer, pattern parser, regular expression and pattern string
// generators, and constructor string parser.

#include <unicode/uchar.h>

#include <cstdint>
#include <unordered_set>

#include "trellis/base/utf.h"
#include "trellis/url/url_pattern_internal.h"

namespace trellis::url_pattern_detail {

namespace {

// Appends the byte offset to the message, so each parse error says where in the input it arose,
// e.g. fail("missing group name", 4) gives "missing group name at 4".
std::unexpected<std::string> fail(std::string what, std::size_t at) {
    return std::unexpected(std::move(what) + " at " + std::to_string(at));
}

// Checks ASCII digits only; the pattern string generator applies it to the first byte of a group
// name to tell numbered names from chosen ones.
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Returns 0 for an empty string; the generator uses the first code point to see whether text after
// a group would run on into that group's name.
char32_t first_code_point(std::string_view s) {
    std::size_t i = 0;
    return s.empty() ? 0 : utf::next_code_point(s, i);
}

}  // namespace

// Names begin with '$', '_' or an ID_Start code point and go on with '$', U+200C, U+200D or
// ID_Continue, as ICU reports them. ID_Start excludes digits, so no chosen name begins with one,
// which generate_pattern_string relies on.
bool is_valid_name_code_point(char32_t c, bool first) {
    if (first) return c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
    return c == '$' || c == 0x200C || c == 0x200D || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

// ---------------------------------------------------------------------------------------------
// Tokenizer

namespace {

// Scanning state: index is the byte offset where the token being read begins, next_index the
// offset just past code_point, the code point last decoded. Each add records a token starting at
// index and moves index to the given position, where the loop in tokenize resumes.
struct Tokenizer {
    std::string_view input;
    TokenizePolicy policy;
    std::vector<Token> tokens;
    std::size_t index = 0;
    std::size_t next_index = 0;
    char32_t code_point = 0;

    void get_next() { code_point = utf::next_code_point(input, next_index); }
    void seek_and_get_next(std::size_t i) {
        next_index = i;
        get_next();
    }
    // The value is its own slice and need not start at index: an escaped char's value skips the
    // backslash, a name's skips the ':'.
    void add(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
        tokens.push_back({type, index, input.substr(value_position, value_length)});
        index = next_position;
    }
    void add_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
        add(type, next_position, value_position, next_position - value_position);
    }
    void add_default(TokenType type) { add_default_length(type, next_index, index); }
    // Strict policy stops at the first bad token and reports its start offset. Lenient policy
    // records the bytes from value_position up to next_position as one invalid_char token and
    // resumes at next_position, so the constructor string parser can read inputs that aren't valid
    // patterns.
    std::expected<void, std::string> error(std::size_t next_position, std::size_t value_position, const char* what) {
        if (policy == TokenizePolicy::strict) return fail(what, index);
        add_default_length(TokenType::invalid_char, next_position, value_position);
        return {};
    }
};

}  // namespace

std::expected<std::vector<Token>, std::string> tokenize(std::string_view input, TokenizePolicy policy) {
    Tokenizer t{input, policy, {}};
    const std::size_t size = input.size();
    // Every token but end consumes at least one byte, so the input size plus one for end bounds
    // the count.
    t.tokens.reserve(size + 1);
    while (t.index < size) {
        t.seek_and_get_next(t.index);
        const char32_t c = t.code_point;
        if (c == '*') {
            t.add_default(TokenType::asterisk);
        } else if (c == '+' || c == '?') {
            t.add_default(TokenType::other_modifier);
        } else if (c == '\\') {
            // A backslash is one byte, so this means it is the last byte; lenient mode makes the
            // lone backslash an invalid_char.
            if (t.index + 1 == size) {
                if (auto r = t.error(t.next_index, t.index, "pattern ends with a backslash"); !r) return std::unexpected(r.error());
                continue;
            }
            // The token starts at the backslash, but its value is only the escaped code point:
            // "\:" gives escaped_char ":" at the backslash's offset.
            const std::size_t escaped_index = t.next_index;
            t.get_next();
            t.add_default_length(TokenType::escaped_char, t.next_index, escaped_index);
        } else if (c == '{') {
            t.add_default(TokenType::open);
        } else if (c == '}') {
            t.add_default(TokenType::close);
        } else if (c == ':') {
            // Takes the longest run of name code points after ':', checking the first as a name
            // start; for ":id/x" the name is "id" and scanning resumes at the '/'.
            std::size_t name_position = t.next_index;
            const std::size_t name_start = name_position;
            while (name_position < size) {
                t.seek_and_get_next(name_position);
                if (!is_valid_name_code_point(t.code_point, name_position == name_start)) break;
                name_position = t.next_index;
            }
            // With no name, lenient mode makes the ':' alone an invalid_char, which the
            // constructor parser can then take as a protocol or port delimiter.
            if (name_position <= name_start) {
                if (auto r = t.error(name_start, t.index, "missing group name"); !r) return std::unexpected(r.error());
                continue;
            }
            t.add_default_length(TokenType::name, name_position, name_start);
        } else if (c == '(') {
            // Scans to the matching ')', counting nesting; only ASCII is allowed, a backslash
            // takes the next code point with it, and a nested '(' must be followed by '?'. In
            // "/:id(\d+)", regexp_start is 5, the backslash pair moves to 7, '+' to 8, and the ')'
            // ends with regexp_position 9.
            int depth = 1;
            std::size_t regexp_position = t.next_index;
            const std::size_t regexp_start = regexp_position;
            const char* error = nullptr;
            while (regexp_position < size) {
                t.seek_and_get_next(regexp_position);
                if (t.code_point >= 0x80) {
                    error = "non-ASCII character in regular expression";
                    break;
                }
                if (regexp_position == regexp_start && t.code_point == '?') {
                    error = "regular expression starts with '?'";
                    break;
                }
                if (t.code_point == '\\') {
                    if (regexp_position + 1 == size) {
                        error = "regular expression ends with a backslash";
                        break;
                    }
                    t.get_next();
                    if (t.code_point >= 0x80) {
                        error = "non-ASCII character in regular expression";
                        break;
                    }
                    regexp_position = t.next_index;
                    continue;
                }
                if (t.code_point == ')') {
                    if (--depth == 0) {
                        regexp_position = t.next_index;
                        break;
                    }
                } else if (t.code_point == '(') {
                    ++depth;
                    if (regexp_position + 1 == size) {
                        error = "unterminated regular expression";
                        break;
                    }
                    // Looks one code point ahead for '?' and then restores next_index, so the next
                    // round still scans that '?' as regexp text.
                    const std::size_t temporary_position = t.next_index;
                    t.get_next();
                    if (t.code_point != '?') {
                        error = "capturing group inside a regular expression";
                        break;
                    }
                    t.next_index = temporary_position;
                }
                regexp_position = t.next_index;
            }
            if (!error && depth != 0) error = "unterminated regular expression";
            // regexp_position is past the closing ')', so subtracting one more leaves the length
            // inside the parentheses; "()" gives zero.
            if (!error && regexp_position - regexp_start - 1 == 0) error = "empty regular expression";
            // Lenient mode resumes just after the '(', so the '(' alone becomes invalid_char and
            // the rest is tokenized again as ordinary tokens.
            if (error) {
                if (auto r = t.error(regexp_start, t.index, error); !r) return std::unexpected(r.error());
                continue;
            }
            // The value excludes both parentheses: "(\d+)" gives "\d+", three bytes, with the
            // token index at the '('.
            t.add(TokenType::regexp, regexp_position, regexp_start, regexp_position - regexp_start - 1);
        } else {
            t.add_default(TokenType::character);
        }
    }
    // The end token, empty and at the input's length, is always last, so the parsers can look at
    // the current token without bounds checks.
    t.add_default_length(TokenType::end, t.index, t.index);
    return std::move(t.tokens);
}

// ---------------------------------------------------------------------------------------------
// Pattern parser

namespace {

// Escapes byte by byte; every escaped character is ASCII and UTF-8 multi-byte sequences contain no
// ASCII bytes, so non-ASCII code points pass through whole.
std::string escape_regexp_string(std::string_view input) {
    std::string result;
    result.reserve(input.size());
    for (char c : input) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) result += '\\';
        result += c;
    }
    return result;
}

// A group without its own regexp matches one or more code points other than the delimiter, lazily:
// "[^\/]+?" for pathnames, "[^\.]+?" for hostnames, and "[^]+?" with no delimiter, which in
// ECMAScript matches any code point.
std::string segment_wildcard_regexp(const Options& options) {
    std::string result = "[^";
    if (options.delimiter != '\0') result += escape_regexp_string(std::string_view(&options.delimiter, 1));
    result += "]+?";
    return result;
}

constexpr std::string_view full_wildcard_regexp = ".*";

const char* modifier_string(Modifier m) {
    switch (m) {
        case Modifier::zero_or_more: return "*";
        case Modifier::optional: return "?";
        case Modifier::one_or_more: return "+";
        case Modifier::none: break;
    }
    return "";
}

// Fixed text gathers in pending_fixed_value across tokens and is encoded once, when a group or the
// end follows. next_numeric_name numbers unnamed groups 0, 1, 2 in order; names holds every group
// name, chosen or numbered, so duplicates are caught.
struct PatternParser {
    std::vector<Token> tokens;
    const EncodingCallback& encode;
    std::string segment_wildcard;
    std::vector<Part> parts;
    std::string pending_fixed_value;
    std::size_t index = 0;
    std::size_t next_numeric_name = 0;
    std::unordered_set<std::string> names;  // a pattern may hold very many groups

    const Token* try_consume(TokenType type) {
        if (tokens[index].type != type) return nullptr;
        return &tokens[index++];
    }
    const Token* try_consume_modifier() {
        if (auto* t = try_consume(TokenType::other_modifier)) return t;
        return try_consume(TokenType::asterisk);
    }
    // After a name an '*' is left for try_consume_modifier, so ":id*" is a segment wildcard
    // repeated zero or more times; without a name, '*' is itself a full wildcard group.
    const Token* try_consume_regexp_or_wildcard(const Token* name) {
        const Token* t = try_consume(TokenType::regexp);
        if (!name && !t) t = try_consume(TokenType::asterisk);
        return t;
    }
    std::expected<void, std::string> consume_required(TokenType type) {
        if (!try_consume(type)) return fail("unexpected character in pattern", tokens[index].index);
        return {};
    }
    // Gathers a braced group's literal prefix or suffix; escaped chars add the escaped code point
    // without its backslash.
    std::string consume_text() {
        std::string result;
        while (true) {
            const Token* t = try_consume(TokenType::character);
            if (!t) t = try_consume(TokenType::escaped_char);
            if (!t) break;
            result += t->value;
        }
        return result;
    }
    // On an encoding error the text stays pending and the error is returned; on success it becomes
    // one fixed_text part.
    std::expected<void, std::string> maybe_add_part_from_pending_fixed_value() {
        if (pending_fixed_value.empty()) return {};
        auto encoded = encode(pending_fixed_value);
        if (!encoded) return std::unexpected(encoded.error());
        pending_fixed_value.clear();
        parts.push_back({PartType::fixed_text, std::move(*encoded), Modifier::none, {}, {}, {}});
        return {};
    }
    std::expected<void, std::string> add_part(std::string_view prefix, const Token* name_token,
                                              const Token* regexp_or_wildcard, std::string_view suffix,
                                              const Token* modifier_token) {
        Modifier modifier = Modifier::none;
        if (modifier_token) {
            if (modifier_token->value == "?") modifier = Modifier::optional;
            else if (modifier_token->value == "*") modifier = Modifier::zero_or_more;
            else if (modifier_token->value == "+") modifier = Modifier::one_or_more;
        }
        // Braced text with no group and no modifier, like "{abc}", is plain fixed text, so it
        // joins the pending text and merges with its neighbours.
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::none) {
            pending_fixed_value += prefix;
            return {};
        }
        if (auto r = maybe_add_part_from_pending_fixed_value(); !r) return r;
        // Text with a modifier, like "{abc}?", becomes an optional or repeated fixed_text part;
        // "{}?" adds nothing.
        if (!name_token && !regexp_or_wildcard) {
            if (prefix.empty()) return {};
            auto encoded = encode(prefix);
            if (!encoded) return std::unexpected(encoded.error());
            parts.push_back({PartType::fixed_text, std::move(*encoded), modifier, {}, {}, {}});
            return {};
        }
        std::string regexp_value;
        if (!regexp_or_wildcard) regexp_value = segment_wildcard;
        else if (regexp_or_wildcard->type == TokenType::asterisk) regexp_value = full_wildcard_regexp;
        else regexp_value = regexp_or_wildcard->value;
        PartType type = PartType::regexp;
        // A regexp spelled exactly as the default becomes a wildcard with an empty value, so
        // ":id([^\/]+?)" in a pathname gives the same part as ":id", and "(.*)" the same as "*".
        if (regexp_value == segment_wildcard) {
            type = PartType::segment_wildcard;
            regexp_value.clear();
        } else if (regexp_value == full_wildcard_regexp) {
            type = PartType::full_wildcard;
            regexp_value.clear();
        }
        std::string name;
        if (name_token) name = name_token->value;
        else name = std::to_string(next_numeric_name++);
        // The error offset is that of the last token consumed for this group, such as the second
        // name in ":id/:id".
        if (!names.insert(name).second) return fail("duplicate group name '" + name + "'", tokens[index - 1].index);
        auto encoded_prefix = encode(prefix);
        if (!encoded_prefix) return std::unexpected(encoded_prefix.error());
        auto encoded_suffix = encode(suffix);
        if (!encoded_suffix) return std::unexpected(encoded_suffix.error());
        parts.push_back({type, std::move(regexp_value), modifier, std::move(name), std::move(*encoded_prefix),
                         std::move(*encoded_suffix)});
        return {};
    }
};

}  // namespace

// Each round reads a group (an optional character, then a name and/or regexp or wildcard), fixed
// text, a braced group, or else the end. For "/:id?" with pathname options: '/', name "id", no
// regexp, then the '?' modifier give one segment_wildcard part named id with prefix "/", optional.
std::expected<std::vector<Part>, std::string> parse_pattern_string(std::string_view input, const Options& options,
                                                                   const EncodingCallback& encode) {
    auto tokens = tokenize(input, TokenizePolicy::strict);
    if (!tokens) return std::unexpected(tokens.error());
    PatternParser p{std::move(*tokens), encode, segment_wildcard_regexp(options)};
    while (p.index < p.tokens.size()) {
        const Token* char_token = p.try_consume(TokenType::character);
        const Token* name_token = p.try_consume(TokenType::name);
        const Token* regexp_or_wildcard = p.try_consume_regexp_or_wildcard(name_token);
        if (name_token || regexp_or_wildcard) {
            std::string_view prefix;
            if (char_token) prefix = char_token->value;
            // A character before a group is its prefix only when it is the options' prefix code
            // point; "a:id" instead gives fixed text "a" and a group with no prefix.
            if (!prefix.empty() && !(prefix.size() == 1 && prefix[0] == options.prefix)) {
                p.pending_fixed_value += prefix;
                prefix = {};
            }
            if (auto r = p.maybe_add_part_from_pending_fixed_value(); !r) return std::unexpected(r.error());
            const Token* modifier = p.try_consume_modifier();
            if (auto r = p.add_part(prefix, name_token, regexp_or_wildcard, {}, modifier); !r)
                return std::unexpected(r.error());
            continue;
        }
        const Token* fixed_token = char_token;
        if (!fixed_token) fixed_token = p.try_consume(TokenType::escaped_char);
        if (fixed_token) {
            p.pending_fixed_value += fixed_token->value;
            continue;
        }
        // Braces give an explicit prefix and suffix: "{/:id.json}?" yields prefix "/", name id,
        // suffix ".json", modifier optional. Any other token before the '}' is an error.
        if (p.try_consume(TokenType::open)) {
            const std::string prefix = p.consume_text();
            name_token = p.try_consume(TokenType::name);
            regexp_or_wildcard = p.try_consume_regexp_or_wildcard(name_token);
            const std::string suffix = p.consume_text();
            if (auto r = p.consume_required(TokenType::close); !r) return std::unexpected(r.error());
            const Token* modifier = p.try_consume_modifier();
            if (auto r = p.add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier); !r)
                return std::unexpected(r.error());
            continue;
        }
        // Anything else, such as the '?' in "a?" or a stray '}', is accepted only if it is the end
        // token; otherwise the error names its offset.
        if (auto r = p.maybe_add_part_from_pending_fixed_value(); !r) return std::unexpected(r.error());
        if (auto r = p.consume_required(TokenType::end); !r) return std::unexpected(r.error());
    }
    return std::move(p.parts);
}

// ---------------------------------------------------------------------------------------------
// Generators

std::pair<std::string, std::vector<std::string>> generate_regular_expression(const std::vector<Part>& parts,
                                                                             const Options& options) {
    // Each non-fixed part adds one capture and its name, in part order. For a pathname part named
    // id with prefix "/": no modifier gives "(?:\/([^\/]+?))", '?' adds a trailing '?', and '+'
    // gives "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", with '*' the same plus '?'.
    std::string result = "^";
    std::vector<std::string> names;
    for (const Part& part : parts) {
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                result += escape_regexp_string(part.value);
            } else {
                result += "(?:" + escape_regexp_string(part.value) + ")" + modifier_string(part.modifier);
            }
            continue;
        }
        names.push_back(part.name);
        std::string regexp_value = part.value;
        if (part.type == PartType::segment_wildcard) regexp_value = segment_wildcard_regexp(options);
        else if (part.type == PartType::full_wildcard) regexp_value = full_wildcard_regexp;
        const char* modifier = modifier_string(part.modifier);
        // A repeated group captures all its repetitions as one value, e.g. "((?:.*)+)" for an
        // unnamed repeated wildcard with no prefix or suffix.
        const bool repeating = part.modifier == Modifier::zero_or_more || part.modifier == Modifier::one_or_more;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (!repeating) result += "(" + regexp_value + ")" + modifier;
            else result += "((?:" + regexp_value + ")" + modifier + ")";
            continue;
        }
        const std::string prefix = escape_regexp_string(part.prefix);
        const std::string suffix = escape_regexp_string(part.suffix);
        if (!repeating) {
            result += "(?:" + prefix + "(" + regexp_value + ")" + suffix + ")" + modifier;
            continue;
        }
        // Between repetitions the suffix and then the prefix recur, so each repetition is framed
        // like the first and the captured value keeps the delimiters between them.
        result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix + "(?:" + regexp_value + "))*)" +
                  suffix + ")";
        if (part.modifier == Modifier::zero_or_more) result += "?";
    }
    result += "$";
    return {std::move(result), std::move(names)};
}

// Escapes what the tokenizer reads as syntax, so fixed text written back parses as the same text.
std::string escape_pattern_string(std::string_view input) {
    std::string result;
    result.reserve(input.size());
    for (char c : input) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) result += '\\';
        result += c;
    }
    return result;
}

// Writes parts back in a form that parse_pattern_string reads as the same parts, adding braces,
// explicit regexps or escapes only where the shorter form would parse differently.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    std::string result;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                result += escape_pattern_string(part.value);
            } else {
                result += "{" + escape_pattern_string(part.value) + "}" + modifier_string(part.modifier);
            }
            continue;
        }
        // Names starting with a digit come from numbering and aren't written, since parsing
        // numbers unnamed groups again.
        const bool custom_name = part.name.empty() || !is_ascii_digit(static_cast<unsigned char>(part.name[0]));
        const bool prefix_is_option = part.prefix.size() == 1 && part.prefix[0] == options.prefix;
        // Braces are needed for any suffix, or for a prefix other than the options' prefix code
        // point, the only one the parser takes bare.
        bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && !prefix_is_option);
        // A bare ":id" followed by fixed text starting with a name code point would absorb it
        // (":idx"), and followed by an unnamed group like "(\d+)" would take its regexp; both
        // cases are written braced, as "{:id}x".
        if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
            part.modifier == Modifier::none && next && next->prefix.empty() && next->suffix.empty()) {
            if (next->type == PartType::fixed_text) {
                needs_grouping = !next->value.empty() && is_valid_name_code_point(first_code_point(next->value), false);
            } else {
                needs_grouping = !next->name.empty() && is_ascii_digit(static_cast<unsigned char>(next->name[0]));
            }
        }
        // Without braces, the prefix code point ending the fixed text before would be parsed as
        // this part's prefix: fixed "/" then ":id" with no prefix is written "/{:id}".
        if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::fixed_text &&
            options.prefix != '\0' && !previous->value.empty() && previous->value.back() == options.prefix) {
            needs_grouping = true;
        }
        if (needs_grouping) result += "{";
        result += escape_pattern_string(part.prefix);
        if (custom_name) result += ":" + part.name;
        if (part.type == PartType::regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::segment_wildcard && !custom_name) {
            result += "(" + segment_wildcard_regexp(options) + ")";
        } else if (part.type == PartType::full_wildcard) {
            // An unnamed full wildcard is written "*" unless it directly follows an unbraced group
            // with no modifier, where "*" would read as that group's modifier; then it is "(.*)",
            // as in ":id(.*)". Named full wildcards always get "(.*)".
            if (!custom_name && (!previous || previous->type == PartType::fixed_text ||
                                 previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty())) {
                result += "*";
            } else {
                result += "(" + std::string(full_wildcard_regexp) + ")";
            }
        }
        // A suffix starting with a name code point would be read into the name, and
        // escape_pattern_string leaves letters alone, so a backslash goes first: "{:id\x}".
        if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false)) {
            result += "\\";
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) result += "}";
        result += modifier_string(part.modifier);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Constructor string parser

namespace {

enum class State { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

// Init, authority and done read no component, so change_state stores nothing when leaving them.
std::optional<std::string> UrlPatternInit::*field_of(State s) {
    switch (s) {
        case State::protocol: return &UrlPatternInit::protocol;
        case State::username: return &UrlPatternInit::username;
        case State::password: return &UrlPatternInit::password;
        case State::hostname: return &UrlPatternInit::hostname;
        case State::port: return &UrlPatternInit::port;
        case State::pathname: return &UrlPatternInit::pathname;
        case State::search: return &UrlPatternInit::search;
        case State::hash: return &UrlPatternInit::hash;
        default: return nullptr;
    }
}

// component_start is the token index where the current component begins. token_increment is 1 each
// round, and change_state and rewind set it to 0 because they place token_index themselves.
// group_depth counts open braces. hostname_ipv6_bracket_depth counts '[' minus ']' and is signed,
// so an unmatched ']' takes it below zero.
struct ConstructorParser {
    std::string_view input;
    std::vector<Token> tokens;
    UrlPatternInit result;
    std::size_t component_start = 0;
    std::size_t token_index = 0;
    std::size_t token_increment = 1;
    std::size_t group_depth = 0;
    long hostname_ipv6_bracket_depth = 0;
    bool protocol_matches_special_scheme = false;
    State state = State::init;

    // Indexes past the end give the last token, which tokenize always makes the end token.
    const Token& safe_token(std::size_t i) const { return i < tokens.size() ? tokens[i] : tokens.back(); }
    bool is_non_special_pattern_char(std::size_t i, char value) const {
        const Token& t = safe_token(i);
        if (t.value.size() != 1 || t.value[0] != value) return false;
        return t.type == TokenType::character || t.type == TokenType::escaped_char ||
               t.type == TokenType::invalid_char;
    }
    bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index, ':'); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(token_index + 1, '/') && is_non_special_pattern_char(token_index + 2, '/');
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(token_index, '@'); }
    bool is_password_prefix() const { return is_non_special_pattern_char(token_index, ':'); }
    bool is_port_prefix() const { return is_non_special_pattern_char(token_index, ':'); }
    bool is_pathname_start() const { return is_non_special_pattern_char(token_index, '/'); }
    // A '?' is tokenized as other_modifier, yet still begins the search at the start or after a
    // token that can't take a modifier: in "/path?q" it follows 'h', while in "/:id?" it modifies
    // the name.
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(token_index, '?')) return true;
        if (tokens[token_index].value != "?") return false;
        if (token_index == 0) return true;
        const TokenType previous = safe_token(token_index - 1).type;
        return previous != TokenType::name && previous != TokenType::regexp && previous != TokenType::close &&
               previous != TokenType::asterisk;
    }
    bool is_hash_prefix() const { return is_non_special_pattern_char(token_index, '#'); }
    bool is_group_open() const { return tokens[token_index].type == TokenType::open; }
    bool is_group_close() const { return tokens[token_index].type == TokenType::close; }
    bool is_ipv6_open() const { return is_non_special_pattern_char(token_index, '['); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(token_index, ']'); }

    // Spans from the component's first token up to, not including, the current token.
    std::string make_component_string() const {
        const std::size_t start = safe_token(component_start).index;
        const std::size_t end = tokens[token_index].index;
        return std::string(input.substr(start, end - start));
    }
    // Stores the component being left, then fills skipped components: leaving protocol, authority,
    // username or password for port, path, search or hash sets an absent hostname to ""; moving
    // past the path to search or hash sets pathname to "/" for special schemes, else ""; moving to
    // hash sets search to "".
    void change_state(State new_state, std::size_t skip) {
        if (auto field = field_of(state)) result.*field = make_component_string();
        if (state != State::init && new_state != State::done) {
            const bool before_host = state == State::protocol || state == State::authority ||
                                     state == State::username || state == State::password;
            const bool before_path = before_host || state == State::hostname || state == State::port;
            if (before_host &&
                (new_state == State::port || new_state == State::pathname || new_state == State::search ||
                 new_state == State::hash) &&
                !result.hostname) {
                result.hostname = "";
            }
            if (before_path && (new_state == State::search || new_state == State::hash) && !result.pathname) {
                result.pathname = protocol_matches_special_scheme ? "/" : "";
            }
            if ((before_path || state == State::pathname) && new_state == State::hash && !result.search) {
                result.search = "";
            }
        }
        state = new_state;
        // Skipped delimiter tokens stay out of the next component; with skip 0 the token begins
        // it, as '/' does a pathname.
        token_index += skip;
        component_start = token_index;
        token_increment = 0;
    }
    // Returns to the component's first token so lookahead can have it read again in another state.
    void rewind() {
        token_index = component_start;
        token_increment = 0;
    }
    void rewind_and_set_state(State s) {
        rewind();
        state = s;
    }
};

}  // namespace

std::expected<UrlPatternInit, std::string> parse_constructor_string(std::string_view input,
                                                                    const ProtocolCheck& protocol_is_special) {
    auto tokens = tokenize(input, TokenizePolicy::lenient);
    if (!tokens) return std::unexpected(tokens.error());
    ConstructorParser p{input, std::move(*tokens)};
    while (p.token_index < p.tokens.size()) {
        p.token_increment = 1;
        if (p.tokens[p.token_index].type == TokenType::end) {
            // No protocol delimiter was found, so the whole input is read again as a pathname, or
            // as a search or hash when it starts with '?' or '#'.
            if (p.state == State::init) {
                p.rewind();
                if (p.is_hash_prefix()) p.change_state(State::hash, 1);
                else if (p.is_search_prefix()) p.change_state(State::search, 1);
                else p.change_state(State::pathname, 0);
                p.token_index += p.token_increment;
                continue;
            }
            if (p.state == State::authority) {
                p.rewind_and_set_state(State::hostname);
                p.token_index += p.token_increment;
                continue;
            }
            // Stores the last component; moving to done adds no defaults.
            p.change_state(State::done, 0);
            break;
        }
        // Delimiters inside braces don't end components; the closing '}' itself still goes through
        // the state switch.
        if (p.is_group_open()) {
            ++p.group_depth;
            p.token_index += p.token_increment;
            continue;
        }
        if (p.group_depth > 0) {
            if (p.is_group_close()) {
                --p.group_depth;
            } else {
                p.token_index += p.token_increment;
                continue;
            }
        }
        switch (p.state) {
            case State::init:
                // The first protocol delimiter makes everything before it a protocol, so in
                // "localhost:8080" the protocol is "localhost".
                if (p.is_protocol_suffix()) p.rewind_and_set_state(State::protocol);
                break;
            case State::protocol:
                if (p.is_protocol_suffix()) {
                    // After "://" the parser skips the ':' and both slashes into authority; a
                    // special protocol goes to authority even without slashes, as in
                    // "https:example.com"; otherwise the text after ':' starts the pathname.
                    auto special = protocol_is_special(p.make_component_string());
                    if (!special) return std::unexpected(special.error());
                    if (*special) p.protocol_matches_special_scheme = true;
                    State next_state = State::pathname;
                    std::size_t skip = 1;
                    if (p.next_is_authority_slashes()) {
                        next_state = State::authority;
                        skip = 3;
                    } else if (p.protocol_matches_special_scheme) {
                        next_state = State::authority;
                    }
                    p.change_state(next_state, skip);
                }
                break;
            case State::authority:
                // Lookahead only: the authority is read again from its start as username once an
                // '@' shows one, or as hostname when a path, search or hash comes first.
                if (p.is_identity_terminator()) p.rewind_and_set_state(State::username);
                else if (p.is_pathname_start() || p.is_search_prefix() || p.is_hash_prefix())
                    p.rewind_and_set_state(State::hostname);
                break;
            case State::username:
                if (p.is_password_prefix()) p.change_state(State::password, 1);
                else if (p.is_identity_terminator()) p.change_state(State::hostname, 1);
                break;
            case State::password:
                if (p.is_identity_terminator()) p.change_state(State::hostname, 1);
                break;
            case State::hostname:
                // Inside brackets a ':' belongs to an IPv6 literal like "[::1]", not a port
                // delimiter.
                if (p.is_ipv6_open()) ++p.hostname_ipv6_bracket_depth;
                else if (p.is_ipv6_close()) --p.hostname_ipv6_bracket_depth;
                else if (p.is_port_prefix() && p.hostname_ipv6_bracket_depth == 0) p.change_state(State::port, 1);
                else if (p.is_pathname_start()) p.change_state(State::pathname, 0);
                else if (p.is_search_prefix()) p.change_state(State::search, 1);
                else if (p.is_hash_prefix()) p.change_state(State::hash, 1);
                break;
            case State::port:
                if (p.is_pathname_start()) p.change_state(State::pathname, 0);
                else if (p.is_search_prefix()) p.change_state(State::search, 1);
                else if (p.is_hash_prefix()) p.change_state(State::hash, 1);
                break;
            case State::pathname:
                if (p.is_search_prefix()) p.change_state(State::search, 1);
                else if (p.is_hash_prefix()) p.change_state(State::hash, 1);
                break;
            case State::search:
                if (p.is_hash_prefix()) p.change_state(State::hash, 1);
                break;
            case State::hash:
            case State::done:
                break;
        }
        p.token_index += p.token_increment;
    }
    // A constructor string with a hostname but no port gets port "" rather than leaving the port
    // absent.
    if (p.result.hostname && !p.result.port) p.result.port = "";
    return std::move(p.result);
}

}  // namespace trellis::url_pattern_detail

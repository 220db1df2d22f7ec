/*
 * Parses, prints and orders semantic versions. parse splits off build metadata at the first '+',
 * then the pre-release part at the first '-' in what remains. It then reads exactly three
 * dot-separated numbers with parse_number, and parses each identifier list with parse_identifiers.
 * Ordering compares the three numbers, then the pre-release identifiers one by one with
 * compare_identifier, and never looks at build metadata.
 */
#include "trellis/core/semver.h"

#include <algorithm>
#include <limits>

namespace trellis {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Rejects empty text, any non-digit, and a leading zero; "0" by itself is accepted.
std::expected<std::uint64_t, std::string> parse_number(std::string_view s, const char* what) {
    if (s.empty()) return std::unexpected(std::string("empty ") + what);
    if (!all_digits(s)) return std::unexpected(std::string("non-digit in ") + what);
    if (s.size() > 1 && s[0] == '0') return std::unexpected(std::string("leading zero in ") + what);
    std::uint64_t value = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (char c : s) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying: value*10+digit fits only while value <= (max-digit)/10. With
        // max 18446744073709551615, "18446744073709551615" passes with equality, and
        // "18446744073709551616" fails on its last digit because 1844674407370955161 >
        // 1844674407370955160.
        if (value > (max - digit) / 10) return std::unexpected(std::string(what) + " too large");
        value = value * 10 + digit;
    }
    return value;
}

std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view s, bool pre) {
    std::vector<std::string> out;
    const char* what = pre ? "pre-release" : "build metadata";
    for (;;) {
        auto dot = s.find('.');
        auto id = s.substr(0, dot);
        // Empty text, a leading or trailing dot, or two dots in a row all produce an empty
        // identifier and fail.
        if (id.empty()) return std::unexpected(std::string("empty ") + what + " identifier");
        if (!std::all_of(id.begin(), id.end(), is_identifier_char))
            return std::unexpected(std::string("invalid character in ") + what);
        // Only pre-release numeric identifiers may not have leading zeros; build metadata such as
        // "001" is kept as written.
        if (pre && id.size() > 1 && id[0] == '0' && all_digits(id))
            return std::unexpected("leading zero in pre-release identifier");
        out.emplace_back(id);
        if (dot == std::string_view::npos) return out;
        s.remove_prefix(dot + 1);
    }
}

// Numeric identifiers carry no leading zeros, so a longer one is larger; this holds for
// values beyond 64 bits too.
std::weak_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // Digit strings of equal length compare like their numbers, and a longer one is larger:
        // "9" < "10" by length, "12" < "19" character by character.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // Numeric identifiers rank below alphanumeric ones, so 1.0.0-1 < 1.0.0-alpha.
    if (an != bn) return an ? std::weak_ordering::less : std::weak_ordering::greater;
    // Alphanumeric identifiers compare byte by byte, so uppercase letters sort before lowercase.
    return a.compare(b) <=> 0;
}

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += '.';
        out += id;
    }
    return out;
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
    auto fail = [&](const std::string& why) {
        return std::unexpected("invalid semantic version \"" + std::string(text) + "\": " + why);
    };
    std::string_view rest = text;
    std::string_view build_text, pre_text;
    bool has_build = false, has_pre = false;
    // The '+' is split off first because build metadata may itself contain '-': in "1.0.0+x-y" the
    // dash belongs to the build part.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        build_text = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        has_build = true;
    }
    // The first dash starts the pre-release, so "1.0.0-rc-1" has the single identifier "rc-1".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre_text = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        has_pre = true;
    }

    SemVer v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    const char* names[] = {"major", "minor", "patch"};
    for (int i = 0; i < 3; ++i) {
        auto dot = rest.find('.');
        if (i < 2 && dot == std::string_view::npos) return fail("expected MAJOR.MINOR.PATCH");
        if (i == 2 && dot != std::string_view::npos) return fail("expected MAJOR.MINOR.PATCH");
        auto n = parse_number(rest.substr(0, dot), names[i]);
        if (!n) return fail(n.error());
        *parts[i] = *n;
        if (dot != std::string_view::npos) rest.remove_prefix(dot + 1);
    }
    // has_pre decides this, not the text's length, so "1.0.0-" reaches parse_identifiers with
    // empty text and fails.
    if (has_pre) {
        auto ids = parse_identifiers(pre_text, true);
        if (!ids) return fail(ids.error());
        v.pre = std::move(*ids);
    }
    if (has_build) {
        auto ids = parse_identifiers(build_text, false);
        if (!ids) return fail(ids.error());
        v.build = std::move(*ids);
    }
    return v;
}

std::string SemVer::to_string() const {
    // Identifiers are stored as written, so a parsed version prints back as its input text.
    std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!pre.empty()) out += '-' + join(pre);
    if (!build.empty()) out += '+' + join(build);
    return out;
}

std::weak_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release outranks any of its pre-releases.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
    // The shared prefix is compared first; when it is equal, the longer list ranks higher, so
    // 1.0.0-alpha < 1.0.0-alpha.1.
    auto n = std::min(a.pre.size(), b.pre.size());
    for (std::size_t i = 0; i < n; ++i)
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
    return a.pre.size() <=> b.pre.size();
}

}  // namespace trellis

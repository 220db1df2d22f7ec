#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace trellis {

// A Semantic Versioning 2.0.0 version.
//
// Comparison is by precedence: build metadata is ignored, so 1.0.0+a == 1.0.0+b, and the
// ordering is weak for that reason. Compare `build` yourself where the exact text matters.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers, in order
    std::vector<std::string> build;  // build metadata identifiers, in order

    // Strict: "MAJOR.MINOR.PATCH[-PRE][+BUILD]", no leading zeros in numeric parts, no
    // surrounding white space, no leading "v".
    static std::expected<SemVer, std::string> parse(std::string_view text);

    std::string to_string() const;

    friend std::weak_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace trellis

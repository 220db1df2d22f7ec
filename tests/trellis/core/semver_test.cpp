/*
 * Checks SemVer::parse, to_string and the comparison operators. Parsing splits the three numbers
 * and the dot-separated pre-release and build identifiers. Malformed text is rejected with the
 * text quoted in the error. Pre-release identifiers order versions, and build metadata never does.
 */
#include "trellis/core/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trellis::SemVer;

// Records a parse failure but returns a default SemVer, so the test goes on.
SemVer v(const char* text) {
    auto parsed = SemVer::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
    return parsed.value_or(SemVer{});
}

TEST(SemVer, ParsesAllParts) {
    auto s = v("1.22.333-alpha.7.x-y+build.007.sha-1");
    EXPECT_EQ(s.major, 1u);
    EXPECT_EQ(s.minor, 22u);
    EXPECT_EQ(s.patch, 333u);
    EXPECT_EQ(s.pre, (std::vector<std::string>{"alpha", "7", "x-y"}));
    EXPECT_EQ(s.build, (std::vector<std::string>{"build", "007", "sha-1"}));
    // The largest 64-bit value is accepted; one more is in the rejected list below.
    EXPECT_EQ(v("18446744073709551615.0.0").major, 18446744073709551615u);
}

TEST(SemVer, ToStringRoundTrips) {
    for (const char* text : {"0.2.1", "1.0.0-rc.1", "1.0.0+20130313144700", "1.0.0-0.3.7+exp.sha.5114f85",
                             "1.0.0-x-y-z.--"}) {
        EXPECT_EQ(v(text).to_string(), text);
    }
}

TEST(SemVer, RejectsInvalidText) {
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3",
                             "1.2.3 ", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a.", "1.2.3+a_b",
                             "1.2.3-é", "-1.2.3", "1.-2.3", "1..3", "18446744073709551616.0.0", "1.2.3+a+b"}) {
        auto parsed = SemVer::parse(text);
        EXPECT_FALSE(parsed.has_value()) << '"' << text << '"';
        if (!parsed) {
            // Each error must quote the text it refused.
            EXPECT_NE(parsed.error().find(text), std::string::npos) << parsed.error();
        }
    }
}

// Each version has lower precedence than the next (the examples of the standard, plus
// numeric identifiers past 64 bits).
TEST(SemVer, PrecedenceOrder) {
    const std::vector<const char*> ordered = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
        "1.0.0-beta.99999999999999999999", "1.0.0-beta.100000000000000000000", "1.0.0-rc.1", "1.0.0",
        "1.0.1", "1.1.0", "1.9.0", "1.10.0", "2.0.0"};
    // Every adjacent pair is checked with <, > and != so that the three operators agree.
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_LT(v(ordered[i]), v(ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(v(ordered[i + 1]), v(ordered[i]));
        EXPECT_NE(v(ordered[i]), v(ordered[i + 1]));
    }
}

TEST(SemVer, BuildMetadataIgnoredForPrecedence) {
    EXPECT_EQ(v("1.0.0+a"), v("1.0.0+b"));
    EXPECT_EQ(v("1.0.0-rc.1+a"), v("1.0.0-rc.1"));
    EXPECT_FALSE(v("0.2.1+build") > v("0.2.1"));
    // Versions that compare equal still print differently, so equality is not identity of text.
    EXPECT_NE(v("1.0.0+a").to_string(), v("1.0.0+b").to_string());
}

}  // namespace

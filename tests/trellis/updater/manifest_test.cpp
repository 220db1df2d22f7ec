/*
 * Tests parse_manifest against the JSON that manifest() builds, which lists a release for the
 * tested platform with a real minisign signature and another platform with a placeholder one.
 * Valid variants check each field as read back. Each bad variant edits one field of that manifest
 * and must fail with its expected error text. is_rfc3339_date_time is checked on its own against
 * lists of accepted and refused date-times.
 */
#include "trellis/updater/manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/trellis/updater/updater_test_tools.h"
#include "trellis/updater/platform.h"

namespace {

using namespace trellis::updater;
using namespace updater_test;
using nlohmann::json;

// A real signature file, so that the manifest's signature field parses.
const std::string& signature_base64() {
    // The static lambda signs a throwaway file with the release test key only on the first call,
    // and later calls reuse the Base64 text.
    static const std::string sig = [] {
        TempDir dir;
        write_file(dir / "f", "release");
        return base64(TestKeys::get().release.sign(dir / "f"));
    }();
    return sig;
}

// The Windows entry's signature "x" is not a valid signature, yet ReadsThisPlatformsRelease parses
// this manifest successfully, so parse_manifest does not reject other platforms' entries for it.
json manifest() {
    return {{"version", "0.2.2"},
            {"notes", "Fixes"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms",
             {{"linux-x86_64", {{"url", "https://example.test/varnix-0.2.2"}, {"signature", signature_base64()}}},
              {"windows-x86_64", {{"url", "https://example.test/varnix-0.2.2.msi"}, {"signature", "x"}}}}}};
}

TEST(Manifest, ReadsThisPlatformsRelease) {
    // The calls below pass the platform string explicitly, but this line ties the test to a Linux
    // x86-64 host.
    EXPECT_EQ(current_platform(), "linux-x86_64");
    auto m = parse_manifest(manifest().dump(), "linux-x86_64");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version.to_string(), "0.2.2");
    EXPECT_EQ(m->notes, "Fixes");
    EXPECT_EQ(m->pub_date, "2026-12-01T00:00:00Z");
    EXPECT_EQ(m->url, "https://example.test/varnix-0.2.2");
    // Default signing gives a prehashed signature, and the manifest holds it decoded rather than
    // as Base64 text.
    EXPECT_TRUE(m->signature.prehashed);

    auto minimal = manifest();
    minimal.erase("notes");
    minimal.erase("pub_date");
    // A leading "v" is accepted and dropped, as the to_string check below shows, while the
    // pre-release and build parts are kept; the unknown "extra" key is ignored rather than
    // refused.
    minimal["version"] = "v1.0.0-rc.1+build.5";
    minimal["extra"] = {1, 2};
    m = parse_manifest(minimal.dump(), "linux-x86_64");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version.to_string(), "1.0.0-rc.1+build.5");
    // Absent optional fields come back empty, not as empty strings.
    EXPECT_FALSE(m->notes);
    EXPECT_FALSE(m->pub_date);
}

TEST(Manifest, RefusesBadManifestsWithAClearText) {
    // Returns the default manifest's text after one edit, so each case differs from a valid
    // manifest in exactly one place.
    auto with = [](auto change) {
        auto m = manifest();
        change(m);
        return m.dump();
    };
    // Binds to the literal's array, so lx can both index the JSON and be passed as the platform
    // argument.
    auto& lx = "linux-x86_64";
    // Cases cover broken JSON (a trailing comma, trailing text, a 0xff byte), duplicate keys at
    // both levels, and each field missing, mistyped or malformed; a null notes value is refused
    // rather than read as absent, and a "V" or "vv" prefix or a leading space is refused even
    // though "v" is accepted.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "not valid JSON"},
        {"{\"version\": \"0.2.2\",}", "not valid JSON"},
        {manifest().dump() + " x", "not valid JSON"},
        {"[1]", "not a JSON object"},
        {"\"0.2.2\"", "not a JSON object"},
        {"{\"version\": \"0.2.2\", \"version\": \"9.0.0\", \"platforms\": {}}", "duplicate key \"version\""},
        {R"({"version": "0.2.2", "platforms": {"linux-x86_64": {"url": "a", "url": "b", "signature": ""}}})",
         "duplicate key \"url\""},
        {with([](json& m) { m.erase("version"); }), "\"version\" is missing"},
        {with([](json& m) { m["version"] = 2; }), "\"version\" is not a string"},
        {with([](json& m) { m["version"] = "0.2"; }), "invalid semantic version \"0.2\""},
        {with([](json& m) { m["version"] = "V0.2.2"; }), "invalid semantic version"},
        {with([](json& m) { m["version"] = "vv0.2.2"; }), "invalid semantic version"},
        {with([](json& m) { m["version"] = " 0.2.2"; }), "invalid semantic version"},
        {with([](json& m) { m["notes"] = nullptr; }), "\"notes\" is not a string"},
        {with([](json& m) { m["pub_date"] = "2026-12-01"; }), "RFC 3339"},
        {with([](json& m) { m.erase("platforms"); }), "\"platforms\" is missing"},
        {with([](json& m) { m["platforms"] = json::array(); }), "\"platforms\" is not an object"},
        {with([&](json& m) { m["platforms"].erase(lx); }), "no release for platform linux-x86_64"},
        {with([&](json& m) { m["platforms"][lx] = "https://x"; }), "platform linux-x86_64 is not an object"},
        {with([&](json& m) { m["platforms"][lx].erase("url"); }), "\"url\" is missing"},
        {with([&](json& m) { m["platforms"][lx]["url"] = ""; }), "\"url\" is empty"},
        {with([&](json& m) { m["platforms"][lx]["url"] = json::array(); }), "\"url\" is not a string"},
        {with([&](json& m) { m["platforms"][lx].erase("signature"); }), "\"signature\" is missing"},
        {with([&](json& m) { m["platforms"][lx]["signature"] = "@@@"; }), "\"signature\": invalid Base64"},
        {with([&](json& m) { m["platforms"][lx]["signature"] = base64("not a signature file"); }),
         "signature: expected 4 lines"},
        {"{\"version\": \"0.2.2\xff\"}", "not valid JSON"},
    };
    // Every case must fail, and fails_with checks the failure against the case's expected text;
    // the input is printed when it does not.
    for (const auto& c : cases) {
        auto m = parse_manifest(c.text, lx);
        ASSERT_TRUE(fails_with(m, c.error)) << c.text;
    }
    // The platform key is compared exactly.
    EXPECT_FALSE(parse_manifest(manifest().dump(), "Linux-x86_64"));
}

TEST(Manifest, Rfc3339DateTimes) {
    // Accepted forms include lowercase t and z, a leap day, a leap second of 60, and a fraction
    // with a negative offset.
    for (const char* good : {"2026-12-01T00:00:00Z", "2026-12-01t23:59:59z", "2024-02-29T12:00:00+01:00",
                             "2026-06-30T23:59:60Z", "2026-01-01T00:00:00.123456-05:30"}) {
        EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
    }
    // Refused forms include Feb 29 in 2025 and 2100, which are not leap years (2100 is divisible
    // by 100 but not 400), April 31, hour 24, minute 60, second 61, a fraction with no digits, an
    // offset without its colon or with hour 24, a two-digit year and any trailing character,
    // newline included.
    for (const char* bad : {"", "2026-12-01", "2026-12-01 00:00:00Z", "2026-12-01T00:00:00", "2026-13-01T00:00:00Z",
                            "2026-00-01T00:00:00Z", "2025-02-29T00:00:00Z", "2100-02-29T00:00:00Z",
                            "2026-04-31T00:00:00Z", "2026-12-01T24:00:00Z", "2026-12-01T00:60:00Z",
                            "2026-12-01T00:00:61Z", "2026-12-01T00:00:00.Z", "2026-12-01T00:00:00+0100",
                            "2026-12-01T00:00:00+24:00", "2026-12-01T00:00:00ZZ", "26-12-01T00:00:00Z",
                            "2026-12-01T00:00:00Z\n"}) {
        EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
    }
}

}  // namespace

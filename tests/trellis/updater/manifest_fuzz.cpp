/*
 * Fuzzes the update manifest parser, the RFC 3339 check and SemVer parsing with one input,
 * aborting when an accepted pub_date fails the date check or a parsed version does not read back
 * unchanged.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "trellis/core/semver.h"
#include "trellis/updater/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = trellis::updater::parse_manifest(text, "linux-x86_64");
    if (manifest && manifest->pub_date && !trellis::updater::is_rfc3339_date_time(*manifest->pub_date)) std::abort();
    // Run on the raw input only so that any crash in the date check shows up.
    trellis::updater::is_rfc3339_date_time(text);

    // A version's text form reads back as the same version.
    if (auto v = trellis::SemVer::parse(text)) {
        auto again = trellis::SemVer::parse(v->to_string());
        // Requires SemVer::parse to accept only the exact text to_string writes; build is compared
        // on its own, so the check holds whether or not != looks at it.
        if (!again || *again != *v || again->to_string() != text || again->build != v->build) std::abort();
    }
    return 0;
}

#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "trellis/core/semver.h"
#include "trellis/updater/minisign.h"

namespace trellis::updater {

// The published release, as far as this platform is concerned.
struct ReleaseManifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // RFC 3339 text, as published
    std::string url;                      // download address for this platform
    minisign::Signature signature;
};

// {"version": "0.2.2", "notes": "...", "pub_date": "...",
//  "platforms": {"<platform>": {"url": "...", "signature": "<Base64 of the signature file>"}}}
// The version may carry a leading "v". Keys are unique; members other than these are ignored.
std::expected<ReleaseManifest, std::string> parse_manifest(std::string_view json, std::string_view platform);

bool is_rfc3339_date_time(std::string_view text);

}  // namespace trellis::updater

/*
 * Reads a release manifest from JSON text into a ReleaseManifest for one platform.
 * parse_unique_keys parses with a callback that refuses repeated keys, then parse_manifest checks
 * each member in turn, using string_member and optional_string for the type errors, and stops at
 * the first failure with a message starting "manifest". An optional pub_date must pass
 * is_rfc3339_date_time, which checks fixed character positions and calendar ranges. The platform's
 * signature is Base64 text of a whole signature file, handed on to the minisign parser.
 */
#include "trellis/updater/manifest.h"

#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "trellis/updater/base64.h"

namespace trellis::updater {
namespace {

using nlohmann::json;

// Keeps one set of seen keys per object still open, pushed at its start and popped at its end, so
// a key is compared only with its siblings: {"a":1,"b":{"a":2}} passes, {"a":1,"a":2} does not.
// Only the first repeat is reported, after the whole text has parsed; the callback returns true so
// no value is dropped.
std::expected<json, std::string> parse_unique_keys(std::string_view text) {
    // The library keeps the last of duplicate keys; a manifest that says two things is refused.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    auto on_event = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case json::parse_event_t::object_end: open_objects.pop_back(); break;
            case json::parse_event_t::key: {
                const auto& key = parsed.get_ref<const std::string&>();
                if (!open_objects.back().insert(key).second && !duplicate) duplicate = key;
                break;
            }
            default: break;
        }
        return true;
    };
    try {
        json doc = json::parse(text.begin(), text.end(), on_event);
        if (duplicate) return std::unexpected("manifest: duplicate key \"" + *duplicate + "\"");
        return doc;
    } catch (const json::exception& e) {
        return std::unexpected(std::string("manifest is not valid JSON: ") + e.what());
    }
}

// `where` goes between "manifest: " and the key, empty for top-level members and "platform <name>:
// " inside a platform entry.
std::expected<std::string, std::string> string_member(const json& obj, const char* key, const std::string& where) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::unexpected("manifest: " + where + "\"" + key + "\" is missing");
    if (!it->is_string()) return std::unexpected("manifest: " + where + "\"" + key + "\" is not a string");
    return it->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string(const json& obj, const char* key) {
    // An absent key gives no value, but a present one must be a string, so "notes": null is an
    // error.
    if (!obj.contains(key)) return std::nullopt;
    auto value = string_member(obj, key, "");
    if (!value) return std::unexpected(value.error());
    return std::optional<std::string>(std::move(*value));
}

// Reads exactly n decimal digits from pos into out; false if they run past the end or any is not a
// digit, in which case out may hold a partial value.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

bool is_rfc3339_date_time(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The first four digits are read before the length test; 20 is the shortest accepted text
    // (date, time and "Z"), so every index up to 19 used below exists.
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return false;
    int max_day = month_days[month - 1] + (month == 2 && leap ? 1 : 0);
    // A second of 60 is let through for a leap second; in a leap year February gets 28 + 1 = 29
    // days.
    if (day < 1 || day > max_day || hour > 23 || minute > 59 || second > 60) return false;

    std::size_t pos = 19;
    // A fraction needs at least one digit but has no bound on its length.
    if (s[pos] == '.') {
        std::size_t start = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        if (pos == start) return false;
    }
    auto offset = s.substr(pos);
    if (offset == "Z" || offset == "z") return true;
    int off_hour, off_minute;
    // Otherwise the rest must be exactly a sign, two hour digits, a colon and two minute digits,
    // as in "+05:30".
    return offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && digits(offset, 1, 2, off_hour) &&
           offset[3] == ':' && digits(offset, 4, 2, off_minute) && off_hour <= 23 && off_minute <= 59;
}

std::expected<ReleaseManifest, std::string> parse_manifest(std::string_view text, std::string_view platform) {
    auto doc = parse_unique_keys(text);
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_object()) return std::unexpected("manifest is not a JSON object");

    ReleaseManifest out;
    auto version = string_member(*doc, "version", "");
    if (!version) return std::unexpected(version.error());
    std::string_view version_text = *version;
    // Only one leading 'v' is removed before SemVer parsing.
    if (version_text.starts_with('v')) version_text.remove_prefix(1);
    auto semver = SemVer::parse(version_text);
    if (!semver) return std::unexpected("manifest: " + semver.error());
    out.version = std::move(*semver);

    auto notes = optional_string(*doc, "notes");
    if (!notes) return std::unexpected(notes.error());
    out.notes = std::move(*notes);
    auto pub_date = optional_string(*doc, "pub_date");
    if (!pub_date) return std::unexpected(pub_date.error());
    if (*pub_date && !is_rfc3339_date_time(**pub_date))
        return std::unexpected("manifest: \"pub_date\" is not an RFC 3339 date-time: " + **pub_date);
    out.pub_date = std::move(*pub_date);

    auto platforms = doc->find("platforms");
    if (platforms == doc->end()) return std::unexpected("manifest: \"platforms\" is missing");
    if (!platforms->is_object()) return std::unexpected("manifest: \"platforms\" is not an object");
    std::string name(platform);
    auto entry = platforms->find(name);
    if (entry == platforms->end()) return std::unexpected("manifest has no release for platform " + name);
    if (!entry->is_object()) return std::unexpected("manifest: platform " + name + " is not an object");

    std::string where = "platform " + name + ": ";
    auto url = string_member(*entry, "url", where);
    if (!url) return std::unexpected(url.error());
    if (url->empty()) return std::unexpected("manifest: " + where + "\"url\" is empty");
    out.url = std::move(*url);

    auto sig_text = string_member(*entry, "signature", where);
    if (!sig_text) return std::unexpected(sig_text.error());
    auto sig_file = decode_base64(*sig_text);
    if (!sig_file) return std::unexpected("manifest: " + where + "\"signature\": " + sig_file.error());
    auto sig = minisign::parse_signature_file(*sig_file);
    if (!sig) return std::unexpected("manifest: " + where + sig.error());
    out.signature = std::move(*sig);
    return out;
}

}  // namespace trellis::updater

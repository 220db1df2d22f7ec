#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "trellis/core/semver.h"
#include "trellis/updater/exit_hooks.h"
#include "trellis/updater/http.h"
#include "trellis/updater/manifest.h"
#include "trellis/updater/platform.h"
#include "trellis/updater/settings.h"

namespace trellis::updater {

struct UpdaterOptions {
    HttpOptions http;
    std::uint64_t max_manifest_bytes = 1 << 20;
    std::uint64_t max_download_bytes = std::uint64_t{1} << 30;
    std::string platform{current_platform()};
    std::filesystem::path install_base;  // where the installer's private directory goes; empty: the temp directory
    ExitHooks exit;
};

class Update;

// One check for a newer release. All calls block; run them off the UI thread.
class Updater {
public:
    static std::expected<Updater, std::string> create(Settings settings, SemVer current, UpdaterOptions options = {});
    // From the plug-in's settings object (see Settings::from_json).
    static std::expected<Updater, std::string> create(const nlohmann::json& settings, SemVer current,
                                                      UpdaterOptions options = {});

    // A release strictly newer than the current version, or none. Endpoints are tried in order;
    // the first that answers with a valid manifest decides.
    std::expected<std::optional<Update>, std::string> check() const;

private:
    Updater(Settings settings, SemVer current, UpdaterOptions options);
    Settings settings_;
    SemVer current_;
    UpdaterOptions options_;
};

class Update {
public:
    // The release's version, without a leading "v".
    std::string version() const { return manifest_.version.to_string(); }
    const ReleaseManifest& manifest() const { return manifest_; }

    // Downloads (on_chunk per received piece; on_finish once the download ended without error),
    // verifies the signature over the whole download, then installs: the exit clean-up runs,
    // the installer starts and the process ends with 0. Returns only on failure, or when the
    // exit hook returns.
    std::expected<void, std::string> download_and_install(const ChunkCallback& on_chunk,
                                                          const std::function<void()>& on_finish) const;

    // The download and its verification alone: the verified bytes.
    std::expected<std::string, std::string> download_verified(const ChunkCallback& on_chunk,
                                                              const std::function<void()>& on_finish) const;

private:
    friend class Updater;
    Update(ReleaseManifest manifest, Settings settings, UpdaterOptions options);
    ReleaseManifest manifest_;
    Settings settings_;
    UpdaterOptions options_;
};

}  // namespace trellis::updater

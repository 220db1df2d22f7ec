#pragma once

#include <chrono>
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
#include "trellis/updater/private_file.h"
#include "trellis/updater/settings.h"

namespace trellis::updater {

struct UpdaterOptions {
    HttpOptions http;
    std::uint64_t max_manifest_bytes = 1 << 20;
    std::uint64_t max_download_bytes = std::uint64_t{1} << 30;
    // Bounds on the whole of each request, so that a server trickling just above the low-speed
    // limit cannot keep the check alive: about a connect time-out, a low-speed window and the
    // size limit at 64 KiB/s for the manifest; the size limit at about 0.6 MiB/s for the download.
    std::chrono::milliseconds manifest_deadline{std::chrono::seconds(60)};
    std::chrono::milliseconds download_deadline{std::chrono::minutes(30)};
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

    // Downloads (on_chunk per received piece; on_finish once the download ended without error)
    // into a private file, verifies the signature over that file, then installs from it: the
    // exit clean-up runs, the installer starts and the process ends with 0. Returns only on
    // failure, or when the exit hook returns.
    std::expected<void, std::string> download_and_install(const ChunkCallback& on_chunk,
                                                          const std::function<void()>& on_finish) const;

    // The download and its verification alone: the verified bytes, read back whole.
    std::expected<std::string, std::string> download_verified(const ChunkCallback& on_chunk,
                                                              const std::function<void()>& on_finish) const;

private:
    friend class Updater;
    Update(ReleaseManifest manifest, Settings settings, UpdaterOptions options);
    std::expected<PrivateFile, std::string> download(const ChunkCallback& on_chunk,
                                                     const std::function<void()>& on_finish) const;
    ReleaseManifest manifest_;
    Settings settings_;
    UpdaterOptions options_;
};

}  // namespace trellis::updater

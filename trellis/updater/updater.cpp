/*
 * Checks release endpoints and downloads a signed update. Updater::create validates the settings
 * and fills an empty install base with the temporary directory. check fetches each endpoint's
 * manifest in turn and returns an Update when a strictly newer version is found. The Update holds
 * its own manifest, settings and options. Its download writes into a PrivateFile and verifies the
 * Minisign signature through that file's descriptor; the file is then either read back whole or
 * handed to install.
 */
#include "trellis/updater/updater.h"

#include <span>
#include <system_error>

#include "trellis/updater/installer.h"

namespace trellis::updater {
Updater::Updater(Settings settings, SemVer current, UpdaterOptions options)
    : settings_(std::move(settings)), current_(std::move(current)), options_(std::move(options)) {}

std::expected<Updater, std::string> Updater::create(Settings settings, SemVer current, UpdaterOptions options) {
    // An empty list would leave check with nothing to try and an empty error text, so it is
    // refused here.
    if (settings.endpoints.empty()) return std::unexpected("updater settings: no endpoint");
    // Settings made in code, not read by Settings::from_json, have had no check yet.
    for (const auto& e : settings.endpoints)
        if (auto ok = check_endpoint(e); !ok) return std::unexpected("update " + ok.error());
    if (options.install_base.empty()) {
        std::error_code ec;
        // The base is fixed at creation, so every Update from this Updater places its private
        // directory in the same place.
        options.install_base = std::filesystem::temp_directory_path(ec);
        if (ec) return std::unexpected("no temporary directory for the installer: " + ec.message());
    }
    return Updater(std::move(settings), std::move(current), std::move(options));
}

std::expected<Updater, std::string> Updater::create(const nlohmann::json& json, SemVer current, UpdaterOptions options) {
    auto settings = Settings::from_json(json);
    if (!settings) return std::unexpected(settings.error());
    return create(std::move(*settings), std::move(current), std::move(options));
}

std::expected<std::optional<Update>, std::string> Updater::check() const {
    std::string errors;
    for (const auto& endpoint : settings_.endpoints) {
        HttpRequest request{.url = endpoint,
                            .max_bytes = options_.max_manifest_bytes,
                            .accept = "application/json",
                            .deadline = options_.manifest_deadline};
        auto body = https_get(request, options_.http);
        // A transport error is put into the same expected type, so both kinds of failure go into
        // one error list.
        auto manifest = body ? parse_manifest(*body, options_.platform)
                             : std::expected<ReleaseManifest, std::string>(std::unexpect, body.error());
        if (manifest) {
            // Only a strictly greater version counts. An equal or older one, such as 1.2.0 against
            // a current 1.2.0, ends the check with no update and tries no further endpoint.
            if (!(manifest->version > current_)) return std::nullopt;
            return Update(std::move(*manifest), settings_, options_);
        }
        // Failures are joined in endpoint order: two failing endpoints give "first error; second
        // error".
        if (!errors.empty()) errors += "; ";
        errors += manifest.error();
    }
    return std::unexpected(errors);
}

Update::Update(ReleaseManifest manifest, Settings settings, UpdaterOptions options)
    : manifest_(std::move(manifest)), settings_(std::move(settings)), options_(std::move(options)) {}

std::expected<PrivateFile, std::string> Update::download(const ChunkCallback& on_chunk,
                                                        const std::function<void()>& on_finish) const {
    auto file = PrivateFile::create(options_.install_base);
    if (!file) return std::unexpected(file.error());
    HttpRequest request{.url = manifest_.url,
                        .max_bytes = options_.max_download_bytes,
                        .on_chunk = on_chunk,
                        .deadline = options_.download_deadline};
    // Each received piece is appended to the file, and the result of that append goes back to
    // https_get.
    auto got = https_get(request, options_.http, [&file](std::string_view piece) { return file->append(piece); });
    // Returning an error destroys file, which removes its private directory and whatever was
    // written.
    if (!got) return std::unexpected(got.error());
    // on_finish runs once the body has arrived and before verification, so it is called even when
    // the signature then fails.
    if (on_finish) on_finish();
    // The signature is checked over the file's own descriptor, so the verified bytes are the ones
    // read back or installed from that same file.
    if (auto ok = minisign::verify_file(settings_.public_key, manifest_.signature, file->fd()); !ok)
        return std::unexpected(ok.error());
    return file;
}

std::expected<std::string, std::string> Update::download_verified(const ChunkCallback& on_chunk,
                                                                  const std::function<void()>& on_finish) const {
    auto file = download(on_chunk, on_finish);
    if (!file) return std::unexpected(file.error());
    // The bytes are read before the PrivateFile goes out of scope here and its directory is
    // removed.
    return file->read_all();
}

std::expected<void, std::string> Update::download_and_install(const ChunkCallback& on_chunk,
                                                              const std::function<void()>& on_finish) const {
    auto file = download(on_chunk, on_finish);
    if (!file) return std::unexpected(file.error());
    // The verified file is moved into install, together with the configured mode and the exit
    // hooks.
    return install(std::move(*file), settings_.install_mode, options_.exit);
}

}  // namespace trellis::updater

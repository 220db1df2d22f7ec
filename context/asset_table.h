#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trellis/core/context.h"

namespace varnix {

// One embedded file: its key ("/" and the file name) and its bytes as one Brotli stream.
struct StoredAsset {
    std::string_view key;
    std::span<const std::uint8_t> stored;
};

// The program's own web files, compressed into the binary when it is built. The table only
// points at that static data; a look-up allocates just the plain content it returns.
class AssetTable final : public trellis::AssetProvider {
public:
    using PageHashes = std::map<std::string, std::vector<trellis::PolicyHash>, std::less<>>;

    AssetTable(std::span<const StoredAsset> entries, std::vector<trellis::PolicyHash> global_hashes,
               PageHashes page_hashes = {});

    void setup(trellis::AppHandle& app) override;
    // Exact, case-sensitive key; nothing when the key is unknown or its stream is damaged.
    std::optional<std::string> get(std::string_view key) const override;
    void iterate(const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& fn) const override;
    std::vector<trellis::PolicyHash> hashes_for_page(std::string_view key) const override;

    const std::vector<trellis::PolicyHash>& global_hashes() const { return global_hashes_; }

private:
    std::map<std::string_view, std::span<const std::uint8_t>, std::less<>> entries_;
    std::vector<trellis::PolicyHash> global_hashes_;
    PageHashes page_hashes_;
};

// Decompresses one whole Brotli stream; nothing when it is damaged, cut short or followed by
// stray bytes.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace varnix

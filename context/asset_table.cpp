/*
 * Serves the embedded web files: the table maps each key to its Brotli stream, and a look-up
 * decompresses the whole stream into a new string. It also gives the policy hashes for a page, the
 * global ones first and then the page's own. The map holds only views, so the entries' key and
 * byte data must outlive the table.
 */
#include "context/asset_table.h"

#include <memory>

#include <brotli/decode.h>

namespace varnix {

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::string plain;
    const std::uint8_t* next_in = stream.data();
    std::size_t available_in = stream.size();
    for (;;) {
        // No output buffer of our own: the decoder's output is taken as it comes, so the only
        // allocation is the growing result.
        std::size_t available_out = 0;
        // With no output space given, the decoder keeps what it produces, and
        // BrotliDecoderTakeOutput hands that over on each pass.
        BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, nullptr, nullptr);
        std::size_t size = 0;
        const std::uint8_t* out = BrotliDecoderTakeOutput(decoder.get(), &size);
        plain.append(reinterpret_cast<const char*>(out), size);
        // NEEDS_MORE_OUTPUT means the decoder still holds data, so the loop goes on;
        // NEEDS_MORE_INPUT (a stream cut short) and ERROR fall through to nothing.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // Success with input bytes still unread means stray data after the stream, and that gives
        // nothing as well.
        if (result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0) return plain;
        return std::nullopt;
    }
}

AssetTable::AssetTable(std::span<const StoredAsset> entries, std::vector<trellis::PolicyHash> global_hashes,
                       PageHashes page_hashes)
    : global_hashes_(std::move(global_hashes)), page_hashes_(std::move(page_hashes)) {
    // std::map::emplace keeps the first entry for a repeated key and ignores the later one.
    for (const auto& entry : entries) entries_.emplace(entry.key, entry.stored);
}

void AssetTable::setup(trellis::AppHandle&) {}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return brotli_decompress(it->second);
}

void AssetTable::iterate(
    const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& fn) const {
    for (const auto& [key, stored] : entries_) fn(key, stored);
}

std::vector<trellis::PolicyHash> AssetTable::hashes_for_page(std::string_view key) const {
    std::vector<trellis::PolicyHash> hashes = global_hashes_;
    if (auto it = page_hashes_.find(key); it != page_hashes_.end())
        hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    return hashes;
}

}  // namespace varnix

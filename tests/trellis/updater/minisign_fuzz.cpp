/*
 * Fuzzes the minisign public-key, key-setting and signature parsers with one input. For any
 * signature that parses, verifying the input bytes against a key that carries the same id but
 * arbitrary key bytes must fail.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "trellis/updater/minisign.h"

namespace minisign = trellis::updater::minisign;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    minisign::parse_public_key_setting(text);
    auto key = minisign::parse_public_key_file(text);
    auto sig = minisign::parse_signature_file(text);
    if (sig) {
        // Verification of whatever parsed must fail cleanly, never crash: no key signed these bytes.
        minisign::PublicKey some_key;
        // Copying the signature's id makes verify get past the key id comparison and reach the
        // signature check itself.
        some_key.key_id = sig->key_id;
        some_key.key.fill(0x11);
        if (minisign::verify(some_key, *sig, {data, size})) std::abort();
    }
    // Formats the parsed id only to exercise key_id_text.
    if (key) minisign::key_id_text(key->key_id);
    return 0;
}

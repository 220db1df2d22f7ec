/*
 * Computes a content-security-policy script hash with libsodium: line ends are normalised, the
 * result is hashed with SHA-256, and the digest is encoded as standard Base64 with padding.
 */
#include "context/policy_hash.h"

#include <array>

#include <sodium.h>

namespace varnix {

std::string script_policy_hash(std::string_view content) {
    std::string normalized;
    normalized.reserve(content.size());
    for (std::size_t i = 0; i < content.size(); ++i) {
        // Only a CR directly before an LF is dropped, and a lone CR stays: a CR LF b becomes a LF
        // b.
        if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
        normalized.push_back(content[i]);
    }

    // SHA-256 is portable code in libsodium: it needs no sodium_init().
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(normalized.data()), normalized.size());

    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)> base64{};
    sodium_bin2base64(base64.data(), base64.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
    // sodium_bin2base64 writes a terminating NUL, so building the string from data() stops at the
    // end of the encoding.
    return "'sha256-" + std::string(base64.data()) + "'";
}

}  // namespace varnix

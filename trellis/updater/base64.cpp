/*
 * Decodes strict Base64 with libsodium, rejecting input unless libsodium consumes all of it.
 */
#include "trellis/updater/base64.h"

#include <sodium.h>

namespace trellis::updater {

std::expected<std::string, std::string> decode_base64(std::string_view text) {
    if (sodium_init() < 0) return std::unexpected("libsodium failed to initialise");
    // Each 4 characters give at most 3 bytes, plus slack; len then trims the buffer to the real
    // size.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                               nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL);
    if (rc != 0 || end != text.data() + text.size()) return std::unexpected("invalid Base64");
    out.resize(len);
    return out;
}

}  // namespace trellis::updater

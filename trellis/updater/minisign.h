#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace trellis::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": signs the BLAKE2b-512 digest; "Ed": signs the data itself
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without its "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};
};

// A public-key file: an untrusted comment line, then the key line.
std::expected<PublicKey, std::string> parse_public_key_file(std::string_view file);

// The form kept in settings: the Base64 of a whole public-key file.
std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64_of_file);

// A signature file: untrusted comment, signature line, trusted comment, global signature.
std::expected<Signature, std::string> parse_signature_file(std::string_view file);

// Checks the key id, the signature over `data` and the global signature over the trusted comment.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data);

// The same over the whole of an open file, read from its start with pread. A prehashed
// signature's digest is taken piece by piece; a legacy one signs the data itself, which is
// mapped from the file, not copied.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig, int fd);

// As minisign shows it: 16 upper-case hex digits, most significant byte first.
std::string key_id_text(const KeyId& id);

}  // namespace trellis::updater::minisign

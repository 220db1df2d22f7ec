/*
 * Parses minisign public-key and signature files and checks Ed25519 signatures with libsodium.
 * Both file parsers split the text into lines, decode the Base64 lines to fixed sizes and take the
 * two-byte algorithm tag, eight-byte key id and key or signature at fixed offsets. verify and
 * verify_file first compare key ids, which also initialises libsodium, then check the signature
 * over the data or its BLAKE2b digest, then the global signature over signature plus trusted
 * comment. verify_file maps the descriptor for the unhashed form and streams it through the hash
 * otherwise.
 */
#include "trellis/updater/minisign.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "trellis/updater/base64.h"

namespace trellis::updater::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Splits into lines ended by "\n" (a "\r" before it is dropped: files written on Windows);
// the last line may lack its line feed. An empty last piece is not a line.
std::vector<std::string_view> split_lines(std::string_view text) {
    // For "a\n\nb\n" this gives "a", "" and "b": a blank line inside counts, and since the loop
    // stops once the text is used up, a final line feed adds no empty line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, std::string> decode_fixed(std::string_view line, const char* what) {
    auto bytes = decode_base64(line);
    if (!bytes) return std::unexpected(std::string(what) + ": " + bytes.error());
    if (bytes->size() != N)
        return std::unexpected(std::string(what) + ": " + std::to_string(bytes->size()) + " bytes, expected " +
                               std::to_string(N));
    std::array<std::uint8_t, N> out{};
    std::memcpy(out.data(), bytes->data(), N);
    return out;
}

// sodium_init returns 0 when it initialises the library and 1 when it already was, so only a
// negative result is a failure.
bool sodium_ready() { return sodium_init() >= 0; }

}  // namespace

std::string key_id_text(const KeyId& id) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The id is stored least significant byte first, so it is printed in reverse: bytes 01 02 ...
    // 08 give "0807060504030201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        out += hex[*it >> 4];
        out += hex[*it & 0xF];
    }
    return out;
}

std::expected<PublicKey, std::string> parse_public_key_file(std::string_view file) {
    auto lines = split_lines(file);
    if (lines.size() != 2) return std::unexpected("public key: expected 2 lines, found " + std::to_string(lines.size()));
    if (!lines[0].starts_with(untrusted_prefix)) return std::unexpected("public key: first line is not an untrusted comment");
    // The 42 bytes are the two-byte tag, the 8-byte key id at offset 2 and the 32-byte key at
    // offset 10; only the "Ed" tag is taken for keys.
    auto raw = decode_fixed<42>(lines[1], "public key");
    if (!raw) return std::unexpected(raw.error());
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected("public key: unsupported algorithm");
    PublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64_of_file) {
    auto file = decode_base64(base64_of_file);
    if (!file) return std::unexpected("public key: " + file.error());
    return parse_public_key_file(*file);
}

std::expected<Signature, std::string> parse_signature_file(std::string_view file) {
    auto lines = split_lines(file);
    if (lines.size() != 4) return std::unexpected("signature: expected 4 lines, found " + std::to_string(lines.size()));
    if (!lines[0].starts_with(untrusted_prefix)) return std::unexpected("signature: first line is not an untrusted comment");
    if (!lines[2].starts_with(trusted_prefix)) return std::unexpected("signature: third line is not a trusted comment");
    // The 74-byte line holds the tag, the key id at offset 2 and the 64-byte signature at offset
    // 10.
    auto raw = decode_fixed<74>(lines[1], "signature");
    if (!raw) return std::unexpected(raw.error());
    auto global = decode_fixed<64>(lines[3], "global signature");
    if (!global) return std::unexpected(global.error());

    Signature sig;
    if ((*raw)[0] != 'E') return std::unexpected("signature: unsupported algorithm");
    // A second tag byte of 'D' marks a signature over the digest, 'd' one over the data; anything
    // else is refused.
    if ((*raw)[1] == 'D') sig.prehashed = true;
    else if ((*raw)[1] != 'd') return std::unexpected("signature: unsupported algorithm");
    std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
    std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    sig.global_signature = *global;
    return sig;
}

namespace {

using Digest = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;

std::expected<void, std::string> check_key_id(const PublicKey& key, const Signature& sig) {
    // Both verify paths call this before any other libsodium function, which makes it the point
    // where the library is initialised.
    if (!sodium_ready()) return std::unexpected("libsodium failed to initialise");
    if (key.key_id != sig.key_id)
        return std::unexpected("signature key id " + key_id_text(sig.key_id) + " does not match public key id " +
                               key_id_text(key.key_id));
    return {};
}

// The signature over the message (the data, or its digest), then the global signature over the
// trusted comment.
std::expected<void, std::string> check_signatures(const PublicKey& key, const Signature& sig,
                                                  std::span<const std::uint8_t> message) {
    if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data()) != 0)
        return std::unexpected("signature verification failed");

    // The global signature covers the 64 signature bytes followed by the trusted comment, so
    // pairing the comment with another signature fails here.
    std::vector<std::uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
    signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                    key.key.data()) != 0)
        return std::unexpected("trusted comment signature verification failed");
    return {};
}

// Reads errno at once, so it must be called straight after the failing system call.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Maps a whole file read-only; an empty file is an empty span.
class FileMapping {
public:
    static std::expected<FileMapping, std::string> of(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return std::unexpected(errno_text("cannot read the download"));
        FileMapping m;
        m.size_ = static_cast<std::size_t>(st.st_size);
        // An empty file is never mapped, since mmap refuses a zero length; data_ stays null and
        // bytes() is empty.
        if (m.size_ == 0) return m;
        void* p = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) return std::unexpected(errno_text("cannot read the download"));
        ::madvise(p, m.size_, MADV_SEQUENTIAL);
        m.data_ = static_cast<const std::uint8_t*>(p);
        return m;
    }
    // The source is left with no mapping, so only one destructor unmaps it.
    FileMapping(FileMapping&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    FileMapping& operator=(FileMapping&&) = delete;
    ~FileMapping() {
        if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    std::span<const std::uint8_t> bytes() const { return {data_, data_ ? size_ : 0}; }

private:
    FileMapping() = default;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
    if (auto id = check_key_id(key, sig); !id) return id;
    if (!sig.prehashed) return check_signatures(key, sig, data);
    Digest digest{};
    // An unkeyed BLAKE2b hash at the full 64-byte size, the same digest verify_file computes piece
    // by piece.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    return check_signatures(key, sig, digest);
}

std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig, int fd) {
    if (auto id = check_key_id(key, sig); !id) return id;
    if (!sig.prehashed) {
        auto mapping = FileMapping::of(fd);
        if (!mapping) return std::unexpected(mapping.error());
        return check_signatures(key, sig, mapping->bytes());
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<std::uint8_t> buffer(1 << 16);
    for (off_t at = 0;;) {
        // pread reads at an explicit offset, so the descriptor's own file position neither matters
        // nor moves; a zero count ends the loop at end of file, and an interrupted read is retried
        // at the same offset.
        ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text("cannot read the download"));
        }
        crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
        at += n;
    }
    Digest digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return check_signatures(key, sig, digest);
}

}  // namespace trellis::updater::minisign

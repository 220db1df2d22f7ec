/*
 * Tests the minisign module with the shared release and other test keys. It covers reading public
 * keys in both comment forms and as a Base64 setting, refusing malformed key and signature files,
 * and verifying data from memory or through a file descriptor. The fixture holds a payload larger
 * than the 64 KiB reading piece and writes it into a temporary directory on demand. Signature
 * files come from the test keys' sign, and each malformed case changes one part of a good file and
 * expects a part of the error text.
 */
#include "trellis/updater/minisign.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/trellis/updater/updater_test_tools.h"
#include "trellis/updater/base64.h"
#include "trellis/base/unique_fd.h"

namespace {

using namespace trellis::updater;
using trellis::UniqueFd;
using namespace updater_test;

class Minisign : public ::testing::Test {
protected:
    // Parses the key's own public key file and throws on failure, so a broken test key stops the
    // test instead of yielding a default key.
    static minisign::PublicKey public_key(const MinisignKey& k) {
        auto parsed = minisign::parse_public_key_file(k.public_key_file());
        if (!parsed) throw std::runtime_error(parsed.error());
        return *parsed;
    }

    // Rewrites dir_/data from data_ on every call, so a test that changes data_ gets a file that
    // matches it.
    fs::path data_file() {
        auto p = dir_ / "data";
        write_file(p, data_);
        return p;
    }

    const MinisignKey* key_ = &TestKeys::get().release;
    const MinisignKey* other_ = &TestKeys::get().other;
    // At 100000 bytes plus a suffix, the payload spans more than one 64 KiB reading piece.
    std::string data_ = std::string(100000, 'x') + "release bytes";
    TempDir dir_;
};

struct BadFile {
    std::string file;
    std::string error;  // a part of the expected error text
};

// Returns everything after the first line feed; a text with no line feed comes back whole, because
// npos + 1 wraps to 0.
std::string key_line(const std::string& file) { return file.substr(file.find('\n') + 1); }

TEST_F(Minisign, ReadsBothCommentFormsAndTheSettingForm) {
    std::string debian = key_->public_key_file();
    std::string id = minisign::key_id_text(public_key(*key_).key_id);
    // minisign writes the id without leading zeros: a 113-byte file, or shorter.
    std::string comment_id = debian.substr(debian.find("key ") + 4, debian.find('\n') - debian.find("key ") - 4);
    // Compared as hexadecimal numbers because key_id_text's form may carry leading zeros that the
    // comment leaves out.
    EXPECT_EQ(std::stoull(comment_id, nullptr, 16), std::stoull(id, nullptr, 16));
    std::string colon_form = "untrusted comment: minisign public key: " + id + "\n" + key_line(debian);
    // With the full id the colon form is 114 bytes, a multiple of 3, so its Base64 is 114 / 3 * 4
    // = 152 characters with no padding.
    ASSERT_EQ(colon_form.size(), 114u);
    ASSERT_EQ(base64(colon_form).size(), 152u);  // the settings' 152-character form, no "=" fill

    // Each form must parse as file text and, Base64-encoded whole, as a setting, and both must
    // give the same key.
    for (const std::string& file : {debian, colon_form}) {
        auto from_file = minisign::parse_public_key_file(file);
        ASSERT_TRUE(from_file) << from_file.error();
        EXPECT_EQ(minisign::key_id_text(from_file->key_id), id);
        auto from_setting = minisign::parse_public_key_setting(base64(file));
        ASSERT_TRUE(from_setting) << from_setting.error();
        EXPECT_EQ(from_setting->key, from_file->key);
    }
    // Without the final line feed, and with Windows line ends.
    EXPECT_TRUE(minisign::parse_public_key_file(debian.substr(0, debian.size() - 1)));
    // Only the comment line ends in CR LF; the key line keeps its bare line feed.
    std::string crlf = debian.substr(0, debian.find('\n')) + "\r\n" + key_line(debian);
    EXPECT_TRUE(minisign::parse_public_key_file(crlf));
}

TEST_F(Minisign, RefusesMalformedPublicKeys) {
    std::string good = key_->public_key_file();
    std::string comment = good.substr(0, good.find('\n') + 1);
    // The first 56 Base64 characters of the key line decode to 56 / 4 * 3 = 42 bytes; the cases
    // cut this to 41 bytes or extend it to 43.
    auto raw = decode_base64(key_line(good).substr(0, 56)).value();
    std::string wrong_alg = raw;
    // The second byte lies in the algorithm field, so changing it must be refused as an unknown
    // algorithm.
    wrong_alg[1] = 'D';
    // Cases cover a missing or extra line, a blank line between the two, a first line without the
    // "untrusted comment" prefix, a key line that is not Base64, and decoded keys of the wrong
    // size or algorithm.
    const BadFile cases[] = {
        {"", "expected 2 lines"},
        {comment, "expected 2 lines"},
        {good + "extra\n", "expected 2 lines"},
        {comment + "\n" + key_line(good), "expected 2 lines"},
        {"comment: x\n" + key_line(good), "untrusted comment"},
        {comment + "RWQ*not base64*\n", "Base64"},
        {comment + base64(raw.substr(0, 41)) + "\n", "41 bytes"},
        {comment + base64(raw + "x") + "\n", "43 bytes"},
        {comment + base64(wrong_alg) + "\n", "algorithm"},
    };
    for (const auto& c : cases) {
        auto parsed = minisign::parse_public_key_file(c.file);
        ASSERT_TRUE(fails_with(parsed, c.error)) << c.file;
    }
    EXPECT_FALSE(minisign::parse_public_key_setting("not base64!"));
}

TEST_F(Minisign, VerifiesPrehashedAndLegacySignatures) {
    // Legacy false must yield a prehashed signature and legacy true one over the data itself, as
    // the prehashed check below requires.
    for (bool legacy : {false, true}) {
        auto sig = minisign::parse_signature_file(key_->sign(data_file(), legacy));
        ASSERT_TRUE(sig) << sig.error();
        EXPECT_EQ(sig->prehashed, !legacy);
        // Without a trusted comment argument, sign produces one that starts with "timestamp:".
        EXPECT_TRUE(sig->trusted_comment.starts_with("timestamp:")) << sig->trusted_comment;
        auto ok = minisign::verify(public_key(*key_), *sig, bytes_of(data_));
        EXPECT_TRUE(ok) << (ok ? "" : ok.error());

        std::string changed = data_;
        // Flipping one bit mid-payload must fail with the data signature's message, not the
        // trusted comment's.
        changed[50000] ^= 1;
        auto bad = minisign::verify(public_key(*key_), *sig, bytes_of(changed));
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), "signature verification failed");
    }
}

TEST_F(Minisign, AFileVerifiesAsItsBytesDo) {
    // Sizes around the reading piece (64 KiB), and an empty file, which cannot be mapped.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{200001}}) {
        for (bool legacy : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (legacy ? " bytes, legacy" : " bytes, prehashed"));
            data_ = std::string(size, 'r');
            if (size > 0) data_[size - 1] = 'e';
            // The signature covers data_ alone; the changed variant below appends one byte to it.
            auto sig = minisign::parse_signature_file(key_->sign(data_file(), legacy)).value();
            for (bool changed : {false, true}) {
                std::string bytes = data_;
                // An appended byte must make verification fail, so the whole descriptor is
                // checked, not only as many bytes as were signed.
                if (changed) bytes += '!';
                // Written through the descriptor that is then verified, as a download is: its
                // offset is at the end, and the check reads from the start all the same.
                UniqueFd fd(::open((dir_ / "download").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
                ASSERT_TRUE(fd);
                ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
                auto from_file = minisign::verify_file(public_key(*key_), sig, fd.get());
                auto from_bytes = minisign::verify(public_key(*key_), sig, bytes_of(bytes));
                EXPECT_EQ(static_cast<bool>(from_file), !changed) << (from_file ? "" : from_file.error());
                // verify_file must agree with verify on the same bytes in every case, the empty
                // file included.
                EXPECT_EQ(static_cast<bool>(from_file), static_cast<bool>(from_bytes));
            }
        }
    }
    // A signature by the other key must be refused on its key id when verifying from a descriptor
    // too.
    auto other = minisign::parse_signature_file(other_->sign(data_file())).value();
    // A read-only descriptor is enough for verify_file.
    UniqueFd fd(::open(data_file().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fails_with(minisign::verify_file(public_key(*key_), other, fd.get()), "does not match public key id"));
}

TEST_F(Minisign, VerifiesTheTrustedComment) {
    // Editing the trusted comment after parsing must fail with the trusted-comment message, not
    // the data one, so the comment is checked separately from the data.
    auto sig = minisign::parse_signature_file(key_->sign(data_file(), false, "file:varnix 0.2.2")).value();
    EXPECT_EQ(sig.trusted_comment, "file:varnix 0.2.2");
    sig.trusted_comment = "file:varnix 9.9.9";
    auto result = minisign::verify(public_key(*key_), sig, bytes_of(data_));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "trusted comment signature verification failed");
}

TEST_F(Minisign, RefusesAnotherKey) {
    auto sig = minisign::parse_signature_file(other_->sign(data_file())).value();
    auto mismatch = minisign::verify(public_key(*key_), sig, bytes_of(data_));
    // The error names the signature's key id, here the other key's id text.
    ASSERT_TRUE(fails_with(mismatch, "key id"));
    EXPECT_NE(mismatch.error().find(minisign::key_id_text(public_key(*other_).key_id)), std::string::npos);

    // Another key that claims the trusted key's id still fails on the signature itself.
    sig.key_id = public_key(*key_).key_id;
    auto forged = minisign::verify(public_key(*key_), sig, bytes_of(data_));
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error(), "signature verification failed");
}

TEST_F(Minisign, RefusesMalformedSignatureFiles) {
    std::string good = key_->sign(data_file());
    std::vector<std::string> lines;
    // Splits on line feeds; good ends with one, so the last pass sets pos to good.size() and the
    // loop stops.
    for (std::size_t pos = 0; pos < good.size();) {
        auto nl = good.find('\n', pos);
        lines.push_back(good.substr(pos, nl - pos));
        pos = nl + 1;
    }
    ASSERT_EQ(lines.size(), 4u);
    auto join = [](std::vector<std::string> l) {
        std::string out;
        for (auto& s : l) out += s + "\n";
        return out;
    };
    // lines[1] is the signature line; its decoded bytes are what the length and algorithm cases
    // alter.
    auto raw = decode_base64(lines[1]).value();
    std::string unknown_alg = raw;
    unknown_alg[1] = 'X';

    // Cases cover three or five lines, bad prefixes on the first and third lines, a signature line
    // cut to 73 bytes or with an unknown algorithm, and a global signature missing its first four
    // Base64 characters, which shortens it by three bytes.
    const BadFile cases[] = {
        {join({lines[0], lines[1], lines[2]}), "expected 4 lines"},
        {join({lines[0], lines[1], lines[2], lines[3], ""}), "expected 4 lines"},
        {join({"x", lines[1], lines[2], lines[3]}), "untrusted comment"},
        {join({lines[0], lines[1], "comment: x", lines[3]}), "trusted comment"},
        {join({lines[0], base64(raw.substr(0, 73)), lines[2], lines[3]}), "73 bytes"},
        {join({lines[0], base64(unknown_alg), lines[2], lines[3]}), "algorithm"},
        {join({lines[0], lines[1], lines[2], lines[3].substr(4)}), "global signature"},
    };
    for (const auto& c : cases) {
        auto parsed = minisign::parse_signature_file(c.file);
        ASSERT_TRUE(fails_with(parsed, c.error)) << c.file;
    }
    // A file that lacks only its final line feed is still accepted.
    EXPECT_TRUE(minisign::parse_signature_file(good.substr(0, good.size() - 1)));
}

}  // namespace

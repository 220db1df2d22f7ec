/*
 * Checks the table of embedded web files and AssetTable itself. The embedded table holds four
 * Brotli streams that get decompresses on lookup by exact key, must be CRLF text without a byte
 * order mark, and supplies script hashes that must equal script_policy_hash of the decompressed
 * scripts. Tables built from hand-made entries show that a damaged, cut or padded stream yields
 * nothing, and that a page's hashes are the global ones followed by its own.
 */
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "context/app_context.h"
#include "context/policy_hash.h"

namespace {

using ::testing::ElementsAre;
using Kind = trellis::PolicyHash::Kind;

// Sizes the buffer to the encoder's worst-case bound with some slack; the encoder sets size to the
// bytes it wrote, and the buffer is cut to that.
std::vector<std::uint8_t> compress(std::string_view plain) {
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
    std::vector<std::uint8_t> out(size);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                      plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

// Built once, on first use, and shared by every test.
const varnix::AssetTable& embedded() {
    static const varnix::AssetTable table = varnix::embedded_assets();
    return table;
}

TEST(EmbeddedAssets, HoldsTheFourWebFiles) {
    std::vector<std::string> keys;
    embedded().iterate([&](std::string_view key, std::span<const std::uint8_t> stored) {
        keys.emplace_back(key);
        // What iterate hands out is the stored stream, not the plain content.
        EXPECT_EQ(varnix::brotli_decompress(stored), embedded().get(key)) << key;
    });
    // ElementsAre also checks the order, so iterate must yield the keys sorted.
    EXPECT_THAT(keys, ElementsAre("/bridge.js", "/setup.css", "/setup.html", "/setup.js"));
}

TEST(EmbeddedAssets, FindsOnlyExactKeys) {
    auto page = embedded().get("/setup.html");
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->starts_with("<!DOCTYPE html>\r\n"));
    EXPECT_NE(page->find("<script src=\"setup.js\"></script>"), std::string::npos);

    // Lookup is exact: a missing or doubled slash, a different case, a trailing space or a shorter
    // extension all miss.
    for (std::string_view key : {"setup.html", "/Setup.html", "/SETUP.HTML", "/setup.html ", "/setup.htm", "/setup",
                                 "//setup.html", "/index.html", "/", ""})
        EXPECT_EQ(embedded().get(key), std::nullopt) << '"' << key << '"';
}

// Git or an editor rewriting line ends would change the served bytes and the script hashes.
TEST(EmbeddedAssets, FilesAreSmallCrLfTextWithoutByteOrderMark) {
    for (std::string_view key : {"/bridge.js", "/setup.css", "/setup.html", "/setup.js"}) {
        SCOPED_TRACE(key);
        auto content = embedded().get(key);
        ASSERT_TRUE(content);
        EXPECT_LT(content->size(), 2000u);
        EXPECT_FALSE(content->starts_with("\xEF\xBB\xBF"));
        EXPECT_TRUE(content->ends_with("\r\n"));
        // Every LF must follow a CR and every CR must precede an LF.
        for (std::size_t i = 0; i < content->size(); ++i) {
            if ((*content)[i] == '\n') {
                ASSERT_TRUE(i > 0 && (*content)[i - 1] == '\r') << "bare LF at " << i;
            }
            if ((*content)[i] == '\r') {
                ASSERT_TRUE(i + 1 < content->size() && (*content)[i + 1] == '\n') << "bare CR at " << i;
            }
        }
    }
}

TEST(EmbeddedAssets, ScriptHashesMatchTheDecompressedScripts) {
    const auto& hashes = embedded().global_hashes();
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[0], (trellis::PolicyHash{Kind::script, varnix::script_policy_hash(*embedded().get("/bridge.js"))}));
    EXPECT_EQ(hashes[1], (trellis::PolicyHash{Kind::script, varnix::script_policy_hash(*embedded().get("/setup.js"))}));
    // 53 characters: a quote, "sha256-", 44 base64 characters for a 32-byte digest, and a quote.
    for (const auto& hash : hashes) EXPECT_EQ(hash.text.size(), 53u) << hash.text;

    // No page has inline scripts of its own: every page gets just the two.
    for (std::string_view key : {"/setup.html", "/bridge.js", "/unknown"})
        EXPECT_EQ(embedded().hashes_for_page(key), hashes) << key;
}

TEST(ScriptPolicyHash, HashesContentWithCrLfWrittenAsLf) {
    struct Row {
        std::string content, hash;
    };
    // Reference digests from `printf ... | openssl dgst -sha256 -binary | base64`.
    const std::vector<Row> rows = {
        {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
        {"abc\n", "'sha256-7eqv8/F3StKIhnN3DG1kCX45G8Ni19b7NJgt3w79GMs='"},
        {"abc\r\n", "'sha256-7eqv8/F3StKIhnN3DG1kCX45G8Ni19b7NJgt3w79GMs='"},
        // A lone CR stays; of CR CR LF only the last pair becomes LF.
        {"a\r\r\nb\rc\r\n", "'sha256-ekgfjdZDg+XG18fdEqiNNZTu022hKHNuv0/+y0jwbKw='"},
        {"a\rb", "'sha256-r5CBZy3V7zJHowwttbDa/Mm8+YGiau+zxV0hDUP8wU4='"},
        {"a\n\r\nb", "'sha256-OAIv0rjbxcs9LO504IPtv1nj1OE9Bn68tdtjPUz/TYw='"},
    };
    for (const auto& row : rows) EXPECT_EQ(varnix::script_policy_hash(row.content), row.hash) << row.content;
}

struct Fixture {
    std::vector<std::uint8_t> good = compress("hello\r\nworld\r\n");
    // Every byte is XORed with the same value, so the stream is no longer valid.
    std::vector<std::uint8_t> damaged = [this] {
        auto bytes = good;
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= 0x5a;
        return bytes;
    }();
    // The first half of the stream, which ends before the data does.
    std::vector<std::uint8_t> cut = {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)};
    std::vector<std::uint8_t> trailing = [this] {
        auto bytes = good;
        bytes.push_back(0);
        return bytes;
    }();
    // Compressing empty text still gives a valid, non-empty stream, unlike the zero-byte entry
    // /nothing.txt.
    std::vector<std::uint8_t> empty_plain = compress("");
    std::vector<varnix::StoredAsset> entries = {
        {"/good.txt", good}, {"/damaged.txt", damaged}, {"/cut.txt", cut},
        {"/trailing.txt", trailing}, {"/empty.txt", empty_plain}, {"/nothing.txt", {}},
    };
};

TEST(AssetTable, DecompressesWholeStreamsAndGivesNothingForBrokenOnes) {
    Fixture f;
    // No global hashes and no page hashes, since only decompression is tested.
    varnix::AssetTable table(f.entries, {});
    EXPECT_EQ(table.get("/good.txt"), "hello\r\nworld\r\n");
    EXPECT_EQ(table.get("/empty.txt"), "");
    // A trailing byte after a complete stream is rejected too, so a stream must end exactly where
    // its bytes end.
    for (std::string_view key : {"/damaged.txt", "/cut.txt", "/trailing.txt", "/nothing.txt"})
        EXPECT_EQ(table.get(key), std::nullopt) << key;
}

TEST(AssetTable, PageHashesFollowTheGlobalOnesForThatPageOnly) {
    Fixture f;
    trellis::PolicyHash global{Kind::script, "'sha256-g'"};
    trellis::PolicyHash own{Kind::style, "'sha256-p'"};
    varnix::AssetTable table(f.entries, {global}, {{"/good.txt", {own}}});
    EXPECT_THAT(table.hashes_for_page("/good.txt"), ElementsAre(global, own));
    EXPECT_THAT(table.hashes_for_page("/cut.txt"), ElementsAre(global));
    // Page keys match exactly, so /Good.txt gets only the global hashes.
    EXPECT_THAT(table.hashes_for_page("/Good.txt"), ElementsAre(global));
}

}  // namespace

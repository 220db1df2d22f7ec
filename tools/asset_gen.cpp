// Build-time generator of the embedded asset table:
//   varnix_asset_gen OUTPUT.cpp FILE...
// Each file is stored as one Brotli stream under "/" and its name; every script also gets its
// content-security-policy hash, in the byte order of the file names.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "context/policy_hash.h"

namespace {

struct Asset {
    std::string name;
    std::string plain;
    std::vector<std::uint8_t> stored;
};

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + path.string());
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::unexpected("cannot read " + path.string());
    return bytes;
}

std::expected<std::vector<std::uint8_t>, std::string> compress(const std::string& plain) {
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0) size = plain.size() + 64;
    std::vector<std::uint8_t> out(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                               reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()))
        return std::unexpected(std::string("brotli compression failed"));
    out.resize(size);
    return out;
}

std::string cpp_string(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string render(const std::vector<Asset>& assets) {
    std::ostringstream out;
    out << "// Generated when the program is built, from the files of web/. Do not edit.\n"
           "#include \"context/app_context.h\"\n\n"
           "namespace varnix {\nnamespace {\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "constexpr std::uint8_t stored_" << i << "[] = {";
        for (std::size_t b = 0; b < assets[i].stored.size(); ++b) {
            out << (b % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(assets[i].stored[b]) << ",";
        }
        out << "\n};\n\n";
    }
    out << "constexpr StoredAsset entries[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i)
        out << "    {" << cpp_string("/" + assets[i].name) << ", stored_" << i << "},\n";
    out << "};\n\n}  // namespace\n\n"
           "AssetTable embedded_assets() {\n"
           "    return AssetTable(entries, {\n";
    for (const auto& asset : assets) {
        if (!asset.name.ends_with(".js")) continue;
        out << "        {trellis::PolicyHash::Kind::script, " << cpp_string(varnix::script_policy_hash(asset.plain))
            << "},\n";
    }
    out << "    });\n}\n\n}  // namespace varnix\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp FILE...\n", argv[0]);
        return 2;
    }
    std::vector<Asset> assets;
    for (int i = 2; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        auto plain = read_file(path);
        if (!plain) {
            std::fprintf(stderr, "varnix_asset_gen: %s\n", plain.error().c_str());
            return 1;
        }
        auto stored = compress(*plain);
        if (!stored) {
            std::fprintf(stderr, "varnix_asset_gen: %s: %s\n", argv[i], stored.error().c_str());
            return 1;
        }
        assets.push_back({path.filename().string(), std::move(*plain), std::move(*stored)});
    }
    std::ranges::sort(assets, {}, &Asset::name);

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << render(assets);
    out.close();
    if (!out) {
        std::fprintf(stderr, "varnix_asset_gen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

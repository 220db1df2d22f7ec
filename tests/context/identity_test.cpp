/*
 * Checks the application context built from the embedded assets: the framework config, the updater
 * plugin's settings and key format, the package identity and version comparison, the icons and
 * page scripts, and the authority it carries. It also reads the program icon PNGs with libpng,
 * checks their sizes and checks that the 16-pixel file matches the default window icon byte for
 * byte.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sodium.h>

#include "context/app_context.h"
#include "context/icon.h"
#include "trellis/updater/updater_api.h"
#include "varnix/build_settings.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Built once through a function-local static and shared by every test that reads it.
const varnix::AppContext& context() {
    static const varnix::AppContext built = varnix::build_app_context(varnix::embedded_assets());
    return built;
}

TEST(AppContext, FrameworkConfigHoldsTheProgramsValues) {
    const auto& config = context().config;
    EXPECT_EQ(config.product_name, "Varnix");
    EXPECT_EQ(config.version, "0.2.1");
    EXPECT_EQ(config.identifier, varnix::build::app_identifier);
    EXPECT_TRUE(config.with_global_page_api);
    EXPECT_THAT(config.windows, IsEmpty());  // the start-up hook opens the first window
    EXPECT_FALSE(config.csp);
    EXPECT_FALSE(config.dev_csp);
    EXPECT_FALSE(config.tray_icon);
    EXPECT_EQ(config.frontend_dist, "../web");
    EXPECT_TRUE(config.bundle_active);
    EXPECT_THAT(config.bundle_icons, ElementsAre("icons/icon.ico"));

    // The updater entry is compared as one whole JSON object, so any extra or missing key fails
    // the check.
    ASSERT_EQ(config.plugins.size(), 1u);
    const auto& updater = config.plugins.at("updater");
    EXPECT_EQ(updater, (nlohmann::json{{"endpoints", {varnix::build::update_endpoint}},
                                       {"pubkey", varnix::build::update_pubkey},
                                       {"windows", {{"installMode", "passive"}}}}));
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    std::string endpoint = updater["endpoints"][0];
    // There must be exactly one endpoint, reached over https and ending in the latest.json path.
    EXPECT_TRUE(endpoint.starts_with("https://") && endpoint.ends_with("/varnix/latest.json")) << endpoint;
}

// The public key is a whole Minisign key file: a comment line and a key line, 56 characters each.
TEST(AppContext, UpdateKeyIsBase64OfAMinisignPublicKeyFile) {
    std::string pubkey = context().config.plugins.at("updater")["pubkey"];
    // 152 base64 characters with no padding decode to 152 / 4 × 3 = 114 bytes. That is two lines
    // of 56 characters plus a newline each, which is 57 × 2.
    ASSERT_EQ(pubkey.size(), 152u);
    std::vector<unsigned char> file(114);
    std::size_t size = 0;
    // The buffer holds exactly 114 bytes and no characters are ignored. A return of 0 means the
    // decoding succeeded, and size receives the decoded length.
    ASSERT_EQ(sodium_base642bin(file.data(), file.size(), pubkey.data(), pubkey.size(), nullptr, &size, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    ASSERT_EQ(size, 114u);
    std::string text(file.begin(), file.end());
    // The first newline at index 56 means the comment line is 56 characters long. The final byte
    // must be the key line's newline.
    EXPECT_EQ(text.find('\n'), 56u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_TRUE(text.starts_with("untrusted comment: ")) << text;
}

TEST(AppContext, PackageIdentityIsVersionZeroTwoOne) {
    const auto& package = context().package;
    EXPECT_EQ(package.name, "Varnix");
    EXPECT_EQ(package.package_name, "varnix");
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "");
    EXPECT_EQ(package.version.major, 0u);
    EXPECT_EQ(package.version.minor, 2u);
    EXPECT_EQ(package.version.patch, 1u);
    EXPECT_THAT(package.version.pre, IsEmpty());
    EXPECT_THAT(package.version.build, IsEmpty());
    // A release of the same version is not an update.
    EXPECT_FALSE(*trellis::SemVer::parse("0.2.1") > package.version);
    EXPECT_TRUE(*trellis::SemVer::parse("0.2.2") > package.version);
}

TEST(AppContext, IsCompleteWhenBuilt) {
    const auto& built = context();
    // The window icon must be present and equal the built-in one. There is no app icon and no tray
    // icon.
    ASSERT_TRUE(built.default_window_icon);
    EXPECT_EQ(*built.default_window_icon, varnix::default_window_icon());
    EXPECT_FALSE(built.app_icon);
    EXPECT_FALSE(built.tray_icon);
    // The framework page script comes first, then the updater script.
    EXPECT_THAT(built.page_api_scripts,
                ElementsAre(std::string(trellis::page_api_script()), std::string(trellis::updater_page_api_script())));
    ASSERT_TRUE(built.assets);
    EXPECT_EQ(built.assets->get("/setup.html"), varnix::embedded_assets().get("/setup.html"));
    // The authority holds the same 93 keys and 11 groups that the capability checks expect.
    EXPECT_EQ(built.authority.resolved_commands().size(), 93u);
    EXPECT_EQ(built.authority.permissions().size(), 11u);
}

// Pixels are stored row by row at 4 bytes each, with alpha at offset 3. In a 16-wide icon, (1, 0)
// gives (0 × 16 + 1) × 4 + 3 = 7.
std::uint8_t alpha(const trellis::Icon& icon, std::uint32_t x, std::uint32_t y) {
    return icon.rgba[(y * icon.width + x) * 4 + 3];
}

TEST(DefaultWindowIcon, FillsTheSquareButItsCorners) {
    auto icon = varnix::default_window_icon();
    ASSERT_EQ(icon.width, 16u);
    ASSERT_EQ(icon.height, 16u);
    // 16 × 16 pixels × 4 bytes = 1024.
    ASSERT_EQ(icon.rgba.size(), 1024u);
    struct Corner {
        std::uint32_t x, y;
        int dx, dy;  // towards the inside
    };
    // Each corner pixel must be fully transparent, and its two neighbours towards the inside
    // partly transparent.
    for (Corner c : {Corner{0, 0, 1, 1}, Corner{15, 0, -1, 1}, Corner{0, 15, 1, -1}, Corner{15, 15, -1, -1}}) {
        SCOPED_TRACE(testing::Message() << "corner " << c.x << "," << c.y);
        EXPECT_EQ(alpha(icon, c.x, c.y), 0);
        // Adding the int offset to a uint32 is modular, so 15 + -1 gives 14 and 0 + 1 gives 1.
        for (auto [x, y] : {std::pair{c.x + c.dx, c.y}, std::pair{c.x, c.y + c.dy}}) {
            EXPECT_GT(alpha(icon, x, y), 0) << x << "," << y;
            EXPECT_LT(alpha(icon, x, y), 255) << x << "," << y;
        }
    }
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            // Every pixel in rows 4 to 11 or in columns 4 to 11, a cross through the middle, must
            // be fully opaque.
            if ((x >= 4 && x < 12) || (y >= 4 && y < 12)) {
                EXPECT_EQ(alpha(icon, x, y), 255) << x << "," << y;
            }
        }
    }
}

// Zero sizes and an empty buffer mark a file that could not be read.
struct Png {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// Reads through libpng's simplified API and converts to 8-bit RGBA, so the bytes line up with
// Icon::rgba. A row stride of 0 asks for tightly packed rows. On failure it returns an empty Png,
// so the size checks fail instead of the test crashing.
Png read_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Png png;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return png;
    image.format = PNG_FORMAT_RGBA;
    png.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, png.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return Png{};
    }
    png.width = image.width;
    png.height = image.height;
    return png;
}

TEST(ProgramIcon, HasSixSquareImagesTheSmallestBeingTheWindowIcon) {
    for (std::uint32_t size : {16u, 32u, 48u, 64u, 128u, 256u}) {
        // VARNIX_ICON_DIR must name the directory holding icon-16.png through icon-256.png.
        auto png = read_png(std::string(VARNIX_ICON_DIR) + "/icon-" + std::to_string(size) + ".png");
        EXPECT_EQ(png.width, size);
        EXPECT_EQ(png.height, size);
        if (size == 16) {
            EXPECT_EQ(png.rgba, varnix::default_window_icon().rgba);
        }
    }
}

}  // namespace

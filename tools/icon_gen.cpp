// Build-time generator of the program's icon:
//   varnix_icon_gen OUTPUT.cpp PNG_DIR
// Draws one picture (a rounded sky-blue square with a white V) at 16, 32, 48, 64, 128 and 256
// pixels, writes each as PNG_DIR/icon-N.png, and the 16-pixel one also as the source of the
// default window icon, so both are the same pixels.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <png.h>

namespace {

constexpr std::array<int, 6> sizes = {16, 32, 48, 64, 128, 256};
constexpr int samples = 8;  // per pixel and axis, for smooth edges

struct Point {
    double x, y;
};

double distance_to_segment(Point p, Point a, Point b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// With a corner radius of 3.5 of 16 pixels the corner pixel lies wholly outside the square
// while its neighbours along the edges are cut, so they come out partly transparent.
bool in_square(Point p, double size) {
    double r = size * 3.5 / 16.0;
    double cx = std::clamp(p.x, r, size - r), cy = std::clamp(p.y, r, size - r);
    return std::hypot(p.x - cx, p.y - cy) <= r;
}

bool in_v(Point p, double size) {
    Point left{size * 0.27, size * 0.28}, bottom{size * 0.5, size * 0.74}, right{size * 0.73, size * 0.28};
    double half_stroke = size * 0.075;
    return distance_to_segment(p, left, bottom) <= half_stroke || distance_to_segment(p, bottom, right) <= half_stroke;
}

// Straight alpha: the colour is that of the covered part, the alpha how much is covered.
std::vector<std::uint8_t> draw(int size) {
    constexpr std::array<double, 3> square_colour = {14, 165, 233}, v_colour = {255, 255, 255};
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            std::array<double, 3> sum{};
            int covered = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    Point p{x + (sx + 0.5) / samples, y + (sy + 0.5) / samples};
                    if (!in_square(p, size)) continue;
                    const auto& colour = in_v(p, size) ? v_colour : square_colour;
                    for (int c = 0; c < 3; ++c) sum[c] += colour[c];
                    ++covered;
                }
            }
            std::uint8_t* pixel = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            if (covered == 0) continue;
            for (int c = 0; c < 3; ++c) pixel[c] = static_cast<std::uint8_t>(std::lround(sum[c] / covered));
            pixel[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (samples * samples)));
        }
    }
    return rgba;
}

bool write_png(const std::filesystem::path& path, int size, const std::vector<std::uint8_t>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGBA;
    bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

std::string icon_source(const std::vector<std::uint8_t>& rgba) {
    std::ostringstream out;
    out << "// Generated when the program is built. Do not edit.\n"
           "#include \"context/icon.h\"\n\n"
           "namespace varnix {\n\n"
           "trellis::Icon default_window_icon() {\n"
           "    static constexpr std::uint8_t rgba[] = {";
    for (std::size_t i = 0; i < rgba.size(); ++i)
        out << (i % 16 == 0 ? "\n        " : " ") << static_cast<unsigned>(rgba[i]) << ",";
    out << "\n    };\n"
           "    return trellis::Icon{16, 16, std::vector<std::uint8_t>(std::begin(rgba), std::end(rgba))};\n"
           "}\n\n}  // namespace varnix\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp PNG_DIR\n", argv[0]);
        return 2;
    }
    std::filesystem::path png_dir(argv[2]);
    std::error_code ec;
    std::filesystem::create_directories(png_dir, ec);
    if (ec) {
        std::fprintf(stderr, "varnix_icon_gen: cannot create %s: %s\n", argv[2], ec.message().c_str());
        return 1;
    }
    for (int size : sizes) {
        auto path = png_dir / ("icon-" + std::to_string(size) + ".png");
        if (!write_png(path, size, draw(size))) {
            std::fprintf(stderr, "varnix_icon_gen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << icon_source(draw(16));
    out.close();
    if (!out) {
        std::fprintf(stderr, "varnix_icon_gen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

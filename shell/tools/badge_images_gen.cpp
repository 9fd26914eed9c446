// Draws the ten attention badge images at build time and writes them as a C++ header:
// 32 x 32 pixels of straight-alpha RGBA each, the numerals 1 to 9 and then nine-plus.
// A disc of warm amber with a dark navy outline and a bold navy numeral, edges smoothed by
// 8 x 8 supersampling. Usage: badge_images_gen <output header>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSize = 32;
constexpr int kSamples = 8;
constexpr double kRadius = 15.3;
constexpr double kOutline = 2.0;
constexpr double kPi = 3.14159265358979323846;

struct Point {
    double x, y;
};
using Path = std::vector<Point>;

struct Glyph {
    std::vector<Path> strokes;
};

Path line(double x1, double y1, double x2, double y2) { return {{x1, y1}, {x2, y2}}; }

// An elliptic arc, angles in degrees with y pointing down (-90 is the top).
Path arc(double cx, double cy, double rx, double ry, double from, double to) {
    Path p;
    const int steps = 48;
    for (int i = 0; i <= steps; ++i) {
        double a = (from + (to - from) * i / steps) * kPi / 180.0;
        p.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
    return p;
}

// Centre lines in a box 8 wide and 14 tall.
Glyph digit(int d) {
    switch (d) {
        case 1:
            return {{line(4.6, 0, 4.6, 14), line(4.6, 0, 1.4, 2.8)}};
        case 2:
            return {{arc(4, 4, 4, 4, -180, 30), line(7.46, 6, 0, 14), line(0, 14, 8, 14)}};
        case 3:
            return {{arc(4, 3.5, 3.6, 3.5, -160, 90), arc(4, 10.5, 4, 3.5, -90, 160)}};
        case 4:
            return {{line(6, 14, 6, 0), line(6, 0, 0, 10), line(0, 10, 8.5, 10)}};
        case 5:
            return {{line(7.5, 0, 1, 0), line(1, 0, 0.6, 6), arc(4, 9.5, 4, 4.5, -130, 145)}};
        case 6:
            return {{arc(4, 10, 4, 4, 0, 360), arc(8, 10, 8, 10, -100, -180)}};
        case 7:
            return {{line(0, 0, 8, 0), line(8, 0, 3, 14)}};
        case 8:
            return {{arc(4, 3.5, 3.4, 3.5, 0, 360), arc(4, 10.5, 4, 3.5, 0, 360)}};
        case 9:
            return {{arc(4, 4, 4, 4, 0, 360), arc(0, 4, 8, 10, 0, 80)}};
        default:
            return {};
    }
}

double segment_distance(Point p, Point a, Point b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = std::fmax(0, std::fmin(1, t));
    double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return std::sqrt(ex * ex + ey * ey);
}

struct Placed {
    Glyph glyph;
    double scale, ox, oy, half_width;
};

bool inside(const std::vector<Placed>& parts, Point p) {
    for (const auto& part : parts) {
        Point g{(p.x - part.ox) / part.scale, (p.y - part.oy) / part.scale};
        for (const auto& path : part.glyph.strokes)
            for (std::size_t i = 0; i + 1 < path.size(); ++i)
                if (segment_distance(g, path[i], path[i + 1]) * part.scale <= part.half_width)
                    return true;
    }
    return false;
}

std::vector<Placed> numeral(int image) {
    constexpr double stroke = 3.0;
    if (image < 9) {
        // one digit, 14 tall, centred
        return {{digit(image + 1), 1.0, 16 - 4, 16 - 7, stroke / 2}};
    }
    // nine-plus: a smaller nine and a plus sign beside it
    const double s = 0.78;
    const double nine_w = 8 * s, gap = 2.4, plus = 6.0;
    const double left = 16 - (nine_w + gap + plus) / 2;
    Glyph cross{{line(0, 3, 6, 3), line(3, 0, 3, 6)}};
    return {{digit(9), s, left, 16 - 7 * s, 2.6 / 2},
            {cross, 1.0, left + nine_w + gap, 16 - 3, 2.4 / 2}};
}

std::array<std::uint8_t, kSize * kSize * 4> draw(int image) {
    const std::array<double, 3> amber{0xF4, 0xC5, 0x82}, navy{0x16, 0x18, 0x26};
    auto parts = numeral(image);
    std::array<std::uint8_t, kSize * kSize * 4> out{};
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            double r = 0, g = 0, b = 0;
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    Point p{x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples};
                    double d = std::hypot(p.x - 16, p.y - 16);
                    if (d > kRadius) continue;
                    ++covered;
                    const auto& c = (d > kRadius - kOutline || inside(parts, p)) ? navy : amber;
                    r += c[0], g += c[1], b += c[2];
                }
            }
            if (covered == 0) continue;  // fully transparent pixels stay all zero
            std::uint8_t* px = &out[(y * kSize + x) * 4];
            px[0] = static_cast<std::uint8_t>(std::lround(r / covered));
            px[1] = static_cast<std::uint8_t>(std::lround(g / covered));
            px[2] = static_cast<std::uint8_t>(std::lround(b / covered));
            px[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (kSamples * kSamples)));
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: badge_images_gen <output header>\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "w");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(f,
                 "#pragma once\n// Generated by shell/tools/badge_images_gen.cpp; do not edit.\n"
                 "#include <cstdint>\nnamespace tarvo::shell::generated {\n"
                 "inline constexpr std::uint8_t kBadgeImages[10 * 4096] = {\n");
    for (int image = 0; image < 10; ++image) {
        auto pixels = draw(image);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            std::fprintf(f, "%u,%s", static_cast<unsigned>(pixels[i]), (i % 32 == 31) ? "\n" : "");
    }
    std::fprintf(f, "};\n}  // namespace tarvo::shell::generated\n");
    return std::fclose(f) == 0 ? 0 : 1;
}

// Draws the four plug-in marks' pictures (line art with a soft glow on a transparent background), encodes them
// as PNG and writes a C++ source that embeds the bytes. Run at build time:
//   korvane-mark-art OUT.cpp [PNG_DIR]
// PNG_DIR, when given, also receives the pictures as files for looking at.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "panels/kit/sorva_flame.h"

namespace {

using panels::sorva_mark::Pt;
constexpr float kPi = std::numbers::pi_v<float>;

// Channels run from 0 to 255, the scale that render rounds straight to bytes.
struct Rgb {
    float r, g, b;
};

// A shape of the line art: a polyline stroked half_width to each side, or a filled disc.
struct Shape {
    std::vector<Pt> pts;
    bool closed = false;
    float half_width = 1;
};

struct Art {
    int size = 256;
    Rgb line{}, glow{};
    float glow_sigma = 8;     // pixels
    float glow_strength = 0.55f;
    std::vector<Shape> shapes;
};

// Projects p onto the line through a and b and clamps the foot to the segment, so past an end the
// distance is to that end point, which rounds the stroke's caps. When a equals b, len2 is 0 and t
// stays 0, leaving the distance to a point; render's discs depend on this.
float segment_distance(Pt p, Pt a, Pt b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0f, 1.0f);
    const float ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return std::sqrt(ex * ex + ey * ey);
}

// RGBA rows, straight alpha: the core line over its glow.
std::vector<unsigned char> render(const Art& art) {
    const int n = art.size;
    // A pixel that no shape reaches keeps 1e9, whose glow underflows to 0, so it stays
    // transparent.
    std::vector<float> edge(std::size_t(n) * n, 1e9f);  // distance outside the nearest shape's edge
    // At four sigmas the glow factor is exp(-16), about 1e-7, far below one alpha step, so ending
    // the search box there leaves no visible border.
    const float reach = 4 * art.glow_sigma;
    auto visit = [&](Pt a, Pt b, float hw) {
        const int x0 = std::max(0, int(std::floor(std::min(a.x, b.x) - hw - reach)));
        const int x1 = std::min(n - 1, int(std::ceil(std::max(a.x, b.x) + hw + reach)));
        const int y0 = std::max(0, int(std::floor(std::min(a.y, b.y) - hw - reach)));
        const int y1 = std::min(n - 1, int(std::ceil(std::max(a.y, b.y) + hw + reach)));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const float e = segment_distance({x + 0.5f, y + 0.5f}, a, b) - hw;
                float& slot = edge[std::size_t(y) * n + x];
                // Keeping the smallest distance merges the strokes: where they cross, the glow
                // does not add up, and the order of the shapes makes no difference.
                slot = std::min(slot, e);
            }
    };
    for (const Shape& s : art.shapes) {
        if (s.pts.size() == 1) visit(s.pts[0], s.pts[0], s.half_width);
        for (std::size_t i = 1; i < s.pts.size(); ++i) visit(s.pts[i - 1], s.pts[i], s.half_width);
        if (s.closed && s.pts.size() > 2) visit(s.pts.back(), s.pts.front(), s.half_width);
    }
    std::vector<unsigned char> rgba(std::size_t(n) * n * 4, 0);
    for (std::size_t i = 0; i < edge.size(); ++i) {
        const float e = edge[i];
        // The edge is softened over one pixel: e of -0.5 gives full cover, 0 gives half and 0.5
        // gives none.
        const float core = std::clamp(0.5f - e, 0.0f, 1.0f);
        const float out = std::max(e, 0.0f) / art.glow_sigma;
        const float glow = art.glow_strength * std::exp(-out * out);
        // The glow counts only where the core leaves the pixel uncovered. On an edge with
        // glow_strength 0.5, core and glow are both 0.5, so alpha is 0.75 and is stored as 191.
        const float alpha = core + glow * (1 - core);
        if (alpha <= 0.0f) continue;
        // Dividing by alpha undoes the weighting, as straight alpha needs. The two weights add up
        // to alpha, so the result lies between l and g and fits a byte.
        auto channel = [&](float l, float g) { return (l * core + g * glow * (1 - core)) / alpha; };
        rgba[i * 4 + 0] = (unsigned char)std::lround(channel(art.line.r, art.glow.r));
        rgba[i * 4 + 1] = (unsigned char)std::lround(channel(art.line.g, art.glow.g));
        rgba[i * 4 + 2] = (unsigned char)std::lround(channel(art.line.b, art.glow.b));
        rgba[i * 4 + 3] = (unsigned char)std::lround(255 * alpha);
    }
    return rgba;
}

// Returns an empty vector when libpng reports failure. rgba must hold size * size * 4 bytes, as
// the row stride of 0 means tightly packed rows.
std::vector<unsigned char> encode(const std::vector<unsigned char>& rgba, int size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(size);
    image.height = png_uint_32(size);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t bytes = 0;
    // Without a buffer this only stores the size needed in bytes; the second call writes the
    // picture and sets the length used.
    if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, rgba.data(), 0, nullptr)) return {};
    std::vector<unsigned char> out(bytes);
    if (!png_image_write_to_memory(&image, out.data(), &bytes, 0, rgba.data(), 0, nullptr)) return {};
    out.resize(bytes);
    return out;
}

// Gives n + 1 points, both ends included; n is a divisor, so it must be at least 1. Because y
// grows downwards, rising angles turn clockwise on screen: 0 is right and kPi / 2 is down.
std::vector<Pt> arc(Pt c, float r, float a0, float a1, int n) {
    std::vector<Pt> pts;
    for (int i = 0; i <= n; ++i) {
        const float a = a0 + (a1 - a0) * float(i) / float(n);
        pts.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    return pts;
}

std::vector<Pt> ring(Pt c, float r) {
    auto pts = arc(c, r, 0, 2 * kPi, 256);
    pts.pop_back();
    return pts;
}

Shape dot(Pt c, float r) { return {{c}, false, r}; }

// The mono/duo synthesizer's mark, the same design as its vector drawing: rings, pointer, scale dots, flame.
Art sorva() {
    Art a{512, {255, 156, 110}, {255, 110, 42}, 11, 0.5f, {}};
    // Lengths are fractions of the picture's side f. cy2 sets the inner ring, pointer and scale
    // dots 7.68 pixels below the outer ring's centre; d is the cosine of 45 degrees.
    const float f = 512, cx = 256, cy = 256, cy2 = cy + 0.015f * f, d = 0.7071f;
    a.shapes.push_back({ring({cx, cy}, 0.455f * f), true, 0.0085f * f});
    a.shapes.push_back({ring({cx, cy2}, 0.255f * f), true, 0.0075f * f});
    a.shapes.push_back({{{cx - 0.1683f * f * d, cy2 - 0.1683f * f * d}, {cx - 0.24735f * f * d, cy2 - 0.24735f * f * d}},
                        false, 0.0085f * f});
    // Clockwise from lower left to lower right in steps of 45 degrees, leaving the bottom open.
    // The first and last dots are larger, with a radius of 8.2 pixels against 6.1.
    const Pt dirs[7] = {{-d, d}, {-1, 0}, {-d, -d}, {0, -1}, {d, -d}, {1, 0}, {d, d}};
    for (int i = 0; i < 7; ++i)
        a.shapes.push_back(dot({cx + 0.33f * f * dirs[i].x, cy2 + 0.33f * f * dirs[i].y},
                               (i == 0 || i == 6 ? 0.016f : 0.012f) * f));
    auto place = [&](std::vector<Pt> pts) {
        for (Pt& p : pts) p = {cx + (0.27f * p.x + 0.504f - 0.5f) * f, cy + (0.27f * p.y + 0.6419f - 0.5f) * f};
        return pts;
    };
    using panels::sorva_mark::flame_points;
    a.shapes.push_back({place(flame_points(panels::sorva_mark::kOuterFlame, 0)), false, 0.0075f * f});
    a.shapes.push_back({place(flame_points(panels::sorva_mark::kInnerFlame, -0.1f)), false, 0.0055f * f});
    return a;
}

// The sampled-instrument player's mark: an outer ring, a three-quarter disc outline (open at the upper right)
// with two quarter arcs in its open quarter, and a centre dot.
Art lumo() {
    Art a{512, {255, 154, 95}, {255, 106, 19}, 11, 0.5f, {}};
    const Pt c{256, 256};
    a.shapes.push_back({ring(c, 0.455f * 512), true, 0.0085f * 512});
    const float r = 0.27f * 512;
    // Starting at the centre yields both straight edges: one out to the arc's start at the right,
    // the other as the closing segment from its end at the top.
    std::vector<Pt> pie{c};
    for (Pt p : arc(c, r, 0, 1.5f * kPi, 192)) pie.push_back(p);
    a.shapes.push_back({pie, true, 0.008f * 512});
    // The trim angle shrinks as the radius grows, to keep the end gaps alike: 0.12 at 61 pixels is
    // about 7.4 pixels, and 0.08 at 102 is about 8.2.
    a.shapes.push_back({arc(c, 0.12f * 512, -0.5f * kPi + 0.12f, -0.12f, 48), false, 0.007f * 512});
    a.shapes.push_back({arc(c, 0.20f * 512, -0.5f * kPi + 0.08f, -0.08f, 64), false, 0.007f * 512});
    a.shapes.push_back(dot(c, 0.022f * 512));
    return a;
}

// The amp-capture look's mark: a plectrum outline carrying a waveform, inside a ring.
Art quorrel() {
    Art a{256, {0, 255, 255}, {0, 255, 255}, 6, 0.45f, {}};
    const Pt c{128, 128};
    a.shapes.push_back({ring(c, 116), true, 2.6f});
    // Plectrum: a rounded triangle, broad at the top and pointed at the bottom.
    std::vector<Pt> pick;
    auto bez = [&](Pt p0, Pt p1, Pt p2, Pt p3) {
        // t stops at 23/24 because the end point is the next curve's first point. The calls below
        // must therefore stay in order, each starting where the one before ended, with the last
        // returning to the first start.
        for (int i = 0; i < 24; ++i) {
            const float t = float(i) / 24, u = 1 - t;
            pick.push_back({u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                            u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
        }
    };
    bez({128, 44}, {178, 44}, {206, 58}, {202, 92});
    bez({202, 92}, {196, 140}, {150, 196}, {128, 212});
    bez({128, 212}, {106, 196}, {60, 140}, {54, 92});
    bez({54, 92}, {50, 58}, {78, 44}, {128, 44});
    a.shapes.push_back({pick, true, 2.6f});
    std::vector<Pt> wave;
    for (int i = 0; i <= 60; ++i) {
        const float t = float(i) / 60;
        // The envelope is 0 at both ends and 1 in the middle, so the three waves taper to the base
        // line at y 112 and stay within 26 pixels of it.
        const float env = std::sin(kPi * t);
        wave.push_back({78 + 100 * t, 112 - 26 * env * std::sin(3 * 2 * kPi * t)});
    }
    a.shapes.push_back({wave, false, 2.2f});
    return a;
}

// The drum-kit panel's mark: a lightning bolt across a ring.
Art gravlok() {
    Art a{256, {255, 214, 120}, {255, 160, 20}, 6, 0.5f, {}};
    a.shapes.push_back({ring({128, 128}, 98), true, 3.0f});
    a.shapes.push_back({{{150, 10}, {70, 140}, {120, 140}, {96, 246}, {190, 108}, {138, 108}, {172, 10}}, true, 3.0f});
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: korvane-mark-art OUT.cpp [PNG_DIR]\n");
        return 2;
    }
    struct Named {
        const char* name;
        Art art;
    };
    const Named marks[] = {{"sorva", sorva()}, {"lumo", lumo()}, {"quorrel", quorrel()}, {"gravlok", gravlok()}};
    std::string src =
        "// Generated by korvane-mark-art: the marks' pictures as PNG bytes.\n"
        "#include \"panels/kit/mark_pictures.h\"\n\nnamespace panels::marks::pictures {\nnamespace {\n";
    // Collected apart because the arrays sit in an unnamed namespace, which has to close before
    // the functions that expose them are defined.
    std::string getters;
    for (const Named& m : marks) {
        const std::vector<unsigned char> png = encode(render(m.art), m.art.size);
        // OUT.cpp is opened only after the loop, so a failure here leaves it untouched.
        if (png.empty()) {
            std::fprintf(stderr, "korvane-mark-art: %s does not encode\n", m.name);
            return 1;
        }
        if (argc > 2) {
            const std::string path = std::string(argv[2]) + "/" + m.name + "-mark.png";
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fwrite(png.data(), 1, png.size(), f);
                std::fclose(f);
            }
        }
        src += "constexpr std::uint8_t k_" + std::string(m.name) + "[] = {";
        for (std::size_t i = 0; i < png.size(); ++i) {
            if (i % 24 == 0) src += "\n    ";
            src += std::to_string(int(png[i])) + ",";
        }
        src += "\n};\n";
        getters += "std::span<const std::uint8_t> " + std::string(m.name) + "() { return k_" + m.name + "; }\n";
    }
    src += "}  // namespace\n\n" + getters + "\n}  // namespace panels::marks::pictures\n";
    FILE* out = std::fopen(argv[1], "wb");
    // fclose is part of the test because buffered bytes may be written only then, so a full disk
    // can first show up there.
    if (!out || std::fwrite(src.data(), 1, src.size(), out) != src.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "korvane-mark-art: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

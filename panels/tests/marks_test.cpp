// The plug-in marks: the embedded pictures decode to what they show, each is decoded once per toolkit context
// and kept as a texture, a picture that cannot be shown leaves the synthesizer's vector drawing (and the
// player's square blank), and the vector drawing's helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "kit_frame.h"
#include "panels/kit/marks.h"

namespace {

using kit_test::Frame;
using panels::host::Rect;
namespace marks = panels::marks;

// A device that hands out numbered textures and remembers what it made and freed.
struct FakeDevice final : marks::Textures {
    bool refuse = false;
    std::vector<std::string> made;
    std::vector<std::uintptr_t> freed;
    std::uint32_t last_w = 0, last_h = 0;
    ImTextureID create(std::string_view name, std::uint32_t w, std::uint32_t h, const std::uint8_t*) override {
        if (refuse) return nullptr;
        made.emplace_back(name);
        last_w = w;
        last_h = h;
        return reinterpret_cast<ImTextureID>(std::uintptr_t(made.size()));
    }
    void destroy(ImTextureID t) override { freed.push_back(reinterpret_cast<std::uintptr_t>(t)); }
};

// Images drawn with a texture other than the font atlas (six indices each; neighbours share a command).
int images(ImDrawList* draw) {
    unsigned n = 0;
    for (const ImDrawCmd& cmd : draw->CmdBuffer)
        if (cmd.TextureId != ImGui::GetIO().Fonts->TexID) n += cmd.ElemCount;
    return int(n / 6);
}

const std::uint32_t kLine = 0x7EA7FF;  // (255, 167, 126) packed, alpha dropped: the vector drawing's line

TEST(MarkPictures, DecodeToTransparentLineArtOfTheirSizesAndColours) {
    struct Case {
        const marks::Picture& picture;
        std::uint32_t size;
        std::uint8_t r, g, b;  // the line's colour
    };
    for (const Case& c : std::vector<Case>{{marks::sorva_picture(), 512, 255, 156, 110},
                                           {marks::lumo_picture(), 512, 255, 154, 95},
                                           {marks::quorrel_picture(), 256, 0, 255, 255},
                                           {marks::gravlok_picture(), 256, 255, 214, 120}}) {
        const auto d = marks::decode(c.picture.png);
        ASSERT_TRUE(d) << c.picture.cache_id;
        EXPECT_EQ(d->width, c.size);
        EXPECT_EQ(d->height, c.size);
        ASSERT_EQ(d->rgba.size(), std::size_t(c.size) * c.size * 4);
        EXPECT_EQ(d->rgba[3], 0) << "a transparent corner";
        std::size_t opaque = 0, glow = 0;
        bool line_colour = false;
        for (std::size_t i = 0; i < d->rgba.size(); i += 4) {
            const std::uint8_t a = d->rgba[i + 3];
            if (a == 255) {
                ++opaque;
                line_colour |= d->rgba[i] == c.r && d->rgba[i + 1] == c.g && d->rgba[i + 2] == c.b;
            } else if (a >= 16) {
                ++glow;
            }
        }
        EXPECT_TRUE(line_colour) << c.picture.cache_id;
        EXPECT_GT(opaque, std::size_t(c.size) * 4) << "line art, not specks";
        EXPECT_GT(glow, opaque) << "a soft glow around the lines";
        EXPECT_LT(opaque + glow, std::size_t(c.size) * c.size / 2) << "mostly transparent";
    }
    const std::vector<std::uint8_t> junk{0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_FALSE(marks::decode(junk));
    EXPECT_FALSE(marks::decode({}));
}

TEST(Marks, APictureIsDecodedOncePerContextAndDrawnAsAnImage) {
    FakeDevice device;
    {
        Frame f;
        marks::install(&device);
        const std::uint64_t before = marks::decode_count();
        const Rect sq{10, 10, 74, 74};
        panels::sorva_mark::paint(f.draw(), sq);
        panels::sorva_mark::paint(f.draw(), Rect{100, 10, 132, 42});
        EXPECT_EQ(marks::decode_count() - before, 1u);
        ASSERT_EQ(device.made, std::vector<std::string>{"sorva-mark"});
        EXPECT_EQ(device.last_w, 512u);
        EXPECT_EQ(images(f.draw()), 2);
        // The image covers the square with the whole texture, untinted.
        const ImDrawVert& first = f.draw()->VtxBuffer[f.draw()->VtxBuffer.Size - 4];
        EXPECT_EQ(first.col, IM_COL32_WHITE);
        EXPECT_EQ(first.uv.x, 0.0f);
        EXPECT_EQ(first.uv.y, 0.0f);
        EXPECT_EQ(first.pos.x, 100.0f);
        f.next();
        panels::lumo_mark::paint(f.draw(), sq);
        panels::sorva_mark::paint(f.draw(), sq);
        EXPECT_EQ(marks::decode_count() - before, 2u);  // the player's picture, once
        EXPECT_EQ((device.made), (std::vector<std::string>{"sorva-mark", "lumo-mark"}));
        {
            const auto entry = panels::lumo_mark::texture("sorva-mark-texture");
            ASSERT_TRUE(entry);
            EXPECT_FALSE(entry->failed());
            // A handle keeps its texture alive past the cache's entry.
            marks::release();
            EXPECT_EQ(device.freed, std::vector<std::uintptr_t>{2});
        }
        EXPECT_EQ(device.freed, (std::vector<std::uintptr_t>{2, 1}));
        EXPECT_FALSE(panels::lumo_mark::texture("sorva-mark-texture"));
    }
    // A new context (the editor opened again) decodes again.
    Frame other;
    marks::install(&device);
    const std::uint64_t before = marks::decode_count();
    panels::sorva_mark::paint(other.draw(), Rect{0, 0, 20, 20});
    EXPECT_EQ(marks::decode_count() - before, 1u);
    marks::release();
}

TEST(Marks, APictureThatCannotBeShownFallsBackOnceAndForAll) {
    const std::vector<std::uint8_t> broken{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
    const marks::Picture bad_sorva{"sorva-mark-texture", "sorva-mark", broken};
    const marks::Picture bad_lumo{"lumo-mark-texture", "lumo-mark", broken};
    struct Case {
        const char* what;
        bool refuse;  // the device cannot make the texture
        bool broken;  // the bytes do not decode
    };
    for (const Case& c : std::vector<Case>{{"bytes that do not decode", false, true},
                                           {"a device that refuses the texture", true, false}}) {
        FakeDevice device;
        device.refuse = c.refuse;
        Frame f;
        marks::install(&device);
        const std::uint64_t before = marks::decode_count();
        const Rect sq{0, 0, 100, 100};
        for (int frame = 0; frame < 2; ++frame) {
            const std::size_t m = f.mark();
            panels::sorva_mark::paint(f.draw(), sq, c.broken ? bad_sorva : marks::sorva_picture());
            const auto sorva = f.since(m);
            EXPECT_GT(kit_test::count_colour(sorva, {255, 167, 126}), 0) << c.what << ": the vector drawing";
            const std::size_t m2 = f.mark();
            panels::lumo_mark::paint(f.draw(), sq, c.broken ? bad_lumo : marks::lumo_picture());
            EXPECT_TRUE(f.since(m2).empty()) << c.what << ": the player's square stays empty";
            EXPECT_EQ(images(f.draw()), 0);
            f.next();
        }
        EXPECT_EQ(marks::decode_count() - before, 2u) << c.what << ": one try per picture";
        const auto entry = panels::lumo_mark::texture("sorva-mark-texture");
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry->failed());
        marks::release();
    }
}

TEST(SorvaVector, CirclePointsStartAtAngleZeroAndRunClockwise) {
    const auto pts = panels::sorva_mark::circle_pts(ImVec2(50, 40), 10, 24);
    ASSERT_EQ(pts.size(), 24u);
    EXPECT_FLOAT_EQ(pts[0].x, 60);
    EXPECT_FLOAT_EQ(pts[0].y, 40);
    EXPECT_NEAR(pts[6].x, 50, 1e-4);  // a quarter turn: straight down on the screen
    EXPECT_NEAR(pts[6].y, 50, 1e-4);
    EXPECT_TRUE(panels::sorva_mark::circle_pts(ImVec2(0, 0), 1, 0).empty());
}

TEST(SorvaVector, FlameOutlinesHaveTenPointsPerSegmentAndTheOuterOneCloses) {
    using panels::sorva_mark::flame_paths;
    const auto outer = flame_paths(panels::sorva_mark::kOuterFlame, 0.0f);
    const auto inner = flame_paths(panels::sorva_mark::kInnerFlame, -0.1f);
    ASSERT_EQ(outer.size(), 61u);
    ASSERT_EQ(inner.size(), 41u);
    EXPECT_EQ(outer.front().x, 0.0f);
    EXPECT_EQ(outer.front().y, 0.0f);
    EXPECT_EQ(outer.back().x, outer.front().x);
    EXPECT_EQ(outer.back().y, outer.front().y);
    EXPECT_FLOAT_EQ(outer[10].x, -0.38f);  // the first segment's end
    EXPECT_FLOAT_EQ(outer[40].y, -1.0f);   // the tip
    // t = 0.5 of the first segment: (p0 + 3 c1 + 3 c2 + end) / 8.
    EXPECT_NEAR(outer[5].x, (0 + 3 * -0.3f + 3 * -0.4f + -0.38f) / 8, 1e-6);
    EXPECT_EQ(inner.front().y, -0.1f);
}

TEST(SorvaVector, RingDetailAndLineWidthsFollowTheSquare) {
    // The outer ring is the first three strokes: glow layers 3.2 and 1.8 times the line, then the line. Without
    // anti-aliasing a closed stroke is four vertices per point, so the ring's point count shows in the list.
    struct Case {
        float side;
        int points;
        float width;  // of the outer ring
    };
    for (const Case& c : std::vector<Case>{{20, 24, 0.8f}, {100, 50, 0.8f}, {300, 96, 2.4f}}) {
        Frame f;
        const std::size_t m = f.mark();
        panels::sorva_mark::vector(f.draw(), Rect{0, 0, c.side, c.side});
        const auto v = f.since(m);
        const std::size_t layer = std::size_t(4 * c.points);
        ASSERT_GT(v.size(), 3 * layer);
        EXPECT_EQ(kit_test::rgb_of(v[0].col), 0x071128u) << c.side;           // (40, 17, 7)
        EXPECT_EQ(kit_test::rgb_of(v[layer].col), 0x0F2659u) << c.side;       // (89, 38, 15)
        EXPECT_EQ(kit_test::rgb_of(v[2 * layer].col), kLine) << c.side;
        EXPECT_NE(kit_test::rgb_of(v[3 * layer].col), kLine) << c.side;       // the inner ring's glow begins
        // The line layer's outer edge: the ring's radius plus half the width, at the first point (angle 0).
        const auto line = kit_test::bounds(std::vector<ImDrawVert>(v.begin() + std::ptrdiff_t(2 * layer),
                                                                   v.begin() + std::ptrdiff_t(3 * layer)));
        EXPECT_NEAR(line.x1, c.side / 2 + 0.455f * c.side + c.width / 2, 0.02f) << c.side;
    }
}

}  // namespace

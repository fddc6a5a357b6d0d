/*
 * Turns a one-byte icon code into fills and strokes on an ImGui draw list. draw() centres a G on
 * the target rectangle with a scale and a packed colour, then draw_vector() picks the shapes for
 * the code and issues them in icon units. The primitives of G convert those units to screen points
 * through at() and take the stroke width from w(), so the shapes themselves hold no screen sizes.
 * The two mark codes leave this path early and are handed to their own painters with a square.
 * Nothing is kept between calls; what a helper needs travels in the G it is given.
 */
#include "panels/kit/icons.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "panels/kit/marks.h"

namespace panels::icons {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// The longest polyline an icon strokes (the arcs of the teardrop stay well below).
constexpr std::size_t kMaxPoints = 64;

using Pts = std::array<ImVec2, kMaxPoints>;

// Maps icon units to screen points and returns how many were written. Points past the 64th are
// dropped without notice, and only the first n entries of `out` belong to the shape, so callers
// must pass n on rather than the array's size.
std::size_t to_screen(const G& g, std::span<const ImVec2> pts, Pts& out) {
    const std::size_t n = std::min(pts.size(), out.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = g.at(pts[i].x, pts[i].y);
    return n;
}

float rounding(float radius, float s) { return std::min(std::round(radius * s), 255.0f); }

// Star points: ten points alternating 6.5 and 2.9 units from (0, 0.5), the first the top tip.
std::array<ImVec2, 10> star_points() {
    std::array<ImVec2, 10> p{};
    for (int i = 0; i < 10; ++i) {
        // With y pointing down, -pi/2 is straight up and growing angles run clockwise in steps of
        // 36 degrees. Point 0 lands at (0, -6), and point 5, an inner one, at (0, 3.4).
        const float theta = -kPi / 2 + float(i) * kPi / 5;
        const float r = i % 2 == 0 ? 6.5f : 2.9f;
        p[std::size_t(i)] = ImVec2(r * std::cos(theta), r * std::sin(theta) + 0.5f);
    }
    return p;
}

// A filled arrowhead at `tip`, pointing along the unit direction (dx, dy).
void arrowhead(const G& g, float tx, float ty, float dx, float dy, float length, float half) {
    // The centre of the base lies `length` back from the tip, and the two other corners lie `half`
    // to either side of it along the perpendicular (-dy, dx). A direction that is not of unit
    // length would scale both measures.
    const float bx = tx - dx * length, by = ty - dy * length;
    g.fill({{tx, ty}, {bx - dy * half, by + dx * half}, {bx + dy * half, by - dx * half}});
}

// The curved arrow of Redo (sign 1) and Undo (sign -1, mirrored left to right): an arc over the top ending in
// an arrowhead that points down.
void curved_arrow(const G& g, float sign) {
    std::array<ImVec2, 16> pts{};
    const int n = 12;
    for (int i = 0; i <= n; ++i) {
        // The sweep runs from 0.15 rad above the left end of the horizontal to 0.4 rad before the
        // right end. The final point is about (4.6, 0.05) for sign 1.
        const float a = kPi + 0.15f + (kPi - 0.55f) * float(i) / float(n);
        pts[std::size_t(i)] = ImVec2(sign * 5.0f * std::cos(a), 2.0f + 5.0f * std::sin(a));
    }
    g.line(std::span<const ImVec2>(pts.data(), std::size_t(n + 1)));
    // The tip is placed 3.2 below the arc's end and the head is 3.2 long, so its base sits exactly
    // on the end of the stroke. Change both numbers together. The head is symmetrical, so it needs
    // no mirroring for sign -1.
    const ImVec2 end = pts[std::size_t(n)];
    arrowhead(g, end.x, end.y + 3.2f, 0.0f, 1.0f, 3.2f, 2.6f);
}

// A four-pointed sparkle filled as four kites around its centre.
void sparkle(const G& g, float cx, float cy, float r) {
    // The waist points sit on the diagonals, 0.28 r from the centre on each axis. A smaller factor
    // makes the points of the star thinner.
    const float in = r * 0.28f;
    const ImVec2 tips[4] = {{cx, cy - r}, {cx + r, cy}, {cx, cy + r}, {cx - r, cy}};
    const ImVec2 waist[4] = {{cx + in, cy - in}, {cx + in, cy + in}, {cx - in, cy + in}, {cx - in, cy - in}};
    // The whole outline is concave and cannot go to the convex fill in one piece, but each kite
    // (centre, waist before the tip, tip, waist after it) is convex. (i + 3) % 4 is the previous
    // waist with wrap-around: tip 0 uses waists 3 and 0.
    for (int i = 0; i < 4; ++i) g.fill({{cx, cy}, waist[(i + 3) % 4], tips[i], waist[i]});
}

void folder(const G& g) { g.closed({{-6.5f, -4.5f}, {-2, -4.5f}, {-0.5f, -3}, {6.5f, -3}, {6.5f, 5}, {-6.5f, 5}}); }

// An open-topped tray shared by Export and Download, which differ only in the direction of the
// arrow above it.
void tray(const G& g) { g.line({{-6, 1}, {-6, 6}, {6, 6}, {6, 1}}); }

// y = base + amp sin(freq x) for x from x0 to x1 in 12 steps.
void wave(const G& g, float x0, float x1, float base, float amp, float freq) {
    std::array<ImVec2, 13> pts{};
    for (int i = 0; i <= 12; ++i) {
        // `freq` is in radians per icon unit and the phase counts from x = 0, not from x0, so
        // moving the span also shifts the wave within it. From -6 to 6 the samples are one unit
        // apart; at freq 1.3 that is just under five per period, so a much higher value would look
        // jagged.
        const float x = x0 + (x1 - x0) * float(i) / 12.0f;
        pts[std::size_t(i)] = ImVec2(x, base + amp * std::sin(freq * x));
    }
    g.line(pts);
}

void magnifier(const G& g) {
    g.ring(-1.2f, -1.2f, 4.3f);
    // The lens reaches about (1.84, 1.84) on the diagonal, so a handle starting at (2, 2) meets
    // its stroke without running into the glass.
    g.line({{2, 2}, {6, 6}});
}

void keys(const G& g) {
    g.rect(-6.5f, -5.5f, 6.5f, 5.5f, 1);
    g.line({{-2.2f, -5.5f}, {-2.2f, 5.5f}});
    g.line({{2.2f, -5.5f}, {2.2f, 5.5f}});
    // Each short key is centred on a divider, 1.2 units to either side of x = -2.2 and x = 2.2, so
    // it must move together with its line.
    g.rect_fill(-3.4f, -5.5f, -1.0f, 0.5f, 0);
    g.rect_fill(1.0f, -5.5f, 3.4f, 0.5f, 0);
}

void pads(const G& g) {
    // Two tones of the one colour in a checker pattern: the weaker one at about half opacity.
    const ImU32 weak = (g.k & 0x00FFFFFFu) | (((g.k >> 24) * 115 / 255) << 24);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) {
            // Pad centres are 3.4 apart and each pad is 2.4 wide, leaving gaps of one unit. The
            // grid is centred: x runs from -5.1 to 5.1 and y from -3.4 to 3.4.
            const float x = -5.1f + 3.4f * float(col), y = -3.4f + 3.4f * float(row);
            // The primitives draw in the context's own colour, so the tone is changed on a copy.
            // The caller's G keeps its full colour.
            G tone = g;
            tone.k = (row + col) % 2 == 0 ? g.k : weak;
            tone.rect_fill(x - 1.2f, y - 1.2f, x + 1.2f, y + 1.2f, 0.4f);
        }
}

void sparkles(const G& g) {
    sparkle(g, -2.0f, 1.5f, 5.0f);
    sparkle(g, 4.0f, -4.0f, 2.5f);
}

// Shapes are painted in the order of the calls, later ones on top. Codes that share a picture
// share a case label, and a value outside the enum matches no case and paints nothing.
void draw_vector(const G& g, Icon icon) {
    switch (icon) {
        case Icon::Play: g.fill({{-4, -5.5f}, {5.5f, 0}, {-4, 5.5f}}); break;
        case Icon::Stop: g.rect_fill(-4.5f, -4.5f, 4.5f, 4.5f, 1); break;
        case Icon::Record: g.disc(0, 0, 5); break;
        case Icon::ToStart:
            g.rect_fill(-5.5f, -5, -3.5f, 5, 0);
            g.fill({{5, -5}, {5, 5}, {-3, 0}});
            break;
        case Icon::Loop: {
            // The arc covers 5.6 of the 6.28 radians, clockwise from the upper right to just short
            // of the top, which leaves a gap for the arrowhead. The tip is 2.6 along the tangent
            // past the arc's end and the head is 3.2 long, so its base overlaps the stroke by 0.6
            // and no seam shows.
            const float a0 = -1.0f, a1 = 4.6f;
            g.arc(0, 0, 5, a0, a1);
            // Clockwise tangent at the arc's end.
            arrowhead(g, 5 * std::cos(a1) - 2.6f * std::sin(a1), 5 * std::sin(a1) + 2.6f * std::cos(a1),
                      -std::sin(a1), std::cos(a1), 3.2f, 2.4f);
            break;
        }
        case Icon::Metronome:
            g.closed({{-2.5f, -6}, {2.5f, -6}, {5.5f, 6}, {-5.5f, 6}});
            g.line({{0, 3}, {4, -5}});
            g.line({{-4.5f, 2.5f}, {4.5f, 2.5f}});
            break;
        case Icon::Redo: curved_arrow(g, 1.0f); break;
        case Icon::Undo: curved_arrow(g, -1.0f); break;
        case Icon::Pointer:
            g.closed({{-3, -6.5f}, {-3, 4}, {-0.5f, 1.8f}, {1.3f, 6}, {3, 5.2f}, {1.2f, 1.2f}, {4.5f, 1.2f}});
            break;
        case Icon::Span:
            g.line({{-5, -6}, {-5, 6}});
            g.line({{5, -6}, {5, 6}});
            g.rect_fill(-3.5f, -2.5f, 3.5f, 2.5f, 0.5f);
            break;
        case Icon::Split:
            g.line({{0, -6.5f}, {0, 6.5f}});
            g.fill({{-6, -3}, {-1.5f, 0}, {-6, 3}});
            g.fill({{6, 3}, {1.5f, 0}, {6, -3}});
            break;
        case Icon::Pencil:
            g.closed({{3, -6.5f}, {6.5f, -3}, {-3, 6.5f}, {-6.5f, 6.5f}, {-6.5f, 3}});
            g.line({{1, -4.5f}, {4.5f, -1}});
            break;
        case Icon::Slashed:
            g.circle(5.5f);
            g.line({{-3.9f, 3.9f}, {3.9f, -3.9f}});
            break;
        case Icon::ZoomIn:
            magnifier(g);
            // The plus is centred on (-1.2, -1.2), the centre of the lens in magnifier(). Moving
            // one without the other puts the sign off centre.
            g.line({{-3.2f, -1.2f}, {0.8f, -1.2f}});
            g.line({{-1.2f, -3.2f}, {-1.2f, 0.8f}});
            break;
        case Icon::Bars: {
            // Heights are measured upwards from a common base at y = 6, so the tallest bar, 11,
            // spans y from -5 to 6. The centres run from -6.25 to 6.25 in steps of 2.5.
            constexpr float heights[6] = {4, 8, 6, 11, 7, 3};
            for (int i = 0; i < 6; ++i) {
                const float x = -6.25f + 2.5f * float(i);
                g.rect_fill(x - 0.75f, 6 - heights[i], x + 0.75f, 6, 0.3f);
            }
            break;
        }
        case Icon::Keys:
        case Icon::KeysAlt: keys(g); break;
        case Icon::DropIn:
            g.line({{-6, 0}, {-6, 6}, {6, 6}, {6, 0}});
            g.line({{-4, -6.5f}, {-1, 2}});
            g.line({{4, -6.5f}, {1, 2}});
            break;
        case Icon::Merge:
            g.line({{-6, -5.5f}, {-1.5f, 0}, {4, 0}});
            g.line({{-6, 5.5f}, {-1.5f, 0}});
            g.line({{-6, 0}, {-1.5f, 0}});
            g.fill({{3.5f, -3}, {6.5f, 0}, {3.5f, 3}});
            break;
        case Icon::Oscillator: {
            g.rect(-6.5f, -5, 6.5f, 5, 1.5f);
            // One full sine period in 12 steps, x from -4.5 to 4.5. The minus sign makes the first
            // half rise on screen, since y grows downwards.
            std::array<ImVec2, 13> pts{};
            for (int i = 0; i <= 12; ++i)
                pts[std::size_t(i)] = ImVec2(0.75f * float(i) - 4.5f, -2.6f * std::sin(2 * kPi * float(i) / 12));
            g.line(pts);
            break;
        }
        case Icon::Dial:
            g.circle(6);
            g.line({{0, 0}, {3.5f, -3.5f}});
            g.disc(0, 0, 1.3f);
            break;
        case Icon::Slices:
            g.rect(-6.8f, -3, -2.6f, 3, 1);
            g.rect(-2.1f, -3, 2.1f, 3, 1);
            g.rect(2.6f, -3, 6.8f, 3, 1);
            break;
        case Icon::Pads:
        case Icon::PadsAlt: pads(g); break;
        case Icon::Eq: {
            std::array<ImVec2, 17> pts{};
            for (int i = 0; i <= 16; ++i) {
                const float t = float(i) / 16;
                // A level line at y = 1 with two bell curves on it: a bump 4.5 high near t = 0.3,
                // peaking at about y = -3.5, and a dip 3.5 deep at t = 0.75, reaching y = 4.5. The
                // factors 40 and 50 set how narrow they are.
                pts[std::size_t(i)] = ImVec2(13 * t - 6.5f, 1 - 4.5f * std::exp(-40 * (t - 0.3f) * (t - 0.3f)) +
                                                                 3.5f * std::exp(-50 * (t - 0.75f) * (t - 0.75f)));
            }
            g.line(pts);
            g.line({{-6.5f, 6}, {6.5f, 6}});
            break;
        }
        case Icon::Graph:
            g.line({{-6, -6}, {-6, 6}, {6, 6}});
            g.line({{-4, 3}, {-1, -1}, {2, 1}, {5.5f, -4}});
            break;
        case Icon::Signal:
            // The arcs share one centre at the left and narrow as they grow. At radius 11 a
            // half-angle of 54 degrees reaches 8.9 units up and down; the 72 degrees of the inner
            // arc would reach 10.5 and leave the 20-unit box.
            g.arc(-5, 0, 3, -0.4f * kPi, 0.4f * kPi);
            g.arc(-5, 0, 7, -0.36f * kPi, 0.36f * kPi);
            g.arc(-5, 0, 11, -0.3f * kPi, 0.3f * kPi);
            break;
        case Icon::Folder: folder(g); break;
        case Icon::Save:
            g.closed({{-6, -6}, {3.5f, -6}, {6, -3.5f}, {6, 6}, {-6, 6}});
            g.rect(-3, 0.5f, 3, 6, 0);
            g.line({{-3, -6}, {-3, -2.5f}, {2, -2.5f}, {2, -6}});
            break;
        case Icon::Export:
            tray(g);
            g.line({{0, 3}, {0, -6}});
            g.line({{-3, -3}, {0, -6}, {3, -3}});
            break;
        case Icon::Search: magnifier(g); break;
        case Icon::Star: g.closed(star_points()); break;
        case Icon::StarFilled: {
            const auto p = star_points();
            // The star is concave, so it is filled as a fan of ten triangles. Their common corner
            // has to be (0, 0.5), the centre star_points() uses; the modulo closes the fan from
            // point 9 back to point 0.
            for (std::size_t i = 0; i < 10; ++i) g.fill({{0, 0.5f}, p[i], p[(i + 1) % 10]});
            break;
        }
        case Icon::Plus:
            g.line({{-5, 0}, {5, 0}});
            g.line({{0, -5}, {0, 5}});
            break;
        case Icon::Close:
            g.line({{-4, -4}, {4, 4}});
            g.line({{-4, 4}, {4, -4}});
            break;
        case Icon::ChevronRight: g.line({{-2, -4.5f}, {2.5f, 0}, {-2, 4.5f}}); break;
        case Icon::Mic:
            g.rect(-2.5f, -6.5f, 2.5f, 1.5f, 2.5f);
            // Positive angles lie below the centre because y grows downwards, so this is the
            // cradle under the capsule, and its lowest point (0, 5) is where the stand starts.
            g.arc(0, 0, 5, 0.1f, kPi - 0.1f);
            g.line({{0, 5}, {0, 7}});
            break;
        case Icon::Speaker:
            g.closed({{-6, -2}, {-3.5f, -2}, {0, -5.5f}, {0, 5.5f}, {-3.5f, 2}, {-6, 2}});
            g.arc(1, 0, 2.5f, -0.8f, 0.8f);
            g.arc(1, 0, 5, -0.8f, 0.8f);
            break;
        case Icon::Typing:
            g.rect(-7, -4.5f, 7, 4.5f, 1.5f);
            for (float x : {-4.0f, -1.3f, 1.3f, 4.0f}) g.disc(x, -1.6f, 0.8f);
            g.line({{-3, 2}, {3, 2}});
            break;
        case Icon::Nodes:
            g.rect(-3, -3, 3, 3, 0);
            for (float x : {-3.5f, 3.5f})
                for (float y : {-3.5f, 3.5f}) g.ring(x, y, 1.8f);
            break;
        case Icon::Help: {
            g.circle(6.5f);
            // The end angle is shared by the hook and the first point of the stem, so the two
            // strokes join at about (1.98, -0.45) whatever value it has.
            const float a1 = 0.6f;
            g.arc(0, -1.8f, 2.4f, -kPi, a1);
            g.line({{2.4f * std::cos(a1), -1.8f + 2.4f * std::sin(a1)}, {0, 1.0f}, {0, 2.0f}});
            g.disc(0, 4.2f, 0.9f);
            break;
        }
        case Icon::Sparkle:
        case Icon::SparkleAlt: sparkles(g); break;
        case Icon::Faders: {
            constexpr float xs[3] = {-4, 0, 4}, ys[3] = {2, -3, 0.5f};
            for (int i = 0; i < 3; ++i) {
                g.line({{xs[i], -6}, {xs[i], 6}});
                g.rect_fill(xs[i] - 1.6f, ys[i] - 1.1f, xs[i] + 1.6f, ys[i] + 1.1f, 0.5f);
            }
            break;
        }
        case Icon::DropWave: {
            // Teardrop: the tip, then the circle round the bottom between the two tangent points.
            std::array<ImVec2, 20> pts{};
            pts[0] = ImVec2(0, -7);
            // The tip is 9 units above the centre (0, 2), twice the radius of 4.5, so the tangent
            // points lie 60 degrees either side of straight up. That gives a start at -30 degrees
            // and a sweep of 240. The tip and the 19 arc points fill the array exactly; more steps
            // need a larger one.
            for (int i = 0; i <= 18; ++i) {
                const float a = -kPi / 6 + (4 * kPi / 3) * float(i) / 18;
                pts[std::size_t(i + 1)] = ImVec2(4.5f * std::cos(a), 2 + 4.5f * std::sin(a));
            }
            g.closed(pts);
            std::array<ImVec2, 13> w{};
            for (int i = 0; i <= 12; ++i) {
                const float x = -3.5f + 7 * float(i) / 12;
                // A damped sine measured from the left end: it starts on the centre line, and its
                // envelope shrinks from 1.8 units to about 0.22 at the right.
                w[std::size_t(i)] = ImVec2(x, 2 - 1.8f * std::exp(-0.3f * (x + 3.5f)) * std::sin(2.2f * (x + 3.5f)));
            }
            g.line(w);
            break;
        }
        case Icon::BoltCircle:
            g.circle(6.5f);
            g.closed({{1, -5}, {-3, 0.5f}, {-0.3f, 0.5f}, {-1, 5}, {3, -0.5f}, {0.3f, -0.5f}});
            g.disc(-3.6f, -2.6f, 0.8f);
            g.disc(3.6f, 2.6f, 0.8f);
            break;
        case Icon::ArcWaves:
            g.arc(2.5f, -1.0f, 3.5f, -2.6f, -0.5f);
            wave(g, -6, 6, 1.5f, 1.0f, 1.3f);
            wave(g, -6, 6, 4.5f, 1.0f, 1.3f);
            break;
        case Icon::WaveDots: {
            wave(g, -6, 6, 5, 0.8f, 1.2f);
            constexpr float xs[3] = {-3, 0, 3};
            constexpr int counts[3] = {2, 3, 2};
            // Dots stack upwards from y = 2 in steps of 3, so the middle column has them at 2, -1
            // and -4.
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < counts[c]; ++i) g.disc(xs[c], 2 - 3 * float(i), 0.75f);
            break;
        }
        case Icon::FolderWave:
            folder(g);
            g.line({{-3.5f, 1.5f}, {-2, -0.5f}, {-0.5f, 3}, {1, -0.5f}, {2.5f, 3}, {4, 1}});
            break;
        case Icon::Download:
            tray(g);
            g.line({{0, -6}, {0, 3}});
            g.line({{-3, 0}, {0, 3}, {3, 0}});
            break;
        case Icon::Plug:
            g.rect(-4, -2, 4, 3, 1.5f);
            g.line({{-2, -2}, {-2, -6}});
            g.line({{2, -2}, {2, -6}});
            g.line({{0, 3}, {0, 6.5f}});
            break;
        case Icon::Window:
            g.rect(-6.5f, -5.5f, 6.5f, 5.5f, 1);
            g.line({{-6.5f, -2.5f}, {6.5f, -2.5f}});
            g.disc(-4.5f, -4, 0.7f);
            break;
        case Icon::Expand:
            g.line({{1.5f, -1.5f}, {6, -6}});
            g.line({{-1.5f, 1.5f}, {-6, 6}});
            g.line({{2, -6}, {6, -6}, {6, -2}});
            g.line({{-6, 2}, {-6, 6}, {-2, 6}});
            break;
        case Icon::ChevronBar:
            g.line({{-5, -2.5f}, {0, 2.5f}, {5, -2.5f}});
            g.line({{-5, 5.5f}, {5, 5.5f}});
            break;
        case Icon::SorvaMark:
        case Icon::LumoMark: break;  // painted as pictures by draw()
    }
}

}  // namespace

// The shorter side decides: 16 x 24 gives 0.8. Below 15 points the floor of 0.75 holds, so the
// 20-unit box becomes larger than the rectangle, and nothing here clips it. Above 30 points the
// icon stops growing and just stays centred.
float scale_for(float width, float height) noexcept { return std::clamp(std::min(width, height) / 20.0f, 0.75f, 1.5f); }

// Both limits are met within the range of scale_for(): 0.75 would give 1.125 and is raised to 1.2,
// and 1.5 would give 2.25 and is cut to 2.2.
float stroke_for(float scale) noexcept { return std::clamp(1.5f * scale, 1.2f, 2.2f); }

// Four segments per radian whatever the radius: the 5.6 rad of Loop give ceil(22.4) = 23. The
// floor of 3 also covers an empty sweep, which keeps the division by n in G::arc valid.
int arc_segments(float a0, float a1) noexcept {
    const int n = int(std::ceil(4.0f * std::abs(a1 - a0)));
    return n < 4 ? 3 : n;
}

void G::line(std::span<const ImVec2> pts) const {
    Pts screen;
    const std::size_t n = to_screen(*this, pts, screen);
    draw->AddPolyline(screen.data(), int(n), k, ImDrawFlags_None, w());
}

// The painter joins the last point to the first, so callers do not repeat the starting point.
void G::closed(std::span<const ImVec2> pts) const {
    Pts screen;
    const std::size_t n = to_screen(*this, pts, screen);
    draw->AddPolyline(screen.data(), int(n), k, ImDrawFlags_Closed, w());
}

// ImGui expects the points clockwise on screen, because its anti-aliased edge depends on the
// winding. The point lists in draw_vector() and the helpers above follow that order; keep it when
// adding or mirroring shapes.
void G::fill(std::initializer_list<ImVec2> pts) const {
    Pts screen;
    const std::size_t n = to_screen(*this, std::span<const ImVec2>(pts.begin(), pts.size()), screen);
    draw->AddConvexPolyFilled(screen.data(), int(n), k);
}

void G::rect(float x0, float y0, float x1, float y1, float radius) const {
    // Centred on the edge: the path runs along the rectangle itself, not half a pixel inside it.
    draw->PathRect(at(x0, y0), at(x1, y1), rounding(radius, s));
    // PathStroke also empties the draw list's path, so the next shape starts from a clean one.
    draw->PathStroke(k, ImDrawFlags_Closed, w());
}

void G::rect_fill(float x0, float y0, float x1, float y1, float radius) const {
    draw->AddRectFilled(at(x0, y0), at(x1, y1), k, rounding(radius, s));
}

// A segment count of 0 lets ImGui choose one from the radius in points.
void G::ring(float cx, float cy, float radius) const { draw->AddCircle(at(cx, cy), s * radius, k, 0, w()); }

void G::disc(float cx, float cy, float radius) const { draw->AddCircleFilled(at(cx, cy), s * radius, k); }

// Angles are in radians, 0 to the right and growing clockwise on screen. The points go through
// at() here, so they are stroked directly and not passed to line(), which would transform them
// twice.
void G::arc(float cx, float cy, float radius, float a0, float a1) const {
    const int n = arc_segments(a0, a1);
    Pts pts;
    // The cap would cut the arc short, not make it coarser, but it takes a sweep of more than 15
    // rad to reach it; a full circle needs only 27 points.
    const int count = std::min(n + 1, int(pts.size()));
    for (int i = 0; i < count; ++i) {
        const float a = a0 + (a1 - a0) * float(i) / float(n);
        pts[std::size_t(i)] = at(cx + radius * std::cos(a), cy + radius * std::sin(a));
    }
    draw->AddPolyline(pts.data(), count, k, ImDrawFlags_None, w());
}

void draw(ImDrawList* painter, const host::Rect& rect, Icon icon, theme::Rgb colour) {
    const float width = rect.x1 - rect.x0, height = rect.y1 - rect.y0;
    const ImVec2 c((rect.x0 + rect.x1) / 2, (rect.y0 + rect.y1) / 2);
    if (icon == Icon::SorvaMark || icon == Icon::LumoMark) {
        // The marks get a square one point larger on each side than the shorter side allows: a 20
        // x 20 rectangle yields 22 x 22. They ignore `colour`.
        const float half = (std::min(width, height) + 2) / 2;
        const host::Rect square{c.x - half, c.y - half, c.x + half, c.y + half};
        if (icon == Icon::SorvaMark)
            sorva_mark::paint(painter, square);
        else
            lumo_mark::paint(painter, square);
        return;
    }
    draw_vector(G{painter, c, scale_for(width, height), theme::packed(colour)}, icon);
}

}  // namespace panels::icons

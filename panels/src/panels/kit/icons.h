// The kit's vector icons: one-byte codes painted as filled and stroked shapes in a single colour, designed in a
// 20 x 20 unit box and scaled to the target rectangle, so they stay sharp at any size. Two codes paint the
// plug-in marks instead. Depends on the GUI toolkit's painter and the theme's colours.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include <imgui.h>

#include "panels/host/link.h"
#include "panels/theme/theme.h"

namespace panels::icons {

enum class Icon : std::uint8_t {
    Play = 0, Stop = 1, Record = 2, ToStart = 3, Loop = 4, Metronome = 5, Redo = 6, Undo = 7, Pointer = 8,
    Span = 9, Split = 10, Pencil = 11, Slashed = 12, ZoomIn = 13, Bars = 14, Keys = 15, DropIn = 16, Merge = 17,
    Oscillator = 18, Dial = 19, Slices = 20, Pads = 21, Eq = 22, Graph = 23, Signal = 24, Folder = 25, Save = 26,
    Export = 27, Search = 28, Star = 29, StarFilled = 30, Plus = 31, Close = 32, ChevronRight = 33, Mic = 34,
    Speaker = 35, PadsAlt = 36, Typing = 37, Nodes = 38, Help = 39, Sparkle = 40, Faders = 41, DropWave = 42,
    BoltCircle = 43, SorvaMark = 44, ArcWaves = 45, WaveDots = 46, LumoMark = 47, KeysAlt = 48, SparkleAlt = 49,
    FolderWave = 50, Download = 51, Plug = 52, Window = 53, Expand = 54, ChevronBar = 55,
};
inline constexpr int kIconCount = 56;

// Scale of icon units to points for a target rectangle, and the stroke width at that scale.
float scale_for(float width, float height) noexcept;
float stroke_for(float scale) noexcept;

// The drawing context of one icon: primitives take icon units (x right, y down, centred on c) and draw in k.
struct G {
    ImDrawList* draw;
    ImVec2 c;
    float s;
    ImU32 k;

    float w() const noexcept { return stroke_for(s); }
    ImVec2 at(float x, float y) const noexcept { return ImVec2(c.x + s * x, c.y + s * y); }

    void line(std::initializer_list<ImVec2> pts) const { line(std::span<const ImVec2>(pts.begin(), pts.size())); }
    void line(std::span<const ImVec2> pts) const;
    void closed(std::initializer_list<ImVec2> pts) const { closed(std::span<const ImVec2>(pts.begin(), pts.size())); }
    void closed(std::span<const ImVec2> pts) const;
    // A convex polygon of 3 or 4 points, filled without an outline.
    void fill(std::initializer_list<ImVec2> pts) const;
    void rect(float x0, float y0, float x1, float y1, float radius) const;
    void rect_fill(float x0, float y0, float x1, float y1, float radius) const;
    void circle(float radius) const { ring(0, 0, radius); }
    // A circle outline around any centre (the lens of the magnifier, the nodes).
    void ring(float cx, float cy, float radius) const;
    void disc(float cx, float cy, float radius) const;
    void arc(float cx, float cy, float radius, float a0, float a1) const;
};

// Points of an arc as G::arc strokes them: n + 1 points, n = ceil(4 |a1 - a0|), at least 3 when below 4.
int arc_segments(float a0, float a1) noexcept;

// [main thread, inside a frame] Paints one icon into the rectangle in one colour.
void draw(ImDrawList* draw, const host::Rect& rect, Icon icon, theme::Rgb colour);

}  // namespace panels::icons

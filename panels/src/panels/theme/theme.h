// The editors' dark look: DejaVu Sans and DejaVu Sans Mono, dark blue-grey fills, light grey text and an
// amber accent. theme::apply installs it into a GUI context once per editor; the kit's controls paint with
// the same palette. Depends on the GUI toolkit (only through the context handle here).
#pragma once

#include <cstdint>
#include <string>

struct ImGuiContext;
struct ImFont;

namespace panels::theme {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// 32-bit packed form the toolkit's painter takes (red in the low byte).
constexpr std::uint32_t packed(Rgb c) noexcept {
    return std::uint32_t(c.r) | std::uint32_t(c.g) << 8 | std::uint32_t(c.b) << 16 | std::uint32_t(c.a) << 24;
}

inline constexpr Rgb kWell{18, 19, 21};
inline constexpr Rgb kPanel{25, 27, 30};
inline constexpr Rgb kWindow{32, 35, 39};
inline constexpr Rgb kFace{42, 46, 51};
inline constexpr Rgb kFaceHover{54, 59, 66};
inline constexpr Rgb kFacePressed{68, 74, 82};
inline constexpr Rgb kSeparator{44, 48, 53};
inline constexpr Rgb kWindowOutline{58, 63, 70};
inline constexpr Rgb kText{217, 220, 225};
inline constexpr Rgb kWeakText{154, 160, 169};
inline constexpr Rgb kAccent{227, 165, 69};
inline constexpr Rgb kSelection{90, 72, 40};
inline constexpr Rgb kWarning{217, 184, 60};
inline constexpr Rgb kError{224, 106, 94};

// The text styles; each is one font of the context.
enum class Style { heading, body, button, small, monospace, footer };

// A text format for a weighted face: the proportional family at a size, a colour and a "wght" axis value.
struct TextFormat {
    Rgb colour;
    float size = 12.0f;
    float weight = 400.0f;
};

// [main thread] Installs the fonts and the style into the context (made current for the call). Called once per
// editor, before its first frame. A font file that cannot be read is skipped; the toolkit's own font then
// stands in for that family.
void apply(ImGuiContext* context);

// [main thread] Rasterises the faces again for a display of `scale` pixels per point, so text stays sharp on
// dense screens; sizes in points do not change. The caller rebuilds the renderer's font texture.
void load_fonts(float scale);
// [main thread] The font of a text style in the current context (after apply).
ImFont* font(Style style);
// [main thread] For text larger than every style of its family (the proportional or the monospaced one), the
// face rasterised at that size, or at the nearest larger size there is (the largest one above them all);
// null for text at or below the styles' sizes, which the styles' fonts serve.
ImFont* large_face(bool mono, float points);
// [main thread] For text smaller than every style of its family, the face rasterised at that size, or at the
// nearest smaller size there is (the smallest one for text below them all); null for text the styles' fonts
// serve.
ImFont* small_face(bool mono, float points);
// [main thread] A font's size in points (its pixel size over the scale it was rasterised at).
float point_size(const ImFont* font);
// [main thread] The file the proportional ("ui") and monospace ("num") faces were read from; empty when none.
std::string ui_font_file();
std::string num_font_file();

// [any thread] Each of r, g, b is round(a + t (b - a)), halves away from zero, clamped to 0..255; opaque. t is
// not clamped.
Rgb mix(Rgb a, Rgb b, float t) noexcept;
// [any thread] c with premultiplied alpha a (0..1, truncated to 8 bits).
Rgb alpha(Rgb c, float a) noexcept;
// [any thread] The relative luminance of a colour's r, g, b (sRGB decoded to linear light, weighted 0.2126,
// 0.7152, 0.0722): 0 for black, 1 for white. Alpha is ignored.
double luminance(Rgb c) noexcept;
// [any thread] The contrast ratio of two colours, (lighter + 0.05) / (darker + 0.05) of their luminances: 1 for
// equal colours, 21 for black on white. Alpha is ignored.
double contrast(Rgb a, Rgb b) noexcept;
// [any thread] A premultiplied colour painted over an opaque one, as the painter blends it (rounded per
// channel); opaque.
Rgb over(Rgb premultiplied, Rgb below) noexcept;
// [any thread] The proportional family at a size, in a colour, at a font weight.
TextFormat weighted(Rgb colour, float size, float weight) noexcept;

}  // namespace panels::theme

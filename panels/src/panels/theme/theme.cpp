#include "panels/theme/theme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <span>

#include <fontconfig/fontconfig.h>
#include <imgui.h>

namespace panels::theme {
namespace {

ImVec4 v4(Rgb c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); }

// The face by its usual Debian path, else wherever fontconfig finds that family.
std::string find_face(const char* path, const char* family) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
    std::string found;
    if (!FcInit()) return found;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    if (!pattern) return found;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* file = nullptr;
        FcChar8* name = nullptr;
        // Only a face of the asked family will do: fontconfig answers its best guess for anything.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
            FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch &&
            std::string_view(reinterpret_cast<char*>(name)) == family)
            found = reinterpret_cast<char*>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return found;
}

struct StyleSize {
    Style style;
    float size;
    bool mono;
};
// In the order of Style: font(style) indexes the atlas by it.
constexpr std::array<StyleSize, 6> kSizes = {{{Style::heading, 15.0f, false},
                                              {Style::body, 12.0f, false},
                                              {Style::button, 11.5f, false},
                                              {Style::small, 10.0f, false},
                                              {Style::monospace, 11.0f, true},
                                              {Style::footer, 11.0f, false}}};

std::string g_ui_file, g_num_file;

void set_colours(ImGuiStyle& s) {
    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = v4(kText);
    c[ImGuiCol_TextDisabled] = v4(kWeakText);
    c[ImGuiCol_WindowBg] = v4(kWindow);
    c[ImGuiCol_ChildBg] = v4(kPanel);
    c[ImGuiCol_PopupBg] = v4(kWindow);
    c[ImGuiCol_Border] = v4(kWindowOutline);
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = v4(kWell);
    c[ImGuiCol_FrameBgHovered] = v4(kFaceHover);
    c[ImGuiCol_FrameBgActive] = v4(kFacePressed);
    c[ImGuiCol_TitleBg] = v4(kPanel);
    c[ImGuiCol_TitleBgActive] = v4(kWindow);
    c[ImGuiCol_TitleBgCollapsed] = v4(kPanel);
    c[ImGuiCol_MenuBarBg] = v4(kPanel);
    c[ImGuiCol_ScrollbarBg] = v4(kWell);
    c[ImGuiCol_ScrollbarGrab] = v4(kFace);
    c[ImGuiCol_ScrollbarGrabHovered] = v4(kFaceHover);
    c[ImGuiCol_ScrollbarGrabActive] = v4(kFacePressed);
    c[ImGuiCol_CheckMark] = v4(kAccent);
    c[ImGuiCol_SliderGrab] = v4(kAccent);
    c[ImGuiCol_SliderGrabActive] = v4(kAccent);
    c[ImGuiCol_Button] = v4(kFace);
    c[ImGuiCol_ButtonHovered] = v4(kFaceHover);
    c[ImGuiCol_ButtonActive] = v4(kFacePressed);
    c[ImGuiCol_Header] = v4(kFaceHover);
    c[ImGuiCol_HeaderHovered] = v4(kFaceHover);
    c[ImGuiCol_HeaderActive] = v4(kFacePressed);
    c[ImGuiCol_Separator] = v4(kSeparator);
    c[ImGuiCol_SeparatorHovered] = v4(kFaceHover);
    c[ImGuiCol_SeparatorActive] = v4(kAccent);
    c[ImGuiCol_ResizeGrip] = v4(kFace);
    c[ImGuiCol_ResizeGripHovered] = v4(kFaceHover);
    c[ImGuiCol_ResizeGripActive] = v4(kFacePressed);
    c[ImGuiCol_Tab] = v4(kFace);
    c[ImGuiCol_TabHovered] = v4(kFaceHover);
    c[ImGuiCol_TabActive] = v4(kFacePressed);
    c[ImGuiCol_TabUnfocused] = v4(kPanel);
    c[ImGuiCol_TabUnfocusedActive] = v4(kFace);
    c[ImGuiCol_PlotLines] = v4(kWeakText);
    c[ImGuiCol_PlotHistogram] = v4(kAccent);
    c[ImGuiCol_TableBorderStrong] = v4(kWindowOutline);
    c[ImGuiCol_TableBorderLight] = v4(kSeparator);
    c[ImGuiCol_TextSelectedBg] = v4(kSelection);
    c[ImGuiCol_NavHighlight] = v4(kAccent);
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 110 / 255.0f);
}

// Besides the styles' fonts, the faces are rasterised at the larger sizes the panels draw text at (scores,
// headings, big numbers), so large text comes from a face made for its size rather than a smaller one scaled
// up (soft, stepped edges). Text at the styles' sizes or below keeps the styles' fonts.
constexpr float kUiLadder[] = {16.0f, 17.0f, 18.0f, 20.0f, 22.0f, 24.0f, 28.0f, 32.0f, 44.0f};
constexpr float kMonoLadder[] = {12.0f, 14.0f, 16.0f, 20.0f, 24.0f};
// These larger faces rasterise printable ASCII and the punctuation the kit writes only (headings, numbers).
// They follow the styles' fonts in each context's atlas, the proportional ladder first, so a context finds its own
// faces by place: every editor has an atlas of its own, and a list kept across contexts would point into another
// editor's atlas, or into a freed one once that editor closes.
constexpr int kFirstUiFace = int(kSizes.size());
constexpr int kFirstMonoFace = kFirstUiFace + int(std::size(kUiLadder));
// Below the families' smallest styles, faces at the small sizes the panels use, after the large ones. Text drawn
// from a larger face scaled down loses its thinnest strokes: a one-pixel dash or minus scaled below a pixel covers
// no pixel centre and is not drawn at all.
constexpr float kUiSmall[] = {7.0f, 7.5f, 8.0f, 8.5f, 9.0f, 9.5f};
constexpr float kMonoSmall[] = {7.0f, 7.5f, 8.0f, 8.5f, 9.0f, 9.5f, 10.0f, 10.5f};
constexpr int kFirstUiSmall = kFirstMonoFace + int(std::size(kMonoLadder));
constexpr int kFirstMonoSmall = kFirstUiSmall + int(std::size(kUiSmall));
constexpr int kFaceCount = kFirstMonoSmall + int(std::size(kMonoSmall));

// The characters every face holds: Latin-1 (the styles' faces) or printable ASCII and the Latin-1 signs the
// panels write (the larger faces, which serve headings and numbers: degree, plus-minus, micro, middle dot, times),
// then for both the general punctuation (dashes, quotes, bullet, ellipsis), the arrows and the minus sign.
constexpr ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0x2190, 0x2195, 0x2212, 0x2212, 0};
constexpr ImWchar kLargeRanges[] = {0x0020, 0x007E, 0x00B0, 0x00B1, 0x00B5, 0x00B5, 0x00B7, 0x00B7, 0x00D7,
                                    0x00D7, 0x2010, 0x2027, 0x2190, 0x2195, 0x2212, 0x2212, 0};

ImFont* add_face(const std::string& file, float points, float scale, bool large) {
    ImGuiIO& io = ImGui::GetIO();
    const ImWchar* ranges = large ? kLargeRanges : kRanges;
    ImFont* added = nullptr;
    if (!file.empty()) added = io.Fonts->AddFontFromFileTTF(file.c_str(), points * scale, nullptr, ranges);
    if (!added) {
        ImFontConfig config;
        config.SizePixels = points * scale;
        added = io.Fonts->AddFontDefault(&config);
    }
    return added;
}

}  // namespace

void load_fonts(float scale) {
    if (!(scale > 0.0f)) scale = 1.0f;
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    for (const StyleSize& s : kSizes) add_face(s.mono ? g_num_file : g_ui_file, s.size, scale, false);
    for (float pt : kUiLadder) add_face(g_ui_file, pt, scale, true);
    for (float pt : kMonoLadder) add_face(g_num_file, pt, scale, true);
    for (float pt : kUiSmall) add_face(g_ui_file, pt, scale, false);
    for (float pt : kMonoSmall) add_face(g_num_file, pt, scale, false);
    io.FontDefault = io.Fonts->Fonts[int(Style::body)];
    io.FontGlobalScale = 1.0f / scale;
}

ImFont* large_face(bool mono, float points) {
    ImFont* best = nullptr;
    ImFont* largest = nullptr;
    float best_pt = 0.0f, largest_pt = 0.0f;
    float styles = 0.0f;  // the family's largest style size
    for (const StyleSize& s : kSizes) {
        if (s.mono == mono) styles = std::max(styles, s.size);
    }
    if (!(points > styles + 0.01f)) return nullptr;
    const ImVector<ImFont*>& fonts = ImGui::GetIO().Fonts->Fonts;
    if (fonts.Size < kFaceCount) return nullptr;  // not the theme's atlas
    const std::span<const float> ladder = mono ? std::span<const float>(kMonoLadder) : kUiLadder;
    const int first = mono ? kFirstMonoFace : kFirstUiFace;
    for (std::size_t i = 0; i < ladder.size(); ++i) {
        ImFont* f = fonts[first + int(i)];
        if (ladder[i] >= points - 0.01f && (!best || ladder[i] < best_pt)) best = f, best_pt = ladder[i];
        if (!largest || ladder[i] > largest_pt) largest = f, largest_pt = ladder[i];
    }
    return best ? best : largest;
}

ImFont* small_face(bool mono, float points) {
    const ImVector<ImFont*>& fonts = ImGui::GetIO().Fonts->Fonts;
    if (fonts.Size < kFaceCount) return nullptr;  // not the theme's atlas
    const std::span<const float> ladder = mono ? std::span<const float>(kMonoSmall) : kUiSmall;
    const int first = mono ? kFirstMonoSmall : kFirstUiSmall;
    float styles = 1e9f;  // the family's smallest style size
    for (const StyleSize& s : kSizes)
        if (s.mono == mono) styles = std::min(styles, s.size);
    if (!(points < styles - 0.01f)) return nullptr;
    // The nearest face at or below the size, drawn at most half a point larger: a face scaled down would lose
    // its one-pixel strokes again.
    int best = 0;
    for (std::size_t i = 0; i < ladder.size(); ++i)
        if (ladder[i] <= points + 0.01f) best = int(i);
    return fonts[first + best];
}

void apply(ImGuiContext* context) {
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();

    g_ui_file = find_face("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVu Sans");
    g_num_file = find_face("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "DejaVu Sans Mono");
    load_fonts(1.0f);
    io.IniFilename = nullptr;  // nothing of the editor is written to disk
    io.LogFilename = nullptr;

    ImGuiStyle& s = ImGui::GetStyle();
    s = ImGuiStyle();
    s.ItemSpacing = ImVec2(6, 4);
    s.FramePadding = ImVec2(8, 3);
    s.WindowPadding = ImVec2(8, 8);
    s.WindowMinSize = ImVec2(28, 20);
    s.ScrollbarSize = 7;
    s.WindowRounding = 5;
    s.ChildRounding = 5;
    s.PopupRounding = 5;
    s.FrameRounding = 3;
    s.GrabRounding = 3;
    s.TabRounding = 3;
    s.ScrollbarRounding = 3;
    s.WindowBorderSize = 1;
    s.PopupBorderSize = 1;
    s.FrameBorderSize = 0;
    set_colours(s);
}

ImFont* font(Style style) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const int i = int(style);
    return i < atlas->Fonts.Size ? atlas->Fonts[i] : ImGui::GetFont();
}

float point_size(const ImFont* f) { return f->FontSize * ImGui::GetIO().FontGlobalScale; }

std::string ui_font_file() { return g_ui_file; }
std::string num_font_file() { return g_num_file; }

Rgb mix(Rgb a, Rgb b, float t) noexcept {
    auto one = [t](std::uint8_t x, std::uint8_t y) {
        const float v = std::round(float(x) + t * (float(y) - float(x)));  // std::round: halves away from zero
        return std::uint8_t(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v);
    };
    return {one(a.r, b.r), one(a.g, b.g), one(a.b, b.b), 255};
}

double luminance(Rgb c) noexcept {
    const auto linear = [](std::uint8_t v) {
        const double x = double(v) / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast(Rgb a, Rgb b) noexcept {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb over(Rgb top, Rgb below) noexcept {
    const float keep = 1.0f - float(top.a) / 255.0f;
    auto one = [keep](std::uint8_t t, std::uint8_t b) {
        return std::uint8_t(std::min(std::round(float(t) + keep * float(b)), 255.0f));
    };
    return {one(top.r, below.r), one(top.g, below.g), one(top.b, below.b), 255};
}

Rgb alpha(Rgb c, float a) noexcept {
    const float scaled = a * 255.0f;
    const std::uint32_t k = (scaled > 0.0f) ? (scaled >= 4294967295.0f ? 0xFFFFFFFFu : std::uint32_t(scaled)) : 0u;
    if (k == 0) return {0, 0, 0, 0};
    if (k >= 255) return {c.r, c.g, c.b, 255};
    const std::uint32_t m = k;
    auto one = [m](std::uint8_t ch) {
        const std::uint32_t x = std::uint32_t(ch) * m;
        return std::uint8_t((x + 128 + ((x + 128) >> 8)) >> 8);
    };
    return {one(c.r), one(c.g), one(c.b), std::uint8_t(m)};
}

TextFormat weighted(Rgb colour, float size, float weight) noexcept { return {colour, size, weight}; }

}  // namespace panels::theme

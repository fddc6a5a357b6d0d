// The theme's colour helpers and what apply installs into a toolkit context.
#include <gtest/gtest.h>

#include <imgui.h>

#include <limits>

#include <string>
#include <vector>

#include "panels/theme/theme.h"

namespace {

using panels::theme::Rgb;

// Each colour channel is a + (b - a) * t, rounded and then held within 0 to 255. The alpha of 10
// in the fourth case must not carry into the result, which is expected with the default alpha.
TEST(Theme, MixRoundsHalvesAwayFromZeroAndIsOpaque) {
    struct Case {
        Rgb a, b;
        float t;
        Rgb want;
    };
    const Rgb face{42, 46, 51}, accent{227, 165, 69};
    // At t = 0.3 red is 42 + 185 * 0.3 = 97.5, which gives 98, green 81.7 gives 82 and blue 56.4
    // gives 56. At t = 2 red and green reach 412 and 284 and stop at 255, while blue is 51 + 36 =
    // 87. At t = -1 red and green fall below zero and stop at 0, and blue is 51 - 18 = 33.
    for (const Case& k : std::vector<Case>{{face, accent, 0.3f, {98, 82, 56}},
                                           {face, accent, 0.0f, face},
                                           {face, accent, 1.0f, accent},
                                           {{0, 0, 0, 10}, {1, 3, 255, 10}, 0.5f, {1, 2, 128}},  // 0.5 and 1.5 round up
                                           {face, accent, 2.0f, {255, 255, 87}},               // t is not clamped
                                           {face, accent, -1.0f, {0, 0, 33}}}) {
        const Rgb got = panels::theme::mix(k.a, k.b, k.t);
        EXPECT_EQ(got, k.want) << int(got.r) << "," << int(got.g) << "," << int(got.b) << " at t=" << k.t;
    }
}

// Coverage is held to 0 to 1, turned into a byte by truncation, and the channels are then scaled
// by that byte.
TEST(Theme, AlphaPremultipliesWithTruncatedCoverage) {
    struct Case {
        Rgb c;
        float a;
        Rgb want;
    };
    const Rgb accent{227, 165, 69};
    // A coverage of 0.5 is 127.5 of 255 and is cut to 127, not rounded to 128. With 0.6 the byte
    // is 153, so 200 becomes 200 * 153 / 255 = 120. Not a number counts as no coverage, since
    // casting it to an integer unchecked would be undefined.
    for (const Case& k : std::vector<Case>{{accent, 0.0f, {0, 0, 0, 0}},
                                           {accent, 1.0f, {227, 165, 69, 255}},
                                           {{255, 255, 255}, 0.5f, {127, 127, 127, 127}},
                                           {accent, -3.0f, {0, 0, 0, 0}},
                                           {accent, std::numeric_limits<float>::quiet_NaN(), {0, 0, 0, 0}},
                                           {accent, 7.0f, {227, 165, 69, 255}},
                                           {{200, 100, 0}, 0.6f, {120, 60, 0, 153}}}) {
        const Rgb got = panels::theme::alpha(k.c, k.a);
        EXPECT_EQ(got, k.want) << int(got.r) << "," << int(got.g) << "," << int(got.b) << "," << int(got.a);
    }
}

TEST(Theme, ApplyInstallsDejaVuFacesAtTheStyleSizesAndThePalette) {
    ImGuiContext* ctx = ImGui::CreateContext();
    panels::theme::apply(ctx);
    ASSERT_NE(panels::theme::ui_font_file().find("DejaVuSans.ttf"), std::string::npos);
    ASSERT_NE(panels::theme::num_font_file().find("DejaVuSansMono.ttf"), std::string::npos);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // The sizes, ConfigData and glyph widths read below are filled in by building the atlas, so
    // this has to come before them.
    ASSERT_TRUE(atlas->Build());
    struct Case {
        panels::theme::Style style;
        float size;
        const char* file;
    };
    for (const Case& k : std::vector<Case>{{panels::theme::Style::heading, 15.0f, "DejaVuSans.ttf"},
                                           {panels::theme::Style::body, 12.0f, "DejaVuSans.ttf"},
                                           {panels::theme::Style::button, 11.5f, "DejaVuSans.ttf"},
                                           {panels::theme::Style::small, 10.0f, "DejaVuSans.ttf"},
                                           {panels::theme::Style::monospace, 11.0f, "DejaVuSansMono.ttf"}}) {
        ImFont* f = panels::theme::font(k.style);
        EXPECT_EQ(f->FontSize, k.size);
        ASSERT_NE(f->ConfigData, nullptr);
        // The toolkit names a face after its file and size. "DejaVuSans.ttf" is not contained in
        // "DejaVuSansMono.ttf", so the search tells the two files apart.
        EXPECT_NE(std::string(f->ConfigData->Name).find(k.file), std::string::npos) << f->ConfigData->Name;
    }
    EXPECT_EQ(ImGui::GetIO().FontDefault, panels::theme::font(panels::theme::Style::body));
    // The monospace face's digits are one width; the proportional face's "1" is narrower than its "W".
    ImFont* mono = panels::theme::font(panels::theme::Style::monospace);
    // Each face is measured at its own size, so no scaling enters the widths. The width limit of
    // 1e9 and the wrap width of 0 keep the text on one line.
    EXPECT_EQ(mono->CalcTextSizeA(11, 1e9f, 0, "1").x, mono->CalcTextSizeA(11, 1e9f, 0, "W").x);
    ImFont* ui = panels::theme::font(panels::theme::Style::body);
    EXPECT_LT(ui->CalcTextSizeA(12, 1e9f, 0, "1").x, ui->CalcTextSizeA(12, 1e9f, 0, "W").x);

    const ImGuiStyle& s = ImGui::GetStyle();
    EXPECT_EQ(s.ItemSpacing.x, 6);
    EXPECT_EQ(s.FramePadding.x, 8);
    EXPECT_EQ(s.ScrollbarSize, 7);
    EXPECT_EQ(s.FrameRounding, 3);
    // The style holds colours as floats; comparing them packed to bytes keeps rounding in that
    // conversion out of the test.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_Text]), panels::theme::packed(panels::theme::kText));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s.Colors[ImGuiCol_TextSelectedBg]),
              panels::theme::packed(panels::theme::kSelection));
    ImGui::DestroyContext(ctx);
}

// Two editors open at once, each with its own atlas: large text in one is drawn from that editor's faces, also
// after the other, opened later, has closed (its atlas freed).
TEST(Theme, LargeFacesComeFromTheCurrentContextsAtlas) {
    ImGuiContext* first = ImGui::CreateContext();
    panels::theme::apply(first);
    ImGuiContext* second = ImGui::CreateContext();
    panels::theme::apply(second);
    // A size of 30 is above the heading style's 15, so a separate large face is needed.
    ImFont* in_second = panels::theme::large_face(false, 30.0f);
    ASSERT_NE(in_second, nullptr);
    EXPECT_TRUE(ImGui::GetIO().Fonts->Fonts.contains(in_second));
    ImGui::DestroyContext(second);

    // The second context owned its atlas, so in_second is dangling from here on. The current
    // context decides which atlas large_face reads, so first has to be selected before the next
    // calls.
    ImGui::SetCurrentContext(first);
    ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
    const ImVector<ImFont*>& fonts = ImGui::GetIO().Fonts->Fonts;
    struct Case {
        bool mono;
        float points, face;  // the face's size in points; 0: none (the styles serve)
    };
    // A request between two faces takes the larger one, so text is scaled down rather than up: 30
    // gives 32 and 13 gives 14. Beyond the largest face the largest serves: 60 gives 44, or 24 for
    // 40 in monospace. At 15 and 11, the heading and monospace style sizes, there is no large face
    // and the result is null.
    for (const Case& k : std::vector<Case>{{false, 30.0f, 32.0f}, {false, 16.0f, 16.0f}, {false, 60.0f, 44.0f},
                                           {false, 15.0f, 0.0f}, {true, 13.0f, 14.0f}, {true, 40.0f, 24.0f},
                                           {true, 11.0f, 0.0f}}) {
        ImFont* f = panels::theme::large_face(k.mono, k.points);
        if (k.face == 0.0f) {
            EXPECT_EQ(f, nullptr) << k.points;
            continue;
        }
        ASSERT_NE(f, nullptr) << k.points;
        EXPECT_TRUE(fonts.contains(f)) << k.points;
        EXPECT_EQ(f->ConfigData->SizePixels, k.face) << k.points;
        EXPECT_NE(std::string(f->ConfigData->Name).find(k.mono ? "DejaVuSansMono" : "DejaVuSans.ttf"), std::string::npos)
            << f->ConfigData->Name;
    }
    ImGui::DestroyContext(first);
}

}  // namespace

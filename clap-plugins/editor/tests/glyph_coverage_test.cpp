// Every character the panels write is in every face the theme rasterises and draws as something: the
// characters of the panels' string literals (read from their sources, escapes decoded) and of the value texts of
// every parameter of the four plug-ins with a panel, at scales 1, 1.5 and 2. Each character is also drawn offscreen
// at the sizes the panels use, and must light pixels there. The sheets go to glyph-shots-scale-1.png and -2.png.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/registry.h"
#include "editor_support.h"
#include "gui/editor.h"
#include "panels/kit/fmt.h"
#include "panels/kit/param.h"
#include "panels/kit/text.h"
#include "panels/theme/theme.h"
#include "support/fixtures.h"
#include "support/offscreen.h"
#include "support/png.h"

namespace {

namespace fs = std::filesystem;
using CodePoints = std::set<unsigned>;

// The code points of UTF-8 bytes; a bad sequence gives U+FFFD, which no panel text should hold.
void add_utf8(const std::string& bytes, CodePoints& out) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + std::size_t(n) > bytes.size()) {
            out.insert(0xFFFD);
            ++i;
            continue;
        }
        unsigned cp = n == 1 ? b : b & (0x7Fu >> n);
        for (int k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(bytes[i + std::size_t(k)]) & 0x3Fu);
        out.insert(cp);
        i += std::size_t(n);
    }
}

void add_code_point(unsigned cp, std::string& out) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6), out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12), out += char(0x80 | (cp >> 6 & 0x3F)), out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18), out += char(0x80 | (cp >> 12 & 0x3F)), out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// The characters of a C++ source's string literals, escapes decoded; comments and character literals skipped.
void literal_chars(const std::string& src, CodePoints& out) {
    std::size_t i = 0;
    const std::size_t n = src.size();
    auto hex = [&](std::size_t at, std::size_t most) {
        unsigned v = 0;
        std::size_t k = 0;
        for (; k < most && at + k < n && std::isxdigit(static_cast<unsigned char>(src[at + k])); ++k)
            v = v * 16 + unsigned(std::stoi(std::string(1, src[at + k]), nullptr, 16));
        return std::pair(v, k);
    };
    while (i < n) {
        if (src.compare(i, 2, "//") == 0) {
            i = src.find('\n', i);
            if (i == std::string::npos) return;
        } else if (src.compare(i, 2, "/*") == 0) {
            i = src.find("*/", i + 2);
            if (i == std::string::npos) return;
            i += 2;
        } else if (src[i] == '\'') {
            for (++i; i < n && src[i] != '\''; ++i)
                if (src[i] == '\\') ++i;
            ++i;
        } else if (src[i] == '"') {
            std::string bytes;
            for (++i; i < n && src[i] != '"'; ++i) {
                if (src[i] != '\\') {
                    bytes += src[i];
                    continue;
                }
                const char e = src[++i];
                if (e == 'x') {
                    const auto [v, k] = hex(i + 1, 2);
                    bytes += char(v);
                    i += k;
                } else if (e == 'u' || e == 'U') {
                    const auto [v, k] = hex(i + 1, e == 'u' ? 4 : 8);
                    add_code_point(v, bytes);
                    i += k;
                } else {
                    bytes += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
            }
            ++i;
            add_utf8(bytes, out);
        } else {
            ++i;
        }
    }
}

// Every character beyond ASCII control codes that the panels write: their literals and the value texts.
CodePoints panel_chars() {
    CodePoints out;
    for (const auto& entry : fs::recursive_directory_iterator(testing_support::source_dir() / "panels" / "src" / "panels")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        literal_chars(text.str(), out);
    }
    for (const char* id : {"toskel", "gravlok", "pruv", "vocoder"}) {
        const dsp::BuiltinInfo* info = dsp::builtin_info(id);
        if (!info) continue;
        for (const dsp::ParamSpec& row : info->params)
            for (int k = 0; k <= 40; ++k) {
                const double v = row.min + (row.max - row.min) * k / 40.0;
                add_utf8(panels::param::value_text(row.unit, v), out);
                add_utf8(panels::kit::fmt_param(row.unit, v), out);
                for (int f = 0; f <= int(panels::kit::Fmt::Note); ++f)
                    add_utf8(panels::kit::show(panels::kit::Fmt(f), v), out);
            }
    }
    for (auto it = out.begin(); it != out.end();) it = (*it < 0x20 || *it == 0x7F) ? out.erase(it) : std::next(it);
    return out;
}

// Spaces and the soft hyphen draw nothing by design.
bool blank(unsigned cp) { return cp == 0x20 || cp == 0xA0 || cp == 0xAD; }

struct GlyphRig {
    editor_test::Made made{"vocoder"};
    gui::Editor editor{made.inst()};
    korvane_test::Offscreen* surface = editor_test::attach_offscreen(editor, 1280, 800);
};

TEST(GlyphCoverage, ThePanelsCharactersAreInEveryFaceAtEveryScale) {
    const CodePoints chars = panel_chars();
    // The literals hold the typographic characters the issue of missing glyphs was about.
    for (unsigned cp : {0x2013u, 0x2026u, 0x00B7u, 0x00D7u}) EXPECT_TRUE(chars.contains(cp)) << std::hex << cp;
    EXPECT_FALSE(chars.contains(0xFFFD)) << "a panel source holds bytes that are not UTF-8";

    GlyphRig rig;
    ImGuiContext* saved = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(rig.editor.context());
    for (float scale : {1.0f, 1.5f, 2.0f}) {
        panels::theme::load_fonts(scale);
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        ASSERT_TRUE(atlas->Build());
        ASSERT_GT(atlas->Fonts.Size, 6);
        for (int f = 0; f < atlas->Fonts.Size; ++f) {
            const ImFont* font = atlas->Fonts[f];
            for (unsigned cp : chars) {
                const ImFontGlyph* g = font->FindGlyphNoFallback(ImWchar(cp));
                EXPECT_NE(g, nullptr) << "U+" << std::hex << cp << std::dec << " missing from face " << f << " ("
                                      << font->FontSize << " px) at scale " << scale;
                if (g && !blank(cp)) {
                    EXPECT_TRUE(g->Visible) << "U+" << std::hex << cp << " face " << f;
                }
            }
        }
    }
    ImGui::SetCurrentContext(saved);
}

// Each character drawn alone in a cell, at the panels' small and large sizes, proportional and monospaced: every
// cell lights pixels (a glyph that rasterised to nothing, or one lost when scaled down, leaves its cell dark).
TEST(GlyphCoverage, EachCharacterLightsPixelsAtThePanelsSizes) {
    const CodePoints all = panel_chars();
    std::vector<std::string> glyphs;
    for (unsigned cp : all)
        if (!blank(cp)) {
            std::string s;
            add_code_point(cp, s);
            glyphs.push_back(s);
        }
    // The sizes the panels draw at (with some that text shrunk to fit its room takes).
    const std::vector<float> ui_sizes = {7.6f, 8.0f,  8.5f,  8.8f,  9.2f,  9.5f,  10.0f, 10.1f, 10.5f, 11.0f,
                                         11.5f, 12.0f, 12.5f, 13.0f, 14.0f, 15.0f, 15.5f, 17.0f, 28.0f, 44.0f};
    const std::vector<float> mono_sizes = {7.0f, 7.6f, 8.0f, 8.5f, 8.85f, 9.0f, 9.5f, 10.0f, 10.5f, 11.0f, 12.0f};
    // One block of cells per family and size; a cell holds its glyph whole (descenders too).
    struct Block {
        bool mono;
        float size, cell, y0;
        std::size_t columns;
    };
    constexpr float kWidth = 1200.0f;
    std::vector<Block> blocks;
    float height = 0.0f;
    for (bool mono : {false, true})
        for (float size : mono ? mono_sizes : ui_sizes) {
            const float cell = std::max(30.0f, std::ceil(size * 1.8f));
            const auto columns = std::size_t(kWidth / cell);
            blocks.push_back({mono, size, cell, height, columns});
            height += cell * float((glyphs.size() + columns - 1) / columns);
        }
    auto cell_at = [&](const Block& b, std::size_t i) {
        return ImVec2(b.cell * float(i % b.columns), b.y0 + b.cell * float(i / b.columns));
    };
    const panels::theme::Rgb ink{255, 255, 255};

    GlyphRig rig;
    rig.editor.set_panel_body([&](gui::PlugHost&, const panels::host::Rect&) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        for (const Block& b : blocks)
            for (std::size_t i = 0; i < glyphs.size(); ++i) {
                const ImVec2 corner = cell_at(b, i);
                const ImVec2 at(corner.x + b.cell / 2.0f, corner.y + b.cell / 2.0f);
                if (b.mono)
                    panels::widgets::num(dl, at, panels::widgets::kCentre, glyphs[i], ink, b.size);
                else
                    panels::widgets::text(dl, at, panels::widgets::kCentre, glyphs[i], ink, b.size);
            }
    });
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        rig.editor.frame(kWidth, height + gui::kFooterHeight, scale);
        rig.editor.frame(kWidth, height + gui::kFooterHeight, scale);
        rig.surface->make_current();
        const korvane_test::Image img = rig.surface->read();
        const gui::PanelColours c = gui::colours_of(rig.editor.panel());
        const std::uint32_t fill = std::uint32_t(c.fill.r) << 16 | std::uint32_t(c.fill.g) << 8 | c.fill.b;
        ASSERT_TRUE(korvane_test::write_png(
            (fs::current_path() / fs::path("glyph-shots-scale-" + std::to_string(int(scale)) + ".png")).string(), img));
        for (const Block& b : blocks)
            for (std::size_t i = 0; i < glyphs.size(); ++i) {
                const ImVec2 corner = cell_at(b, i);
                int peak = 0;  // the brightest pixel of the cell, in green above the fill
                for (auto y = std::uint32_t(corner.y * scale); y < std::uint32_t((corner.y + b.cell) * scale); ++y)
                    for (auto x = std::uint32_t(corner.x * scale); x < std::uint32_t((corner.x + b.cell) * scale); ++x)
                        if (const std::uint32_t p = img.rgb(x, y); p != fill)
                            peak = std::max(peak, int(p >> 8 & 0xFF) - int(c.fill.g));
                // Drawn: some pixel at least a sixth of the way from the fill to the ink.
                EXPECT_GE(peak, (255 - int(c.fill.g)) / 6) << "\"" << glyphs[i] << "\" draws nothing at " << b.size
                                                           << " points" << (b.mono ? " (monospaced)" : "");
            }
    }
}

}  // namespace

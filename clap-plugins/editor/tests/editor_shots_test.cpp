// The four editors with something to show (the rig list, the fixture kit, the sung vocal cut into pieces with one
// reversed, the sung voice playing through the vocoder), drawn offscreen at their default and smallest sizes and
// at scale 2. Each waits (up to a deadline) until its panel reports that it has what the picture is for, then
// checks the picture for it: the rig list's rows, the kit's pads with its samples loaded, the recording's
// waveform, the vocoder's bands moving. The pictures go to editor-shots/ in the test's build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "assets/decode.h"
#include "dsp/gravlok/runtime/kit.h"
#include "dsp/pruv/state.h"
#include "editor_support.h"
#include "gui/dravi_body.h"
#include "gui/editor.h"
#include "gui/gravlok_body.h"
#include "gui/pruv_body.h"
#include "gui/sizes.h"
#include "gui/toskel_body.h"
#include "panels/dravi/ui_state.h"
#include "panels/gravlok/pads.h"
#include "panels/pruv/ui_state.h"
#include "panels/toskel/rig_browser.h"
#include "support/fixtures.h"
#include "support/offscreen.h"
#include "support/png.h"
#include "support/sound_kit.h"

namespace {

namespace fs = std::filesystem;
using editor_test::Made;
using korvane_test::Image;
using Rect = panels::host::Rect;

// How long a shot waits for what it shows: the kit's samples load on the loader's threads, the rig list on a
// worker thread, and a loaded machine can be slow.
constexpr double kDeadlineSeconds = 60.0;

fs::path shot_dir() {
    const fs::path dir = fs::current_path() / "editor-shots";
    fs::create_directories(dir);
    return dir;
}

// Checks one picture for what it is meant to show, given the picture's scale (pixels per point).
using Check = std::function<void(const Image& img, float scale)>;

int brightness(std::uint32_t c) { return int(c >> 16) + int(c >> 8 & 0xFF) + int(c & 0xFF); }

// The pixel at (x, y) points.
std::uint32_t at(const Image& img, float x, float y, float s) {
    return img.rgb(std::min(std::uint32_t(x * s), img.width - 1), std::min(std::uint32_t(y * s), img.height - 1));
}

// How many pixels of a rectangle (in points) are brighter than `base` by more than `by` (summed channels).
int lit_in(const Image& img, const Rect& r, float s, std::uint32_t base, int by) {
    int n = 0;
    for (std::uint32_t y = std::uint32_t(r.y0 * s); y < std::min(std::uint32_t(r.y1 * s), img.height); ++y)
        for (std::uint32_t x = std::uint32_t(r.x0 * s); x < std::min(std::uint32_t(r.x1 * s), img.width); ++x)
            n += brightness(img.rgb(x, y)) > brightness(base) + by;
    return n;
}

// Writes the editor's whole picture at w x h points and scale s, and checks it: its size, the footer's fill in
// its bottom left corner, and what `shows` looks for.
void shoot(gui::Editor& editor, korvane_test::Offscreen& surface, const std::string& name, float w, float h, float s,
           const Check& shows) {
    SCOPED_TRACE(name);
    editor.redraw();
    editor.frame(w, h, s);
    surface.make_current();
    const Image img = surface.read();
    ASSERT_EQ(img.width, gui::pixels_of(w, s));
    ASSERT_EQ(img.height, gui::pixels_of(h, s));
    EXPECT_TRUE(korvane_test::write_png((shot_dir() / (name + ".png")).string(), img));
    const panels::theme::Rgb fill = gui::colours_of(editor.panel()).fill;
    const std::uint32_t want = std::uint32_t(fill.r) << 16 | std::uint32_t(fill.g) << 8 | fill.b;
    EXPECT_EQ(img.rgb(0, img.height - 1), want);  // the footer's fill
    shows(img, s);
}

// Frames, 5 ms apart, until `done` holds or the deadline has passed.
bool settle(gui::Editor& editor, float w, float h, const std::function<bool()>& done) {
    return editor_test::frames_until([&] { editor.frame(w, h, 1.0f); }, done, kDeadlineSeconds);
}

// The three pictures of one editor: default size, smallest size, default size at scale 2.
void shoot_sizes(gui::Editor& editor, korvane_test::Offscreen& surface, const std::string& name, const Check& shows) {
    const gui::SizeRule r = gui::size_rule(editor.instance().row().id_word);
    ASSERT_NE(r.min, r.preferred);
    const auto size = [](gui::Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); };
    shoot(editor, surface, name + "-" + size(r.preferred), float(r.preferred.width), float(r.preferred.height), 1.0f,
          shows);
    shoot(editor, surface, name + "-" + size(r.min), float(r.min.width), float(r.min.height), 1.0f, shows);
    shoot(editor, surface, name + "-" + size(r.preferred) + "-scale2", float(r.preferred.width),
          float(r.preferred.height), 2.0f, shows);
}

// The picture's panel area in points (above the footer).
Rect panel_area(const Image& img, float s) {
    return {0.0f, 0.0f, float(img.width) / s, float(img.height) / s - gui::kFooterHeight};
}

TEST(EditorShots, AmpCaptureWithItsRigList) {
    Made made("toskel");
    gui::Editor editor(made.inst());
    auto ui = std::make_shared<panels::toskel::ToskelUi>();
    editor.set_panel_body(gui::toskel_body(editor.host_state(), ui));
    korvane_test::Offscreen* surface = editor_test::attach_offscreen(editor, 1280, 800);
    // The rig list arrives from a worker thread; the starting rigs are always in it.
    ASSERT_TRUE(settle(editor, 1280, 800, [&] { return ui->rigs && !ui->rigs->empty(); }))
        << "the rig list never arrived";
    // The rows: against the same panel still reading its list, the picture differs over many lines of text.
    const Check rows = [&](const Image& shown, float s) {
        ASSERT_TRUE(ui->rigs) << "the panel is still reading its rig list";
        const std::vector<panels::toskel::RigRow> kept = *ui->rigs;
        ui->rigs.reset();
        ui->rigs_requested = true;  // reading: nothing is asked again
        editor.redraw();
        editor.frame(float(shown.width) / s, float(shown.height) / s, s);
        surface->make_current();
        const Image reading = surface->read();
        ui->rigs = kept;
        ui->rigs_requested = false;
        int lines = 0;
        for (std::uint32_t y = 0; y < shown.height; ++y) {
            bool differs = false;
            for (std::uint32_t x = shown.width / 2; x < shown.width && !differs; ++x)
                differs = shown.rgb(x, y) != reading.rgb(x, y);
            lines += differs;
        }
        // Each row is a name over a line of detail (about 15 points of text); five rows show at the smallest size.
        EXPECT_GT(float(lines), 5.0f * 15.0f * s) << "the rig list's rows are not drawn";
    };
    shoot_sizes(editor, *surface, "toskel", rows);
}

TEST(EditorShots, DrumSamplerWithTheFixtureKit) {
    Made made("gravlok");
    ASSERT_TRUE(made.plugin);
    const fs::path kit = testing_support::fixtures_dir() / "kits" / "black-pearl";
    ASSERT_TRUE(fs::exists(kit / "kit.json")) << kit;
    made.inst().edit_state("{\"kit\":\"" + kit.string() + "\"}");
    // As a host does: the active sampler loads the kit's samples on the loader's threads.
    ASSERT_TRUE(made.plugin->activate(made.plugin, 48000.0, 1, 1024));
    gui::Editor editor(made.inst());
    auto ui = std::make_shared<panels::gravlok::GravlokUi>();
    editor.set_panel_body(gui::gravlok_body(editor.host_state(), ui), gui::gravlok_watch(ui));
    korvane_test::Offscreen* surface = editor_test::attach_offscreen(editor, 1280, 800);
    const auto ready = [&] {
        return std::holds_alternative<dsp::gravlok::kit::Ready>(dsp::gravlok::kit::status(ui->derived.load_key));
    };
    // The panel has drawn its pads and the samples behind them are loaded (the pad editor shows the selected
    // hit's waveform, not "Loading samples").
    ASSERT_TRUE(settle(editor, 1280, 800, [&] { return ui->derived.kit && ui->pads_area && ready(); }))
        << "the kit or its samples never loaded";
    const Check tiles = [&](const Image& img, float s) {
        ASSERT_TRUE(ui->derived.kit && ui->pads_area) << "the panel shows no kit";
        const std::size_t pads = std::min(ui->derived.kit->pads.size(), panels::gravlok::kPadsPerBank);
        EXPECT_GE(pads, 4u);
        const Rect grid = ui->pads_area->first;
        // Every pad of the first bank is a tile with its name at the top: text much brighter than the tile.
        for (std::size_t i = 0; i < pads; ++i) {
            const Rect t = panels::gravlok::tile_rect(grid, i);
            const std::uint32_t fill = at(img, t.x1 - 3.0f, t.y0 + 3.0f, s);
            EXPECT_GT(lit_in(img, {t.x0, t.y0, t.x1, t.y0 + 0.3f * (t.y1 - t.y0)}, s, fill, 150), int(8 * s * s))
                << "pad tile " << i << " shows no name";
        }
    };
    shoot_sizes(editor, *surface, "gravlok", tiles);
    made.plugin->deactivate(made.plugin);
}

TEST(EditorShots, VocalSliceWithTheSungVocalCutAndOnePieceReversed) {
    korvane_test::TempFolder folder;
    ::setenv("KORVANE_PRUVS_DIR", folder.path().c_str(), 1);
    {
        Made made("pruv");
        gui::Editor editor(made.inst());
        auto ui = std::make_shared<panels::pruv::PruvUi>();
        editor.set_panel_body(gui::pruv_body(editor.host_state(), editor.hovered(), ui), gui::pruv_watch());
        korvane_test::Offscreen* surface = editor_test::attach_offscreen(editor, 1280, 800);
        const auto state = [&] { return dsp::pruv::State::parse(made.inst().state()); };
        editor.drop_files({(testing_support::fixtures_dir() / "voice" / "sung.wav").string()});
        ASSERT_TRUE(settle(editor, 1280, 800, [&] { return !state().slices.empty(); }));
        // A right-click on the second pad reverses it: its pad shows REV.
        const panels::pruv::Layout L = panels::pruv::layout_of({0, 0, 1280, 800 - gui::kFooterHeight});
        const panels::pruv::StripGrid g = panels::pruv::strip_grid(state().slices.size(), L.x1 - L.x0, L.h);
        const float px = L.x0 + (g.pad_w + 4.0f) + g.pad_w / 2, py = L.sb - L.h + g.pad_h / 2;
        editor.events().push_back(gui::InputEvent::moved(px, py));
        editor.frame(1280, 800, 1.0f);
        editor.events().push_back(gui::InputEvent::press(gui::Button::secondary, true, px, py, {}));
        editor.frame(1280, 800, 1.0f);
        editor.events().push_back(gui::InputEvent::press(gui::Button::secondary, false, px, py, {}));
        editor.events().push_back(gui::InputEvent::gone());
        // The cut is reversed and the panel holds the recording's overview.
        ASSERT_TRUE(settle(editor, 1280, 800, [&] {
            return state().slices.size() > 1 && state().slices[1].rev && ui->waveform && !ui->waveform->columns.empty();
        })) << "the cut or the waveform never arrived";
        const Check waveform = [&](const Image& img, float s) {
            const panels::pruv::Layout l = panels::pruv::layout_of(panel_area(img, s));
            // The voice sounds from 0.2 s to 7.75 s of 8: across most of the box, the middle of each column is
            // drawn in the waveform's light grey, well above the box's dark fill.
            const float mid = (l.wt + l.wb) / 2.0f, reach = 0.1f * (l.wb - l.wt);
            int columns = 0, drawn = 0;
            for (float x = l.x0 + 1.0f; x < l.x1 - 1.0f; x += 1.0f, ++columns)
                drawn += lit_in(img, {x, mid - reach, x + 1.0f, mid + reach}, s, 0x121519, 200) > 0;
            EXPECT_GT(drawn, columns * 8 / 10) << "the waveform is missing (" << drawn << " of " << columns
                                               << " columns)";
        };
        shoot_sizes(editor, *surface, "pruv", waveform);
    }
    ::unsetenv("KORVANE_PRUVS_DIR");
}

TEST(EditorShots, VocoderWithTheSungVoicePlaying) {
    Made made("vocoder");
    ASSERT_TRUE(made.plugin->activate(made.plugin, 48000.0, 1, 1024));
    ASSERT_TRUE(made.plugin->start_processing(made.plugin));
    gui::Editor editor(made.inst());
    auto ui = std::make_shared<panels::dravi::DraviUi>();
    editor.set_panel_body(gui::dravi_body(ui), gui::dravi_watch());
    korvane_test::Offscreen* surface = editor_test::attach_offscreen(editor, 1040, 640);
    const auto decoded = assets::decode((testing_support::fixtures_dir() / "voice" / "sung.wav").string());
    ASSERT_TRUE(decoded.ok());
    editor_test::VoicePlayer player{made, decoded.value().channels[0]};
    player.play(editor, 1040, 640, 1.6);  // into the second note, held
    // The panel's band envelopes follow the voice: most bands are up.
    const auto up = [&] {
        return std::count_if(ui->voice.begin(), ui->voice.end(), [](float v) { return v > 0.2f; });
    };
    ASSERT_GE(up(), 8) << "the voice's bands did not rise";
    const Check bands = [&](const Image& img, float s) {
        const panels::dravi::Layout L = panels::dravi::layout_of(panel_area(img, s));
        // Across the band display, a line a quarter of the way up from its middle crosses the voice's bars:
        // runs at least 6 points wide of pixels well above the display's fill, gaps between them.
        const Rect& d = L.display;
        const float top = d.y0 + 8.0f, mid = top + (d.y1 - 16.0f - top) * 0.44f;
        const float y = mid - 0.25f * (mid - top);
        const std::uint32_t fill = at(img, d.x0 + 4.0f, d.y1 - 4.0f, s);
        int bars = 0, run = 0;
        for (std::uint32_t x = std::uint32_t(d.x0 * s); x < std::uint32_t(d.x1 * s); ++x) {
            const bool lit = brightness(img.rgb(x, std::uint32_t(y * s))) > brightness(fill) + 60;
            run = lit ? run + 1 : 0;
            bars += run == int(6.0f * s);
        }
        EXPECT_GE(bars, 8) << "the bands are not drawn";
    };
    shoot_sizes(editor, *surface, "vocoder", bands);
    made.plugin->stop_processing(made.plugin);
    made.plugin->deactivate(made.plugin);
}

}  // namespace

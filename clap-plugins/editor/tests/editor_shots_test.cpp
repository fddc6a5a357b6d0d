// The four editors with something to show (the rig list, the fixture kit, the sung vocal cut into pieces with one
// reversed, the sung voice playing through the vocoder), drawn offscreen at their default and smallest sizes and
// at scale 2. Each picture is the editor's pixel size, shows the footer's fill in its bottom left corner and draws
// more than its fill; the pictures go to editor-shots/ in the test's build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "assets/decode.h"
#include "dsp/pruv/state.h"
#include "editor_support.h"
#include "gui/editor.h"
#include "gui/sizes.h"
#include "panels/pruv/ui_state.h"
#include "support/fixtures.h"
#include "support/offscreen.h"
#include "support/png.h"
#include "support/sound_kit.h"

namespace {

namespace fs = std::filesystem;
using editor_test::Made;
using korvane_test::Image;

fs::path shot_dir() {
    const fs::path dir = fs::current_path() / "editor-shots";
    fs::create_directories(dir);
    return dir;
}

// Writes the editor's whole picture at w x h points and scale s, and checks it.
void shoot(gui::Editor& editor, korvane_test::Offscreen& surface, const std::string& name, float w, float h, float s) {
    SCOPED_TRACE(name);
    editor.redraw();
    editor.frame(w, h, s);
    surface.make_current();
    const Image img = surface.read();
    ASSERT_EQ(img.width, gui::pixels_of(w, s));
    ASSERT_EQ(img.height, gui::pixels_of(h, s));
    const panels::theme::Rgb fill = gui::colours_of(editor.panel()).fill;
    const std::uint32_t want = std::uint32_t(fill.r) << 16 | std::uint32_t(fill.g) << 8 | fill.b;
    EXPECT_EQ(img.rgb(0, img.height - 1), want);  // the footer's fill
    std::set<std::uint32_t> colours;
    for (std::uint32_t y = 0; y < img.height; y += 3)
        for (std::uint32_t x = 0; x < img.width; x += 3) colours.insert(img.rgb(x, y));
    EXPECT_GT(colours.size(), 50u) << "the panel draws little";
    EXPECT_TRUE(korvane_test::write_png((shot_dir() / (name + ".png")).string(), img));
}

// Frames, 5 ms apart, until `done` holds or 20 s have passed.
bool settle(gui::Editor& editor, float w, float h, const std::function<bool()>& done) {
    return editor_test::frames_until([&] { editor.frame(w, h, 1.0f); }, done, 20.0);
}

// The three pictures of one editor: default size, smallest size, default size at scale 2.
void shoot_sizes(gui::Editor& editor, korvane_test::Offscreen& surface, const std::string& name) {
    const gui::SizeRule r = gui::size_rule(editor.instance().row().id_word);
    ASSERT_NE(r.min, r.preferred);
    const auto size = [](gui::Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); };
    shoot(editor, surface, name + "-" + size(r.preferred), float(r.preferred.width), float(r.preferred.height), 1.0f);
    shoot(editor, surface, name + "-" + size(r.min), float(r.min.width), float(r.min.height), 1.0f);
    shoot(editor, surface, name + "-" + size(r.preferred) + "-scale2", float(r.preferred.width),
          float(r.preferred.height), 2.0f);
}

TEST(EditorShots, AmpCaptureWithItsRigList) {
    Made made("toskel");
    gui::Editor editor(made.inst());
    korvane_test::Offscreen* surface = editor_test::attach_offscreen(editor, 1280, 800);
    int frames = 0;
    settle(editor, 1280, 800, [&] { return ++frames > 60; });  // the rig list arrives from a worker thread
    shoot_sizes(editor, *surface, "toskel");
}

TEST(EditorShots, DrumSamplerWithTheFixtureKit) {
    Made made("gravlok");
    ASSERT_TRUE(made.plugin);
    made.inst().edit_state("{\"kit\":\"" + (testing_support::fixtures_dir() / "kits" / "black-pearl").string() + "\"}");
    gui::Editor editor(made.inst());
    korvane_test::Offscreen* surface = editor_test::attach_offscreen(editor, 1280, 800);
    int frames = 0;
    settle(editor, 1280, 800, [&] { return ++frames > 600; });  // the kit and its samples load on the loader's threads
    shoot_sizes(editor, *surface, "gravlok");
}

TEST(EditorShots, VocalSliceWithTheSungVocalCutAndOnePieceReversed) {
    korvane_test::TempFolder folder;
    ::setenv("KORVANE_PRUVS_DIR", folder.path().c_str(), 1);
    {
        Made made("pruv");
        gui::Editor editor(made.inst());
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
        ASSERT_TRUE(settle(editor, 1280, 800, [&] { return state().slices.size() > 1 && state().slices[1].rev; }));
        shoot_sizes(editor, *surface, "pruv");
    }
    ::unsetenv("KORVANE_PRUVS_DIR");
}

TEST(EditorShots, VocoderWithTheSungVoicePlaying) {
    Made made("vocoder");
    ASSERT_TRUE(made.plugin->activate(made.plugin, 48000.0, 1, 1024));
    ASSERT_TRUE(made.plugin->start_processing(made.plugin));
    gui::Editor editor(made.inst());
    korvane_test::Offscreen* surface = editor_test::attach_offscreen(editor, 1040, 640);
    const auto decoded = assets::decode((testing_support::fixtures_dir() / "voice" / "sung.wav").string());
    ASSERT_TRUE(decoded.ok());
    editor_test::VoicePlayer player{made, decoded.value().channels[0]};
    player.play(editor, 1040, 640, 1.6);  // into the second note, held
    shoot_sizes(editor, *surface, "vocoder");
    made.plugin->stop_processing(made.plugin);
    made.plugin->deactivate(made.plugin);
}

}  // namespace

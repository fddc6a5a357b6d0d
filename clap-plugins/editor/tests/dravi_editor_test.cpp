// The vocoder panel in the plug-in editor, drawn offscreen while the sung fixture plays through the active
// plug-in: the meters and the sung note come from the processor's tap, a key picked in the panel reaches the
// instance with the project key off. Screenshots at 1040 x 640, 820 x 500 and 700 x 400 go to dravi-shots/ in the test's
// build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/decode.h"
#include "dsp/tap/fx_tap.h"
#include "editor_support.h"
#include "gui/editor.h"
#include "panels/dravi/ui_state.h"
#include "support/fixtures.h"
#include "support/offscreen.h"
#include "support/png.h"

namespace {

namespace fs = std::filesystem;
using editor_test::Made;

fs::path shot_dir() {
    const fs::path dir = fs::current_path() / "dravi-shots";
    fs::create_directories(dir);
    return dir;
}

using Player = editor_test::VoicePlayer;

TEST(DraviEditor, TheSungLineLightsTheMetersAndAKeyPickReachesThePlugin) {
    Made made("vocoder");
    ASSERT_TRUE(made.plugin->activate(made.plugin, 48000.0, 1, 1024));
    ASSERT_TRUE(made.plugin->start_processing(made.plugin));
    gui::Editor editor(made.inst());
    korvane_test::Offscreen* surface = editor_test::attach_offscreen(editor, 1040, 640);
    const auto decoded = assets::decode((testing_support::fixtures_dir() / "voice" / "sung.wav").string());
    ASSERT_TRUE(decoded.ok());
    Player player{made, decoded.value().channels[0]};

    // Into the second note, held: the voice meters and the sung note show.
    player.play(editor, 1040, 640, 1.6);
    const std::shared_ptr<dsp::tap::FxTap> tap = made.inst().shared().tap();
    ASSERT_TRUE(tap);
    EXPECT_GE(tap->meter(panels::dravi::kSlotBands), 8.0f);
    EXPECT_GT(tap->meter(panels::dravi::kSlotGate), 0.5f);
    editor.redraw();  // the picture now, not at the meters' next turn
    editor.frame(1040, 640, 1.0f);
    surface->make_current();
    const fs::path dir = shot_dir();
    EXPECT_TRUE(korvane_test::write_png((dir / "sung-1040x640.png").string(), surface->read()));

    player.play(editor, 820, 500, 0.4);  // the editor's smallest size
    editor.redraw();  // the picture now, not at the meters' next turn
    editor.frame(820, 500, 1.0f);
    surface->make_current();
    EXPECT_TRUE(korvane_test::write_png((dir / "sung-820x500.png").string(), surface->read()));

    player.play(editor, 700, 400, 0.8);
    editor.redraw();  // the picture now, not at the meters' next turn
    editor.frame(700, 400, 1.0f);
    surface->make_current();
    EXPECT_TRUE(korvane_test::write_png((dir / "sung-700x400.png").string(), surface->read()));

    // The key dropdown (after the carrier, notes and chord controls) picks E: key 4, scale kept, follow off.
    const float w = 1040, h = 640 - gui::kFooterHeight;
    const panels::dravi::Layout L = panels::dravi::layout_of({0, 0, w, h});
    const float u = (L.right - L.left - 36.0f) / 100.0f;
    const float x = L.left + 61.0f * u + 18.0f + 8.0f, y1 = L.anchor - 62.0f;
    const auto click = [&](float px, float py) {
        editor.events().push_back(gui::InputEvent::moved(px, py));
        editor.frame(w, 640, 1.0f);
        editor.frame(w, 640, 1.0f);
        editor.events().push_back(gui::InputEvent::press(gui::Button::primary, true, px, py, {}));
        editor.frame(w, 640, 1.0f);
        editor.events().push_back(gui::InputEvent::press(gui::Button::primary, false, px, py, {}));
        editor.frame(w, 640, 1.0f);
        editor.frame(w, 640, 1.0f);
    };
    const auto& t = made.inst().table();
    const auto value = [&](const char* key) { return made.inst().shared().value(*t.index_by_name(key)); };
    const double scale_before = value("scale");
    click(x, y1 - 11.0f);
    click(x, y1 + 2 + 5 + 6 + 16 * 4.0f);
    EXPECT_EQ(value("key"), 4.0);
    EXPECT_EQ(value("follow_project"), 0.0);
    EXPECT_EQ(value("scale"), scale_before);

    made.plugin->stop_processing(made.plugin);
    made.plugin->deactivate(made.plugin);
}

}  // namespace

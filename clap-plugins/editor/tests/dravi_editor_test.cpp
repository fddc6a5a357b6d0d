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

// Plays `seconds` of the mono voice through the plug-in in blocks of 480 frames (10 ms), with an editor frame
// after every third block and after the last: about 33 frames a second, as a host's timer ticks.
struct Player {
    Made& made;
    std::vector<float> voice;
    std::size_t at = 0;
    void play(gui::Editor& editor, float w, float h, double seconds) {
        std::vector<float> l(480), r(480), ol(480), orr(480);
        float* ins[2] = {l.data(), r.data()};
        float* outs[2] = {ol.data(), orr.data()};
        clap_audio_buffer_t in{}, out{};
        in.data32 = ins;
        in.channel_count = 2;
        out.data32 = outs;
        out.channel_count = 2;
        clap_input_events_t no_events{nullptr, [](const clap_input_events_t*) { return 0u; },
                                      [](const clap_input_events_t*, std::uint32_t) -> const clap_event_header_t* {
                                          return nullptr;
                                      }};
        clap_output_events_t sink{nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};
        const int blocks = int(seconds * 100.0);
        for (int b = 0; b < blocks; ++b) {
            for (std::size_t i = 0; i < 480; ++i) l[i] = r[i] = at + i < voice.size() ? voice[at + i] : 0.0f;
            at += 480;
            clap_process_t pr{};
            pr.frames_count = 480;
            pr.audio_inputs = &in;
            pr.audio_inputs_count = 1;
            pr.audio_outputs = &out;
            pr.audio_outputs_count = 1;
            pr.in_events = &no_events;
            pr.out_events = &sink;
            made.plugin->process(made.plugin, &pr);
            made.plugin->on_main_thread(made.plugin);
            if (b % 3 == 2 || b + 1 == blocks) editor.frame(w, h, 1.0f);
        }
    }
};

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

// The vocal slice panel in the plug-in editor, drawn offscreen: the sung fixture dropped on the view is cut into
// slices through the "pruv" request, a right-click reverses a cut through "pruv_slice", and a state whose source
// is gone shows one error. Screenshots of the empty panel and the cut vocal at 1280 x 800 and 779 x 560 go to
// pruv-shots/ in the test's build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "dsp/pruv/state.h"
#include "editor_support.h"
#include "gui/editor.h"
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
    const fs::path dir = fs::current_path() / "pruv-shots";
    fs::create_directories(dir);
    return dir;
}

// The sources folder points into a fresh folder for the test's life.
struct PruvsFolder {
    korvane_test::TempFolder dir;
    PruvsFolder() { ::setenv("KORVANE_PRUVS_DIR", dir.path().c_str(), 1); }
    ~PruvsFolder() { ::unsetenv("KORVANE_PRUVS_DIR"); }
};

struct Rig {
    PruvsFolder folder;
    Made made{"pruv"};
    gui::Editor editor{made.inst()};
    korvane_test::Offscreen* surface = nullptr;
    float w = 1280, h = 800;

    Rig() { surface = editor_test::attach_offscreen(editor, 1280, 800); }
    void frame() { editor.frame(w, h, 1.0f); }
    template <class Done>
    bool frames_until(Done done, double seconds = 60.0) {
        return editor_test::frames_until([&] { frame(); }, done, seconds);
    }
    void press(gui::Button b, float x, float y) {
        editor.events().push_back(gui::InputEvent::moved(x, y));
        frame();
        frame();
        editor.events().push_back(gui::InputEvent::press(b, true, x, y, {}));
        frame();
        editor.events().push_back(gui::InputEvent::press(b, false, x, y, {}));
        frame();
    }
    dsp::pruv::State state() { return dsp::pruv::State::parse(made.inst().state()); }
    std::string status() {
        const auto& s = editor.host_state().status;
        return s ? s->text : std::string();
    }
    void resize(float nw, float nh) {
        w = nw;
        h = nh;
    }
    Image shot() {
        editor.redraw();  // the picture now, also where only what plays changed since the last frame drawn
        frame();
        surface->make_current();
        return surface->read();
    }
};

TEST(PruvEditor, ADroppedVocalIsCutAndARightClickReversesACut) {
    Rig rig;
    const fs::path dir = shot_dir();
    rig.frame();
    EXPECT_TRUE(korvane_test::write_png((dir / "empty-1280x800.png").string(), rig.shot()));

    const fs::path sung = testing_support::fixtures_dir() / "voice" / "sung.wav";
    rig.editor.drop_files({"/nowhere/readme.txt", sung.string()});
    ASSERT_TRUE(rig.frames_until([&] { return !rig.state().slices.empty(); }));
    rig.frame();
    const dsp::pruv::State st = rig.state();
    EXPECT_EQ(st.from, "sung");
    EXPECT_EQ(st.how, "notes");
    ASSERT_TRUE(st.source);
    EXPECT_TRUE(fs::exists(*st.source));
    EXPECT_EQ(rig.status(), "Cut sung into " + std::to_string(st.slices.size()) + " pieces");
    // Eight sung notes: the cuts follow them.
    EXPECT_GE(st.slices.size(), 6u);
    EXPECT_LE(st.slices.size(), 10u);
    EXPECT_TRUE(korvane_test::write_png((dir / "cut-1280x800.png").string(), rig.shot()));

    // A right-click on the second pad reverses that cut in the state.
    const panels::pruv::Layout L = panels::pruv::layout_of({0, 0, 1280, 800 - gui::kFooterHeight});
    const panels::pruv::StripGrid g = panels::pruv::strip_grid(st.slices.size(), L.x1 - L.x0, L.h);
    const float px = L.x0 + (g.pad_w + 4.0f) + g.pad_w / 2, py = L.sb - L.h + g.pad_h / 2;
    rig.press(gui::Button::secondary, px, py);
    ASSERT_TRUE(rig.frames_until([&] { return rig.state().slices.size() > 1 && rig.state().slices[1].rev; }, 5.0));
    EXPECT_FALSE(rig.state().slices[0].rev);

    rig.resize(779, 560);
    EXPECT_TRUE(korvane_test::write_png((dir / "cut-779x560.png").string(), rig.shot()));
}

TEST(PruvEditor, AGoneSourceIsReportedOnceAndNotDecodedAgain) {
    Rig rig;
    dsp::pruv::State st;
    st.source = (rig.folder.dir.path() / "gone.wav").string();
    st.from = "gone.wav";
    st.how = "notes";
    st.slices.push_back({0.0, 1.0, std::nullopt, 0.0f, 0.0f, false, ""});
    rig.made.inst().edit_state(st.encode());
    for (int i = 0; i < 5; ++i) rig.frame();
    ASSERT_TRUE(rig.editor.host_state().status);
    EXPECT_TRUE(rig.editor.host_state().status->is_error);
    const double first = rig.editor.host_state().status->at;
    for (int i = 0; i < 5; ++i) rig.frame();
    EXPECT_EQ(rig.editor.host_state().status->at, first);  // not shown again
}

}  // namespace

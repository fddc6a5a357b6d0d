// The panels' file buttons on a desktop without zenity or kdialog (PATH empty): a click says in the footer which
// program to install and, where the panel takes drops, where to drop a file instead; nothing is left waiting.
// The footer of each is written to file-buttons-*.png in the test's build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "dsp/gravlok/mod/base.h"
#include "dsp/gravlok/runtime/kit.h"
#include "dsp/gravlok/state/state.h"
#include "editor_support.h"
#include "gui/editor.h"
#include "panels/pruv/ui_state.h"
#include "support/fixtures.h"
#include "support/offscreen.h"
#include "support/png.h"
#include "support/settings_sandbox.h"

namespace {

namespace fs = std::filesystem;

struct EmptyPath {
    std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
    EmptyPath() { setenv("PATH", "", 1); }
    ~EmptyPath() { setenv("PATH", old.c_str(), 1); }
};

TEST(FileButtons, WithoutADialogProgramEachButtonSaysWhatToInstall) {
    testing_support::SettingsSandbox sandbox;
    const auto pruv = panels::pruv::layout_of({0.0f, 0.0f, 1280.0f, 800.0f - gui::kFooterHeight});
    struct Case {
        const char* id;
        float x, y;  // the button at 1280 x 800
        const char* said;
        bool kit = false;  // the instance plays the fixture kit, its pad editor open on the kick
    };
    const Case cases[] = {
        // The drum sampler's "Replace sample…" in the selected pad's header: a file dropped on the pad replaces it.
        {"gravlok", 1175, 57, "No file dialog: install zenity or kdialog, or drop a file onto its pad", true},
        // The amp panel's "Load .nam file…" on its load card: it takes no drops.
        {"toskel", 924 + 85, 68 + 26 + 40, "No file dialog: install zenity or kdialog"},
        // The vocal slice panel's "Open audio file…" at the header's right: it takes drops anywhere on it.
        {"pruv", pruv.x1 - pruv.open_w / 2.0f, pruv.y0 + 10.0f,
         "No file dialog: install zenity or kdialog, or drop a file onto the panel"},
    };
    EmptyPath no_programs;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        editor_test::Made made(k.id);
        if (k.kit) {
            const fs::path dir = testing_support::fixtures_dir() / "kits" / "black-pearl";
            if (!fs::exists(dir / "kit.json")) {
                ADD_FAILURE() << "the fixture kit is missing";
                continue;
            }
            const std::string text = nlohmann::json{{"kit", dir.string()}, {"kit_id", "black-pearl"}}.dump();
            made.inst().edit_state(text);
            // The panel shows the kit from the process-wide cache, under the key its state and rate give.
            const auto spec =
                dsp::gravlok::spec_for(dsp::gravlok::state::State::parse(text), made.inst().sample_rate());
            ASSERT_TRUE(spec);
            auto slot = std::make_shared<dsp::gravlok::kit::Slot>();
            dsp::gravlok::kit::request(*spec, slot);
            ASSERT_TRUE(std::holds_alternative<dsp::gravlok::kit::Ready>(
                dsp::gravlok::kit::wait(spec->key(), std::chrono::milliseconds(60000))));
        }
        gui::Editor editor(made.inst());
        korvane_test::Offscreen* surface = editor_test::attach_offscreen(editor, 1280, 800);
        auto frame = [&] { editor.frame(1280, 800, 1.0f); };
        for (int i = 0; i < 3; ++i) frame();
        editor.events().push_back(gui::InputEvent::moved(k.x, k.y));
        frame();
        editor.events().push_back(gui::InputEvent::press(gui::Button::primary, true, k.x, k.y, {}));
        frame();
        editor.events().push_back(gui::InputEvent::press(gui::Button::primary, false, k.x, k.y, {}));
        frame();
        ASSERT_TRUE(editor.host_state().dialog.has_value()) << "the click did not ask for a file";
        editor.run_dialog();  // as the view's timer does after each frame
        EXPECT_FALSE(editor.dialog_open());
        EXPECT_FALSE(editor.host_state().dialog.has_value());
        const auto& status = editor.host_state().status;
        ASSERT_TRUE(status);
        EXPECT_EQ(status->text, k.said);
        EXPECT_TRUE(status->is_error);
        frame();  // the panel takes the error answer and carries on
        editor.redraw();  // the picture now, not at the next 30 Hz turn
        frame();
        surface->make_current();
        const korvane_test::Image img = surface->read();
        ASSERT_TRUE(korvane_test::write_png(std::string("file-buttons-") + k.id + ".png", img));
        // The message is drawn at the footer's left, in the error colour.
        int red = 0;
        for (std::uint32_t y = 800 - 22; y < 800; ++y)
            for (std::uint32_t x = 16; x < 400; ++x) {
                const std::uint32_t p = img.rgb(x, y);
                red += (p >> 16) > 150 && (p >> 8 & 0xFF) < 120;
            }
        EXPECT_GT(red, 30);
    }
}

}  // namespace

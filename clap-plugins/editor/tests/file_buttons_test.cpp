// The panels' file buttons and web links on a desktop without the programs they start (PATH empty: no zenity or
// kdialog, no xdg-open). A file button's click says in the footer which program to install and, where the panel
// takes drops, where to drop a file instead; nothing is left waiting. A link's click says that no program opens
// links and gives the address. The pictures go to file-buttons-*.png and links-*.png in the test's build folder.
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
#include "panels/toskel/ui_state.h"
#include "support/fixtures.h"
#include "support/offscreen.h"
#include "support/png.h"
#include "support/settings_sandbox.h"

namespace {

namespace fs = std::filesystem;

// Pixels of the footer's left part (where the status line shows) in the error colour.
int red_in_status(const korvane_test::Image& img) {
    int red = 0;
    for (std::uint32_t y = img.height - 22; y < img.height; ++y)
        for (std::uint32_t x = 16; x < 400; ++x) {
            const std::uint32_t p = img.rgb(x, y);
            red += (p >> 16) > 150 && (p >> 8 & 0xFF) < 120;
        }
    return red;
}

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
        EXPECT_GT(red_in_status(img), 30);  // the message at the footer's left, in the error colour
    }
}

TEST(Links, WithoutAnOpenerEachLinkSaysSoWithItsAddress) {
    struct Case {
        const char* id;
        float w, h;  // the editor's size
        float x, y;  // the link there
        const char* what;
        bool midi_notes = false;  // the vocoder takes its notes from the host (its link shows then)
    };
    const Case cases[] = {
        {"toskel", 1280, 800, 94, 160, "the amp panel's \"Open Korvane, the free DAW\""},
        {"gravlok", 1280, 800, 1110, 23, "the drum sampler's \"Break a song into a kit: open in Korvane\""},
        {"vocoder", 1040, 640, 784, 433, "the vocoder's \"Open in Korvane\" for chords", true},
        {"vocoder", 1040, 640, 950, 629, "the footer's \"made by Korvane, the free DAW\""},
    };
    const std::string said =
        "No program to open links was found (install xdg-utils): " + std::string(panels::toskel::maker_url());
    EmptyPath no_programs;
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        editor_test::Made made(k.id);
        if (k.midi_notes) {
            const std::optional<std::size_t> notes = made.inst().table().index_by_name("notes");
            ASSERT_TRUE(notes);
            made.inst().shared().set_value(*notes, 2.0);  // "MIDI"
        }
        gui::Editor editor(made.inst());
        korvane_test::Offscreen* surface = editor_test::attach_offscreen(editor, std::uint32_t(k.w), std::uint32_t(k.h));
        auto frame = [&] { editor.frame(k.w, k.h, 1.0f); };
        for (int i = 0; i < 3; ++i) frame();
        editor.events().push_back(gui::InputEvent::moved(k.x, k.y));
        frame();
        ASSERT_EQ(editor.cursor(), gui::Cursor::hand) << "the pointer is not over the link";
        editor.events().push_back(gui::InputEvent::press(gui::Button::primary, true, k.x, k.y, {}));
        frame();
        editor.events().push_back(gui::InputEvent::press(gui::Button::primary, false, k.x, k.y, {}));
        frame();
        const auto& status = editor.host_state().status;
        ASSERT_TRUE(status) << "the click said nothing";
        EXPECT_EQ(status->text, said);
        EXPECT_TRUE(status->is_error);
        editor.redraw();  // the picture now, not at the next 30 Hz turn
        frame();
        surface->make_current();
        const korvane_test::Image img = surface->read();
        ASSERT_TRUE(korvane_test::write_png("links-" + std::to_string(++n) + "-" + k.id + ".png", img));
        EXPECT_GT(red_in_status(img), 30);
    }
}

}  // namespace

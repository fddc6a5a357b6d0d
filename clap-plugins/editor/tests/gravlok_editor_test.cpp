// The drum sampler's panel in the plug-in editor, drawn offscreen with the fixture kit loaded into the kit cache:
// the wide and the narrow layout (written as pictures to the build tree), and a file dropped on a pad tile
// reaching the panel and being taken by it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "dsp/gravlok/mod/base.h"
#include "dsp/gravlok/runtime/kit.h"
#include "dsp/gravlok/state/state.h"
#include "editor_support.h"
#include "gui/editor.h"
#include "support/fixtures.h"
#include "support/offscreen.h"
#include "support/png.h"

namespace {

using korvane_test::Image;

// Whether some pixel of the rectangle has exactly that colour.
bool has_rgb(const Image& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
             std::uint32_t colour) {
    for (std::uint32_t y = y0; y < y1 && y < img.height; ++y)
        for (std::uint32_t x = x0; x < x1 && x < img.width; ++x)
            if (img.rgb(x, y) == colour) return true;
    return false;
}

struct KitEditor {
    editor_test::Made made{"gravlok"};
    std::unique_ptr<gui::Editor> editor;
    korvane_test::Offscreen* surface = nullptr;
    bool loaded = false;

    KitEditor(std::uint32_t w, std::uint32_t h) {
        const std::string kit = (testing_support::fixtures_dir() / "kits" / "black-pearl").string();
        const std::string text = nlohmann::json{{"kit", kit}, {"kit_id", "black-pearl"}}.dump();
        made.inst().edit_state(text);
        // The kit the panel shows comes from the process-wide cache under the key its state and rate give.
        const auto spec = dsp::gravlok::spec_for(dsp::gravlok::state::State::parse(text), made.inst().sample_rate());
        if (spec) {
            auto slot = std::make_shared<dsp::gravlok::kit::Slot>();
            dsp::gravlok::kit::request(*spec, slot);
            loaded = std::holds_alternative<dsp::gravlok::kit::Ready>(
                dsp::gravlok::kit::wait(spec->key(), std::chrono::milliseconds(60000)));
        }
        editor = std::make_unique<gui::Editor>(made.inst());
        surface = editor_test::attach_offscreen(*editor, w, h);
    }
    Image shot(float w, float h) {
        editor->redraw();  // the picture now, also where only what plays changed since the last frame drawn
        editor->frame(w, h, 1.0f);
        surface->make_current();
        return surface->read();
    }
};

TEST(GravlokEditor, WideAndNarrowLayoutsWithTheFixtureKit) {
    if (!std::filesystem::exists(testing_support::fixtures_dir() / "kits" / "black-pearl" / "kit.json"))
        GTEST_SKIP() << "the fixture kit is missing";
    struct Case {
        const char* file;
        std::uint32_t w, h;
        bool wide;
    };
    for (const Case& c : {Case{"gravlok_kit_1280x800.png", 1280, 800, true}, Case{"gravlok_kit_narrow.png", 740, 560, false}}) {
        SCOPED_TRACE(c.file);
        KitEditor e(c.w, c.h);
        ASSERT_TRUE(e.loaded);
        Image img = e.shot(float(c.w), float(c.h));
        img = e.shot(float(c.w), float(c.h));
        ASSERT_TRUE(korvane_test::write_png((std::filesystem::current_path() / c.file).string(), img));
        EXPECT_EQ(img.rgb(3, 100), 0x0A0B0Du);  // the panel's own background
        // The selected pad's border (242, 221, 183) in the pads grid on the left.
        EXPECT_TRUE(has_rgb(img, 8, 44, c.wide ? 520 : 420, c.h - 30, 0xF2DDB7u));
        // The pad editor's selected velocity-layer cell (the accent 75 % over the cell fill) only in the wide layout.
        EXPECT_EQ(has_rgb(img, 0, 0, c.w, c.h - 22, 0xBB8E3Au), c.wide);
    }
}

TEST(GravlokEditor, AFileDroppedOnAPadTileIsTakenByThePanel) {
    if (!std::filesystem::exists(testing_support::fixtures_dir() / "kits" / "black-pearl" / "kit.json"))
        GTEST_SKIP() << "the fixture kit is missing";
    KitEditor e(1280, 800);
    e.shot(1280, 800);
    auto& st = e.editor->host_state();
    // Outside the pads card: left for the rest of the panel.
    st.drop_files({"/tmp/elsewhere.wav"});
    e.editor->events().push_back(gui::InputEvent::moved(900, 600));
    e.shot(1280, 800);
    EXPECT_TRUE(st.dropped.has_value());
    st.dropped.reset();
    // On the bottom-left tile (the kick): taken, and the kick is selected.
    st.drop_files({"/tmp/new-kick.wav"});
    e.editor->events().push_back(gui::InputEvent::moved(70, 450));
    e.shot(1280, 800);
    EXPECT_FALSE(st.dropped.has_value());
}

}  // namespace

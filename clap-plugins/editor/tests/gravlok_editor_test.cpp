// The drum sampler's panel in the plug-in editor, drawn offscreen with the fixture kit loaded into the kit cache:
// the wide and the narrow layout (written as pictures to the build tree), a kit with pads it cannot play (said in
// the header and on their tiles), and a file dropped on a pad tile reaching the panel and being taken by it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "assets/write_wav.h"
#include "dsp/gravlok/mod/base.h"
#include "dsp/gravlok/runtime/kit.h"
#include "dsp/gravlok/state/state.h"
#include "editor_support.h"
#include "gui/editor.h"
#include "support/fixtures.h"
#include "support/offscreen.h"
#include "support/png.h"
#include "support/sound_kit.h"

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

// Whether some pixel of the rectangle is of a red that neither the accent nor the panel's greys are: the warning
// colour's small text, blended with what is under it, never reaches the colour itself.
bool has_red(const Image& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1 && y < img.height; ++y)
        for (std::uint32_t x = x0; x < x1 && x < img.width; ++x) {
            const std::uint32_t c = img.rgb(x, y), r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
            if (r >= 96 && r > 2 * g && r > 2 * b) return true;
        }
    return false;
}

struct KitEditor {
    editor_test::Made made{"gravlok"};
    std::unique_ptr<gui::Editor> editor;
    korvane_test::Offscreen* surface = nullptr;
    bool loaded = false;

    KitEditor(std::uint32_t w, std::uint32_t h)
        : KitEditor(w, h, nlohmann::json{{"kit", (testing_support::fixtures_dir() / "kits" / "black-pearl").string()},
                                         {"kit_id", "black-pearl"}}
                              .dump()) {}
    KitEditor(std::uint32_t w, std::uint32_t h, const std::string& text) {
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
        // A whole kit: no warning in the header or on the tiles.
        EXPECT_FALSE(has_red(img, 0, 0, c.w, c.h - 30));
    }
}

// Writes a picture into the build tree, and into KORVANE_SHOT_DIR when that is set.
void keep(const Image& img, const std::string& file) {
    ASSERT_TRUE(korvane_test::write_png((std::filesystem::current_path() / file).string(), img));
    if (const char* dir = std::getenv("KORVANE_SHOT_DIR")) korvane_test::write_png(std::string(dir) + "/" + file, img);
}

// A kit with two pads it cannot play beside one that plays: the header says so where it describes the kit (the
// pads and the first reason, in the warning colour, and the count beside the load status), and those pads' tiles
// are marked; in the narrow layout the header's count remains.
TEST(GravlokEditor, AKitWithPadsItCannotPlaySaysSoInTheHeaderAndOnTheirTiles) {
    korvane_test::TempFolder tmp;
    const auto kit = tmp.path() / "gaps";
    std::filesystem::create_directories(kit / "samples");
    ASSERT_TRUE(assets::write_wav((kit / "samples" / "k.wav").string(), {korvane_test::sine(200, 0.5, 48000, 9600)}, 24,
                                  48000)
                    .ok());
    { std::ofstream((kit / "samples" / "empty.wav").string()); }
    const auto pad = [](int note, const char* name, const char* file) {
        return nlohmann::json{{"note", note},
                              {"name", name},
                              {"layers", {{{"vel", {1, 127}}, {"rr", {{{"files", {{"main", file}}}}}}}}}};
    };
    const nlohmann::json doc{{"name", "Gaps"},
                             {"category", "acoustic"},
                             {"about", "A kit with gaps"},
                             {"pads",
                              {pad(36, "Kick", "samples/k.wav"), pad(38, "Snare", "samples/empty.wav"),
                               pad(42, "Hat", "samples/gone.wav")}}};
    std::ofstream((kit / "kit.json").string()) << doc.dump(2);
    struct Case {
        const char* file;
        std::uint32_t w, h;
        bool wide;
    };
    for (const Case& c :
         {Case{"gravlok_kit_gaps.png", 1280, 800, true}, Case{"gravlok_kit_gaps_narrow.png", 740, 560, false}}) {
        SCOPED_TRACE(c.file);
        KitEditor e(c.w, c.h, nlohmann::json{{"kit", kit.string()}}.dump());
        ASSERT_TRUE(e.loaded);
        Image img = e.shot(float(c.w), float(c.h));
        img = e.shot(float(c.w), float(c.h));
        keep(img, c.file);
        // The header's notice in the warning colour, in the wide layout where the kit's description stands.
        EXPECT_EQ(has_red(img, 300, 0, c.w, 44), c.wide);
        // The two tiles' marks, in the pads grid.
        EXPECT_TRUE(has_red(img, 8, 44, c.wide ? 520 : 420, c.h - 30));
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

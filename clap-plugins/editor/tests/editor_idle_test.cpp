// An idle editor, offscreen on a simulated 60 Hz clock: on a surface that does not keep its pixels (a window
// shown by swapping buffers) it draws nothing once the picture stands and the whole view once per change; on
// any surface it skips the toolkit pass while nothing it reads changes, and the first change after idling is
// drawn at the next tick.
#include <gtest/gtest.h>

#include <imgui.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "editor_support.h"
#include "gui/editor.h"
#include "panels/dravi/ui_state.h"
#include "panels/kit/ui.h"
#include "support/offscreen.h"

namespace {

using editor_test::Made;
using korvane_test::Offscreen;

constexpr double kIdleTick = 1.0 / 60.0;

struct IdleEditor {
    Made made;
    gui::Editor editor;
    Offscreen* surface = nullptr;
    float w = 1280, h = 800;
    double t = 0.0;  // the simulated clock
    bool active = false;

    IdleEditor(const char* id, bool keeps, bool activate = false) : made(id), editor(made.inst()) {
        active = activate && made.plugin->activate(made.plugin, 48000.0, 1, 1024);
        surface = editor_test::attach_offscreen(editor, 1280, 800, keeps);
        t = editor.host_state().seconds() + 1.0;
    }
    ~IdleEditor() {
        if (active) made.plugin->deactivate(made.plugin);
    }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            t += kIdleTick;
            editor.frame_at(w, h, 1.0f, t);
        }
    }
    // Ticks (resting on the wall clock for the panel's worker threads) until a second passes without drawing.
    void settle() {
        for (int quiet = 0, i = 0; quiet < 60 && i < 3000; ++i) {
            const std::uint64_t drawn = editor.drawn();
            tick();
            quiet = editor.drawn() == drawn ? quiet + 1 : 0;
            if (quiet == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

// On a surface without its pixels, every frame used to count as changed and the editor redrew its whole view at
// 30 frames a second for ever.
TEST(EditorIdle, OnASurfaceThatDoesNotKeepItsPixelsAnIdleEditorDrawsOnceAndEachChangeOnce) {
    struct Case {
        const char* id;
        const char* key;  // a parameter the panel shows
        double value;
    };
    for (const Case& k : std::vector<Case>{{"vocoder", "bands", 24.0}, {"toskel", "gain", 7.5}, {"pruv", "attack_ms", 120.0}}) {
        SCOPED_TRACE(k.id);
        IdleEditor e(k.id, /*keeps=*/false);
        e.settle();
        const std::uint64_t drawn = e.editor.drawn(), presents = e.surface->presents();
        e.tick(180);
        EXPECT_EQ(e.editor.drawn(), drawn) << "idle frames drew";
        EXPECT_EQ(e.surface->presents(), presents);

        const std::optional<std::size_t> i = e.made.inst().table().index_by_name(k.key);
        ASSERT_TRUE(i);
        e.made.inst().shared().set_value(*i, k.value);  // the host moves a value the panel shows
        e.tick();
        EXPECT_EQ(e.editor.drawn(), drawn + 1) << "the change drew at the next tick";
        EXPECT_EQ(e.editor.drawn_share(), 1.0f);  // whole: the surface holds no picture to draw parts into
        e.tick(120);
        EXPECT_EQ(e.editor.drawn(), drawn + 1) << "the change drew once";
        EXPECT_EQ(e.surface->presents(), presents + 1);
        // A new size draws once, whole, and idles again.
        e.w = 1100;
        e.tick(120);
        EXPECT_EQ(e.editor.drawn(), drawn + 2) << "the new size";
        EXPECT_EQ(e.editor.drawn_share(), 1.0f);
        EXPECT_EQ(e.surface->presents(), presents + 2);
    }
    // A fresh editor with nothing arriving draws its first frame only.
    IdleEditor fresh("vocoder", false);
    fresh.tick(120);
    EXPECT_EQ(fresh.editor.drawn(), 1u);
}

// Idle ticks skip the toolkit pass; each source of change runs one at the next tick and draws what it shows.
TEST(EditorIdle, IdleTicksSkipTheToolkitPassAndTheFirstChangeDrawsAtTheNextTick) {
    IdleEditor e("vocoder", /*keeps=*/true, /*active=*/true);
    auto& st = e.editor.host_state();
    const auto tap = [&] { return e.made.inst().shared().tap(); };
    ASSERT_NE(tap(), nullptr);
    static std::string key0;
    key0 = "formant";
    struct Change {
        const char* what;
        std::function<void()> make;
        bool draws;
    };
    const std::vector<Change> changes = {
        {"the pointer", [&] { e.editor.events().push_back(gui::InputEvent::moved(300, 200)); }, false},
        {"a value from the host", [&] { e.made.inst().shared().set_value(*e.made.inst().table().index_by_name("bands"), 16.0); }, true},
        {"a lamp in the tap", [&] { tap()->set_meter(panels::dravi::kSlotGate, 1.0f); }, true},
        {"a sung note in the tap", [&] { tap()->set_meter(panels::dravi::kSlotPlayed, 64.0f); }, true},
        {"a status line", [&] { st.status = gui::StatusLine{"saved", false, e.t}; }, true},
        {"damage", [&] { e.editor.redraw(); }, true},
        {"a new size", [&] { e.w = 1100; }, true},
        {"a worker's answer",
         [&] {
             st.requests = std::make_shared<gui::Channel>();
             auto change = [](commands::model::Plugin& m, std::string_view, const nlohmann::json&) -> std::optional<commands::Reply> {
                 m.params[key0] += 1.0;
                 return commands::Reply(nlohmann::json("done"));
             };
             st.workers.start(st.requests, "job", "change", nullptr, gui::PlugHost::fresh(e.made.inst()), change);
             st.workers.join_all();
         },
         true},
    };
    e.settle();
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        e.tick(30);  // settles after a pass or two
        const std::uint64_t idle = e.editor.passes();
        e.tick(20);
        // At most the pass that runs every second whatever happens.
        EXPECT_LE(e.editor.passes(), idle + 1) << "idle ticks ran the toolkit";
        const std::uint64_t passes = e.editor.passes(), drawn = e.editor.drawn();
        c.make();
        e.tick();
        EXPECT_EQ(e.editor.passes(), passes + 1);
        if (c.draws) {
            EXPECT_EQ(e.editor.drawn(), drawn + 1);
        }
    }
    EXPECT_TRUE(st.replies.contains("job"));
    // Ticks still count as frames.
    const std::uint64_t frames = e.editor.frames();
    e.tick(10);
    EXPECT_EQ(e.editor.frames(), frames + 10);
}

// What changes with time alone keeps its time while the editor idles: the status line goes at six seconds, a
// panel's change at the time it names, slow polls run every second; a held button keeps the toolkit running.
TEST(EditorIdle, TimeKeepsMovingWhileIdleAndAHeldButtonKeepsThePassRunning) {
    IdleEditor e("vocoder", /*keeps=*/false);
    e.settle();
    auto& st = e.editor.host_state();
    st.status = gui::StatusLine{"saved", false, e.t + kIdleTick / 2};
    e.tick();
    const std::uint64_t drawn = e.editor.drawn(), passes = e.editor.passes();
    e.tick(int(gui::kStatusSeconds * 60.0) + 6);
    EXPECT_EQ(e.editor.drawn(), drawn + 1) << "the status line went once, at six seconds";
    const std::uint64_t ran = e.editor.passes() - passes;
    EXPECT_GE(ran, std::uint64_t(gui::kStatusSeconds / gui::kIdlePassSeconds) - 1);
    EXPECT_LE(ran, std::uint64_t(gui::kStatusSeconds / gui::kIdlePassSeconds) * 2 + 8);

    // A panel whose picture changes by itself at a time it names.
    double at = -1.0;
    int shown = 0;
    e.editor.set_panel_body([&](gui::PlugHost&, const panels::host::Rect&) {
        if (at < 0.0) at = ImGui::GetTime() + 0.3;
        const bool late = ImGui::GetTime() > at;
        if (!late) panels::kit::wake_by(at);
        shown += late;
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(10, 10), ImVec2(50, 50), late ? IM_COL32(200, 40, 40, 255) : IM_COL32(40, 40, 200, 255));
    });
    e.tick(15);  // a quarter of a second: the panel settles and the editor idles
    EXPECT_EQ(shown, 0);
    const std::uint64_t before = e.editor.passes();
    e.tick(4);
    EXPECT_GE(shown, 1) << "the pass came at the time the panel named, not a second later";
    EXPECT_LE(e.editor.passes(), before + 3);

    e.editor.events().push_back(gui::InputEvent::press(gui::Button::primary, true, 20, 20, {}));
    e.tick();
    const std::uint64_t held = e.editor.passes();
    e.tick(30);
    EXPECT_EQ(e.editor.passes(), held + 30);
    e.editor.events().push_back(gui::InputEvent::press(gui::Button::primary, false, 20, 20, {}));
    e.tick(60);
    EXPECT_LT(e.editor.passes(), held + 30 + 10);
}

}  // namespace

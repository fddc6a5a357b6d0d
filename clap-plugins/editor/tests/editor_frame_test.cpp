// Editor frames drawn offscreen (surfaceless EGL, no display): the panels' colours, the footer, the frame's
// steps around the panel, and input reaching the toolkit through a probe panel.
#include <gtest/gtest.h>

#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "editor_support.h"
#include "gui/editor.h"
#include "support/offscreen.h"

namespace {

using editor_test::Made;
using korvane_test::Image;
using korvane_test::Offscreen;

constexpr std::uint32_t rgb(panels::theme::Rgb c) { return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b; }

struct Offscreen_ {
    Made made;
    gui::Editor editor;
    Offscreen* surface = nullptr;
    explicit Offscreen_(const char* id) : made(id), editor(made.inst()) {
        surface = editor_test::attach_offscreen(editor, 1280, 800);
    }
    // The picture now: a change that is not the user's (a status line set here) may otherwise wait for its turn.
    Image shot(float w = 1280, float h = 800) {
        editor.redraw();
        editor.frame(w, h, 1.0f);
        surface->make_current();
        return surface->read();
    }
    std::vector<rt::GuiEv> drain() { return made.drain(); }
};

// Whether any pixel of the rectangle has that colour, each channel within 10 (text is anti-aliased: its
// most covered pixels come close to the colour without always reaching it).
bool has_colour(const Image& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                std::uint32_t colour) {
    auto near = [](std::uint32_t a, std::uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 10) return false;
        return true;
    };
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x)
            if (near(img.rgb(x, y), colour)) return true;
    return false;
}

TEST(EditorFrame, EachPanelClearsToItsFillAndDrawsTheFooter) {
    struct Case {
        const char* id;
        gui::PanelKind panel;
        std::uint32_t area;  // colour in the panel's area
    };
    for (const Case& k : std::vector<Case>{{"toskel", gui::PanelKind::toskel, 0x08090B},
                                           {"gravlok", gui::PanelKind::gravlok, 0x0A0B0D},
                                           {"pruv", gui::PanelKind::pruv, 0x0B0D10},
                                           {"vocoder", gui::PanelKind::dravi, 0x070A12}}) {
        SCOPED_TRACE(k.id);
        Offscreen_ e(k.id);
        EXPECT_EQ(e.editor.panel(), k.panel);
        const gui::PanelColours c = gui::colours_of(k.panel);
        const Image img = e.shot();
        ASSERT_EQ(img.width, 1280u);
        ASSERT_EQ(img.height, 800u);
        EXPECT_EQ(img.rgb(4, 400), k.area);  // a margin: panels draw inside
        EXPECT_EQ(img.rgb(5, 790), rgb(c.fill));  // footer fill, left of the rule's inset
        EXPECT_EQ(img.rgb(640, 778), rgb(c.line));  // the rule, 22 points above the bottom
        EXPECT_EQ(img.rgb(10, 778), rgb(c.fill));   // it stops 16 points from the edge
        // The link's text, right-aligned 16 points from the edge, in the text colour.
        EXPECT_TRUE(has_colour(img, 1080, 780, 1264, 800, rgb(c.text)));
        EXPECT_FALSE(has_colour(img, 1265, 780, 1280, 800, rgb(c.text)));
        if (std::getenv("KORVANE_SHOT_DIR"))
            korvane_test::write_png(std::string(std::getenv("KORVANE_SHOT_DIR")) + "/" + k.id + ".png", img);
    }
}

// Counts the pixels of the footer's left part that a predicate on (r, g, b) picks.
template <class Pick>
int count_in_status(const Image& img, Pick pick) {
    int n = 0;
    for (std::uint32_t y = 780; y < 800; ++y)
        for (std::uint32_t x = 16; x < 400; ++x) {
            const std::uint32_t c = img.rgb(x, y);
            n += pick(int(c >> 16), int((c >> 8) & 0xFF), int(c & 0xFF));
        }
    return n;
}

TEST(EditorFrame, StatusLinesShowInTheFooterInTheirColourForSixSeconds) {
    Offscreen_ e("toskel");
    auto& st = e.editor.host_state();
    // The error colour (224, 106, 94) is red; the toskel text colour (88, 95, 105) a blue-grey.
    auto red = [](int r, int g, int) { return r > g + 50; };
    auto lit = [](int r, int g, int b) { return r + g + b > 8 + 9 + 11 + 120 && b >= r; };
    st.status = gui::StatusLine{"could not read amp.nam", true, st.seconds()};
    Image img = e.shot();
    EXPECT_GT(count_in_status(img, red), 20);
    st.status = gui::StatusLine{"saved", false, st.seconds()};
    img = e.shot();
    EXPECT_EQ(count_in_status(img, red), 0);
    EXPECT_GT(count_in_status(img, lit), 5);
    st.status->at = st.seconds() - 6.0;
    img = e.shot();
    EXPECT_EQ(count_in_status(img, lit), 0);
}

TEST(EditorFrame, PixelSizesRoundHalfAwayFromZeroAndAreAtLeastOne) {
    struct Case {
        float points, scale;
        std::uint32_t pixels;
    };
    for (const Case& k : std::vector<Case>{{0.4f, 2.0f, 1}, {10.25f, 2.0f, 21}, {-5.0f, 1.0f, 1}, {0.0f, 2.0f, 1},
                                           {1280.0f, 1.0f, 1280}, {640.0f, 1.5f, 960}})
        EXPECT_EQ(gui::pixels_of(k.points, k.scale), k.pixels) << k.points << " at " << k.scale;

    Offscreen_ e("vocoder");
    const Image img = e.shot(100.25f, 60.0f);
    EXPECT_EQ(img.width, 100u);
    EXPECT_EQ(img.height, 60u);
    e.editor.frame(10.25f, 10.0f, 2.0f);
    EXPECT_EQ(e.editor.pixel_width(), 21u);
    EXPECT_EQ(e.editor.pixel_height(), 20u);
}

TEST(EditorFrame, AtScaleTwoTheFooterKeepsItsPointsAndTextIsRasterisedSharp) {
    Offscreen_ e("toskel");
    e.editor.frame(640, 400, 2.0f);
    e.surface->make_current();
    const Image img = e.surface->read();
    ASSERT_EQ(img.width, 1280u);
    ASSERT_EQ(img.height, 800u);
    // The footer is 22 points high: its 1-point rule (2 pixels, edges smoothed) sits 44 pixels above the bottom.
    EXPECT_TRUE(has_colour(img, 640, 756, 641, 759, rgb(gui::colours_of(gui::PanelKind::toskel).line)));
    EXPECT_FALSE(has_colour(img, 640, 700, 641, 754, rgb(gui::colours_of(gui::PanelKind::toskel).line)));
    ImGui::SetCurrentContext(e.editor.context());
    EXPECT_EQ(panels::theme::font(panels::theme::Style::footer)->FontSize, 22.0f);
    EXPECT_EQ(panels::theme::point_size(panels::theme::font(panels::theme::Style::footer)), 11.0f);
    int lit = 0;  // the link's text, in the right part of the footer
    for (std::uint32_t y = 760; y < 800; ++y)
        for (std::uint32_t x = 900; x < 1248; ++x) lit += img.rgb(x, y) != rgb(gui::colours_of(gui::PanelKind::toskel).fill);
    EXPECT_GT(lit, 200);
    ImGui::SetCurrentContext(nullptr);
}

TEST(EditorFrame, AFrameWithoutAnAttachmentDoesNothing) {
    Made made("toskel");
    gui::Editor editor(made.inst());
    editor.events().push_back(gui::InputEvent::moved(3, 4));
    editor.host_state().note_offs.push_back({60, 0.0});
    editor.frame(1280, 800, 1);
    EXPECT_EQ(editor.frames(), 0u);
    EXPECT_EQ(editor.events().size(), 1u);
    EXPECT_EQ(editor.host_state().note_offs.size(), 1u);
    EXPECT_TRUE(made.drain().empty());
}

// A panel that sends an edit inside a named gesture while the primary button is down.
TEST(EditorFrame, GesturesEndInTheFirstFrameWithoutAButtonDownLastOpenedFirst) {
    Offscreen_ e("vocoder");
    const auto& defs = e.made.inst().table().defs;
    const std::string a(defs[0].key), b(defs[1].key);
    int sends = 1;
    e.editor.set_panel_body([&](gui::PlugHost& host, const panels::host::Rect&) {
        if (sends-- > 0) {
            host.send(std::vector<panels::host::Edit>{{a, defs[0].def}}, std::string("ui-1"));
            host.send(std::vector<panels::host::Edit>{{b, defs[1].def}}, std::string("ui-1"));
        }
    });
    e.editor.events().push_back(gui::InputEvent::press(gui::Button::primary, true, 10, 10, {}));
    e.editor.frame(1040, 640, 1);
    EXPECT_EQ(e.drain().size(), 4u);  // two begins, two values; the button is held
    EXPECT_EQ(e.editor.host_state().gestures.size(), 2u);
    const int flushes = e.made.host.flushes;
    EXPECT_GE(flushes, 1);
    e.editor.frame(1040, 640, 1);
    EXPECT_TRUE(e.drain().empty());
    e.editor.events().push_back(gui::InputEvent::press(gui::Button::primary, false, 10, 10, {}));
    e.editor.frame(1040, 640, 1);
    const auto ends = e.drain();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].kind, rt::GuiEv::Kind::gesture_end);
    EXPECT_EQ(ends[0].index, 1u);  // last opened first
    EXPECT_EQ(ends[1].index, 0u);
    EXPECT_EQ(e.made.host.flushes, flushes + 1);
}

TEST(EditorFrame, DueNoteOffsAnswersAndDetach) {
    Offscreen_ e("vocoder");
    auto& st = e.editor.host_state();
    const double now = st.seconds();
    st.note_offs = {{60, now}, {61, now + 100.0}, {62, 0.0}};
    // A finished request that changed the first parameter.
    static std::string key0;
    key0 = std::string(e.made.inst().table().defs[0].key);
    st.requests = std::make_shared<gui::Channel>();
    auto change = [](commands::model::Plugin& m, std::string_view, const nlohmann::json&) -> std::optional<commands::Reply> {
        m.params[key0] += 0.5;
        return commands::Reply(nlohmann::json("done"));
    };
    st.workers.start(st.requests, "job", "change", nullptr, gui::PlugHost::fresh(e.made.inst()), change);
    st.workers.join_all();
    e.editor.frame(1040, 640, 1);
    std::vector<std::string> seen;
    for (const auto& ev : e.drain()) {
        if (ev.kind == rt::GuiEv::Kind::note_off) seen.push_back("off" + std::to_string(ev.key));
        if (ev.kind == rt::GuiEv::Kind::value) seen.push_back("value" + std::to_string(ev.index));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"off60", "off62", "value0"}));
    ASSERT_TRUE(st.replies.contains("job"));
    EXPECT_EQ(st.replies.at("job").value(), "done");

    e.editor.detach();
    const auto after = e.drain();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].kind, rt::GuiEv::Kind::note_off);
    EXPECT_EQ(after[0].key, 61);
    EXPECT_FALSE(e.editor.attached());
    const auto frames = e.editor.frames();
    e.editor.frame(1040, 640, 1);
    EXPECT_EQ(e.editor.frames(), frames);
}

// Input reaches the toolkit: a probe panel with a button, the wheel, a key and typed text.
TEST(EditorFrame, InputReachesTheToolkitEvenWhenPressAndReleaseComeTogether) {
    Offscreen_ e("toskel");
    int clicks = 0;
    float wheel = 0;
    bool enter = false;
    std::string typed;
    e.editor.set_panel_body([&](gui::PlugHost&, const panels::host::Rect&) {
        ImGui::SetCursorScreenPos(ImVec2(100, 100));
        if (ImGui::Button("probe", ImVec2(80, 30))) ++clicks;
        wheel += ImGui::GetIO().MouseWheel;
        enter = enter || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
        for (ImWchar c : ImGui::GetIO().InputQueueCharacters) typed += char(c);
    });
    auto& ev = e.editor.events();
    ev.push_back(gui::InputEvent::moved(120, 110));
    e.editor.frame(1280, 800, 1);  // hover first, as a pointer does
    ev.push_back(gui::InputEvent::press(gui::Button::primary, true, 120, 110, {}));
    ev.push_back(gui::InputEvent::press(gui::Button::primary, false, 120, 110, {}));
    ev.push_back(gui::InputEvent::wheel(0, -1, {}));
    ev.push_back(gui::InputEvent::key_event(gui::kNamedKeyBase + ImGuiKey_Enter, true, {}));
    ev.push_back(gui::InputEvent::key_event(gui::kNamedKeyBase + ImGuiKey_Enter, false, {}));
    ev.push_back(gui::InputEvent::typed("ok"));
    for (int i = 0; i < 4; ++i) e.editor.frame(1280, 800, 1);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(wheel, -1.0f);
    EXPECT_TRUE(enter);
    EXPECT_EQ(typed, "ok");
    EXPECT_TRUE(ev.empty());
}

}  // namespace

namespace {

// Frames until the editor draws none: the toskel panel settles (its rig list arrives from a worker thread).
std::uint64_t settle(Offscreen_& e) {
    for (int i = 0; i < 400; ++i) {
        const std::uint64_t before = e.editor.drawn();
        e.editor.frame(1280, 800, 1.0f);
        if (e.editor.drawn() == before) return e.editor.drawn();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the editor kept drawing";
    return e.editor.drawn();
}

// The same on the editor's clock `t`, a 60 Hz timer tick a frame, until a frame draws nothing with no request
// out; while a worker runs, each frame waits 5 ms of real time for it (20 s at most).
std::uint64_t settle_at(Offscreen_& e, double& t, float w = 1280, float h = 800) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        const std::uint64_t before = e.editor.drawn();
        t += 1.0 / 60.0;
        e.editor.frame_at(w, h, 1.0f, t);
        const bool waiting = e.editor.host_state().workers.unjoined() > 0;
        if (e.editor.drawn() == before && !waiting) return e.editor.drawn();
        if (waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the editor kept drawing";
    return e.editor.drawn();
}

}  // namespace

// An idle editor draws nothing again; whatever moves draws: animation, a parameter the host changes, the
// pointer over a control, a status line, a new size, damage reported by the view.
TEST(EditorFrame, OnlyFramesThatChangeThePictureAreDrawn) {
    Offscreen_ e("toskel");
    double t = e.editor.host_state().seconds() + 1.0;  // the editor's clock, stepped here
    const auto tick = [&](float w, float h) {
        t += 1.0 / 60.0;
        e.editor.frame_at(w, h, 1.0f, t);
    };
    std::uint64_t drawn = settle_at(e, t);
    for (int i = 0; i < 10; ++i) tick(1280, 800);
    EXPECT_EQ(e.editor.drawn(), drawn) << "idle frames";
    const std::uint64_t frames = e.editor.frames();

    const auto& defs = e.made.inst().table().defs;
    std::uint32_t gain = 0;
    while (gain < defs.size() && defs[gain].key != "gain") ++gain;
    ASSERT_LT(gain, defs.size());
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const std::vector<Change> changes = {
        {"a parameter set by the host", [&] { e.made.inst().shared().set_value(gain, 7.5); }},
        {"the pointer over a button", [&] { e.editor.events().push_back(gui::InputEvent::moved(1008, 143)); }},
        {"a status line", [&] { e.editor.host_state().status = gui::StatusLine{"saved", false, t}; }},
        {"damage", [&] { e.editor.redraw(); }},
    };
    for (const Change& c : changes) {
        // A turn after the last frame drawn, so a change that only plays (the host's parameter) may draw too.
        t += 1.0 / gui::kMovingFramesPerSecond;
        c.make();
        e.editor.frame_at(1280, 800, 1.0f, t);
        EXPECT_EQ(e.editor.drawn(), drawn + 1) << c.what;
        drawn = settle_at(e, t);
    }
    EXPECT_GT(e.editor.frames(), frames);

    // A new size draws, and the picture after idle frames is the one last drawn.
    tick(1040, 640);
    EXPECT_EQ(e.editor.drawn(), drawn + 1);
    const Image drawn_now = [&] {
        e.surface->make_current();
        return e.surface->read();
    }();
    for (int i = 0; i < 5; ++i) tick(1040, 640);
    e.surface->make_current();
    const Image later = e.surface->read();
    EXPECT_EQ(later.rgba, drawn_now.rgba);

    // An animation draws each frame a turn apart.
    int phase = 0;
    e.editor.set_panel_body([&](gui::PlugHost&, const panels::host::Rect&) {
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(float(10 + phase), 10), ImVec2(float(50 + phase), 50),
                                                  IM_COL32(200, 40, 40, 255));
        ++phase;
    });
    drawn = e.editor.drawn();
    t += 1.0;
    for (int i = 0; i < 5; ++i) e.editor.frame_at(1040, 640, 1.0f, t + double(i) / gui::kMovingFramesPerSecond);
    EXPECT_EQ(e.editor.drawn(), drawn + 5);
}

// A frame draws only the parts of the view that changed, and the picture is the one a whole frame draws.
TEST(EditorFrame, AFrameDrawsOnlyWhatChangedAndThePictureIsWhole) {
    Offscreen_ e("gravlok");
    settle(e);
    int phase = 0;
    const gui::PanelBody panel = [&](gui::PlugHost&, const panels::host::Rect&) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(ImVec2(40, 40), ImVec2(1240, 700), IM_COL32(30, 34, 40, 255));
        // A meter in one corner, a lamp in another, and a line of text whose length changes.
        dl->AddRectFilled(ImVec2(60, 600 - float(phase % 7) * 20), ImVec2(80, 600), IM_COL32(90, 200, 120, 255));
        dl->AddCircleFilled(ImVec2(1180, 80), 9, phase % 2 ? IM_COL32(240, 180, 60, 255) : IM_COL32(60, 50, 40, 255));
        dl->AddText(ImVec2(600, 400), IM_COL32(220, 220, 220, 255), std::string(std::size_t(1 + phase % 5), 'x').c_str());
        ++phase;
    };
    e.editor.set_panel_body(panel);
    double t = e.editor.host_state().seconds() + 1.0;
    e.editor.frame_at(1280, 800, 1.0f, t);
    EXPECT_EQ(e.editor.drawn_share(), 1.0f);  // most of the view changed: drawn whole
    for (int i = 1; i <= 12; ++i) {
        t += 1.0 / gui::kMovingFramesPerSecond;
        e.editor.frame_at(1280, 800, 1.0f, t);
        EXPECT_GT(e.editor.drawn_share(), 0.0f);
        EXPECT_LT(e.editor.drawn_share(), 0.1f) << "frame " << i;
    }
    e.surface->make_current();
    const Image parts = e.surface->read();
    // The same frame again (the panel steps back one phase), drawn whole after damage.
    --phase;
    e.editor.redraw();
    e.editor.frame_at(1280, 800, 1.0f, t + 1.0);
    EXPECT_EQ(e.editor.drawn_share(), 1.0f);
    e.surface->make_current();
    EXPECT_EQ(e.surface->read().rgba, parts.rgba);
}

// While only what plays moves (here an animation in the panel), frames draw at most 30 times a second of the
// editor's clock, whatever the host's timer rate and however its ticks wander, and still close to 30; input,
// damage and a new size draw at once.
TEST(EditorFrame, WhatPlaysDrawsAtMostThirtyTimesASecondAndInputAtOnce) {
    Offscreen_ e("toskel");
    settle(e);
    int phase = 0;
    e.editor.set_panel_body([&](gui::PlugHost&, const panels::host::Rect&) {
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(float(10 + phase % 200), 10), ImVec2(float(50 + phase % 200), 50),
                                                  IM_COL32(200, 40, 40, 255));
        ++phase;
    });
    double t = e.editor.host_state().seconds() + 1.0;
    struct Timer {
        double hz, jitter;  // tick rate, and how far (seconds) each tick may land from its time
    };
    for (const Timer& timer : {Timer{60, 0.0}, Timer{60, 0.004}, Timer{100, 0.002}, Timer{30, 0.0}, Timer{144, 0.001}}) {
        SCOPED_TRACE(std::to_string(timer.hz) + " Hz, jitter " + std::to_string(timer.jitter));
        const int ticks = int(timer.hz * 10.0);  // ten seconds
        std::vector<double> drawn_at;
        std::uint32_t wander = 12345;
        for (int i = 0; i < ticks; ++i) {
            wander = wander * 1103515245u + 12345u;
            const double off = timer.jitter * (double(wander >> 8 & 0xFFFF) / 32767.5 - 1.0);
            const double now = t + double(i) / timer.hz + off;
            const std::uint64_t before = e.editor.drawn();
            e.editor.frame_at(1040, 640, 1.0f, now);
            if (e.editor.drawn() != before) drawn_at.push_back(now);
        }
        EXPECT_LE(drawn_at.size(), 301u);
        EXPECT_GE(drawn_at.size(), std::size_t(std::min(timer.hz, 30.0) * 10.0 * 0.9));
        // No second of the clock holds more than 30 drawn frames (plus the one at its start).
        for (std::size_t i = 0; i < drawn_at.size(); ++i) {
            std::size_t n = 0;
            for (std::size_t j = i; j < drawn_at.size() && drawn_at[j] < drawn_at[i] + 1.0; ++j) ++n;
            ASSERT_LE(n, 31u) << "from " << drawn_at[i] - t << " s";
        }
        t += 11.0;
    }

    // The pointer moving over the panel draws every frame, 60 a second.
    const std::uint64_t before = e.editor.drawn();
    for (int i = 0; i < 60; ++i) {
        e.editor.events().push_back(gui::InputEvent::moved(float(300 + i), 300));
        e.editor.frame_at(1040, 640, 1.0f, t + double(i) / 60.0);
    }
    EXPECT_EQ(e.editor.drawn(), before + 60);
    t += 1.0;
    // Damage and a new size draw at once, even right after a drawn frame.
    e.editor.frame_at(1040, 640, 1.0f, t);
    const std::uint64_t after = e.editor.drawn();
    e.editor.redraw();
    e.editor.frame_at(1040, 640, 1.0f, t + 0.001);
    EXPECT_EQ(e.editor.drawn(), after + 1);
    e.editor.frame_at(1000, 640, 1.0f, t + 0.002);
    EXPECT_EQ(e.editor.drawn(), after + 2);
}

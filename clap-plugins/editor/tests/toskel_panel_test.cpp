// The amp-capture panel in the plug-in editor, drawn offscreen and driven by a scripted pointer: loading rigs
// from the browser, saving, the NAM file dialog's answer, the A/B switch and the knobs, through the panel host
// only. Screenshots of the starter rig, a factory rig and a NAM capture at 1280 x 800 and 1160 x 740 go to
// toskel-shots/ in the test's build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "editor_support.h"
#include "gui/editor.h"
#include "gui/toskel_body.h"
#include "panels/toskel/panel.h"
#include "support/fixtures.h"
#include "support/offscreen.h"
#include "support/settings_sandbox.h"
#include "toskel/rig/rig.h"

namespace {

namespace fs = std::filesystem;
using editor_test::Made;
using korvane_test::Image;
using korvane_test::Offscreen;

struct PanelRig {
    Made made{"toskel"};
    gui::Editor editor{made.inst()};
    Offscreen* surface = nullptr;
    std::shared_ptr<panels::toskel::ToskelUi> ui = std::make_shared<panels::toskel::ToskelUi>();
    float w = 1280, h = 800;
    float scale = 1.0f;  // pixels per point

    PanelRig() {
        surface = editor_test::attach_offscreen(editor, 1280, 800);
        editor.set_panel_body(gui::toskel_body(editor.host_state(), ui));
    }
    void frame() { editor.frame(w, h, scale); }
    // Frames until `done` holds or the time passes (requests run on worker threads; a NAM capture is read,
    // built and levelled on one, slowly under the sanitizers).
    template <class Done>
    bool frames_until(Done done, double seconds = 30.0) {
        return editor_test::frames_until([&] { frame(); }, done, seconds);
    }
    void move(float x, float y) {
        editor.events().push_back(gui::InputEvent::moved(x, y));
        frame();
    }
    void click(float x, float y) {
        move(x, y);
        frame();
        editor.events().push_back(gui::InputEvent::press(gui::Button::primary, true, x, y, {}));
        frame();
        editor.events().push_back(gui::InputEvent::press(gui::Button::primary, false, x, y, {}));
        frame();
    }
    Image shot() {
        editor.redraw();  // the picture now, also where only what plays changed since the last frame drawn
        frame();
        surface->make_current();
        return surface->read();
    }
    std::string rig_name() {
        auto rig = toskel::rig::Rig::parse(made.inst().state());
        return rig ? rig->name : std::string("(none)");
    }
    std::string status() {
        const auto& s = editor.host_state().status;
        return s ? s->text : std::string();
    }
    bool status_is_error() {
        const auto& s = editor.host_state().status;
        return s && s->is_error;
    }
};

fs::path shot_dir() {
    const fs::path dir = fs::current_path() / "toskel-shots";
    fs::create_directories(dir);
    return dir;
}

// Pixels of a rectangle that differ from the panel's background.
int lit(const Image& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    int n = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) n += img.rgb(x, y) != 0x08090Bu;
    return n;
}

// At 1280 x 800 the wide layout's right column starts at x 924; the rig list's first starting row (no saved
// rigs yet) spans y 376 to 410 and the rows follow every 38 points, in factory order.
constexpr float kListX = 1000;
float starting_row_y(int index) { return 376.0f + 38.0f * float(index) + 17.0f; }

TEST(ToskelPanel, RigListLoadsAndAClickedRowLoadsThatRig) {
    testing_support::SettingsSandbox sandbox;
    PanelRig p;
    ASSERT_TRUE(p.frames_until([&] { return p.ui->rigs.has_value(); }));
    const auto factory = toskel::rig::factory();
    ASSERT_EQ(p.ui->rigs->size(), factory.size());
    EXPECT_EQ((*p.ui->rigs)[3].name, factory[3].name);
    EXPECT_EQ(p.rig_name(), "(none)");  // a fresh instance plays the starter without a state text

    const std::uint64_t edits = p.made.inst().edit_count();
    p.click(kListX, starting_row_y(3));
    EXPECT_EQ(p.rig_name(), factory[3].name);
    EXPECT_GT(p.made.inst().edit_count(), edits);
    ASSERT_TRUE(p.frames_until([&] { return p.ui->derived.name == factory[3].name; }));
    EXPECT_FALSE(p.status_is_error()) << p.status();
}

TEST(ToskelPanel, SaveSendsTheRequestShowsTheNameAndAsksForTheListAgain) {
    testing_support::SettingsSandbox sandbox;
    PanelRig p;
    ASSERT_TRUE(p.frames_until([&] { return p.ui->rigs.has_value(); }));
    p.ui->save_name = "   ";  // only spaces: the rig's own name is used
    // The Save button: 56 points wide at the right edge of the browser, its row 22 points high from y 260.
    p.click(1254 - 28, 271);
    ASSERT_TRUE(p.frames_until([&] { return p.status().starts_with("Saved rig"); })) << p.status();
    EXPECT_EQ(p.status(), "Saved rig Crunch guitar");
    EXPECT_FALSE(p.status_is_error());
    // The list comes back with the saved rig in it.
    ASSERT_TRUE(p.frames_until([&] { return p.ui->rigs && !p.ui->rigs->empty() && p.ui->rigs->front().user; }));
    EXPECT_EQ(p.ui->rigs->front().name, "Crunch guitar");
    EXPECT_TRUE(p.ui->save_name.empty());
}

TEST(ToskelPanel, ADialogAnswerSendsALoadRequestAndACancelSendsNothing) {
    testing_support::SettingsSandbox sandbox;
    PanelRig p;
    ASSERT_TRUE(p.frames_until([&] { return p.ui->rigs.has_value(); }));
    // The card's "Load .nam file…" button opens the dialog, remembering the instrument.
    p.click(924 + 85, 68 + 26 + 40);
    ASSERT_TRUE(p.editor.host_state().dialog.has_value());
    EXPECT_EQ(p.editor.host_state().dialog->key, "tq_pick_nam");
    EXPECT_EQ(p.ui->nam_instrument, "guitar");
    p.editor.host_state().dialog.reset();

    p.editor.dialog_answer("tq_pick_nam", std::nullopt);
    for (int i = 0; i < 5; ++i) p.frame();
    EXPECT_EQ(p.rig_name(), "(none)");
    EXPECT_TRUE(p.status().empty()) << p.status();

    const fs::path nam = testing_support::fixtures_dir() / "nam" / "lstm.nam";
    p.editor.dialog_answer("tq_pick_nam", nam.string());
    ASSERT_TRUE(p.frames_until([&] { return p.status().starts_with("Loaded NAM capture"); }, 60.0)) << p.status();
    const auto rig = toskel::rig::Rig::parse(p.made.inst().state());
    ASSERT_TRUE(rig && rig->nam);
    EXPECT_EQ(p.status(), "Loaded NAM capture " + rig->name);
    ASSERT_TRUE(p.frames_until([&] { return p.ui->derived.nam_about.has_value(); }));
}

TEST(ToskelPanel, ABIsDisabledWithoutATargetAndTheParameterStays) {
    testing_support::SettingsSandbox sandbox;
    PanelRig p;
    p.frame();
    const double before = p.made.inst().shared().value(0);
    // "The record" segment of the top bar's switch, right half of its 300 points.
    p.click(1254 - 75, 16 + 15);
    p.frame();
    EXPECT_TRUE(p.status().empty()) << p.status();
    EXPECT_EQ(p.made.inst().shared().value(0), before);
    bool any_ab = false;
    const auto& defs = p.made.inst().table().defs;
    for (const rt::GuiEv& ev : p.made.drain())
        if (ev.index < defs.size() && defs[ev.index].key == "ab") any_ab = true;
    EXPECT_FALSE(any_ab);
}

TEST(ToskelPanel, ScreenshotsOfTheStarterAFactoryRigAndANamCaptureAtBothSizes) {
    testing_support::SettingsSandbox sandbox;
    const fs::path dir = shot_dir();
    const fs::path nam = testing_support::fixtures_dir() / "nam" / "lstm.nam";
    struct Size {
        float w, h;
    };
    for (const Size s : {Size{1280, 800}, Size{1160, 740}}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        PanelRig p;
        p.w = s.w;
        p.h = s.h;
        ASSERT_TRUE(p.frames_until([&] { return p.ui->rigs.has_value(); }));
        p.move(5, 5);
        const std::string tag = std::to_string(int(s.w)) + "x" + std::to_string(int(s.h));
        Image starter = p.shot();
        ASSERT_EQ(starter.width, std::uint32_t(s.w));
        EXPECT_TRUE(korvane_test::write_png((dir / ("starter-" + tag + ".png")).string(), starter));
        EXPECT_GT(lit(starter, 26, 16, 400, 48), 100);  // the mark and the rig's name

        const auto factory = toskel::rig::factory();
        p.made.inst().edit_state(factory[3].to_state());
        ASSERT_TRUE(p.frames_until([&] { return p.ui->derived.name == factory[3].name; }));
        EXPECT_TRUE(korvane_test::write_png((dir / ("factory-" + tag + ".png")).string(), p.shot()));

        p.editor.dialog_answer("tq_pick_nam", nam.string());
        ASSERT_TRUE(p.frames_until([&] { return p.ui->derived.nam_about.has_value(); }, 60.0)) << p.status();
        EXPECT_TRUE(korvane_test::write_png((dir / ("nam-" + tag + ".png")).string(), p.shot()));
    }
}

// At 1280 x 800 the tone row's knobs sit on y 709, 87.3 points apart from x 69.7: GAIN is the second.
TEST(ToskelPanel, AKnobDragMovesItsParameterInOneGestureAndADoubleClickResetsIt) {
    testing_support::SettingsSandbox sandbox;
    PanelRig p;
    const auto& defs = p.made.inst().table().defs;
    std::uint32_t gain = 0;
    while (gain < defs.size() && defs[gain].key != "gain") ++gain;
    ASSERT_LT(gain, defs.size());
    p.frame();
    p.made.drain();
    p.move(157, 709);
    p.editor.events().push_back(gui::InputEvent::press(gui::Button::primary, true, 157, 709, {}));
    p.frame();
    // 38 points up: a fifth of the 190-point travel, so a fifth of the 48 dB range: +9.6 dB.
    for (float y : {705.0f, 698.0f, 690.0f, 680.0f, 671.0f}) {
        p.move(157, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    p.editor.events().push_back(gui::InputEvent::press(gui::Button::primary, false, 157, 671, {}));
    p.frame();
    p.frame();
    const auto events = p.made.drain();
    int begins = 0, ends = 0, values = 0;
    for (const rt::GuiEv& e : events) {
        EXPECT_EQ(e.index, gain);
        begins += e.kind == rt::GuiEv::Kind::gesture_begin;
        ends += e.kind == rt::GuiEv::Kind::gesture_end;
        values += e.kind == rt::GuiEv::Kind::value;
    }
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_GE(values, 2);  // sent along the way, at most every 33 ms, and the final value
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, rt::GuiEv::Kind::gesture_begin);
    EXPECT_EQ(events.back().kind, rt::GuiEv::Kind::gesture_end);
    EXPECT_NEAR(events[events.size() - 2].value, 9.6, 1e-9);
    EXPECT_NEAR(p.made.inst().shared().value(gain), 9.6, 1e-9);
    EXPECT_GE(p.made.host.flushes, 1);  // the host is asked to take the edits

    // A double click puts the default back as one edit of its own (the host wraps it in a gesture of one value).
    const auto double_click = [&] {
        for (int i = 0; i < 2; ++i) {
            p.editor.events().push_back(gui::InputEvent::press(gui::Button::primary, true, 157, 709, {}));
            p.frame();
            p.editor.events().push_back(gui::InputEvent::press(gui::Button::primary, false, 157, 709, {}));
            p.frame();
        }
        p.frame();
    };
    double_click();
    const auto reset = p.made.drain();
    ASSERT_EQ(reset.size(), 3u);
    EXPECT_EQ(reset[0].kind, rt::GuiEv::Kind::gesture_begin);
    EXPECT_EQ(reset[1].kind, rt::GuiEv::Kind::value);
    EXPECT_EQ(reset[1].value, 0.0);
    EXPECT_EQ(reset[2].kind, rt::GuiEv::Kind::gesture_end);
    EXPECT_EQ(p.made.inst().shared().value(gain), 0.0);

    // At its default, a double click sends nothing.
    double_click();
    EXPECT_TRUE(p.made.drain().empty());
}

// A rig captured from a record: its report's envelopes, score, confidence and notes, and a target section.
toskel::rig::Rig captured_rig() {
    toskel::rig::Rig rig = toskel::rig::factory()[3];
    rig.name = "Intro riff tone";
    rig.target = "Intro riff";
    toskel::rig::Report r;
    r.score = 84;
    r.scored = true;
    r.confidence = 0.62;
    r.isolation = "model";
    r.fitted_with = "di";
    r.used_seconds = 9.4;
    r.source = "Intro riff";
    r.score_parametric = 84;
    for (int i = 0; i < 60; ++i) {
        r.target_env.push_back(rig.cab_db[std::size_t(i)] - 6.0f + 2.5f * std::sin(float(i) * 0.7f));
        r.result_env.push_back(rig.cab_db[std::size_t(i)] - 6.0f + 1.5f * std::sin(float(i) * 0.5f));
    }
    r.limits = {"Low match below 80 Hz: the record's low end is masked by the bass (di)",
                "The section is short: 9 s of the guitar alone",
                "Reverb on the record colours the upper mids",
                "A saturated tone: the learned amp was not closer",
                "Two guitars overlap in the chorus"};
    rig.report = r;
    return rig;
}

TEST(ToskelPanel, ScreenshotsOfACapturedRigWideAndCompact) {
    testing_support::SettingsSandbox sandbox;
    const fs::path dir = shot_dir();
    struct Size {
        float w, h;
        const char* name;
    };
    for (const Size s : {Size{1280, 800, "captured-1280x800.png"}, Size{1160, 740, "captured-1160x740.png"},
                         Size{760, 440, "compact-760x440.png"}}) {
        SCOPED_TRACE(s.name);
        PanelRig p;
        p.w = s.w;
        p.h = s.h;
        p.made.inst().edit_state(captured_rig().to_state());
        ASSERT_TRUE(p.frames_until([&] { return p.ui->rigs.has_value() && p.ui->derived.report.has_value(); }));
        p.move(5, 5);
        const Image img = p.shot();
        EXPECT_TRUE(korvane_test::write_png((dir / s.name).string(), img));
        EXPECT_GT(lit(img, 26, 16, 300, 46), 100);
    }
}

// The widths, in pixels, of the 10-90 % intensity ramps at the rising edges of the text in a rectangle, on the
// panel's background (brightness: the largest channel).
std::vector<int> edge_ramps(const Image& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    const auto v = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint32_t c = img.rgb(x, y);
        return int(std::max({(c >> 16) & 255u, (c >> 8) & 255u, c & 255u}));
    };
    int lo = 255, hi = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) lo = std::min(lo, v(x, y)), hi = std::max(hi, v(x, y));
    const int p10 = lo + (hi - lo) / 10, p90 = lo + (hi - lo) * 9 / 10;
    std::vector<int> ramps;
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0 + 1; x < x1; ++x) {
            if (!(v(x - 1, y) <= p10 && v(x, y) > p10)) continue;
            // Climb while the brightness rises; a ramp that tops out below 90 % is a thin or grazed stroke.
            std::uint32_t e = x;
            while (e + 1 < x1 && v(e + 1, y) >= v(e, y) && v(e, y) < p90) ++e;
            if (v(e, y) < p90) continue;
            ramps.push_back(int(e - x));  // pixels strictly between 10 % and 90 %
            x = e;
        }
    }
    return ramps;
}

// Large text comes from a face made for its size: the edges of the 44-point score are as sharp at scale 1 as
// at scale 2 (a face of 15 points scaled up left ramps of about 3 pixels).
TEST(ToskelPanel, LargeTextIsSharpAtBothScales) {
    testing_support::SettingsSandbox sandbox;
    const fs::path dir = shot_dir();
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        PanelRig p;
        p.scale = scale;
        p.made.inst().edit_state(captured_rig().to_state());
        ASSERT_TRUE(p.frames_until([&] { return p.ui->rigs.has_value() && p.ui->derived.report.has_value(); }));
        p.move(5, 5);
        const Image img = p.shot();
        ASSERT_EQ(img.width, std::uint32_t(1280 * scale));
        EXPECT_TRUE(korvane_test::write_png((dir / ("sharp-x" + std::to_string(int(scale)) + ".png")).string(), img));
        // The score "84" at 44 points, left of "of 100".
        const auto at = [&](float v) { return std::uint32_t(v * scale); };
        std::vector<int> ramps = edge_ramps(img, at(578), at(280), at(632), at(320));
        ASSERT_GE(ramps.size(), 10u);
        std::sort(ramps.begin(), ramps.end());
        const int median = ramps[ramps.size() / 2];
        EXPECT_LE(median, 1) << "median 10-90 % ramp of the score's edges: " << median << " pixels";
    }
}

}  // namespace

namespace {

// A NAM capture with the cabinet "None (in the capture)": the CABINET knob (the tone row's eighth, at x 741 in the
// wide layout) reads "off" and takes no drags while no cabinet plays; with Toskel's cabinet added it works again.
TEST(ToskelPanel, TheCabinetKnobIsOffWhileNoCabinetPlaysAfterTheCapture) {
    testing_support::SettingsSandbox sandbox;
    PanelRig p;
    const auto& defs = p.made.inst().table().defs;
    std::uint32_t cab = 0;
    while (cab < defs.size() && defs[cab].key != "cab_blend") ++cab;
    ASSERT_LT(cab, defs.size());
    EXPECT_TRUE(panels::toskel::layout::inactive_reason(*p.ui, "cab_blend").empty());  // the starter rig's cabinet

    const fs::path nam = testing_support::fixtures_dir() / "nam" / "lstm.nam";
    p.editor.dialog_answer("tq_pick_nam", nam.string());
    ASSERT_TRUE(p.frames_until([&] { return p.ui->derived.nam_about.has_value(); }, 60.0)) << p.status();
    // The card's cabinet choice, as its segmented control sends it.
    auto choose_cabinet = [&](bool add) {
        bool sent = false;
        p.editor.set_panel_body([&](gui::PlugHost& host, const panels::host::Rect&) {
            if (!std::exchange(sent, true))
                host.command("toskel_load", nlohmann::json{{"track", "plugin"}, {"cab", add}});
        });
        p.frame();
        p.editor.set_panel_body(gui::toskel_body(p.editor.host_state(), p.ui));
        return p.frames_until([&] { return p.ui->derived.cab_used == add; });
    };
    // Drags the knob 38 points down (it starts at its top); answers the value events it sent.
    auto drag_cabinet = [&] {
        p.frame();
        p.made.drain();
        p.move(741, 709);
        p.editor.events().push_back(gui::InputEvent::press(gui::Button::primary, true, 741, 709, {}));
        p.frame();
        for (float y : {718.0f, 728.0f, 738.0f, 747.0f}) {
            p.move(741, y);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        p.editor.events().push_back(gui::InputEvent::press(gui::Button::primary, false, 741, 747, {}));
        p.frame();
        p.frame();
        int values = 0;
        for (const rt::GuiEv& e : p.made.drain()) values += e.kind == rt::GuiEv::Kind::value && e.index == cab;
        return values;
    };

    ASSERT_TRUE(choose_cabinet(false));
    EXPECT_FALSE(panels::toskel::layout::inactive_reason(*p.ui, "cab_blend").empty());
    EXPECT_TRUE(panels::toskel::layout::inactive_reason(*p.ui, "gain").empty());
    const double before = p.made.inst().shared().value(cab);
    p.move(741, 709);
    const Image off = p.shot();
    EXPECT_TRUE(korvane_test::write_png((shot_dir() / "nam-no-cabinet-1280x800.png").string(), off));
    EXPECT_EQ(drag_cabinet(), 0);
    EXPECT_EQ(p.made.inst().shared().value(cab), before);

    ASSERT_TRUE(choose_cabinet(true));
    EXPECT_TRUE(panels::toskel::layout::inactive_reason(*p.ui, "cab_blend").empty());
    const Image on = p.shot();
    EXPECT_TRUE(korvane_test::write_png((shot_dir() / "nam-toskel-cabinet-1280x800.png").string(), on));
    EXPECT_GE(drag_cabinet(), 1);
    EXPECT_NE(p.made.inst().shared().value(cab), before);
}

}  // namespace

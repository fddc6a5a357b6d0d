// The knob drag engine on scripted interaction flags and frame times, and the knob bound to a parameter
// driven by a scripted pointer through a recording panel host.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kit_support.h"
#include "panels/kit/drag.h"
#include "panels/kit/param.h"

namespace {

using kit_test::Gui;
using panels::kit::Response;
using panels::widgets::Dragged;

// One scripted frame of the engine: the flags of the widget and the value the mapping answers.
struct Step {
    double dt;
    bool started, dragged, stopped;
    double mapped;
    double host;
};

struct EngineRun {
    std::vector<Dragged> out;
    std::vector<double> at;
};

EngineRun run_engine(Gui& gui, const std::vector<Step>& steps) {
    EngineRun run;
    gui.pointer(100, 100, true);
    for (const Step& s : steps) {
        gui.frame(s.dt, [&] {
            Response r;
            r.id = ImGui::GetID("engine");
            r.drag_started = s.started;
            r.dragged = s.dragged;
            r.drag_stopped = s.stopped;
            const double mapped = s.mapped;
            run.out.push_back(panels::widgets::drag_state(
                r, [mapped](double, ImVec2, ImVec2, bool) { return mapped; }, s.host));
            run.at.push_back(ImGui::GetTime());
        });
    }
    return run;
}

TEST(DragEngine, SendsAtMostEvery33msAndAlwaysTheReleaseValue) {
    Gui gui;
    gui.frame(0.5, [] {});
    // 10 ms frames: a value is due only once 33 ms have passed since the last hand-out.
    std::vector<Step> steps{{0.01, true, true, false, 0.10, 0.0}};
    for (int i = 1; i <= 9; ++i) steps.push_back({0.01, false, true, false, 0.10 + 0.01 * i, 0.0});
    steps.push_back({0.01, false, false, true, 0.0, 0.0});  // released 10 ms after the last update
    const EngineRun run = run_engine(gui, steps);

    std::vector<double> sent_at;
    for (std::size_t i = 0; i + 1 < run.out.size(); ++i) {
        EXPECT_TRUE(run.out[i].active);
        EXPECT_FALSE(run.out[i].release);
        EXPECT_NEAR(run.out[i].shown, steps[i].mapped, 1e-12);
        if (run.out[i].update) {
            EXPECT_NEAR(*run.out[i].update, steps[i].mapped, 1e-12);
            sent_at.push_back(run.at[i]);
        }
    }
    // The start frame's value equals nothing sent yet but 0 ms have passed: first update 40 ms in.
    ASSERT_EQ(sent_at.size(), 2u);
    EXPECT_NEAR(sent_at[1] - sent_at[0], 0.04, 1e-6);
    const Dragged& last = run.out.back();
    EXPECT_FALSE(last.active);
    ASSERT_TRUE(last.release);
    EXPECT_NEAR(*last.release, 0.19, 1e-12);
    // Every result of the drag carries its one gesture, and send() names it.
    for (const Dragged& d : run.out) EXPECT_EQ(d.gesture, run.out.front().gesture);
    const auto sent = last.send();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->second, panels::widgets::gesture_name(last.gesture));
}

TEST(DragEngine, ThrottleBoundaryAndUnmovedValues) {
    struct Case {
        const char* what;
        double dt;       // between the start frame and the next drag frame
        double second;   // the value of the next frame
        bool due;
    };
    for (const Case& k : std::vector<Case>{{"32.5 ms later", 0.0325, 0.5, false},
                                           {"33.5 ms later", 0.0335, 0.5, true},
                                           {"moved by 1e-13 only", 0.1, 1e-13, false},
                                           {"moved by 1e-11", 0.1, 1e-11, true}}) {
        Gui gui;
        const EngineRun run = run_engine(gui, {{0.1, true, true, false, 0.0, 0.0},
                                               {k.dt, false, true, false, k.second, 0.0}});
        EXPECT_FALSE(run.out[0].update) << k.what;  // unmoved at the start
        EXPECT_EQ(run.out[1].update.has_value(), k.due) << k.what;
    }
}

TEST(DragEngine, ReleaseAtTheStartValueSendsNothingAndIsIdleAtOnce) {
    Gui gui;
    const EngineRun run = run_engine(gui, {{0.1, true, true, false, 0.3, 0.3},
                                           {0.05, false, true, false, 0.6, 0.3},
                                           {0.05, false, true, false, 0.3, 0.3},
                                           {0.05, false, false, true, 0.0, 0.3},
                                           {0.05, false, false, false, 0.0, 0.25}});
    EXPECT_TRUE(run.out[1].update);
    EXPECT_FALSE(run.out[3].release);
    EXPECT_FALSE(run.out[3].send());
    EXPECT_FALSE(run.out[4].active);
    EXPECT_EQ(run.out[4].shown, 0.25);  // idle: the host's value
}

TEST(DragEngine, HoldsTheReleasedValueUntilTheHostMatchesOrHalfASecondPasses) {
    struct Case {
        const char* what;
        double host_after;  // the host's value after the release
        double wait;        // time of the frame after the release
        double shown;
    };
    for (const Case& k : std::vector<Case>{{"host lags", 0.2, 0.3, 0.7},
                                           {"host matches", 0.7 + 1e-10, 0.1, 0.7 + 1e-10},
                                           {"host snaps, 0.49 s", 0.75, 0.49, 0.7},
                                           {"host snaps, 0.51 s", 0.75, 0.51, 0.75}}) {
        Gui gui;
        const EngineRun run = run_engine(gui, {{0.1, true, true, false, 0.2, 0.2},
                                               {0.1, false, true, false, 0.7, 0.2},
                                               {0.1, false, false, true, 0.0, 0.2},
                                               {k.wait, false, false, false, 0.0, k.host_after}});
        ASSERT_TRUE(run.out[2].release) << k.what;
        EXPECT_FALSE(run.out[3].active) << k.what;
        EXPECT_FALSE(run.out[3].send()) << k.what;
        EXPECT_DOUBLE_EQ(run.out[3].shown, k.shown) << k.what;
    }
}

TEST(DragEngine, NoStateMeansIdleWhateverTheFlags) {
    Gui gui;
    const EngineRun run = run_engine(gui, {{0.1, false, true, false, 0.9, 0.4}, {0.1, false, false, true, 0.9, 0.4}});
    for (const Dragged& d : run.out) {
        EXPECT_FALSE(d.active);
        EXPECT_FALSE(d.send());
        EXPECT_EQ(d.shown, 0.4);
    }
}

TEST(DragEngine, GesturesAreNumberedByOneProcessCounter) {
    Gui gui;
    const EngineRun a = run_engine(gui, {{0.1, true, true, false, 0.0, 0.0}, {0.1, false, false, true, 0.0, 0.0}});
    const EngineRun b = run_engine(gui, {{0.1, true, true, false, 0.0, 0.0}, {0.1, false, false, true, 0.0, 0.0}});
    EXPECT_EQ(b.out[0].gesture, a.out[0].gesture + 1);
    EXPECT_EQ(panels::widgets::gesture_name(7), "ui-7");
}

TEST(ParamMapping, NormAndDenormOfRealRows) {
    struct Case {
        const char* plugin;
        const char* key;
        double x, norm;
    };
    for (const Case& k : std::vector<Case>{
             {"sorva", "cutoff", 20, 0.0},                       // Hz from 20: logarithmic
             {"sorva", "cutoff", 20000, 1.0},                    //
             {"sorva", "cutoff", std::sqrt(20.0 * 20000), 0.5},  //
             {"sorva", "cutoff", 5, 0.0},                        // clamped
             {"toskel", "gain", 0, 0.5},                         // dB: linear
             {"toskel", "gain", -12, 0.25},                      //
             {"fet", "ratio", 8.94427191, 0.5},                  // :1 from 4: logarithmic
             {"synth", "resonance", std::sqrt(0.3 * 8), 0.5},    // Q from 0.3: logarithmic
             {"sorva", "glide_ms", 2500, 0.5},                   // ms from 0: linear
         }) {
        const dsp::ParamSpec& r = kit_test::row(k.plugin, k.key);
        EXPECT_NEAR(panels::param::norm_of(r, k.x), k.norm, 1e-9) << k.plugin << "/" << k.key;
        if (k.norm > 0 && k.norm < 1) {
            EXPECT_NEAR(panels::param::denorm_of(r, k.norm), k.x, 1e-6 * std::abs(k.x) + 1e-9);
        }
    }
    const dsp::ParamSpec flat{"x", "Hz", "", 5, 5, 5};
    EXPECT_EQ(panels::param::norm_of(flat, 5), 0.0);  // an empty range is not a division by zero
}

TEST(ParamMapping, DragOf95PointsOnTheCutoffKnob) {
    const dsp::ParamSpec& cutoff = kit_test::row("sorva", "cutoff");
    const auto map = panels::param::drag_param(cutoff);
    // Up 95 points from 20 Hz: the middle of 20..20000 on the log scale, 632.46 Hz, quantised to 1 Hz.
    EXPECT_EQ(map(20, ImVec2(50, 300), ImVec2(80, 205), false), 632);
    // With Shift the same travel covers 0.095 of the range: 38.6 Hz at 0.1 Hz steps.
    EXPECT_NEAR(map(20, ImVec2(50, 300), ImVec2(50, 205), true), 38.6, 1e-9);
    // Dragging past either end stays in the range.
    EXPECT_EQ(map(1000, ImVec2(50, 300), ImVec2(50, -400), false), 20000);
    EXPECT_EQ(map(1000, ImVec2(50, 300), ImVec2(50, 900), false), 20);
}

// A knob bound to the sorva cutoff at (200, 200), diameter 48, dragged by a scripted pointer.
struct KnobRig {
    Gui gui;
    kit_test::RecordingHost host{"sorva"};
    double shown = 0.0;
    void frame(double dt, float x, float y, bool down, bool shift = false) {
        gui.pointer(x, y, down, shift);
        gui.frame(dt, [&] {
            shown = panels::param::knob_fmt(host, "cutoff", "CUTOFF", panels::theme::kAccent, {}, 200, 200, 48);
        });
    }
};

TEST(KnobBinding, ADragOpensSendsInsideAndClosesOneGesture) {
    KnobRig k;
    k.host.values["cutoff"] = 20;
    k.frame(0.1, 200, 200, false);
    k.frame(0.1, 200, 200, true);   // press
    k.frame(0.01, 200, 190, true);  // past the drag threshold: the drag starts
    for (int i = 0; i < 17; ++i) k.frame(0.01, 200, 185 - 5 * i, true);  // up to 105: 95 points up
    k.frame(0.01, 200, 105, false);  // release

    ASSERT_EQ(k.host.of("begin").size(), 1u);
    ASSERT_EQ(k.host.of("end").size(), 1u);
    const auto sends = k.host.of("send");
    ASSERT_GE(sends.size(), 3u);
    for (std::size_t i = 0; i < sends.size(); ++i) {
        ASSERT_EQ(sends[i].edits.size(), 1u);
        EXPECT_EQ(sends[i].edits[0].key, "cutoff");
        EXPECT_EQ(sends[i].gesture, sends[0].gesture);
        ASSERT_TRUE(sends[i].gesture);
        EXPECT_EQ(sends[i].gesture->rfind("ui-", 0), 0u);
        if (i > 0 && i + 1 < sends.size()) {
            EXPECT_GE(sends[i].at - sends[i - 1].at, 0.033 - 1e-6);
        }
        if (i > 0) {
            EXPECT_GT(sends[i].edits[0].value, sends[i - 1].edits[0].value);
        }
    }
    // begin, the sends, end, in that order.
    EXPECT_EQ(k.host.calls.front().what, "begin");
    EXPECT_EQ(k.host.calls.back().what, "end");
    EXPECT_EQ(sends.back().edits[0].value, 632);  // the release value, where 95 points up lands
    EXPECT_EQ(k.shown, 632);
}

TEST(KnobBinding, FineDragWithShift) {
    KnobRig k;
    k.host.values["cutoff"] = 20;
    k.frame(0.1, 200, 200, false);
    k.frame(0.1, 200, 200, true);
    k.frame(0.05, 200, 150, true, true);
    k.frame(0.05, 200, 105, true, true);
    k.frame(0.05, 200, 105, false, true);
    const auto sends = k.host.of("send");
    ASSERT_FALSE(sends.empty());
    EXPECT_NEAR(sends.back().edits[0].value, 38.6, 1e-9);
}

TEST(KnobBinding, ShowsTheHostWhileDraggingAndHoldsAfterRelease) {
    KnobRig k;
    k.host.step = 100;  // this host snaps values to 100 Hz
    k.host.values["cutoff"] = 1000;
    k.frame(0.1, 200, 200, false);
    k.frame(0.1, 200, 200, true);
    k.frame(0.05, 200, 180, true);
    EXPECT_EQ(k.shown, k.host.values["cutoff"]);  // while active: the host's model
    k.frame(0.05, 200, 180, false);               // release
    const double released = k.host.of("send").back().edits[0].value;
    EXPECT_NE(released, k.host.values["cutoff"]);
    EXPECT_EQ(k.shown, released);
    k.frame(0.3, 200, 260, false);
    EXPECT_EQ(k.shown, released);  // held
    k.frame(0.3, 200, 260, false);
    EXPECT_EQ(k.shown, k.host.values["cutoff"]);  // past half a second: the host's value
}

TEST(KnobBinding, DoubleClickResetsToTheDefaultWithoutAGesture) {
    struct Case {
        double before;
        bool sends;
    };
    for (const Case& c : std::vector<Case>{{5000, true}, {kit_test::row("sorva", "cutoff").def, false}}) {
        KnobRig k;
        k.host.values["cutoff"] = c.before;
        k.frame(0.1, 200, 200, false);
        for (bool down : {true, false, true, false}) k.frame(0.05, 200, 200, down);
        const auto sends = k.host.of("send");
        ASSERT_EQ(sends.size(), c.sends ? 1u : 0u) << c.before;
        if (c.sends) {
            EXPECT_EQ(sends[0].edits[0].value, kit_test::row("sorva", "cutoff").def);
            EXPECT_FALSE(sends[0].gesture);
        }
        EXPECT_TRUE(k.host.of("begin").empty());  // a click is not a drag
    }
}

TEST(KnobBinding, UnknownKeyDrawsNothing) {
    Gui gui;
    kit_test::RecordingHost host{"sorva"};
    gui.frame(0.1, [&] {
        const auto v = kit_test::vertices_of([&] {
            EXPECT_EQ(panels::param::knob_fmt(host, "no_such_key", "X", panels::theme::kAccent, {}, 50, 50, 40), 0.0);
        });
        EXPECT_TRUE(v.empty());
    });
}

TEST(SendJson, NumbersOfAnObjectInKeyOrderInOneCall) {
    Gui gui;
    kit_test::RecordingHost host{"sorva"};
    gui.frame(0.1, [&] {
        panels::param::send_json(host, nlohmann::json::parse(R"({"c": -2.5, "b": "x", "a": 1, "d": [1], "e": 3000000000})"),
                                 "ui-9");
        panels::param::send_json(host, nlohmann::json::parse("[1, 2]"), std::nullopt);
        panels::param::send_json(host, nlohmann::json::parse(R"({"b": "x"})"), std::nullopt);
    });
    ASSERT_EQ(host.calls.size(), 1u);
    const auto& edits = host.calls[0].edits;
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[0].key, "a");
    EXPECT_EQ(edits[0].value, 1.0);
    EXPECT_EQ(edits[1].key, "c");
    EXPECT_EQ(edits[1].value, -2.5);
    EXPECT_EQ(edits[2].value, 3e9);
    EXPECT_EQ(host.calls[0].gesture, "ui-9");
}

}  // namespace

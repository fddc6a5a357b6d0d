// The amp panel's view data: the cached rig facts and when they are re-read, the demonstration outcome, the
// sentences that say what plays, the plot's level scale and the scroll offset.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "gui_frame.h"
#include "panels/toskel/spectra.h"
#include "panels/toskel/view.h"
#include "support/fixtures.h"
#include "toskel/rig/rig.h"

namespace {

namespace tk = panels::toskel;
using toskel::rig::Instrument;
using toskel::rig::Rig;

// The id and the state text are what derive tells models apart by; leaving the state out stands
// for a plugin without a stored rig.
commands::model::Plugin model_of(std::optional<std::string> state, std::string id = "plugin") {
    commands::model::Plugin m;
    m.id = std::move(id);
    m.kind = "toskel";
    m.name = "toskel";
    m.state = std::move(state);
    return m;
}

// Builds a rig around a real capture file. Its name differs from the name inside the capture, so a
// test can tell which of the two is shown. The cabinet is 60 bands of 0 dB, which counts as no
// cabinet, unless one band is raised to 0.02 dB.
Rig nam_rig(bool with_cab_band) {
    std::ifstream in(testing_support::fixtures_dir() / "nam" / "lstm.nam");
    std::stringstream text;
    text << in.rdbuf();
    auto capture = toskel::nam::Capture::parse(text.str(), "lstm.nam");
    EXPECT_TRUE(capture.ok());
    Rig rig = Rig::starter(Instrument::guitar, "linear");
    rig.name = "LSTM capture";
    rig.nam = *capture;
    rig.cab_db.assign(60, 0.0f);
    if (with_cab_band) rig.cab_db[20] = 0.02f;
    return rig;
}

// The learned score and the learn setting are left at their defaults, so a test that depends on
// them sets them itself.
toskel::rig::Report report_with(double score, double parametric, std::vector<std::string> limits = {}) {
    toskel::rig::Report r;
    r.score = score;
    r.score_parametric = parametric;
    r.scored = true;
    r.confidence = 0.8;
    r.limits = std::move(limits);
    return r;
}

// Deriving runs on each frame, and reading the state text is the costly part. A changed id leads
// to a read at once; otherwise the edit count is compared first and the texts only when the count
// has moved.
TEST(ToskelDerive, ParsesOnlyWhenTheIdOrTheStateTextChanges) {
    const std::string crunch = Rig::starter(Instrument::guitar, "crunch").to_state();
    const std::string clean = Rig::starter(Instrument::bass, "clean").to_state();
    struct Step {
        const char* what;
        std::string id;
        std::optional<std::string> state;
        std::uint64_t edit_count;
        bool parses;
    };
    // The third step matters for the fourth: it must remember count 1 although it reads nothing,
    // or the new text at count 1 would look like an edit and be read. At count 2 that text is
    // compared with the one last read, crunch, and is taken. A missing state is a value like any
    // other: losing it is a change, its continued absence is not.
    const std::vector<Step> steps{{"first frame", "plugin", crunch, 0, true},
                                  {"same frame again", "plugin", crunch, 0, false},
                                  {"new count, same text", "plugin", crunch, 1, false},
                                  {"new text, same count", "plugin", clean, 1, false},  // the count guards it
                                  {"new text and count", "plugin", clean, 2, true},
                                  {"another model", "track-2", clean, 2, true},
                                  {"state gone", "track-2", std::nullopt, 3, true},
                                  {"still gone", "track-2", std::nullopt, 4, false}};
    // One object goes through all the steps, as it carries the remembered id, count and text
    // between them.
    tk::Derived d;
    int parses = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const bool parsed = tk::derive(d, model_of(s.state, s.id), s.edit_count);
        parses += parsed;
        EXPECT_EQ(parsed, s.parses);
        EXPECT_TRUE(d.valid);
        EXPECT_EQ(d.key, s.id);
    }
    // The four are the first frame, the new text with its count, the other model and the lost
    // state.
    EXPECT_EQ(parses, 4);
    EXPECT_EQ(d.name, "Crunch guitar");  // no state: the fallback rig
}

// Each rig makes the trip through its state text, so the facts come from what is stored and not
// from the Rig object.
TEST(ToskelDerive, FillsTheFactsOfEachKindOfRig) {
    Rig unknown_guitar = Rig::starter(Instrument::guitar, "crunch");
    unknown_guitar.voicing = "plexi";
    Rig unknown_bass = Rig::starter(Instrument::bass, "clean");
    unknown_bass.voicing = "plexi";
    Rig linear = Rig::starter(Instrument::bass, "linear");
    Rig captured = Rig::starter(Instrument::guitar, "high_gain");
    captured.report = report_with(82, 74);
    // Target and report are set together here, and the other rigs have neither; the two has_ flags
    // are checked apart.
    captured.target = "Verse riff";
    struct Case {
        const char* what;
        std::optional<std::string> state;
        std::string name, voicing;
        bool is_bass, has_target, has_report, cab_used;
        std::optional<std::string> about_ends;
    };
    // The two captures differ in one band. At 0.02 dB it already counts as a cabinet, which turns
    // cab_used on and changes the end of the description. Unreadable text is no error: it gives
    // the same facts as having no state.
    const std::vector<Case> cases{
        {"unreadable text", std::string("{not a rig"), "Crunch guitar", "Crunch", false, false, false, false, {}},
        {"unknown guitar voicing", unknown_guitar.to_state(), "Crunch guitar", "Crunch", false, false, false, false, {}},
        {"unknown bass voicing", unknown_bass.to_state(), "Clean bass", "Driven", true, false, false, false, {}},
        {"linear", linear.to_state(), linear.name, "EQ only", true, false, false, false, {}},
        {"captured", captured.to_state(), captured.name, "High gain", false, true, true, false, {}},
        {"capture, flat cabinet", nam_rig(false).to_state(), "LSTM capture", "EQ only", false, false, false, false,
         std::string(", with no cabinet added")},
        {"capture, one band at 0.02 dB", nam_rig(true).to_state(), "LSTM capture", "EQ only", false, false, false,
         true, std::string(", with Toskel's cabinet after it")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new object for each case forces a read, since the id and the count are the same
        // throughout.
        tk::Derived d;
        tk::derive(d, model_of(k.state), 0);
        EXPECT_EQ(d.name, k.name);
        EXPECT_EQ(d.voicing_name, k.voicing);
        EXPECT_EQ(d.is_bass, k.is_bass);
        EXPECT_EQ(d.has_target, k.has_target);
        EXPECT_EQ(d.report.has_value(), k.has_report);
        EXPECT_EQ(d.cab_used, k.cab_used);
        // The plot goes through 60 bands, so this size has to hold for the fallback rig too.
        EXPECT_EQ(d.cab_db.size(), 60u);
        // This has to stop the case on a mismatch, as the description is dereferenced below.
        ASSERT_EQ(d.nam_about.has_value(), k.about_ends.has_value());
        if (k.about_ends) {
            EXPECT_TRUE(d.nam_about->ends_with(*k.about_ends)) << *d.nam_about;
            EXPECT_TRUE(d.nam_about->starts_with("LSTM")) << *d.nam_about;
            EXPECT_EQ(d.nam_name, "Test LSTM");  // the capture's own name, not the rig's
        }
        EXPECT_EQ(d.learned_mode, tk::kNoLearned);
    }
}

// The marker replaces the outcome in the derived facts alone; the rig's stored state is not
// written. "truepair" gives a scored result that plays with the voicing, "prior" an unscored one
// that plays by itself.
TEST(ToskelDemoOutcome, RewritesTheReportOnceUntilTheRigIsReadAgain) {
    const std::string note_prefix = "Not scored: without the DI of the take";
    struct Case {
        const char* marker;
        double score, parametric;
        double want_score, want_learned;
        bool scored;
        std::uint8_t mode;
    };
    // In the truepair rows the overall score and the learned score end up equal: 96 from 80 and
    // 90, and 79 from 70 with no parametric score. In the prior row both drop to 0 and scored
    // turns false, so the 0 is not to be read as a poor match.
    for (const Case& k : std::vector<Case>{{"truepair", 80, 90, 96, 96, true, tk::kLearnedWithVoicing},
                                           {"truepair", 70, 0, 79, 79, true, tk::kLearnedWithVoicing},
                                           {"prior", 80, 60, 0, 0, false, tk::kLearnedSolo}}) {
        SCOPED_TRACE(testing::Message() << k.marker << " " << k.parametric);
        Rig rig = Rig::starter(Instrument::guitar, "crunch");
        // The note on the low match is written for the old outcome and has to go; the one on the
        // saturated tone still applies and so moves to the front.
        rig.report = report_with(k.score, k.parametric, {"Low match below 200 Hz", "A saturated tone", "Close to a clean tone"});
        tk::Derived d;
        tk::derive(d, model_of(rig.to_state()), 0);
        // The panel would call this on each frame. Repeated calls must settle on the first result;
        // otherwise the score would climb again and the note would be added three times.
        for (int frame = 0; frame < 3; ++frame) tk::demo_outcome(d, k.marker);
        const auto& r = *d.report;
        EXPECT_EQ(r.score, k.want_score);
        EXPECT_EQ(r.score_learned, k.want_learned);
        EXPECT_EQ(r.scored, k.scored);
        EXPECT_EQ(r.engine, "learned");
        EXPECT_EQ(d.learned_mode, k.mode);
        const auto notes = std::count_if(r.limits.begin(), r.limits.end(),
                                         [&](const std::string& n) { return n.starts_with(note_prefix); });
        EXPECT_EQ(notes, k.scored ? 0 : 1);
        EXPECT_EQ(r.limits.front(), "A saturated tone");  // the filtered notes are gone, the others keep order
        if (!k.scored) {
            // The explanation goes to the end of the list, after the notes that were kept.
            EXPECT_NE(r.limits.back().find("about 5.0 dB from the true rig"), std::string::npos);
        }
    }
    // Without a report nothing changes.
    tk::Derived plain;
    tk::derive(plain, model_of(std::nullopt), 0);
    tk::demo_outcome(plain, "truepair");
    // The mode stays as derived: there is no report to rewrite, and a rig that was not captured
    // must not claim a learned amp.
    EXPECT_EQ(plain.learned_mode, tk::kNoLearned);
}

// The facts are filled in by hand and not derived, so that each sentence can be reached with as
// few fields as possible.
TEST(ToskelPlaying, ChoosesItsSentenceByTheRigsFacts) {
    struct Case {
        const char* what;
        std::uint8_t mode;
        bool nam, report;
        std::vector<std::string> limits;
        std::string learn;
        double parametric, learned;
        std::string title, body;
    };
    const std::string fitted = "A fitted amp and cabinet. ";
    // The order of the checks decides: a NAM capture first, then a rig without a report, then the
    // learned modes, and after these the reasons why the quick match plays. Among the reasons a
    // saturated tone wins even when it stands second in the limits. Scores are rounded to whole
    // numbers, 88.4 to 88 and 91.5 to 92, and the pair of scores is left out when there is no
    // learned score, even if the quick match has 88.
    const std::vector<Case> cases{
        {"nam", tk::kNoLearned, true, false, {}, "", 0, 0, "NAM capture",
         "LSTM, with no cabinet added. Gain drives it harder or softer; the tone knobs and cabinet work around it."},
        {"starting rig", tk::kNoLearned, false, false, {}, "", 0, 0, "A starting rig",
         "Crunch voicing with a generic cabinet. Nothing has been captured into it yet."},
        {"learned from the DI", tk::kLearnedWithVoicing, false, true, {}, "", 88.4, 91.5,
         "Learned amp, from the DI of the same take",
         "Learned by comparing your DI with the record directly: the closest a match gets. Quick match 88, "
         "learned amp 92."},
        {"learned, no learned score", tk::kLearnedWithVoicing, false, true, {}, "", 88, 0,
         "Learned amp, from the DI of the same take",
         "Learned by comparing your DI with the record directly: the closest a match gets. "},
        {"trained model", tk::kLearnedSolo, false, true, {}, "", 0, 0,
         "Learned amp, read from the section by the trained model",
         "On real amps with a known answer it comes out closer than the quick match far more often than not, from "
         "clean to high gain, so it is what plays. It is not scored: A/B it against the record."},
        {"saturated beats learned-did-not", tk::kNoLearned, false, true,
         {"The learned amp did not help", "A saturated tone here"}, "", 70, 72, "Quick match",
         "A saturated tone (crunch or more): here the fitted gain stages measure as close as the learned amp or "
         "closer, so the quick match plays, with its gain set from the learned reading. Quick match 70, learned "
         "amp 72."},
        {"learning did not", tk::kNoLearned, false, true, {"Learning the amp did not converge"}, "", 0, 0,
         "Quick match", "The learned amp did not come out closer on this section, so the quick match plays. "},
        {"too little", tk::kNoLearned, false, true, {"Too little of the bass"}, "", 0, 0, "Quick match",
         "Too little of the bass in the section to learn the amp from."},
        {"learning off", tk::kNoLearned, false, true, {}, "off", 0, 0, "Quick match",
         fitted + "Learning the amp was switched off for this capture."},
        {"otherwise", tk::kNoLearned, false, true, {}, "", 0, 0, "Quick match",
         fitted + "The amp was not learned from this section."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        tk::Derived d;
        d.voicing_name = "Crunch";
        d.learned_mode = k.mode;
        if (k.nam) d.nam_about = "LSTM, with no cabinet added";
        if (k.report) {
            // The overall score of 80 appears in none of the sentences; those that quote numbers
            // take the parametric and the learned score.
            d.report = report_with(80, k.parametric, k.limits);
            d.report->learn = k.learn;
            d.report->score_learned = k.learned;
        }
        const auto [title, body] = tk::playing(d, "bass");
        EXPECT_EQ(title, k.title);
        EXPECT_EQ(body, k.body);
    }
}

// The top moves in steps of 6 dB with at least 7 dB of room over the peak, and the floor lies 54
// dB under it with a record and 42 dB without.
TEST(ToskelPlot, ScaleFollowsThePeakWithinTwoHundredDecibels) {
    struct Case {
        float peak;
        bool record;
        float top, floor;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // A peak of -1.0 is the highest that keeps the top at 6; -0.9 leaves less than 7 dB and moves
    // it to 12, and the floor to 12 - 54 = -42. The top is held to -200 to 200. Not a number ends
    // at the lower bound, so it has the same scale as minus infinity.
    for (const Case& k : std::vector<Case>{{-3.5f, true, 6, -48},
                                           {-3.5f, false, 6, -36},
                                           {-1.0f, true, 6, -48},
                                           {-0.9f, true, 12, -42},
                                           {1e30f, true, 200, 146},  // no bound would leave top - floor at 0
                                           {-1e30f, false, -200, -242},
                                           {inf, true, 200, 146},
                                           {-inf, true, -200, -254},
                                           {std::numeric_limits<float>::quiet_NaN(), true, -200, -254}}) {
        const tk::PlotScale s = tk::plot_scale(k.peak, k.record);
        EXPECT_EQ(s.top, k.top) << k.peak;
        EXPECT_EQ(s.floor, k.floor) << k.peak;
        float levels[6];
        // The lines are the multiples of 12 within the scale: 0, -12, -24, -36 and -48 for 6 to
        // -48, and 192, 180, 168 and 156 for 200 to 146.
        const int n = tk::level_grid(s, levels);
        EXPECT_GE(n, 1);
        EXPECT_LE(n, 6);
        for (int i = 0; i < n; ++i) {
            // For negative levels fmod gives negative zero, which compares equal to 0.
            EXPECT_EQ(std::fmod(levels[i], 12.0f), 0.0f);
            EXPECT_GE(levels[i], s.floor);
            EXPECT_LE(levels[i], s.top);
        }
    }
    // A hand-made scale far wider than the plot ever draws still gives six lines at most.
    float levels[6];
    // The caller's array has six places, so the count has to be capped there and not left to the
    // scale's width.
    EXPECT_EQ(tk::level_grid({1e9f, -1e9f}, levels), 6);
}

TEST(ToskelPlot, CurvesOutsideTheScaleStayNearThePlotAndAHugePeakDrawsAFiniteFrame) {
    panel_test::GuiFrame f;
    ImDrawList* p = f.painter();
    Rig rig = Rig::starter(Instrument::guitar, "crunch");
    rig.report = report_with(80, 80);
    rig.report->target_env.assign(60, -3.5f);  // top 6, floor -48
    rig.report->result_env.assign(60, -3.5f);
    // Drawn to scale, this point would land far below the panel. Holding it a little under the
    // plot keeps the curve visibly leaving the scale without a long stray line.
    rig.report->result_env[30] = -200.0f;  // far below the floor: 5 % of the plot under it
    tk::Derived d;
    tk::derive(d, model_of(rig.to_state()), 0);
    const tk::Rect R{100, 100, 700, 400};
    // The plot runs from y 126 to 384 and is 258 high, so 5 percent is 12.9 and the lowest point
    // is expected near 396.9, still above the panel's edge at 400.
    const float plot_bottom = 400 - 16, plot_height = (400 - 16) - (100 + 26);
    int from = p->VtxBuffer.Size;
    tk::spectra(R, d, false);
    float lowest = 0.0f;
    // Vertices in other colours are left out, so the frame and its labels do not count. The
    // tolerance of 3 below covers the line's own thickness.
    panel_test::each_vertex(p, from, 0x9CE6EE, [&](const ImDrawVert& v) { lowest = std::max(lowest, v.pos.y); });
    EXPECT_NEAR(lowest, plot_bottom + 0.05f * plot_height, 3.0f);

    // Both values are finite, but their difference of 6e38 is beyond the range of a float. Any
    // step that subtracts them before limiting them would give infinity, and from there positions
    // that are not numbers.
    d.report->target_env.assign(60, 3e38f);
    d.report->result_env.assign(60, -3e38f);
    // The vertices of the first drawing are still in the buffer, so the start is moved past them.
    from = p->VtxBuffer.Size;
    tk::spectra(R, d, false);
    for (int i = from; i < p->VtxBuffer.Size; ++i) {
        ASSERT_TRUE(std::isfinite(p->VtxBuffer[i].pos.x));
        ASSERT_TRUE(std::isfinite(p->VtxBuffer[i].pos.y));
    }
}

TEST(ToskelScroll, WheelMovesTheOffsetOnlyOverTheAreaWithinItsBounds) {
    struct Case {
        const char* what;
        float x, wheel, start, content;
        float want;
    };
    const tk::Rect area{100, 100, 400, 300};  // 200 high
    // One line of the wheel is 20 points, so three lines down give 60. The largest offset is the
    // content less the visible height, 1000 - 200 = 800. Content of 150 is shorter than the area,
    // where that difference is negative and the limit has to be 0. The pointer at x 600 is right
    // of the area, and the offset of 40 is left as it was.
    for (const Case& k : std::vector<Case>{{"shorter content cannot scroll", 200, -3, 0, 150, 0},
                                           {"down by three lines", 200, -3, 0, 1000, 60},
                                           {"past the end stops", 200, -100, 700, 1000, 800},
                                           {"past the start stops", 200, 5, 30, 1000, 0},
                                           {"pointer elsewhere", 600, -3, 40, 1000, 40}}) {
        SCOPED_TRACE(k.what);
        panel_test::GuiFrame f;
        // The first frame places the pointer, and the second turns the wheel with the pointer
        // already there.
        f.next(k.x, 200);
        f.next(k.x, 200, false, k.wheel);
        float offset = k.start;
        tk::scroll(area, offset, k.content);
        EXPECT_EQ(offset, k.want);
    }
}

TEST(ToskelAdvice, HeightGrowsWithWrappedLines) {
    // Measuring wrapped text needs the theme's fonts, which this frame provides.
    panel_test::GuiFrame f;
    const std::string one = "Short note";
    const std::string many = "A long note about what limited the match, which wraps over several lines when the "
                             "column is narrow enough to need it";
    EXPECT_NEAR(tk::advice_height(one, 400), 14.91f, 0.01f);
    // More than three single-line heights shows that the wrapped lines are counted and not just
    // the first.
    EXPECT_GT(tk::advice_height(many, 120), 3 * 14.9f);
    // A width that is not a number is treated like a width of 10, so the wrapping still has a
    // usable limit and the height stays finite.
    EXPECT_EQ(tk::advice_height(many, std::numeric_limits<float>::quiet_NaN()), tk::advice_height(many, 10));
}

}  // namespace

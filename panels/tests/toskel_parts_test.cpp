// The amp panel's parts on a recording host: the rig list reply read into rows, the browser's loads, saves and
// scrolling, the results view's chips, cabinet switch and limits, and the top bar's A/B switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_host.h"
#include "gui_frame.h"
#include "panels/toskel/result_view.h"
#include "panels/toskel/rig_browser.h"
#include "panels/toskel/top_bar.h"
#include "panels/toskel/rig_browser.h"
#include "panels/toskel/ui_state.h"
#include "toskel/rig/rig.h"

namespace {

namespace tk = panels::toskel;
using nlohmann::json;
using panel_test::FakeHost;
using panel_test::GuiFrame;

// Reading is tolerant: an entry that is not an object still becomes a row, with empty fields, so
// the five user entries and three starting entries give eight rows.
TEST(ToskelRows, RigListReplyBecomesRowsUserRigsFirst) {
    // The starting rigs come first here, and the JSON library's sorted keys keep them first too.
    // The order of the rows must therefore come from rig_rows, not from walking the reply.
    const json reply = json::parse(R"({
        "starting_rigs": [
            {"name": "Clean guitar", "instrument": "guitar", "voicing": "clean", "about": "one soft stage"},
            {"name": "Odd"},
            7
        ],
        "user_rigs": [
            {"name": "Verse", "instrument": "guitar", "voicing": "high_gain", "captured": false, "score": null},
            {"name": "Chorus", "instrument": "bass", "voicing": "crunch", "captured": true, "score": 81,
             "source": "song.wav"},
            {"name": "Amp", "instrument": "guitar", "voicing": "nam", "score": 77.5, "nam": "LSTM, 1 x 3 hidden",
             "source": "ignored"},
            {"name": "Bare", "instrument": "guitar"},
            "not an object"
        ],
        "folder": "/tmp"})");
    struct Want {
        std::string name, instrument, detail;
        std::optional<double> score;
        bool user;
    };
    // The detail of a user row is chosen in order: a NAM description wins, even over a source as
    // in "Amp"; then a capture names its source; otherwise the voicing is shown with underscores
    // turned into spaces. A missing voicing leaves " voicing" with its leading space. Starting
    // rows show their about text instead. A null or missing score stays absent and does not become
    // 0.
    const std::vector<Want> want{{"Verse", "guitar", "high gain voicing", std::nullopt, true},
                                {"Chorus", "bass", "captured from song.wav", 81.0, true},
                                {"Amp", "guitar", "NAM capture: LSTM, 1 x 3 hidden", 77.5, true},
                                {"Bare", "guitar", " voicing", std::nullopt, true},
                                {"", "", " voicing", std::nullopt, true},
                                {"Clean guitar", "guitar", "one soft stage", std::nullopt, false},
                                {"Odd", "", "", std::nullopt, false},
                                {"", "", "", std::nullopt, false}};
    const std::vector<tk::RigRow> rows = tk::rig_rows(reply);
    // This stops the test on a wrong count, as the loop indexes both lists.
    ASSERT_EQ(rows.size(), want.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].name, want[i].name);
        EXPECT_EQ(rows[i].instrument, want[i].instrument);
        EXPECT_EQ(rows[i].detail, want[i].detail);
        EXPECT_EQ(rows[i].score, want[i].score);
        EXPECT_EQ(rows[i].user, want[i].user);
    }
    // A list of the wrong type, or a reply that is not an object, counts as having no rows and
    // must not throw.
    EXPECT_TRUE(tk::rig_rows(json::parse(R"({"user_rigs": {}, "starting_rigs": "none"})")).empty());
    EXPECT_TRUE(tk::rig_rows(json::array()).empty());
}

// These helpers turn stored values into the words on screen; they are pure functions of their
// input, so no toolkit frame is needed.
TEST(ToskelRows, WordsChipsAndFacts) {
    // Instrument words are taken off the end until none is left, so "Deep bass guitar" loses two.
    // A name that is nothing but the instrument is kept, or its chip would be blank.
    for (auto [name, chip] : std::vector<std::pair<std::string, std::string>>{{"Crunch guitar guitar", "Crunch"},
                                                                              {"Deep bass guitar", "Deep"},
                                                                              {"Grit bass", "Grit"},
                                                                              {"guitar", "guitar"},
                                                                              {"Edge", "Edge"}})
        EXPECT_EQ(tk::chip_text(name), chip) << name;
    // The lower bounds are inclusive: 0.7 is already high and 0.45 already fair, while 0.4499 is
    // low.
    for (auto [c, word] : std::vector<std::pair<double, std::string>>{{0.7, "high"}, {0.45, "fair"}, {0.4499, "low"}, {0.95, "high"}})
        EXPECT_EQ(tk::confidence_word(c), word) << c;

    toskel::rig::Report r;
    // 7.25 is exact in binary and lies halfway between two tenths; formatting it to one decimal
    // gives the even digit, hence 7.2 and not 7.3 in the lines below.
    r.used_seconds = 7.25;
    struct Case {
        std::string isolation, fitted, want;
    };
    // An empty isolation drops its piece together with its separator. For the fit, "di" names the
    // DI, and both "" and "strings" give the built-in signals.
    for (const Case& k : std::vector<Case>{
             {"model", "di", "7.2 s used  \u00B7  isolated by the separation model  \u00B7  fitted with your DI"},
             {"exposed", "", "7.2 s used  \u00B7  taken as it is  \u00B7  fitted with built-in string signals"},
             {"hand", "di", "7.2 s used  \u00B7  isolated by hand  \u00B7  fitted with your DI"},
             {"", "strings", "7.2 s used  \u00B7  fitted with built-in string signals"}}) {
        r.isolation = k.isolation;
        r.fitted_with = k.fitted;
        EXPECT_EQ(tk::facts_line(r), k.want);
    }
    // The marker "(di)" is removed wherever it occurs, along with the space before it, so no
    // double space is left.
    EXPECT_EQ(tk::limit_text("Low end (di) thin (di)"), "Low end thin");

    tk::ToskelUi s;
    // Choices 0 and 1 override the rig, which is why each is paired with the opposite is_bass.
    // Choice 2 follows is_bass.
    for (auto [choice, bass, word] : std::vector<std::tuple<int, bool, std::string>>{
             {0, true, "guitar"}, {1, false, "bass"}, {2, true, "bass"}, {2, false, "guitar"}}) {
        s.instrument_choice = std::uint8_t(choice);
        s.derived.is_bass = bass;
        EXPECT_EQ(tk::effective_instrument(s), word);
    }
}

// Keeps the order of the factory list. The tests below rely on "Clean guitar" and "Edge guitar"
// being its first two entries, for the second row of the browser and the second chip of the
// results view.
std::vector<tk::RigRow> factory_rows() {
    std::vector<tk::RigRow> rows;
    for (const auto& rig : toskel::rig::factory())
        rows.push_back({std::nullopt, rig.name, std::string(toskel::rig::instrument_name(rig.instrument)), "about", false});
    return rows;
}

// The browser at (100, 100) to (500, 500): Save at x 444 to 500 on the first 22 points; the list from y 138.
// Without saved rigs the first starting row spans y 216 to 250, the next rows every 38 points.
const tk::Rect kBrowser{100, 100, 500, 500};

// The second name makes the clicked row the selected one. A click on it must still send the load,
// so that a rig can be loaded afresh.
TEST(ToskelBrowser, ClickingARowLoadsItsRigEvenWhenSelected) {
    for (const char* present : {"Clean guitar", "Edge guitar"}) {
        SCOPED_TRACE(present);
        FakeHost host;
        tk::ToskelUi s;
        s.rigs = factory_rows();
        s.derived.name = present;
        GuiFrame f;
        // The first row's middle is y 233 and rows repeat every 38 points, so 271 is the middle of
        // the second row, 254 to 288.
        f.click(300, 233 + 38, [&] { tk::tq_rigs(host, kBrowser, "plugin", s); });
        ASSERT_EQ(host.commands.size(), 1u);
        EXPECT_EQ(host.commands[0].name, "toskel_load");
        EXPECT_EQ(host.commands[0].args, (json{{"track", "plugin"}, {"rig", "Edge guitar"}}));
    }
}

TEST(ToskelBrowser, SaveTrimsTheNameAndFallsBackToTheRigsName) {
    struct Case {
        std::string field, rig, sent;
    };
    // Trimming comes before the test for an empty name, so three spaces fall back to the rig's
    // name. If that is empty as well, the empty name is sent on and the panel does not refuse it.
    for (const Case& k : std::vector<Case>{{"   ", "High gain guitar", "High gain guitar"},
                                           {"  My tone ", "High gain guitar", "My tone"},
                                           {"", "", ""}}) {
        FakeHost host;
        tk::ToskelUi s;
        s.save_name = k.field;
        s.derived.name = k.rig;
        GuiFrame f;
        // Both coordinates lie well inside Save, which spans 444 to 500 across and 100 to 122
        // down.
        f.click(470, 111, [&] { tk::tq_rigs(host, kBrowser, "plugin", s); });
        ASSERT_EQ(host.requests.size(), 1u) << k.field;
        EXPECT_EQ(host.requests[0].key, "tq_save");
        EXPECT_EQ(host.requests[0].name, "toskel_save");
        EXPECT_EQ(host.requests[0].args, (json{{"track", "plugin"}, {"name", k.sent}}));
    }
}

TEST(ToskelBrowser, ScrollingStaysWithinTheContent) {
    struct Case {
        const char* what;
        bool with_user;
        int rows;
        float wheel, start, want;
    };
    // 362 points of list; content = rows x 38 + 48 (+26 without saved rigs) + 12 of room.
    for (const Case& k : std::vector<Case>{{"short list cannot scroll", false, 3, -10, 0, 0},
                                           {"past the end stops", false, 12, -100, 0, 12 * 38 + 48 + 26 + 12 - 362},
                                           {"with saved rigs the content is 26 shorter", true, 12, -100, 0, 12 * 38 + 48 + 12 - 362},
                                           {"past the start stops", false, 12, 5, 40, 0}}) {
        SCOPED_TRACE(k.what);
        FakeHost host;
        tk::ToskelUi s;
        s.rigs = std::vector<tk::RigRow>(std::size_t(k.rows), tk::RigRow{std::nullopt, "Rig", "guitar", "", false});
        // One row marked as the user's is enough to drop the 26 points; the number of rows stays
        // the same.
        if (k.with_user) s.rigs->front().user = true;
        s.rigs_scroll = k.start;
        GuiFrame f;
        // The pointer is put over the list one frame before the wheel turns, so the list is
        // already under it when the wheel arrives.
        f.next(300, 300);
        f.next(300, 300, false, k.wheel);
        tk::tq_rigs(host, kBrowser, "plugin", s);
        EXPECT_FLOAT_EQ(s.rigs_scroll, k.want);
    }
}

// Selection goes by name, so rows sharing the rig's name are all marked. The test reads this from
// the vertices drawn, as selection leaves no other trace.
TEST(ToskelBrowser, TwoRowsNamedLikeTheRigAreBothSelected) {
    FakeHost host;
    tk::ToskelUi s;
    s.rigs = std::vector<tk::RigRow>(12, tk::RigRow{std::nullopt, "Other", "guitar", "", false});
    (*s.rigs)[0].name = (*s.rigs)[1].name = "Mine";
    s.derived.name = "Mine";
    GuiFrame f;
    ImDrawList* p = f.painter();
    // The draw list may already hold vertices, so counting starts from its present end.
    const int from = p->VtxBuffer.Size;
    tk::tq_rigs(host, kBrowser, "plugin", s);
    // The selected rows' accent line at x = left + 0.5, in both rows (216 to 250 and 254 to 288) and no other.
    int in_first = 0, in_second = 0, elsewhere = 0;
    for (int i = from; i < p->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = p->VtxBuffer[i];
        // Packed colours have alpha in the top byte and red in the lowest, so the constant reads
        // blue, green, red. Antialiased lines also carry fully transparent edge vertices, which
        // are skipped. The limit of x 102 leaves out anything in the same colour further right.
        if ((v.col & 0xFFFFFF) != 0xEEE69C || (v.col >> 24) == 0 || v.pos.x > 102.0f) continue;
        if (v.pos.y >= 216 && v.pos.y <= 250) ++in_first;
        else if (v.pos.y >= 254 && v.pos.y <= 288) ++in_second;
        else ++elsewhere;
    }
    EXPECT_GT(in_first, 0);
    EXPECT_GT(in_second, 0);
    // With ten rows named otherwise, a mark outside the two spans would mean that a wrong row is
    // shown as selected.
    EXPECT_EQ(elsewhere, 0);

}

TEST(ToskelBrowser, AHalfHiddenRowClicksOnlyWhereVisible) {
    FakeHost host;
    tk::ToskelUi s;
    // Twelve rows give a scroll range of 180, so the offset of 95 set below holds. With a short
    // list it would be pulled back to 0 and the row would not be cut.
    s.rigs = std::vector<tk::RigRow>(12, tk::RigRow{std::nullopt, "Other", "guitar", "", false});
    // Scrolled so that the first starting row (216 to 250) sits from 121 to 155 across the list's top (138).
    s.rigs_scroll = 216 - 121;
    // The row is cut in the middle: 17 points are hidden above 138 and 17 show below it. 130 lies
    // in the row's own rectangle but in the hidden part, so the click has to be tested against the
    // list's visible area as well.
    for (float y : {130.0f, 145.0f}) {
        // Host and state are shared by both clicks, so the commands of the first must not count
        // for the second.
        host.commands.clear();
        GuiFrame g;
        g.click(300, y, [&] { tk::tq_rigs(host, kBrowser, "plugin", s); });
        EXPECT_EQ(host.commands.size(), y > 138.0f ? 1u : 0u) << y;
    }
}

// The results view at (26, 300) to (872, 600): its text column starts at x 872 - 290 = 582.
const tk::Rect kResult{26, 300, 872, 600};

// The chip of the rig that is present sends nothing, unlike the browser, where a click on the
// selected row loads it again.
TEST(ToskelResult, StartingRigChipsLoadOtherRigsOfTheInstrument) {
    FakeHost host;
    tk::ToskelUi s;
    s.rigs = factory_rows();
    s.derived.name = "Clean guitar";
    s.instrument_choice = 2;
    struct Case {
        int chip;  // 0 Clean (present), 1 Edge
        std::size_t commands;
    };
    // Chips sit on one row 40 points under the starting-rig rule: scan down the column for the row that
    // answers a click.
    for (const Case& k : std::vector<Case>{{0, 0}, {1, 1}}) {
        host.commands.clear();
        // The scan stops at the first command, so one answering chip gives exactly one. For the
        // present rig it runs down the whole stretch, which shows that no height answers there.
        for (float y = 400.0f; y < 600.0f && host.commands.empty(); y += 4.0f) {
            GuiFrame g;
            // A chip is its label plus 20 points, and the next follows after 6. Measuring the
            // label with the panel's own text function keeps the second click 5 points inside the
            // Edge chip whatever the face's widths are.
            const float clean_w = panels::toskel::qtext::size_of("Clean", 11.0f).x + 20.0f;
            const float x = k.chip == 0 ? 582.0f + 5.0f : 582.0f + clean_w + 6.0f + 5.0f;
            g.click(x, y, [&] { tk::tq_result(host, kResult, "plugin", s); });
        }
        EXPECT_EQ(host.commands.size(), k.commands) << k.chip;
        if (!host.commands.empty()) {
            EXPECT_EQ(host.commands[0].args, (json{{"track", "plugin"}, {"rig", "Edge guitar"}}));
        }
    }
}

// The side already in force is not sent again, so a repeated click causes no new command.
TEST(ToskelResult, CabinetSwitchSendsOnlyTheOtherChoice) {
    struct Case {
        bool cab_used;
        float x;  // "Add Toskel's" or "None (in the capture)"
        std::optional<bool> sent;
    };
    // At 65 points into the column lies the side that adds the cabinet, at 195 the side without
    // it. With cab_used true the click at 195 sends false, and the one at 65 nothing.
    for (const Case& k : std::vector<Case>{{true, 582 + 195, false}, {true, 582 + 65, std::nullopt},
                                           {false, 582 + 65, true}, {false, 582 + 195, std::nullopt}}) {
        SCOPED_TRACE(testing::Message() << k.cab_used << " at " << k.x);
        FakeHost host;
        tk::ToskelUi s;
        s.derived.name = "Amp";
        // The capture description is what makes the view treat the rig as a NAM capture and offer
        // the switch.
        s.derived.nam_about = "LSTM, 1 x 3 hidden, with no cabinet added";
        s.derived.cab_used = k.cab_used;
        // The switch lies under the description paragraphs; scan for the row that answers.
        for (float y = 380.0f; y < 560.0f && host.commands.empty(); y += 3.0f) {
            GuiFrame g;
            g.click(k.x, y, [&] { tk::tq_result(host, kResult, "plugin", s); });
        }
        if (!k.sent) {
            EXPECT_TRUE(host.commands.empty());
            // The scan above went through all its heights without an answer, so there is no
            // command to inspect.
            continue;
        }
        ASSERT_FALSE(host.commands.empty());
        EXPECT_EQ(host.commands[0].args, (json{{"track", "plugin"}, {"cab", *k.sent}}));
    }
}

TEST(ToskelResult, LimitsThatDoNotFitCollapseIntoTheRest) {
    // Nothing is drawn into this frame; it provides the toolkit context and fonts that measuring
    // the text needs.
    GuiFrame f;
    std::vector<std::string> limits;
    for (int i = 0; i < 6; ++i) limits.push_back("Limit " + std::to_string(i) + " (di) thin");
    // The height is that of the text without its marker, since that is what is shown. All six
    // limits have the same length and fit one line at width 300.
    const float one = tk::advice_height("Limit 0 thin", 300);
    struct Case {
        float room;
        std::size_t shown;
    };
    // Each note takes one 10.5-point line and 7 points; the last one must leave its advice height of room.
    for (const Case& k : std::vector<Case>{{1000, 6}, {one - 1, 0}, {one, 1}, {17.5f + one, 2}}) {
        EXPECT_EQ(tk::result::limits_that_fit(limits, 100, 100 + k.room, 300), k.shown) << k.room;
    }
    // The rest starts at the given index and is joined by blank lines. An index equal to the
    // number of limits leaves nothing and gives an empty text.
    EXPECT_EQ(tk::result::limits_after(limits, 4), "Limit 4 thin\n\nLimit 5 thin");
    EXPECT_EQ(tk::result::limits_after(limits, 6), "");
}

TEST(ToskelTopBar, ABSwitchSendsTheOtherSideOnlyWithATarget) {
    struct Case {
        bool target;
        double ab;
        float x;
        std::optional<bool> sent;
    };
    // The wide switch spans x 954 to 1254: "My guitar through the rig", then "The record" from 1104.
    for (const Case& k : std::vector<Case>{{false, 0.0, 1180, std::nullopt},
                                           {true, 0.0, 1180, true},
                                           {true, 0.5, 1180, true},  // 0.5 still shows the rig
                                           {true, 0.5, 1000, std::nullopt},
                                           {true, 1.0, 1000, false}}) {
        SCOPED_TRACE(testing::Message() << k.target << " ab " << k.ab << " at " << k.x);
        FakeHost host;
        // The side in force is read from the host's value and not from the panel's state, so it
        // has to be set on the host.
        host.values["ab"] = k.ab;
        tk::ToskelUi s;
        s.derived.name = "Captured";
        s.derived.has_target = k.target;
        GuiFrame f;
        f.click(k.x, 31, [&] { tk::tq_top_bar(host, {26, 16, 1254, 46}, "plugin", s, false); });
        if (!k.sent) {
            EXPECT_TRUE(host.commands.empty());
            continue;
        }
        ASSERT_EQ(host.commands.size(), 1u);
        EXPECT_EQ(host.commands[0].name, "toskel_ab");
        EXPECT_EQ(host.commands[0].args, (json{{"track", "plugin"}, {"target", *k.sent}}));
    }
}

}  // namespace

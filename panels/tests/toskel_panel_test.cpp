// One frame of the amp panel on a recording host: what a new model resets, how each reply is taken, when the rig
// list is asked for, and which layout a rectangle gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_host.h"
#include "gui_frame.h"
#include "panels/toskel/panel.h"

namespace {

namespace tk = panels::toskel;
using nlohmann::json;
using panel_test::FakeHost;
using panel_test::GuiFrame;

// Returns false for whatever part it is given and touches neither host nor state, so the requests
// and commands the tests count come from the panel itself.
const auto kNoPainter = [](FakeHost&, tk::Part, const tk::Rect&, tk::ToskelUi&) { return false; };

// The state text is left unset, so deriving the rig's facts ends in the fallback rig.
commands::model::Plugin plugin_model() {
    commands::model::Plugin m;
    m.id = "plugin";
    m.kind = "toskel";
    m.name = "toskel";
    return m;
}

// The toolkit frame lasts for one call, while host and state belong to the caller. That is what
// lets a test draw twice and see what carries over from one frame to the next.
void one_frame(FakeHost& host, tk::ToskelUi& state, tk::Rect rect = {0, 0, 1280, 778}) {
    GuiFrame f;
    tk::panel(host, rect, "plugin", plugin_model(), state, 1, kNoPainter);
}

TEST(ToskelPanelFrame, FirstFrameResetsTheChoicesAndAsksForTheRigsOnce) {
    FakeHost host;
    tk::ToskelUi state;
    state.save_name = "left over";
    state.instrument_choice = 0;
    state.painter_text = "x";
    // The state has no model id yet, so "plugin" counts as a new model and the values left over
    // above must go.
    one_frame(host, state);
    EXPECT_EQ(state.model_id, "plugin");
    // Choice 2 follows the derived rig's instrument; 0 and 1 would force guitar or bass.
    EXPECT_EQ(state.instrument_choice, 2);
    EXPECT_TRUE(state.save_name.empty());
    EXPECT_FALSE(state.painter_text);
    EXPECT_FALSE(state.painter_active);
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].key, "tq_rigs");
    EXPECT_EQ(host.requests[0].name, "toskel_rigs");
    EXPECT_EQ(host.requests[0].args, json::object());
    EXPECT_EQ(state.derived.name, "Crunch guitar");  // no state text: the fallback rig

    state.instrument_choice = 1;
    one_frame(host, state);  // the same model: nothing resets, nothing is asked again
    EXPECT_EQ(state.instrument_choice, 1);
    // No reply has arrived, so the list is still absent on the second frame. The note that a
    // request is under way has to hold back another one, or the panel would ask on each frame.
    EXPECT_EQ(host.requests.size(), 1u);
}

TEST(ToskelPanelFrame, RepliesAreTakenOnTheFrameTheyArrive) {
    struct Case {
        const char* what;
        std::string key;
        panels::host::Answer answer;
        std::vector<std::string> requests;  // keys of the requests sent this frame
        std::vector<std::pair<std::string, bool>> statuses;
        int rigs;  // rows afterwards; -1 absent
    };
    const json rigs = json::parse(R"({"user_rigs": [{"name": "Mine", "instrument": "guitar"}],
                                      "starting_rigs": [{"name": "Clean guitar", "instrument": "guitar"}]})");
    // A failed list gives 0 rows and not -1, because an absent list is what makes the panel ask. A
    // successful save does the opposite: it drops the one row present, giving -1, and sends
    // tq_rigs in the same frame. A failed save or load keeps the row and reports the error text as
    // a status flagged true.
    const std::vector<Case> cases{
        {"rig list", "tq_rigs", rigs, {}, {}, 2},
        {"rig list failed: empty, not asked again", "tq_rigs", core::error("no settings folder"), {}, {}, 0},
        {"saved: status, list asked again", "tq_save", json{{"saved", "Mine"}, {"file", "/x"}}, {"tq_rigs"},
         {{"Saved rig Mine", false}}, -1},
        {"save failed", "tq_save", core::error("cannot write"), {}, {{"cannot write", true}}, 1},
        {"a picked file is loaded", "tq_pick_nam", json("/music/amp.nam"), {"tq_load_nam"}, {}, 1},
        {"a cancelled dialog sends nothing", "tq_pick_nam", core::error("cancelled"), {}, {}, 1},
        {"loaded", "tq_load_nam", json{{"rig", "Amp"}}, {}, {{"Loaded NAM capture Amp", false}}, 1},
        {"load failed", "tq_load_nam", core::error("not a NAM capture"), {}, {{"not a NAM capture", true}}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FakeHost host;
        tk::ToskelUi state;
        // With the id already set the frame does not count as a new model, so the values prepared
        // below are not reset before the reply is taken.
        state.model_id = "plugin";
        // One row is enough to keep the panel from asking for the list. The tq_rigs cases remove
        // it again and mark the request as under way, which is the state in which such a reply
        // arrives.
        state.rigs = std::vector<tk::RigRow>(1);
        state.rigs_requested = k.key == "tq_rigs";
        if (k.key == "tq_rigs") state.rigs.reset();
        state.nam_instrument = "bass";
        host.replies.emplace(k.key, k.answer);
        one_frame(host, state);
        std::vector<std::string> keys;
        for (const auto& r : host.requests) keys.push_back(r.key);
        EXPECT_EQ(keys, k.requests);
        EXPECT_EQ(host.statuses, k.statuses);
        EXPECT_EQ(state.rigs ? int(state.rigs->size()) : -1, k.rigs);
        // The mark must be cleared by success and failure alike. It is checked for the list
        // replies alone, as a save sets it again by asking anew.
        EXPECT_FALSE(state.rigs_requested && k.key == "tq_rigs");
        if (k.requests == std::vector<std::string>{"tq_load_nam"}) {
            EXPECT_EQ(host.requests[0].name, "toskel_load");
            EXPECT_EQ(host.requests[0].args,
                      (json{{"track", "plugin"}, {"file", "/music/amp.nam"}, {"instrument", "bass"}}));
        }
    }
}

TEST(ToskelPanelFrame, LayoutIsCompactBelow460By800) {
    struct Case {
        float w, h;
        bool compact;
    };
    // Either side alone makes the layout compact: 799 wide or 459 high is enough, while exactly
    // 800 by 460 is still wide.
    for (const Case& k : std::vector<Case>{{800, 460, false}, {799, 460, true}, {800, 459, true}, {1280, 778, false},
                                           {600, 300, true}}) {
        const tk::Frame f = tk::layout_of({0, 0, k.w, k.h});
        EXPECT_EQ(f.compact, k.compact) << k.w << "x" << k.h;
        EXPECT_EQ(f.left, k.compact ? 14.0f : 26.0f);
        EXPECT_EQ(f.top, k.compact ? 8.0f : 16.0f);
    }
    // Both layouts draw a frame without asking for anything beyond the rig list.
    for (tk::Rect r : {tk::Rect{0, 0, 1280, 778}, tk::Rect{0, 0, 700, 400}, tk::Rect{0, 0, 420, 200}}) {
        // A new host and state for each rectangle make its frame a first frame, hence the one
        // request expected.
        FakeHost host;
        tk::ToskelUi state;
        one_frame(host, state, r);
        EXPECT_EQ(host.requests.size(), 1u);
        EXPECT_TRUE(host.commands.empty());
        EXPECT_TRUE(host.statuses.empty());
    }
}

// Nine positions form groups of three, four and two, with 30 points added at each of the two gaps.
// The pitch is (872 - 26 - 60) / 9 = 87.33, so the first centre is at 69.67, the last at 828.33,
// and their middle at 449 is also that of the column.
TEST(ToskelPanelFrame, WideToneRowIsCentredInThreeGroups) {
    const tk::layout::ToneRow row = tk::layout::tone_row(26, 872);
    const float P = (872.0f - 26.0f - 60.0f) / 9.0f;
    EXPECT_NEAR(row.x[0], 26.0f + P / 2.0f, 1e-3f);
    EXPECT_NEAR(row.x[3] - row.x[2], P + 30.0f, 1e-3f);
    EXPECT_NEAR(row.x[7] - row.x[6], P + 30.0f, 1e-3f);
    EXPECT_NEAR(row.x[8] - row.x[7], P, 1e-3f);
    EXPECT_NEAR((row.x[0] + row.x[8]) / 2.0f, (26.0f + 872.0f) / 2.0f, 1e-3f);
    EXPECT_NEAR(row.gap_rule[0], (row.x[2] + row.x[3]) / 2.0f, 1e-3f);
    EXPECT_NEAR(row.gap_rule[1], (row.x[6] + row.x[7]) / 2.0f, 1e-3f);
    // A wide column caps the pitch at 132 points.
    const tk::layout::ToneRow wide = tk::layout::tone_row(0, 2000);
    // Uncapped, the pitch would be (2000 - 60) / 9 = 215.6.
    EXPECT_NEAR(wide.x[1] - wide.x[0], 132.0f, 1e-3f);
}

}  // namespace

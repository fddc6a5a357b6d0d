// How a row grows by its mode axes: one row per combination of choices, named after them, setting their values,
// less the choices it leaves out; and the mistakes a table can make with axes are refused by name.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "contract.h"

namespace controls {
namespace {

const Axis kAlgo{"algo", {{"classic", 0}, {"plate", 1}, {"hall", 2}}};
const Axis kOversample{"oversample", {{"x2", 0}, {"x4", 1, Sides::pair, 0.5}}};

Row reverb_damping() {
    return turn("reverb", "damping", 0.0, 1.0, in::noise(0.1), by::centroid(), down, 300.0)
        .with({{"mix", 1.0}});
}

std::vector<std::string> names(const std::vector<Row>& rows) {
    std::vector<std::string> n;
    for (const Row& r : rows) n.push_back(r.name);
    return n;
}

TEST(ControlAxes, ARowPlaysInEveryCombinationOfItsChoices) {
    const std::vector<Row> rows = expand(reverb_damping().across(kAlgo).across(kOversample));
    EXPECT_EQ(names(rows), (std::vector<std::string>{"reverb_damping_classic_x2", "reverb_damping_classic_x4",
                                                     "reverb_damping_plate_x2", "reverb_damping_plate_x4",
                                                     "reverb_damping_hall_x2", "reverb_damping_hall_x4"}));
    // Each sets its choices' values after the row's own, and keeps what both settings play.
    const Row& plate_x4 = rows[3];
    EXPECT_EQ(plate_x4.base, (Params{{"mix", 1.0}, {"algo", 1.0}, {"oversample", 1.0}}));
    EXPECT_EQ(plate_x4.first.params, (Params{{"damping", 0.0}}));
    EXPECT_TRUE(plate_x4.axes.empty());
    // A choice's sides and margin apply to its rows only.
    EXPECT_EQ(plate_x4.read_sides(), Sides::pair);
    EXPECT_DOUBLE_EQ(plate_x4.margin, 150.0);
    EXPECT_EQ(rows[2].read_sides(), Sides::each);
    EXPECT_DOUBLE_EQ(rows[2].margin, 300.0);
}

TEST(ControlAxes, AChoiceMaySetOtherKeysWithItsOwn) {
    const Axis mode{"mode", {{"soft", 0}, {"soft_x4", 0, {}, 1.0, {{"oversample", 1.0}}}}};
    const std::vector<Row> rows = expand(reverb_damping().across(mode));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].base, (Params{{"mix", 1.0}, {"mode", 0.0}}));
    EXPECT_EQ(rows[1].base, (Params{{"mix", 1.0}, {"mode", 0.0}, {"oversample", 1.0}}));
    // A row setting such a key is refused, unless it leaves that choice out.
    EXPECT_THROW(expand(reverb_damping().with({{"oversample", 0.0}}).across(mode)), std::invalid_argument);
    EXPECT_EQ(expand(reverb_damping().with({{"oversample", 0.0}}).across(mode).except("soft_x4", "sets it")).size(),
              1u);
}

TEST(ControlAxes, AChoiceMayLoadAStateInPlaceOfAValue) {
    Axis rigs{"", {}};
    rigs.choices.push_back({"clean", 0.0, {}, 1.0, {}, "clean rig"});
    rigs.choices.push_back({"fuzz", 0.0, {}, 1.0, {}, "fuzz rig"});
    const std::vector<Row> rows = expand(reverb_damping().loading("the row's own").across(rigs));
    EXPECT_EQ(names(rows), (std::vector<std::string>{"reverb_damping_clean", "reverb_damping_fuzz"}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].state, "fuzz rig");
    // No value of its own.
    EXPECT_EQ(rows[1].base, (Params{{"mix", 1.0}}));
}

TEST(ControlAxes, ChoicesLeftOutAreNotPlayed) {
    EXPECT_EQ(names(expand(reverb_damping().across(kAlgo).except("plate", "no reason needed here but one"))),
              (std::vector<std::string>{"reverb_damping_classic", "reverb_damping_hall"}));
    EXPECT_EQ(names(expand(reverb_damping().only(kAlgo, {"classic"}, "only classic's size sets the decay"))),
              (std::vector<std::string>{"reverb_damping_classic"}));
    // A row without axes is itself.
    EXPECT_EQ(names(expand(reverb_damping())), (std::vector<std::string>{"reverb_damping"}));
}

TEST(ControlAxes, APluginsAxisSparesTheRowThatTurnsItsKey) {
    std::vector<Row> rows = {reverb_damping(),
                             turn("reverb", "algo", 0.0, 2.0, in::noise(0.1), by::decay(), up, 0.1),
                             turn("delay", "mix", 0.0, 1.0, in::noise(0.1), by::dry(), down, 0.3)};
    across(rows, "reverb", kAlgo);
    EXPECT_EQ(rows[0].axes.size(), 1u);
    EXPECT_TRUE(rows[1].axes.empty());
    EXPECT_TRUE(rows[2].axes.empty());
}

TEST(ControlAxes, MistakesAreRefusedByName) {
    struct Case {
        const char* what;
        Row row;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a choice no axis has", reverb_damping().across(kAlgo).except("platte", "typo"), "no axis has the choice platte"},
        {"a choice left out without a reason", reverb_damping().across(kAlgo).except("hall", ""),
         "hall is left out without a reason"},
        {"an axis whose key the row sets", reverb_damping().with({{"algo", 0.0}}).across(kAlgo), "sets algo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            expand(c.row);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("reverb_damping"), std::string::npos) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
    }
}

// The rows the runner also plays with the control moved during playback: those whose settings differ in values a
// host can move, and load the same state; a row that says why not stays still, in every choice of its axes.
TEST(ControlAxes, RowsWhoseValuesDifferPlayMoved) {
    const std::vector<host::ScriptEvent> pedal = {notes::pedal(true, 0.0)};
    struct Case {
        const char* what;
        Row row;
        bool moves;
    };
    const std::vector<Case> cases = {
        {"a turned value", reverb_damping(), true},
        {"settings apart in what they play", compare("pedal", "nimb", {}, {{}, pedal}, in::silence(0.1),
                                                     by::level(), up, 1.0), false},
        {"settings apart in their states", compare("pad", "gravlok", {{}, {}, "{\"a\":1}"}, {{}, {}, "{\"a\":2}"},
                                                   in::silence(0.1), by::level(), up, 1.0), false},
        {"values and a state, one each", compare("both", "gravlok", {{{"glue", 0.0}}, {}, "{}"}, {{{"glue", 1.0}}, {}},
                                                 in::silence(0.1), by::level(), up, 1.0), false},
        {"a row that says why not", reverb_damping().not_moved("a freeze pressed in silence holds silence"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.row.moves(), c.moves);
    }
    for (const Row& r : expand(reverb_damping().across(kAlgo).not_moved("why"))) EXPECT_FALSE(r.moves()) << r.name;
    for (const Row& r : expand(reverb_damping().across(kAlgo).moved_order_only("a phase")))
        EXPECT_EQ(r.order_only, "a phase") << r.name;
}

// The stimuli that feed the sides apart.
TEST(ControlAxes, StimuliFeedTheSidesApart) {
    const auto silent = [](const std::vector<float>& x) {
        for (float v : x) {
            if (v != 0.0f) return false;
        }
        return !x.empty();
    };
    const Input left = in::left_only(in::noise(0.05)).make(), right = in::right_only(in::noise(0.05)).make();
    EXPECT_FALSE(silent(left.left));
    EXPECT_TRUE(silent(left.right));
    EXPECT_TRUE(silent(right.left));
    EXPECT_EQ(right.right, left.left);
    EXPECT_EQ(left.active, left.left.size());
    const Input two = in::two_noises(0.05).make();
    ASSERT_EQ(two.left.size(), two.right.size());
    EXPECT_NE(two.left, two.right);
}

}  // namespace
}  // namespace controls

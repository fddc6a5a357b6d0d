// The command router: handler order, first answer wins, and names nobody knows.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/router.h"

namespace {

using nlohmann::json;

// Fake handlers: each records that it was asked and knows one family of names.
std::vector<std::string> asked;

// Returning nullopt means "not mine" and lets the router go on. Each fake records itself before
// looking at the name, so refusals show up in the list too.
std::optional<commands::Reply> drums(commands::model::Plugin& m, std::string_view name, const json&) {
    asked.push_back("drums");
    if (name == "drums_set") {
        m.params["drums"] = 1;
        return json{{"by", "drums"}};
    }
    return std::nullopt;
}

// Also answers "drums_set", so a router that asked in the wrong order or went on after the first
// answer would be noticed.
std::optional<commands::Reply> amp(commands::model::Plugin& m, std::string_view name, const json& args) {
    asked.push_back("amp");
    if (name == "amp_fail") {
        // Changed before the error on purpose: a later test checks that the router does not undo
        // it.
        m.state = "changed before failing";
        return core::error("amp says no");
    }
    if (name == "drums_set" || name == "amp_set") return json{{"by", "amp"}, {"args", args}};
    return std::nullopt;
}

// Matches by prefix, unlike the other two, which compare whole names.
std::optional<commands::Reply> vocal(commands::model::Plugin&, std::string_view name, const json&) {
    asked.push_back("vocal");
    if (name.starts_with("vocal")) return json{{"by", "vocal"}};
    return std::nullopt;
}

// The position in this array is the order of asking, which the expected lists below spell out.
constexpr std::array<commands::Handler, 3> kFakes = {&drums, &amp, &vocal};

// An error counts as an answer: "amp_fail" stops at the amp and vocal is never asked, while
// "unknown" passes through all three.
TEST(CommandRouter, AsksInOrderAndTheFirstAnswerWins) {
    const struct {
        std::string_view name;
        std::vector<std::string> asked;
        const char* by;  // nullptr: an error or not mine
    } cases[] = {
        {"drums_set", {"drums"}, "drums"},  // the amp would answer too, but is never asked
        {"amp_set", {"drums", "amp"}, "amp"},
        {"vocal_x", {"drums", "amp", "vocal"}, "vocal"},
        {"amp_fail", {"drums", "amp"}, nullptr},
        {"unknown", {"drums", "amp", "vocal"}, nullptr},
    };
    for (const auto& c : cases) {
        // The list is shared by all tests here, so it has to be emptied before each call.
        asked.clear();
        commands::model::Plugin m;
        const std::optional<commands::Reply> got = commands::route(kFakes, m, c.name, json{{"k", 1}});
        EXPECT_EQ(asked, c.asked) << c.name;
        if (c.by) {
            // Two layers are checked: the optional says whether a handler answered, the reply
            // inside it whether that answer is a success. Only then is it fine to unwrap both
            // below.
            ASSERT_TRUE(got && *got) << c.name;
            EXPECT_EQ((**got)["by"], c.by);
        }
    }
}

// The router adds nothing to a reply and takes nothing back: the error text, the echoed arguments
// and the half-made state change all arrive as the handler left them.
TEST(CommandRouter, AnswersComeBackUnchangedWithTheModelAsTheHandlerLeftIt) {
    commands::model::Plugin m{"plugin", "gravlok", "gravlok", std::nullopt, {{"gain", 0.5}}};
    std::optional<commands::Reply> failed = commands::route(kFakes, m, "amp_fail", json::object());
    ASSERT_TRUE(failed);
    ASSERT_FALSE(*failed);
    EXPECT_EQ(failed->error(), "amp says no");
    EXPECT_EQ(m.state, "changed before failing");

    std::optional<commands::Reply> reply = commands::route(kFakes, m, "amp_set", json{{"x", "y"}});
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ(**reply, (json{{"by", "amp"}, {"args", {{"x", "y"}}}}));

    // The model's kind plays no part: a drum command on an amp model still reaches the drum handler.
    commands::model::Plugin amp_model{"plugin", "toskel", "toskel", std::nullopt, {}};
    ASSERT_TRUE(commands::route(kFakes, amp_model, "drums_set", json::object()));
    // at() throws if the drum handler never wrote the entry, so a missing write fails the test as
    // well.
    EXPECT_EQ(amp_model.params.at("drums"), 1);
}

// Uses plugin_command rather than the fakes. The names include near misses in letter case, a
// trailing letter and a leading space, so matching must be exact in each of these.
TEST(CommandRouter, NamesNoHandlerKnowsAreNotMineAndLeaveTheModel) {
    const commands::model::Plugin before{"plugin", "toskel", "toskel", "{\"rig\":1}", {{"gain", 2}}};
    for (std::string_view name : {"", "nonsense", "toskel", "TOSKEL_LOAD", "toskel_loadx", " toskel_set"}) {
        // A fresh copy for each name, so a change made under one name cannot carry over to the
        // next comparison.
        commands::model::Plugin m = before;
        EXPECT_FALSE(commands::plugin_command(m, name, json{{"rig", "Crunch"}})) << name;
        EXPECT_EQ(m, before) << name;
    }
}

}  // namespace

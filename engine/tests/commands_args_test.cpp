// The argument readers shared by every command handler.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/router.h"

namespace {

using nlohmann::json;

// Reads the key "path" from eleven argument shapes and expects one of three answers: the text, the
// wrong-kind error or the missing error. A JSON null counts as missing rather than as a wrong
// kind, an empty text is a valid value, and arguments that are not an object read as if the key
// were missing.
TEST(CommandArgs, TextIsRequiredAndAnotherKindIsNamed) {
    const struct {
        json args;
        const char* want;  // nullptr: the missing error
        // Only looked at when want is nullptr; it picks between the two error messages.
        bool wrong_kind = false;
    } cases[] = {
        {{{"path", "a.nam"}}, "a.nam"},
        {{{"path", ""}}, ""},
        {{{"path", 3}}, nullptr, true},
        {{{"path", nullptr}}, nullptr},
        {{{"path", true}}, nullptr, true},
        {{{"path", json::array({"a"})}}, nullptr, true},
        {{{"other", "a"}}, nullptr},
        {json::object(), nullptr},
        {json::array({"path", "a"}), nullptr},
        {json("path"), nullptr},
        {json(), nullptr},
    };
    for (const auto& c : cases) {
        const core::Result<std::string> got = commands::s(c.args, "path");
        // Tests the pointer, not the text, so the row with "" still takes the success branch and
        // must return an empty string.
        if (c.want) {
            ASSERT_TRUE(got) << c.args;
            EXPECT_EQ(*got, c.want);
        } else {
            ASSERT_FALSE(got) << c.args;
            EXPECT_EQ(got.error(), c.wrong_kind ? "path: give a text" : "missing 'path'");
        }
    }
    // A second key shows that the name in the message comes from the caller.
    EXPECT_EQ(commands::s(json::object(), "name").error(), "missing 'name'");
}

// The optional readers give an empty optional for an absent or null key, and otherwise the
// converted value. One shared object holds a key for each stored kind, so each reader is tried
// against several of them.
TEST(CommandArgs, OptionalReadersAnswerNoneOnlyForAnAbsentKey) {
    const json args = {{"flag", true}, {"off", false}, {"u", 3u}, {"i", -3}, {"f", 3.5}, {"text", "3"},
                       {"typed", " -6 dB "}, {"plus", "+2"}, {"null", nullptr}, {"list", json::array({1})}};
    EXPECT_EQ(commands::ob(args, "flag"), true);
    EXPECT_EQ(commands::ob(args, "off"), false);
    // nlohmann::json keeps 3u, -3 and 3.5 as three different number kinds (unsigned, signed,
    // floating); all of them must come back as a double.
    EXPECT_EQ(commands::of(args, "u"), 3.0);
    EXPECT_EQ(commands::of(args, "i"), -3.0);
    EXPECT_EQ(commands::of(args, "f"), 3.5);
    // The largest 64-bit unsigned value: a detour through a signed integer would turn it into -1.
    // Both sides round to 2^64 as doubles, so exact equality holds.
    EXPECT_EQ(commands::of(json{{"big", 18446744073709551615u}}, "big"), 18446744073709551615.0);
    // The same stored "3" is a number to this reader and stays a text for os below.
    EXPECT_EQ(commands::of(args, "text"), 3.0);
    EXPECT_EQ(commands::of(args, "typed", core::Unit{core::UnitKind::db}), -6.0);  // a sign is the number's own
    EXPECT_EQ(commands::os(args, "text"), "3");

    // A signed text moves the present value; a number or an unsigned text is where it goes.
    EXPECT_EQ(commands::oa(args, "typed", core::Unit{core::UnitKind::db})->from(-4.0), -10.0);
    // "+2" is relative: -4 + 2 = -2. The unsigned "3" on the next line ignores the -4 and gives 3.
    EXPECT_EQ(commands::oa(args, "plus")->from(-4.0), -2.0);
    EXPECT_EQ(commands::oa(args, "text")->from(-4.0), 3.0);
    // The minus sign of a JSON number does not make it a step: the result is -3, not -4 - 3 = -7.
    EXPECT_EQ(commands::oa(args, "i")->from(-4.0), -3.0);

    // Absent, null, or no object at all: none.
    for (const char* key : {"absent", "null"}) {
        EXPECT_EQ(commands::ob(args, key), std::nullopt) << key;
        EXPECT_EQ(commands::of(args, key), std::nullopt) << key;
        EXPECT_FALSE(commands::oa(args, key)) << key;
        EXPECT_EQ(commands::os(args, key), std::nullopt) << key;
    }
    // The array holds "flag" as an element, which is not a key, so even this yields none instead
    // of an error.
    for (const json& not_object : {json::array({"flag", true}), json(true), json(3), json()}) {
        EXPECT_EQ(commands::ob(not_object, "flag"), std::nullopt);
        EXPECT_EQ(commands::of(not_object, "u"), std::nullopt);
        EXPECT_EQ(commands::os(not_object, "text"), std::nullopt);
    }
}

// Each message starts with the key and a colon, then says what the key takes. The table calls the
// readers directly; the last part sends the same kind of failure through the router.
TEST(CommandArgs, APresentKeyOfTheWrongKindIsAnErrorNamingTheKey) {
    const json args = {{"flag", true}, {"u", 3u}, {"text", "abc"}, {"unit", "dB"}, {"list", json::array({1})},
                       {"object", json::object()}};
    // Runs one read and turns its outcome into a string. Only WrongArgument is caught, so an
    // exception of another type escapes and fails the test.
    const auto thrown = [](const auto& read) -> std::string {
        try {
            read();
        } catch (const commands::WrongArgument& wrong) {
            return wrong.what();
        }
        // A reader that wrongly accepts the value yields this text, which matches no expected
        // message.
        return "(no error)";
    };
    // The number in "-6 dB" is fine, so only the unit can be refused: once with no unit allowed,
    // once with hertz expected.
    const json typed = {{"typed", "-6 dB"}};
    const struct {
        // std::function gives the differing lambdas one column type. They capture args and typed
        // by reference, so both must outlive the loop that calls them.
        std::function<void()> read;
        const char* error;
    } cases[] = {
        {[&] { (void)commands::ob(args, "u"); }, "u: true or false"},
        {[&] { (void)commands::ob(args, "text"); }, "text: true or false"},
        {[&] { (void)commands::ob(args, "list"); }, "list: true or false"},
        {[&] { (void)commands::of(args, "flag"); }, "flag: give a number"},
        {[&] { (void)commands::of(args, "object"); }, "object: give a number"},
        {[&] { (void)commands::of(args, "text"); }, R"(text: 'abc' is not a number (use 3, "+2" or "-1.5"))"},
        {[&] { (void)commands::oa(args, "unit"); }, R"(unit: 'dB' is not a number (use 3, "+2" or "-1.5"))"},
        // A key reads its own unit only; a plain key none.
        {[&] { (void)commands::of(typed, "typed"); }, "typed: 'dB' is not a unit it takes (a plain number)"},
        {[&] { (void)commands::of(typed, "typed", core::Unit{core::UnitKind::hz}); },
         "typed: 'dB' is not a unit it takes (Hz, kHz or k)"},
        {[&] { (void)commands::os(args, "u"); }, "u: give a text"},
        {[&] { (void)commands::os(args, "flag"); }, "flag: give a text"},
    };
    for (const auto& c : cases) EXPECT_EQ(thrown(c.read), c.error);

    // Around a family's handler the router makes it the reply.
    static constexpr std::array<commands::Handler, 1> kReadsAFlag = {
        [](commands::model::Plugin&, std::string_view, const json& sent) -> std::optional<commands::Reply> {
            (void)commands::ob(sent, "text");
            // Reached only if ob accepts the text "abc" as a flag; the reply would then be a
            // success and the assertion on it fails.
            return commands::Reply(json("not reached"));
        }};
    commands::model::Plugin model;
    // The handler ignores the command name, so "any" is enough to reach the throwing read; route
    // must catch the exception and return its message as a failed reply.
    const std::optional<commands::Reply> reply = commands::route(kReadsAFlag, model, "any", args);
    ASSERT_TRUE(reply && !reply->ok());
    EXPECT_EQ(reply->error(), "text: true or false");
}

}  // namespace

// The argument readers shared by every command handler.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/args.h"

namespace {

using nlohmann::json;

TEST(CommandArgs, TextIsRequiredAndAnythingElseIsMissing) {
    const struct {
        json args;
        const char* want;  // nullptr: the missing error
    } cases[] = {
        {{{"path", "a.nam"}}, "a.nam"},
        {{{"path", ""}}, ""},
        {{{"path", 3}}, nullptr},
        {{{"path", nullptr}}, nullptr},
        {{{"path", true}}, nullptr},
        {{{"path", json::array({"a"})}}, nullptr},
        {{{"other", "a"}}, nullptr},
        {json::object(), nullptr},
        {json::array({"path", "a"}), nullptr},
        {json("path"), nullptr},
        {json(), nullptr},
    };
    for (const auto& c : cases) {
        const core::Result<std::string> got = commands::s(c.args, "path");
        if (c.want) {
            ASSERT_TRUE(got) << c.args;
            EXPECT_EQ(*got, c.want);
        } else {
            ASSERT_FALSE(got) << c.args;
            EXPECT_EQ(got.error(), "missing 'path'");
        }
    }
    EXPECT_EQ(commands::s(json::object(), "name").error(), "missing 'name'");
}

TEST(CommandArgs, OptionalReadersTakeOnlyTheirOwnKind) {
    const json args = {{"flag", true}, {"off", false}, {"u", 3u}, {"i", -3}, {"f", 3.5},
                       {"text", "3"},  {"null", nullptr}, {"list", json::array({1})}};
    EXPECT_EQ(commands::ob(args, "flag"), true);
    EXPECT_EQ(commands::ob(args, "off"), false);
    EXPECT_EQ(commands::ob(args, "u"), std::nullopt);
    EXPECT_EQ(commands::ob(args, "text"), std::nullopt);
    EXPECT_EQ(commands::ob(args, "null"), std::nullopt);

    EXPECT_EQ(commands::of(args, "u"), 3.0);
    EXPECT_EQ(commands::of(args, "i"), -3.0);
    EXPECT_EQ(commands::of(args, "f"), 3.5);
    EXPECT_EQ(commands::of(json{{"big", 18446744073709551615u}}, "big"), 18446744073709551615.0);
    EXPECT_EQ(commands::of(args, "text"), std::nullopt);
    EXPECT_EQ(commands::of(args, "flag"), std::nullopt);
    EXPECT_EQ(commands::of(args, "list"), std::nullopt);

    EXPECT_EQ(commands::os(args, "text"), "3");
    EXPECT_EQ(commands::os(args, "u"), std::nullopt);
    EXPECT_EQ(commands::os(args, "null"), std::nullopt);

    for (const json& not_object : {json::array({"flag", true}), json(true), json(3), json()}) {
        EXPECT_EQ(commands::ob(not_object, "flag"), std::nullopt);
        EXPECT_EQ(commands::of(not_object, "u"), std::nullopt);
        EXPECT_EQ(commands::os(not_object, "text"), std::nullopt);
    }
    EXPECT_EQ(commands::os(args, "absent"), std::nullopt);
}

}  // namespace

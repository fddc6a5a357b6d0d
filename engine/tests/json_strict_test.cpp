// The strict JSON reader every document reader goes through: repeated keys, nesting, trailing text, faults and
// where they are.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_strict.h"

namespace {

namespace strict = core::json_strict;
using nlohmann::json;

// The last case nests exactly 128 arrays, the deepest the default bound accepts; its partner with
// 129 is among the refusals below. The cases ending in a newline or a tab show that white space
// after the value is not trailing text.
TEST(JsonStrict, ReadsDocumentsFollowedByWhiteSpace) {
    const struct {
        std::string text;
        json value;
    } cases[] = {
        {R"({"a":1,"b":[true,null,"x"]})", json{{"a", 1}, {"b", {true, nullptr, "x"}}}},
        {R"({"a":{"k":1},"b":{"k":2}})", json{{"a", {{"k", 1}}}, {"b", {{"k", 2}}}}},  // the same key in two objects
        {"[1, 2.5, -3]", json{1, 2.5, -3}},
        {"\"caf\xc3\xa9\"", json("caf\xc3\xa9")},
        {"7 \t\r\n", json(7)},
        {"{}\n", json::object()},
        {std::string(128, '[') + std::string(128, ']'), json::parse(std::string(128, '[') + std::string(128, ']'))},
    };
    for (const auto& c : cases) {
        const auto read = strict::read(c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error().detail;
        EXPECT_EQ(*read, c.value) << c.text;
    }
}

TEST(JsonStrict, RefusalsSayWhatAndWhere) {
    const struct {
        std::string text;
        strict::Fault fault;
        std::string_view detail;  // exact, or a prefix when it ends in ": "
        std::size_t line, column;
        std::string_view key = {};
    } cases[] = {
        {R"({"a":1,"a":2})", strict::Fault::repeated_key, "duplicate field `a`", 1, 10, "a"},
        {R"({"x":[{"k":1,"k":2}]})", strict::Fault::repeated_key, "duplicate field `k`", 1, 16, "k"},
        {"{\n  \"a\": 1,\n  \"a\": 2\n}", strict::Fault::repeated_key, "duplicate field `a`", 3, 5, "a"},
        {std::string(129, '[') + std::string(129, ']'), strict::Fault::too_deep, "nesting deeper than 128 levels", 1,
         129},
        {"{\"a\":\n" + std::string(200, '['), strict::Fault::too_deep, "nesting deeper than 128 levels", 2, 128},
        {"{} x", strict::Fault::trailing, "parse error at line 1, column 4: ", 1, 4},
        {"{}{}", strict::Fault::trailing, "parse error at line 1, column 3: ", 1, 3},
        {"1 2", strict::Fault::trailing, "parse error at line 1, column 3: ", 1, 3},
        // The parser's own end-of-input mark: a NUL after the value is more text, as a space and text are.
        {std::string("{}\0x", 4), strict::Fault::trailing, "parse error at line 1, column 3: ", 1, 3},
        {std::string("[1]\n\0", 5), strict::Fault::trailing, "parse error at line 2, column 1: ", 2, 1},
        {std::string("[1\0]", 4), strict::Fault::syntax, "parse error at line 1, column 3: ", 1, 3},
        {"[1 2]", strict::Fault::syntax, "parse error at line 1, column 4: ", 1, 4},
        {R"({"a":1,})", strict::Fault::syntax, "parse error at line 1, column 8: ", 1, 8},
        {"", strict::Fault::syntax, "parse error at line 1, column 1: ", 1, 1},
        {"\"\xff\"", strict::Fault::syntax, "parse error at line 1, column 2: ", 1, 2},           // not UTF-8
        {"\"\xed\xa0\x80\"", strict::Fault::syntax, "parse error at line 1, column 3: ", 1, 3},   // a surrogate
        {"[1e999]", strict::Fault::syntax, "number overflow parsing '1e999'", 1, 6},  // no finite double
    };
    for (const auto& c : cases) {
        const auto read = strict::read(c.text);
        ASSERT_FALSE(read) << c.text;
        const strict::Failure& f = read.error();
        EXPECT_EQ(f.fault, c.fault) << c.text;
        // The words after the place belong to the parser, so only the prefix is compared. The size
        // check proves that some words do follow, and the search proves that the library's own
        // exception tag was cut off.
        if (c.detail.ends_with(": ")) {
            EXPECT_TRUE(f.detail.starts_with(c.detail)) << c.text << ": " << f.detail;
            EXPECT_GT(f.detail.size(), c.detail.size()) << c.text;
            EXPECT_EQ(f.detail.find("[json.exception"), std::string::npos) << f.detail;
        } else {
            EXPECT_EQ(f.detail, c.detail) << c.text;
        }
        EXPECT_EQ(f.line, c.line) << c.text;
        EXPECT_EQ(f.column, c.column) << c.text;
        // The key is filled in for repeats only; for the other faults the table leaves it at its
        // empty default, so a stray key fails here.
        EXPECT_EQ(f.key, c.key) << c.text;
    }
}

// A rule that returns true refuses the repeat, and one that returns false lets it through, in
// which case the later value replaces the earlier one whole. Here the object replaces the number
// 1, and inside it b ends as 3.
TEST(JsonStrict, RulesDecideWhichRepeatsCount) {
    const auto last = strict::read(R"({"a":1,"a":{"b":2,"b":3}})", {.refuse_repeat = strict::keep_last_repeat});
    ASSERT_TRUE(last) << last.error().detail;
    EXPECT_EQ(*last, (json{{"a", {{"b", 3}}}}));

    // A rule sees the level of the object holding the key.
    const strict::RepeatRule top_level = [](std::size_t depth, std::string_view) { return depth == 1; };
    // The outer object is level 1, so b repeats at level 2, where this rule returns false and the
    // last value stands.
    const auto inner = strict::read(R"({"a":{"b":2,"b":3}})", {.refuse_repeat = top_level});
    ASSERT_TRUE(inner) << inner.error().detail;
    EXPECT_EQ((*inner)["a"]["b"], 3);
    EXPECT_FALSE(strict::read(R"({"a":1,"a":2})", {.refuse_repeat = top_level}));
    EXPECT_FALSE(strict::read(R"([{"a":1},{"b":{"c":1,"c":2}}])"));  // the default refuses them at any depth

    // The rule can also decide by name. The repeat of x passes, reading goes on, and the repeat of
    // y ends it, so the failure names y and not the first key that came twice.
    const auto named = strict::read(R"({"x":1,"x":2,"y":1,"y":2})",
                                    {.refuse_repeat = [](std::size_t, std::string_view key) { return key == "y"; }});
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().key, "y");
}

// The repeats a rule lets through are listed where asked, with their level, each time a key comes again; the
// ones it refuses still end the reading.
TEST(JsonStrict, RepeatsLetThroughAreListed) {
    std::vector<strict::Repeat> kept;
    const auto last = strict::read(R"({"a":1,"a":{"b":2,"b":3,"b":4},"c":[{"a":1}],"a":5})",
                                   {.refuse_repeat = strict::keep_last_repeat, .kept_repeats = &kept});
    ASSERT_TRUE(last) << last.error().detail;
    EXPECT_EQ(*last, (json{{"a", 5}, {"c", json::array({{{"a", 1}}})}}));
    // An assertion and not an expectation, because the loop below indexes want by the size of
    // kept.
    ASSERT_EQ(kept.size(), 4u);
    // The entries come in reading order. The second a gives level 1, the second and third b give
    // level 2 twice, and the last a gives level 1 again. The a inside c is the first in its own
    // object, so it is not listed. The b entries stay although the object that held them is
    // replaced by 5 in the end.
    const std::pair<std::size_t, std::string> want[] = {{1, "a"}, {2, "b"}, {2, "b"}, {1, "a"}};
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].depth, want[i].first) << i;
        EXPECT_EQ(kept[i].key, want[i].second) << i;
    }
    kept.clear();
    const strict::RepeatRule top_level = [](std::size_t depth, std::string_view) { return depth == 1; };
    // The repeat of b at level 2 is let through and listed before the repeat of a at level 1 ends
    // the reading. The list therefore holds what was kept up to the failure, without the refused
    // key itself.
    EXPECT_FALSE(strict::read(R"({"a":{"b":1,"b":2},"a":1})", {.refuse_repeat = top_level, .kept_repeats = &kept}));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].key, "b");
}

// A plain value adds no level, so [[1]] needs only two. The two objects in [{},{}] are siblings:
// closing the first gives its level back. In the refused text the inner array would be level 3,
// and its bracket is byte 7.
TEST(JsonStrict, DepthBoundIsAnOption) {
    EXPECT_TRUE(strict::read("[[1]]", {.max_depth = 2}));
    EXPECT_TRUE(strict::read("[{},{}]", {.max_depth = 2}));
    const auto deep = strict::read("[{\"a\":[]}]", {.max_depth = 2});
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().fault, strict::Fault::too_deep);
    EXPECT_EQ(deep.error().detail, "nesting deeper than 2 levels");
    EXPECT_EQ(deep.error().column, 7u);
}

// Records the events it is given and refuses the key "stop".
class Recorder : public nlohmann::json_sax<json> {
public:
    std::vector<std::string> events;
    // Counts calls to parse_error. The test expects it to stay 0, since failures come back in the
    // returned value and not through the handler.
    int parse_errors = 0;

    bool null() override { return add("null"); }
    bool boolean(bool) override { return add("bool"); }
    bool number_integer(number_integer_t v) override { return add(std::to_string(v)); }
    bool number_unsigned(number_unsigned_t v) override { return add(std::to_string(v)); }
    // Records the number as it was spelled in the text, so the expected event does not depend on
    // how a double is formatted.
    bool number_float(number_float_t, const string_t& s) override { return add(s); }
    bool string(string_t& s) override { return add('"' + s + '"'); }
    bool binary(binary_t&) override { return add("binary"); }
    bool start_object(std::size_t) override { return add("{"); }
    // Returning false tells the reader to stop. The comparison comes first, so "stop" itself is
    // never recorded.
    bool key(string_t& k) override { return k != "stop" && add(k + ":"); }
    bool end_object() override { return add("}"); }
    bool start_array(std::size_t) override { return add("["); }
    bool end_array() override { return add("]"); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        ++parse_errors;
        return false;
    }

private:
    // Always returns true, which leaves the key "stop" as the only event this handler refuses.
    bool add(std::string e) {
        events.push_back(std::move(e));
        return true;
    }
};

// The quotes around "x" and the colon after a tell a string value from a key in the list of
// events. The handler's own refusal is reported as a fault of its own, stopped, apart from faults
// in the text.
TEST(JsonStrict, EventsPassTheSameChecks) {
    Recorder all;
    ASSERT_TRUE(strict::read_events(R"({"a":[1,2.5,"x"],"b":null})", all));
    EXPECT_EQ(all.events, (std::vector<std::string>{"{", "a:", "[", "1", "2.5", "\"x\"", "]", "b:", "null", "}"}));

    const struct {
        std::string_view text;
        strict::Fault fault;
    } refused[] = {
        {R"({"a":1,"a":2})", strict::Fault::repeated_key},
        {R"([1] [2])", strict::Fault::trailing},
        {R"({"a":)", strict::Fault::syntax},
        {R"({"go":1,"stop":2})", strict::Fault::stopped},
    };
    for (const auto& c : refused) {
        // A new recorder for each case, so the count of parse errors starts from 0.
        Recorder r;
        const auto read = strict::read_events(c.text, r);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().fault, c.fault) << c.text;
        EXPECT_EQ(r.parse_errors, 0) << c.text;
    }
    Recorder deep;
    EXPECT_EQ(strict::read_events(std::string(100000, '['), deep).error().fault, strict::Fault::too_deep);
    // The handler has heard exactly one start_array for each allowed level. The bracket that goes
    // too deep is refused before its event is passed on, and none of the remaining brackets reach
    // the handler.
    EXPECT_EQ(deep.events.size(), strict::kMaxDepth);
}

TEST(JsonStrict, TreesMadeElsewhereAreCheckedForDepth) {
    json deep = 1;
    // The number alone has no level, and each turn wraps the value in one more array, which gives
    // 128 levels. Going through json::array makes sure that the braces mean a list of one element.
    for (int i = 0; i < 128; ++i) deep = json::array({std::move(deep)});
    EXPECT_FALSE(strict::nests_deeper(deep));
    // The object adds level 129, one past the default bound. The bound is inclusive: the same tree
    // passes when 129 is given.
    deep = json{{"k", std::move(deep)}};
    EXPECT_TRUE(strict::nests_deeper(deep));
    EXPECT_FALSE(strict::nests_deeper(deep, 129));
}

// Scalars show their value, with quotes inside a string escaped, while arrays and objects are
// named by kind only, whatever they hold.
TEST(JsonStrict, FoundValuesAreDescribedForErrorTexts) {
    const struct {
        json value;
        std::string_view text;
    } cases[] = {
        {nullptr, "null"},
        {true, "boolean `true`"},
        {5, "integer `5`"},
        {-3, "integer `-3`"},
        {1.5, "floating point `1.5`"},
        {"a\"b", "string \"a\\\"b\""},
        {json::array(), "sequence"},
        {json::object(), "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(strict::describe(c.value), c.text);
    // json("5") makes a string and does not parse its argument, hence the quotes around 5 in the
    // message.
    EXPECT_EQ(strict::invalid_type(json("5"), "u64"), "invalid type: string \"5\", expected u64");
}

}  // namespace

// The file form of a user preset: what reads, what is refused, and the exact text a save writes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "fx_presets/user_preset.h"

namespace {

using fx_presets::UserPreset;

// Fills every field with something a careless writer would change: outer spaces in the name,
// params out of order, a very small number, and quotes inside the state.
UserPreset full_preset() {
    UserPreset p;
    p.name = " My Rig ";
    p.type = "toskel";
    p.category = "guitar";
    p.about = "Crunch voicing";
    p.tags = {"guitar", "crunch"};
    p.params = {{"level_db", -3.5}, {"gain", 2}, {"Bass", 1e-7}};
    p.state = "{\"rig\":1}";
    return p;
}

// Pins the exact text, so a change of key order, indentation or number format fails here even if
// the result would still parse.
TEST(UserPresetFile, WritesAllSevenKeysIndentedInFieldOrder) {
    const core::Result<std::string> text = full_preset().to_json();
    ASSERT_TRUE(text) << text.error();
    // Params come out sorted by bytes, so "Bass" with its capital precedes "gain". They are
    // doubles, so 2 is written as 2.0. The state is a string that happens to hold JSON: it is
    // escaped, not nested as an object.
    EXPECT_EQ(*text, R"({
  "name": " My Rig ",
  "type": "toskel",
  "category": "guitar",
  "about": "Crunch voicing",
  "tags": [
    "guitar",
    "crunch"
  ],
  "params": {
    "Bass": 1e-07,
    "gain": 2.0,
    "level_db": -3.5
  },
  "state": "{\"rig\":1}"
})");

    UserPreset bare;
    bare.name = "x";
    bare.type = "sorva";
    const core::Result<std::string> minimal = bare.to_json();
    ASSERT_TRUE(minimal);
    // Fields left unset are still written. Only the state has a separate "none", null; the others
    // become an empty string, array or object.
    EXPECT_EQ(*minimal, R"({
  "name": "x",
  "type": "sorva",
  "category": "",
  "about": "",
  "tags": [],
  "params": {},
  "state": null
})");
}

// Together with the exact text above, this ties writing to reading: whatever to_json writes, parse
// must accept and give back unchanged, including the spaces around the name.
TEST(UserPresetFile, WrittenTextReadsBackEqual) {
    const UserPreset p = full_preset();
    const core::Result<UserPreset> back = UserPreset::parse(p.to_json().value());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, p);
}

TEST(UserPresetFile, TextThatIsNotUtf8CannotBeWritten) {
    UserPreset p = full_preset();
    // The byte 0xff does not occur in valid UTF-8, so the writer has to give an error instead of a
    // damaged file.
    p.about = "bad \xff byte";
    const core::Result<std::string> text = p.to_json();
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().find("invalid UTF-8 byte"), std::string::npos) << text.error();
    // The reason from the JSON library is passed on, but without the library's bracketed exception
    // tag in front.
    EXPECT_EQ(text.error().find("[json.exception"), std::string::npos) << text.error();
}

// Two forms are read. In an object the keys may come in any order, unknown ones are ignored, and
// category, about, tags and state may be absent. An array gives the values by position, and only
// the last, the state, may be left off. The largest 64-bit integer, 18446744073709551615, has no
// exact double and is rounded to 2^64, as is the literal it is compared with.
TEST(UserPresetFile, ReadsObjectsAndArrays) {
    const struct {
        std::string_view text;
        UserPreset want;
    } cases[] = {
        {R"({"params": {"b": 2, "a": -1}, "type": "toskel", "name": "N"})",
         {"N", "toskel", "", "", {}, {{"a", -1}, {"b", 2}}, std::nullopt}},
        {R"({"name": "N", "type": "t", "params": {}, "state": null, "extra": [1, {"x": 2}], "tags": ["a", "b"]})",
         {"N", "t", "", "", {"a", "b"}, {}, std::nullopt}},
        {R"({"name": "N", "type": "t", "params": {"u": 18446744073709551615, "f": 0.25}, "state": "S"})",
         {"N", "t", "", "", {}, {{"f", 0.25}, {"u", 18446744073709551615.0}}, "S"}},
        {"\n\t {\"name\": \"N\", \"type\": \"t\", \"params\": {}}  \n",
         {"N", "t", "", "", {}, {}, std::nullopt}},
        {R"(["N", "t", "c", "a", ["x"], {"k": 1}])", {"N", "t", "c", "a", {"x"}, {{"k", 1}}, std::nullopt}},
        {R"(["N", "t", "c", "a", [], {"k": 1}, "S"])", {"N", "t", "c", "a", {}, {{"k", 1}}, "S"}},
        {R"(["N", "t", "c", "a", [], {}, null])", {"N", "t", "c", "a", {}, {}, std::nullopt}},
    };
    for (const auto& c : cases) {
        const core::Result<UserPreset> got = UserPreset::parse(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

// Name, type and params are required, each value must have its own JSON type, and nothing but
// white space may follow. An array needs six or seven values: five lack the params, eight are too
// many.
TEST(UserPresetFile, RefusesWhatIsNotAPreset) {
    const std::string_view cases[] = {
        R"({"type": "t", "params": {}})",                                     // no name
        R"({"name": "N", "params": {}})",                                     // no type
        R"({"name": "N", "type": "t"})",                                      // no params
        R"({"name": "N", "name": "M", "type": "t", "params": {}})",           // a key given twice
        R"({"name": "N", "type": "t", "params": {"a": 1, "a": 2}})",          // also inside params
        R"({"name": 3, "type": "t", "params": {}})",
        R"({"name": "N", "type": "t", "params": {"a": "1"}})",                // params are numbers only
        R"({"name": "N", "type": "t", "params": {"a": null}})",
        R"({"name": "N", "type": "t", "params": []})",
        R"({"name": "N", "type": "t", "params": {}, "tags": ["a", 1]})",
        R"({"name": "N", "type": "t", "params": {}, "tags": "a"})",
        R"({"name": "N", "type": "t", "params": {}, "category": null})",      // only the state may be null
        R"({"name": "N", "type": "t", "params": {}, "state": 1})",
        R"({"name": "N", "type": "t", "params": {}} x)",                      // something after the value
        R"({"name": "N", "type": "t", "params": {}}{})",
        R"({"name": "N", "type": "t", "params": {})",                         // cut short
        R"(["N", "t"])",                                                      // params left off
        R"(["N", "t", "c", "a", []])",
        R"(["N", "t", "c", "a", [], {}, null, 1])",                           // more than seven values
        R"("N")",
        "",
        "{\"name\": \"\xff\", \"type\": \"t\", \"params\": {}}",              // not UTF-8
    };
    // EXPECT and not ASSERT, so one text wrongly accepted does not hide the others; the message
    // prints the text in question.
    for (std::string_view text : cases) EXPECT_FALSE(UserPreset::parse(text)) << text;
}

}  // namespace

// The instrument manifest: reading rules and error texts, normalising and the problems report.
#include <gtest/gtest.h>

#include <string>

#include "dsp/sampled/format.h"
#include "sampled_files.h"
#include "support/fixtures.h"
#include "support/sound_kit.h"

namespace {

namespace fmt_ = dsp::sampled::format;
using fmt_::Manifest;

// Each fault is matched by its message and by the place where the reader noticed it, which is
// often the last character read and not the start of the faulty value.
TEST(SampledFormat, ParseErrorsNameTheFaultAndItsPlace) {
    struct Case {
        const char* text;
        const char* error;  // empty: reads
    };
    const Case cases[] = {
        {R"({})", ""},
        {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
        {"{\"articulations\":[{\"id\":\"a\",\"kind\":\"sustain\",\"zones\":[{\"root\":60}]}]}",
         "missing field `layers` at line 1 column 65"},
        {R"({"articulations":[{"id":"a","kind":"sustain","zones":[[60,null,null,null,null]]}]})",
         "invalid length 5, expected struct Zone with 6 elements at line 1 column 78"},
        {R"({"articulations":[{"id":"a","kind":"sustain","zones":[[60,null,null,null,null,[],7]]}]})",
         "invalid length 7, expected fewer elements in array at line 1 column 83"},
        {R"({"articulations":[{"id":"a","kind":"sustain","zones":[{"root":60,"layers":[{"vel":[1,127]}]}]}]})",
         "missing field `rr` at line 1 column 90"},
        {R"({"range":[0,256]})", "invalid value: integer `256`, expected u8 at line 1 column 15"},
        {R"({"range":[-1,20]})", "invalid value: integer `-1`, expected u8 at line 1 column 12"},
        {R"({"range":[1.0,20]})", "invalid type: floating point `1.0`, expected u8 at line 1 column 13"},
        {R"({"format":1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 13"},
        {R"({"range":[1,2,3]})", "invalid length 3, expected a tuple of size 2 at line 1 column 16"},
        {R"({"fretted":[[["E",40]]]})", ""},
        {R"({"fretted":[[["E"]]]})", "invalid length 1, expected struct StringDef with 2 elements at line 1 column 18"},
        {R"({"fretted":{}})", "missing field `strings` at line 1 column 13"},
        {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
        {R"({"art":["h","t"]})", ""},
        {R"({"fretted":null,"art":null,"unknown":{"x":[1,2]}})", ""},
        {"{} x", "trailing characters at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {R"({"made":{"a":"1","a":"2"},"play":{"k":1,"k":2}})", ""},
        {"{\n  \"format\": 1,\n  \"format\": 2\n}", "duplicate field `format` at line 3 column 10"},
    };
    for (const Case& c : cases) {
        auto m = fmt_::parse(c.text);
        if (*c.error == '\0') {
            EXPECT_TRUE(m.ok()) << c.text << ": " << (m ? "" : m.error());
        } else {
            // The assertion has to stop the test here, because the next check reads an error that
            // exists only after a failed parse.
            ASSERT_FALSE(m.ok()) << c.text;
            // A substring search, so text around the message doesn't matter, but the line and
            // column in the expected text do.
            EXPECT_NE(m.error().find(c.error), std::string::npos) << c.text << " gave: " << m.error();
        }
    }
}

// Records may be written as arrays whose values follow the field order. The first manifest uses an
// array for its zone, the second for its articulation and sample entry, and both must give the
// same zone.
TEST(SampledFormat, ArrayFormsReadAsTheirObjects) {
    auto a = fmt_::parse(R"({"articulations":[{"id":"s","kind":"sustain","zones":[
        [60,[55,65],[1,3],"down",58,[[[1,127],[{"files":{"main":"x.wav"},"gain_db":-3}]]]]]}]})");
    auto b = fmt_::parse(R"({"articulations":[["s","","sustain","switch",null,null,null,null,[
        {"root":60,"keys":[55,65],"position":{"string":1,"fret":3},"pedal":"down","from":58,
         "layers":[{"vel":[1,127],"rr":[["x.wav"]]}]}]]]})");
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_FALSE(b.ok());  // "files" is an object, not a text
    // The sample entry now holds the files object first and then the gain, so -3 lands in gain_db
    // just as the named form does.
    b = fmt_::parse(R"({"articulations":[["s","","sustain","switch",null,null,null,null,[
        {"root":60,"keys":[55,65],"position":{"string":1,"fret":3},"pedal":"down","from":58,
         "layers":[{"vel":[1,127],"rr":[[{"main":"x.wav"},-3]]}]}]]]})");
    ASSERT_TRUE(b.ok()) << b.error();
    // The first manifest names no mode, yet both must read "switch", so this also pins the
    // default.
    for (const Manifest* m : {&*a, &*b}) {
        const auto& z = m->articulations.at(0).zones.at(0);
        EXPECT_EQ(z.root, 60);
        EXPECT_EQ(z.keys, (fmt_::U8Pair{55, 65}));
        ASSERT_TRUE(z.position);
        EXPECT_EQ(z.position->fret, 3);
        EXPECT_EQ(z.pedal, "down");
        EXPECT_EQ(z.from, 58);
        EXPECT_EQ(z.layers.at(0).rr.at(0).files.at("main"), "x.wav");
        EXPECT_EQ(z.layers.at(0).rr.at(0).gain_db, -3.0f);
        EXPECT_EQ(m->articulations[0].mode, "switch");
    }
}

// Unlike repeated record fields, repeated keys in these maps are accepted: b is first "1" and ends
// as "3". Iteration starts at a although b was written first, so the map is ordered by key.
TEST(SampledFormat, RepeatedMapKeysKeepTheLaterValue) {
    auto m = fmt_::parse(R"({"made":{"b":"1","a":"2","b":"3"},"play":{"k":1,"k":2}})");
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->made.at("b"), "3");
    EXPECT_EQ(m->made.begin()->first, "a");
    EXPECT_EQ(m->play.at("k"), 2.0);
}

TEST(SampledFormat, ReadFillsInAndNormalises) {
    korvane_test::TempFolder tmp;
    const auto dir = tmp.path() / "Grand";
    // An empty object is a complete manifest: the id comes from the folder name, the name from the
    // id, and the rest from defaults.
    sampled_test::write_text(dir / "instrument.json", "{}");
    auto m = Manifest::read(dir);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->format, 1u);
    EXPECT_EQ(m->id, "Grand");
    EXPECT_EQ(m->name, "Grand");
    EXPECT_EQ(m->profile, "generic");
    EXPECT_EQ(m->outputs, std::vector<std::string>{"main"});
    EXPECT_EQ(m->range, (fmt_::U8Pair{0, 127}));
    EXPECT_TRUE(Manifest::problems(*m, dir).empty());

    // Trailing separators do not hide the name; only an id fills the name; an empty outputs list is ["main"].
    sampled_test::write_text(dir / "instrument.json", R"({"name":"Nice","outputs":[]})");
    m = Manifest::read(tmp.path().string() + "/Grand//");
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->id, "Grand");
    EXPECT_EQ(m->name, "Nice");
    EXPECT_EQ(m->outputs, std::vector<std::string>{"main"});
    sampled_test::write_text(dir / "instrument.json", R"({"id":"g1"})");
    m = Manifest::read(dir);
    EXPECT_EQ(m->name, "g1");

    // Given out of order on purpose of the checks below: a zone with a position precedes one
    // without at the same root, the upper velocity layer precedes the lower, and the zone at root
    // 50 has a layer with no samples.
    sampled_test::write_text(dir / "instrument.json", R"({"articulations":[{"id":"s","kind":"sustain","zones":[
        {"root":60,"position":{"string":2,"fret":0},"layers":[{"vel":[64,127],"rr":[{"files":{}}]},
                                                            {"vel":[1,63],"rr":[{"files":{}}]}]},
        {"root":60,"layers":[{"vel":[1,127],"rr":[{"files":{}}]}]},
        {"root":50,"layers":[{"vel":[1,127],"rr":[]}]}]}]})");
    m = Manifest::read(dir);
    ASSERT_TRUE(m.ok()) << m.error();
    const auto& zones = m->articulations[0].zones;
    ASSERT_EQ(zones.size(), 2u);  // the zone left without layers went
    // The zone without a position now comes first among those at root 60, and inside the other one
    // the layer 1..63 has moved ahead of 64..127.
    EXPECT_FALSE(zones[0].position);
    ASSERT_TRUE(zones[1].position);
    EXPECT_EQ(zones[1].layers[0].vel, (fmt_::U8Pair{1, 63}));

    // Three kinds of failure keep distinct messages: a file that can't be read, bytes that are not
    // UTF-8, and a well-formed text whose field has the wrong type, where the parser's message
    // follows a fixed prefix.
    const auto missing = Manifest::read(tmp.path() / "none");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().starts_with("cannot read ")) << missing.error();
    sampled_test::write_text(dir / "instrument.json", "{\"id\":\"\xff\"}");
    EXPECT_NE(Manifest::read(dir).error().find("valid UTF-8"), std::string::npos);
    sampled_test::write_text(dir / "instrument.json", "{\"id\":1}");
    EXPECT_NE(Manifest::read(dir).error().find("is not a valid instrument: invalid type"), std::string::npos);
}

TEST(SampledFormat, AnOverlongManifestIsRefused) {
    korvane_test::TempFolder tmp;
    std::string big = "{\"about\":\"";
    // The filler alone is as long as the limit, so the 12 characters around it push the file over.
    // The text is well-formed JSON, which leaves its size as the reason to refuse it.
    big.append(fmt_::kMaxManifestBytes, 'x');
    big += "\"}";
    sampled_test::write_text(tmp.path() / "instrument.json", big);
    const auto m = Manifest::read(tmp.path());
    ASSERT_FALSE(m.ok());
    EXPECT_NE(m.error().find("larger than 16 MiB"), std::string::npos) << m.error();
}

// A stop asked while a large manifest is read ends the reading, in the document's parse and while its
// articulations become records.
TEST(SampledFormat, AStopEndsTheReading) {
    std::string arts;
    for (int i = 0; i < 2000; ++i) {
        arts += (i ? "," : "") + std::string(R"({"id":"a)") + std::to_string(i) +
                R"(","kind":"sustain","zones":[{"root":60,"layers":[{"vel":[1,127],"rr":[{"files":{"main":"s.wav"}}]}]}]})";
    }
    const std::string text = R"({"articulations":[)" + arts + "]}";
    int asks = 0;
    // The callback counts and its comma expression answers false, so this full read measures how
    // many asks the text takes.
    ASSERT_TRUE(fmt_::parse(text, [&] { return ++asks, false; }).ok());
    ASSERT_GT(asks, 2000);  // once per articulation at least
    struct Case {
        int stop_at;  // the ask that answers true
        const char* error;
    };
    // Stopping at the first ask falls into the JSON parse, which can name a place. Stopping at the
    // last ask of a full read falls into the building of records, which has no place to name. This
    // relies on the same text giving the same number of asks each time.
    const Case cases[] = {{1, "stopped by the reader at line 1 column "}, {asks, "the read was stopped"}};
    for (const Case& c : cases) {
        int n = 0;
        // Once reached, the stop stays on: later asks also answer true.
        const auto m = fmt_::parse(text, [&] { return ++n >= c.stop_at; });
        ASSERT_FALSE(m.ok()) << c.stop_at;
        EXPECT_TRUE(m.error().starts_with(c.error)) << m.error();
    }
}

// The reading ends soon after a stop is first answered, not at the end of the document: asked while the
// document is parsed, the place it names lies in the first part of the document (one articulation per line);
// asked while the articulations become records, it is not asked again once it has answered (but for the one
// look that tells a stop from another fault).
TEST(SampledFormat, AStopEndsTheReadingSoonAfterItIsAnswered) {
    constexpr int kArts = 8000;
    std::string text = R"({"articulations":[)";
    for (int i = 0; i < kArts; ++i) {
        text += std::string(i ? ",\n" : "\n") + R"({"id":"a)" + std::to_string(i) +
                R"(","kind":"sustain","zones":[{"root":60,"layers":[{"vel":[1,127],"rr":[{"files":{"main":"s.wav"}}]}]}]})";
    }
    text += "\n]}";
    int asks = 0;
    ASSERT_TRUE(fmt_::parse(text, [&] { return ++asks, false; }).ok());
    const int parse_asks = asks - kArts;  // the rest are one per articulation
    // With at least 8 evenly spread asks, the second one falls at about a quarter of the text or
    // before, which is what the line check below needs.
    ASSERT_GE(parse_asks, 8) << "the parse asks too seldom to be stopped part way";

    // Answered at the parse's second ask: the place reached is a small part of the document.
    int n = 0;
    auto m = fmt_::parse(text, [&] { return ++n >= 2; });
    ASSERT_FALSE(m.ok());
    const std::string prefix = "stopped by the reader at line ";
    ASSERT_TRUE(m.error().starts_with(prefix)) << m.error();
    const int line = std::stoi(m.error().substr(prefix.size()));
    EXPECT_LT(line * 4, kArts) << "stopped at line " << line << " of " << kArts + 2;

    // Answered at the 10th articulation: no articulation after it is asked about.
    n = 0;
    int after = 0;
    m = fmt_::parse(text, [&] {
        // n is tested before it is incremented, so the ask that first answers true is not counted
        // in after; only asks that follow it are.
        if (n >= parse_asks + 10) ++after;
        return ++n >= parse_asks + 10;
    });
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), "the read was stopped");
    EXPECT_LE(after, 1);
}

// Normalises before checking, since parse() alone leaves layers in their written order and the
// report expects them sorted. Passing no folder leaves out the search for missing sample files.
std::vector<std::string> problems_of(const std::string& text) {
    auto m = fmt_::parse(text);
    EXPECT_TRUE(m.ok()) << text << (m ? "" : m.error());
    // The expectation above doesn't end the function, so a failed parse must return here before m
    // is dereferenced.
    if (!m) return {};
    m->normalise();
    return Manifest::problems(*m, std::nullopt);
}

// Leaves the outermost object open, so a caller must append either "}" or further fields and the
// closing brace. The extra text goes right after the root and has to begin with its own comma.
std::string zone_json(const std::string& layers, const std::string& extra = "") {
    return R"({"articulations":[{"id":"a","kind":"sustain","zones":[{"root":64)" + extra + R"(,"layers":)" +
           layers + "}]}]";
}

TEST(SampledFormat, ProblemsReport) {
    const std::string r = R"("rr":[{"files":{"main":"x.wav"}}])";
    auto layer = [&](int lo, int hi) { return "{\"vel\":[" + std::to_string(lo) + "," + std::to_string(hi) + "]," + r + "}"; };
    // Closes the object that zone_json() left open. String 0 is open at note 60, so fret 4 gives
    // the zone's root 64 and fret 5 gives 65.
    const std::string strings6 = R"(,"fretted":{"strings":[["E",60],["A",45],["D",50],["G",55],["B",59],["e",100]]}})";
    struct Case {
        std::string text;
        std::vector<std::string> problems;
    };
    // A gap and an overlap between layers share one message. The zone with keys 65..70 also stops
    // at velocity 100, but only its key range is reported. String 5 at fret 200 is 100 + 200 =
    // 300, so the sum must not wrap at 8 bits. String 6 is a problem only when strings are
    // defined, and a noise articulation may cover just velocity 9.
    const Case cases[] = {
        {zone_json("[" + layer(64, 127) + "," + layer(1, 63) + "]") + "}", {}},
        {zone_json("[" + layer(1, 63) + "," + layer(65, 127) + "]") + "}",
         {"a zone 64: velocity layers must cover 1..127 without gaps"}},
        {zone_json("[" + layer(1, 70) + "," + layer(60, 127) + "]") + "}",
         {"a zone 64: velocity layers must cover 1..127 without gaps"}},
        {zone_json("[" + layer(1, 100) + "]") + "}", {"a zone 64: velocity layers stop at 100"}},
        {zone_json("[" + layer(1, 255) + "]") + "}", {"a zone 64: velocity layers stop at 255"}},
        {zone_json("[" + layer(1, 100) + "]", R"(,"keys":[65,70])") + "}",
         {"a zone 64: keys 65..70 do not contain the root"}},
        {zone_json("[" + layer(1, 127) + "]", R"(,"position":[0,4])") + strings6, {}},
        {zone_json("[" + layer(1, 127) + "]", R"(,"position":[0,5])") + strings6,
         {"a zone 64: string 0 fret 5 is note 65"}},
        {zone_json("[" + layer(1, 127) + "]", R"(,"position":[5,200])") + strings6,
         {"a zone 64: string 5 fret 200 is note 300"}},
        {zone_json("[" + layer(1, 127) + "]", R"(,"position":[6,0])") + strings6,
         {"a zone 64: string 6 does not exist"}},
        {zone_json("[" + layer(1, 127) + "]", R"(,"position":[6,0])") + "}", {}},
        {R"({"profile":"fretted"})", {"fretted profile without strings"}},
        {R"({"profile":"ha\"rp\u0301"})", {"unknown profile \"ha\\\"rp\\u{301}\" (plays as generic)"}},
        {R"({"articulations":[{"id":"n","kind":"noise","zones":[{"root":1,"layers":[{"vel":[9,9],)" + r + "}]}]},"
             R"({"id":"x","kind":"bow\n","for":"y"}]})",
         {"x: unknown kind \"bow\\n\"", "x: `for` names missing articulation y"}},
        {zone_json(R"([{"vel":[1,127],"rr":[{"files":{"main":"/etc/passwd","room":"a/../../b.wav"}}]}])") + "}",
         {"sample \"/etc/passwd\" leaves the package", "sample \"a/../../b.wav\" leaves the package"}},
    };
    // Whole lists are compared, so an additional problem or a different order fails as well.
    for (const Case& c : cases) EXPECT_EQ(problems_of(c.text), c.problems) << c.text;
}

// The same manifest is checked twice: without a folder there is nothing to look in and no problem,
// with one only the file that was not written is reported.
TEST(SampledFormat, MissingSamplesNeedTheFolder) {
    korvane_test::TempFolder tmp;
    sampled_test::write_level(tmp.path() / "s" / "here.wav", 0.1f, 100);
    const std::string text = zone_json(
        R"([{"vel":[1,127],"rr":[{"files":{"main":"s/here.wav"}},{"files":{"main":"s/gone.wav"}}]}])") + "}";
    auto m = fmt_::parse(text);
    ASSERT_TRUE(m.ok());
    EXPECT_TRUE(Manifest::problems(*m, std::nullopt).empty());
    EXPECT_EQ(Manifest::problems(*m, tmp.path()), std::vector<std::string>{"missing sample s/gone.wav"});
}

// Two dots count only as a whole path component, so "a..b" passes. "a/.." is refused although it
// leads back to the package folder itself, and so is an empty path.
TEST(SampledFormat, FilesInsideThePackage) {
    EXPECT_TRUE(fmt_::inside_package("samples/a.flac"));
    EXPECT_TRUE(fmt_::inside_package("a..b/c.wav"));
    EXPECT_FALSE(fmt_::inside_package("/abs.wav"));
    EXPECT_FALSE(fmt_::inside_package("../x.wav"));
    EXPECT_FALSE(fmt_::inside_package("a/.."));
    EXPECT_FALSE(fmt_::inside_package(""));
    EXPECT_FALSE(fmt_::Art::path("/p", "../thumb.png"));
    EXPECT_EQ(fmt_::Art::path("/p", "t.png"), std::filesystem::path("/p/t.png"));
}

// Reads a whole package from disk. Passing the folder to the report means that the samples named
// by its 30 zones must exist too.
TEST(SampledFormat, TheFixturePianoReadsWithoutProblems) {
    const auto dir = testing_support::fixtures_dir() / "instruments" / "fluid-grand";
    auto m = Manifest::read(dir);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->id, "fluid-grand");
    EXPECT_EQ(m->articulations.size(), 1u);
    EXPECT_EQ(m->articulations[0].zones.size(), 30u);
    EXPECT_TRUE(Manifest::problems(*m, dir).empty());
}

}  // namespace

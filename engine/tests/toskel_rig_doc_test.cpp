// The rig record and its state document: the voicing table, starter and factory rigs, byte-exact round trips
// with every optional record, and every way a document is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.h"
#include "support/learned_blob.h"
#include "toskel/cab/filters.h"
#include "toskel/rig/played.h"
#include "toskel/rig/rig.h"
#include "toskel/rig/voicings.h"

namespace {

using toskel::rig::Instrument;
using toskel::rig::Rig;
using nlohmann::ordered_json;

// A file that can't be opened gives an empty string instead of an error, so a wrong name shows up
// later, when the capture made from the text fails to parse.
std::string fixture_text(const char* file) {
    // Binary mode hands the parser the bytes as stored, with no line-ending translation on
    // platforms that do it.
    std::ifstream in(testing_support::fixtures_dir() / "nam" / file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parses a fixture into a capture. This helper returns a value, so it can't use ASSERT; a failed
// parse is recorded by EXPECT and an empty capture goes back, which lets the calling test run on
// and report its own mismatches too.
toskel::nam::Capture fixture_capture(const char* file) {
    auto cap = toskel::nam::Capture::parse(fixture_text(file), file);
    // The error is read only when parsing failed; on success an empty text takes its place in the
    // message.
    EXPECT_TRUE(cap.ok()) << file << ": " << (cap.ok() ? "" : cap.error());
    return cap.ok() ? *cap : toskel::nam::Capture{};
}

// ---- Instruments and voicings ----

TEST(RigInstrument, ParseUserWords) {
    // An empty `want` means the words must be refused, not mapped to some default instrument.
    struct Case {
        const char* text;
        std::optional<Instrument> want;
    };
    // Case and white space at either end are ignored, but the whole text must match one of the
    // known phrases: "acoustic guitar" and "basses" are refused although they contain a known
    // word, and the doubled space inside "electric  guitar" isn't collapsed.
    for (const Case& c : {Case{"guitar", Instrument::guitar}, Case{"GTR", Instrument::guitar},
                          Case{" Electric Guitar\t", Instrument::guitar}, Case{"bass", Instrument::bass},
                          Case{"  Bass Guitar ", Instrument::bass}, Case{"acoustic guitar", std::nullopt},
                          Case{"", std::nullopt}, Case{"basses", std::nullopt},
                          Case{"electric  guitar", std::nullopt}}) {
        // The quotes in the message make leading and trailing blanks of a failing case visible.
        EXPECT_EQ(toskel::rig::parse_instrument(c.text), c.want) << "'" << c.text << "'";
    }
    EXPECT_EQ(toskel::rig::instrument_name(Instrument::guitar), "guitar");
    EXPECT_EQ(toskel::rig::instrument_name(Instrument::bass), "bass");
}

// The table holds "clean" twice, first among the guitar rows and again among the bass rows, so an
// id alone doesn't name a row and find_voicing needs the instrument as well. "linear" has a single
// row that both instruments find.
TEST(RigVoicing, TableOrderAndLookup) {
    std::vector<std::string> ids;
    for (const toskel::Voicing& v : toskel::rig::voicing_table()) ids.emplace_back(v.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"linear", "clean", "edge", "crunch", "high_gain", "fuzz", "clean", "grit",
                                             "driven"}));

    struct Case {
        Instrument instrument;
        const char* id;
        const char* want_id;
        const char* want_about_start;
    };
    // An id the instrument has no row for falls back to that instrument's own default, crunch for
    // guitar and driven for bass. A guitar asking for the bass id "grit" therefore gets crunch,
    // and a bass asking for "high_gain" or for nothing gets driven.
    for (const Case& c : {Case{Instrument::guitar, "clean", "clean", "one soft stage; headroom"},
                          Case{Instrument::bass, "clean", "clean", "one soft stage; full lows"},
                          Case{Instrument::bass, "linear", "linear", "no gain stages"},
                          Case{Instrument::guitar, "grit", "crunch", "two stages"},
                          Case{Instrument::bass, "high_gain", "driven", "two stages; sustained"},
                          Case{Instrument::guitar, "Crunch", "crunch", "two stages"},
                          Case{Instrument::bass, "", "driven", "two stages; sustained"}}) {
        const toskel::Voicing& v = toskel::rig::find_voicing(c.instrument, c.id);
        EXPECT_EQ(v.id, c.want_id) << c.id;
        // Just the beginning of the description is compared, enough to tell the two "clean" rows
        // apart while the rest of the wording stays free to change.
        EXPECT_EQ(v.about.substr(0, std::string_view(c.want_about_start).size()), c.want_about_start) << c.id;
    }
    const toskel::Voicing& hg = toskel::rig::find_voicing(Instrument::guitar, "high_gain");
    EXPECT_EQ(hg.stages, 3u);
    // The three stages' shares add up to one: 0.4 + 0.35 + 0.25. The comparison is exact, so the
    // table has to hold these very float values.
    EXPECT_EQ(hg.share, (std::array<float, 3>{0.4f, 0.35f, 0.25f}));
    EXPECT_EQ(hg.clip, 0.8f);
    EXPECT_EQ(hg.high_hz, 6500.0f);
}

// ---- Starter and factory rigs ----

TEST(RigStarter, RowsSettingsAndCabinet) {
    // The cases fill this struct by position, so the numbers in each row must follow the order of
    // these six doubles: gain, tight, push, sag, low clean, level.
    struct Case {
        Instrument instrument;
        const char* id;
        const char* name;
        const char* voicing;
        double gain_db, tight_hz, push_db, sag, low_clean, level_db;
    };
    // Unknown ids take the same fallback as the voicing lookup, so "nonsense" gives the complete
    // crunch guitar and a bass "high_gain" the complete driven bass, name included. The bass
    // "linear" rig shares its six numbers with the driven one but keeps its own name and voicing.
    for (const Case& c : {
             Case{Instrument::guitar, "crunch", "Crunch guitar", "crunch", 30, 95, 5, 0.3, 0, -4},
             Case{Instrument::guitar, "linear", "EQ only guitar", "linear", 40, 60, 2, 0.1, 0, -4},
             Case{Instrument::guitar, "nonsense", "Crunch guitar", "crunch", 30, 95, 5, 0.3, 0, -4},
             Case{Instrument::guitar, "clean", "Clean guitar", "clean", 10, 70, 1, 0.15, 0, 6},
             Case{Instrument::bass, "high_gain", "Driven bass", "driven", 28, 40, 3, 0.25, 0.5, -4},
             Case{Instrument::bass, "linear", "EQ only bass", "linear", 28, 40, 3, 0.25, 0.5, -4},
             Case{Instrument::bass, "grit", "Grit bass", "grit", 18, 35, 2, 0.3, 0.5, 0},
         }) {
        const Rig r = Rig::starter(c.instrument, c.id);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.voicing, c.voicing);
        EXPECT_EQ(r.instrument, c.instrument);
        EXPECT_EQ(r.format, 1u);
        using Six = std::array<double, 6>;
        // The six settings are compared as one array, so a mismatch prints them together. The
        // outer parentheses are needed because the preprocessor would otherwise split the macro's
        // arguments at the commas inside the braces.
        EXPECT_EQ((Six{r.gain_db, r.tight_hz, r.push_db, r.sag, r.low_clean, r.level_db}),
                  (Six{c.gain_db, c.tight_hz, c.push_db, c.sag, c.low_clean, c.level_db}))
            << c.name;
        // The starting cabinet depends on the instrument alone; rigs of one instrument share the
        // same curve whatever their voicing.
        EXPECT_EQ(r.cab_db, toskel::cab::prior(c.instrument == Instrument::bass));
        // The expression is true as soon as one of the four optional records is present, so a
        // single check proves that a starter rig carries none of them.
        EXPECT_FALSE(r.report || r.target || r.learned || r.nam);
        EXPECT_EQ(r.target_rms, 0.0);
    }
    EXPECT_EQ(Rig::fallback(), Rig::starter(Instrument::guitar, "crunch"));
}

TEST(RigStarter, PriorCabinetShape) {
    // The guitar cabinet rolls off below 85 Hz and above 5 kHz with a presence bump near 2.7 kHz; all bands
    // lie in [-60, 12] dB.
    const Rig g = Rig::starter(Instrument::guitar, "clean");
    // This has to stop the test on a wrong size, because the band lookups below index the vector
    // without a bounds check.
    ASSERT_EQ(g.cab_db.size(), 60u);
    for (const float v : g.cab_db) EXPECT_TRUE(v >= -60.0f && v <= 12.0f);
    // Bands sit six to the octave starting at 25 Hz, and the nearest one is taken. For 1000 Hz
    // that is 6 * log2(40) = 31.9, so band 32; 2700 Hz gives 40.5, so band 41; 12 kHz gives 53.4,
    // so band 53. The last band, 59, lies near 22.8 kHz, and a frequency much above it would index
    // past the end.
    const auto band = [](double hz) { return std::size_t(std::lround(6.0 * std::log2(hz / 25.0))); };
    EXPECT_LT(g.cab_db[band(40)], -10.0f);
    EXPECT_GT(g.cab_db[band(2700)], g.cab_db[band(1000)] + 2.0f);
    EXPECT_LT(g.cab_db[band(12000)], -20.0f);
}

// The voicing table has nine rows but there are eight factory rigs, since "linear" isn't offered
// as one. Each must equal the starter rig built from its own instrument and voicing, so the two
// ways of getting a rig can't drift apart.
TEST(RigFactory, EightRigsInTableOrder) {
    std::vector<std::string> names;
    for (const Rig& r : toskel::rig::factory()) {
        names.push_back(r.name);
        EXPECT_EQ(r, Rig::starter(r.instrument, r.voicing));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Clean guitar", "Edge guitar", "Crunch guitar", "High gain guitar",
                                               "Fuzz guitar", "Clean bass", "Grit bass", "Driven bass"}));
}

// ---- The document ----

std::vector<std::string> keys_of(const std::string& text) {
    // ordered_json keeps keys in the order of the text. The plain json type sorts them, which
    // would make the key order checks below pass or fail regardless of what to_state wrote.
    const ordered_json doc = ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    return keys;
}

TEST(RigDocument, StarterDocumentForm) {
    // The text is checked literally here, not through a JSON parser, because number form and
    // spacing are part of the form: whole values keep their decimal point, as in 30.0, and nothing
    // is padded.
    const std::string text = Rig::starter(Instrument::guitar, "crunch").to_state();
    const std::string head =
        R"({"format":1,"name":"Crunch guitar","instrument":"guitar","voicing":"crunch","gain_db":30.0,)"
        R"("tight_hz":95.0,"push_db":5.0,"sag":0.3,"low_clean":0.0,"cab_db":[)";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // Absent optional records are left out entirely instead of being written as null, while
    // target_rms is written even when it is zero.
    EXPECT_EQ(keys_of(text), (std::vector<std::string>{"format", "name", "instrument", "voicing", "gain_db",
                                                        "tight_hz", "push_db", "sag", "low_clean", "cab_db",
                                                        "level_db", "target_rms"}));
    EXPECT_NE(text.find(R"(,"level_db":-4.0,"target_rms":0.0})"), std::string::npos);
    // Searching the whole text for loose separators works because no string in this particular rig
    // contains one; a name with a comma and a space in it would trip the check.
    for (const char* loose : {": ", ", ", "\n", "{ ", " }"}) EXPECT_EQ(text.find(loose), std::string::npos) << loose;
    // Cabinet values in their shortest 32-bit form: no value needs more than 9 significant digits.
    const ordered_json doc = ordered_json::parse(text);
    // Parsing and dumping again keeps a short number short, so the length shows how it was
    // written. A float widened to double first would come out longer: 0.1f would read
    // 0.10000000149011612, which is 19 characters.
    for (const auto& v : doc["cab_db"]) {
        const std::string s = v.dump();
        EXPECT_LE(s.size(), 14u) << s;
    }
}

toskel::rig::Report full_report() {
    toskel::rig::Report r;
    r.score = 81.25;
    r.confidence = 0.7;
    for (int i = 0; i < 60; ++i) {
        // Neither envelope is made of round numbers; thirds, for example, have no finite decimal
        // form. They read back equal only if enough digits are written for a 32-bit float.
        r.target_env.push_back(-0.1f * float(i) + 0.123456f);
        r.result_env.push_back(float(i) / 3.0f);
    }
    r.env_err_db = 1.5;
    r.dyn_err_db = 0.25;
    r.density_err_db = -0.75;
    r.eq_only_loss = 0.01;
    r.loss = 1e-9;
    r.isolation = "stem";
    r.fitted_with = "quick match";
    // Quotes, backslashes and a non-ASCII letter have to survive escaping on the way out and
    // unescaping on the way in.
    r.limits = {"the section is short", "quotes \" and \\ and \u00e9 stay"};
    r.used_seconds = 12.5;
    r.source = "Song – verse 2";
    r.fit_seconds = 3.25;
    r.engine = "learned";
    r.learn = "on";
    r.score_parametric = 74.0;
    r.scored = true;
    r.closeness = "close";
    r.score_learned = 81.25;
    // This count is larger than 32 bits can hold (4294967295 at most), so reading or writing it
    // through a 32-bit integer would change it.
    r.learn_steps = 123456789012ull;
    r.learn_seconds = 40.5;
    r.learn_mode = "true pair";
    r.heldout_parametric = 70.1;
    r.heldout_learned = 79.9;
    r.squash_db = -2.5;
    return r;
}

// Every optional record: report, target, learned network and NAM capture.
Rig full_rig() {
    // The bass grit starter is the base because its low_clean is 0.5; a test that removes the key
    // can then tell the default of 0 from the value that was there.
    Rig r = Rig::starter(Instrument::bass, "grit");
    r.name = "My \"best\" rig ★";
    // One third needs the full precision of a double to read back equal, and the tiny values below
    // exercise exponent form. 0.1f and -1e-30f do the same for the cabinet's 32-bit values.
    r.gain_db = 1.0 / 3.0;
    r.level_db = -1e-7;
    r.cab_db[5] = 0.1f;
    r.cab_db[6] = -1e-30f;
    r.report = full_report();
    r.target = "verse 2";
    r.target_rms = 0.0123;
    const toskel::neural::net::Arch arch{toskel::neural::net::Kind::tcn, 2, 4, 3, {1, 2, 4}};
    // Tests build this rig more than once and compare the results, so the same arguments must give
    // the same network each time. The network is kept small, with a width of 4 and three
    // dilations.
    r.learned = korvane_test::random_learned(arch, 7, 0.3f, 16, false);
    r.nam = fixture_capture("wavenet.nam");
    return r;
}

TEST(RigDocument, RoundTripsByteForByte) {
    // The factory list leaves out "linear", so that starter is added by hand, followed by the rig
    // with every optional record and one rig for each capture fixture.
    std::vector<Rig> rigs = toskel::rig::factory();
    rigs.push_back(Rig::starter(Instrument::guitar, "linear"));
    rigs.push_back(full_rig());
    for (const char* file : {"wavenet.nam", "lstm.nam", "my_model.nam", "lite.nam", "feather.nam"}) {
        Rig r = Rig::starter(Instrument::guitar, "clean");
        r.voicing = "linear";
        r.nam = fixture_capture(file);
        // The name comes from the parsed capture, so whatever text it holds goes through the
        // document twice, as the rig's name and as the capture's.
        r.name = r.nam->name;
        rigs.push_back(r);
    }
    for (const Rig& rig : rigs) {
        const std::string text = rig.to_state();
        const std::optional<Rig> back = Rig::parse(text);
        ASSERT_TRUE(back) << rig.name;
        // Both comparisons are needed. Equal rigs don't prove that the text is stable, and equal
        // text wouldn't reveal a field that is neither written nor read.
        EXPECT_EQ(*back, rig) << rig.name;
        EXPECT_EQ(back->to_state(), text) << rig.name;
    }
}

TEST(RigDocument, OptionalRecordsKeyOrder) {
    const std::string text = full_rig().to_state();
    EXPECT_EQ(keys_of(text), (std::vector<std::string>{"format", "name", "instrument", "voicing", "gain_db",
                                                        "tight_hz", "push_db", "sag", "low_clean", "cab_db",
                                                        "level_db", "report", "target", "target_rms", "learned",
                                                        "nam"}));
    const ordered_json doc = ordered_json::parse(text);
    std::vector<std::string> report_keys;
    for (const auto& [k, v] : doc["report"].items()) report_keys.push_back(k);
    // The count matches the fields that full_report fills in. A new report field changes it, which
    // is the reminder to extend that helper and so bring the field into the round trip test.
    EXPECT_EQ(report_keys.size(), 27u);
    EXPECT_EQ(report_keys.front(), "score");
    EXPECT_EQ(report_keys.back(), "squash_db");
    std::vector<std::string> nam_keys;
    for (const auto& [k, v] : doc["nam"].items()) nam_keys.push_back(k);
    // Six leading keys are pinned; the list is cut there, so further keys may follow them without
    // failing the test. The constructor would read past the end if fewer than six were written.
    EXPECT_EQ(std::vector<std::string>(nam_keys.begin(), nam_keys.begin() + 6),
              (std::vector<std::string>{"name", "file", "architecture", "config", "weights", "sample_rate"}));
    // A learned network that corrects the amp (solo false) is written without "solo".
    EXPECT_FALSE(doc["learned"].contains("solo"));
}

TEST(RigDocument, NonFiniteNumbersWriteAsNull) {
    // The report's and target's measures may be unknown: null reads back as NaN, and the text stays the same.
    Rig r = full_rig();
    r.report->score = std::numeric_limits<double>::quiet_NaN();
    // JSON has no infinity either, so this value is also written as null. It comes back as NaN,
    // not as infinity: the kind of non-finite value is lost.
    r.report->target_env[3] = std::numeric_limits<float>::infinity();
    r.target_rms = std::numeric_limits<double>::quiet_NaN();
    const std::string text = r.to_state();
    // The search text includes the opening of the report, so it also relies on score being the
    // report's first key.
    EXPECT_NE(text.find(R"("report":{"score":null,)"), std::string::npos);
    EXPECT_NE(text.find(R"("target_rms":null)"), std::string::npos);
    const auto back = Rig::parse(text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::isnan(back->report->score));
    EXPECT_TRUE(std::isnan(back->report->target_env[3]));
    EXPECT_TRUE(std::isnan(back->target_rms));
    // The texts are compared instead of the rigs because NaN is unequal to itself, so a rig
    // holding one would never compare equal to its copy.
    EXPECT_EQ(back->to_state(), text);

    // The rig's own amp numbers have no unknown value: a rig whose level is not finite does not read back.
    Rig bad = Rig::fallback();
    // Writing doesn't fail on the bad number. It goes out as null, and the refusal comes when the
    // text is read, because level_db has to be a number.
    bad.level_db = std::numeric_limits<double>::infinity();
    EXPECT_NE(bad.to_state().find(R"("level_db":null)"), std::string::npos);
    EXPECT_FALSE(Rig::parse(bad.to_state()));
}

// The fallback rig's document with one change made through the JSON tree.
std::string edited(const std::function<void(ordered_json&)>& edit) {
    // The document edited is that of full_rig(), with all optional records present, so an edit can
    // reach inside the report, the learned network and the capture.
    ordered_json doc = ordered_json::parse(full_rig().to_state());
    edit(doc);
    // The tree keeps the key order and is dumped without spaces, so an edit that changes nothing
    // the reader looks at still reads back to the base rig.
    return doc.dump();
}

TEST(RigDocument, AcceptsWhatTheRulesAllow) {
    // Acceptance alone isn't enough here: `check` receives the parsed rig and confirms what the
    // unusual text was taken to mean.
    struct Case {
        const char* what;
        std::string text;
        std::function<void(const Rig&)> check;
    };
    const auto base = full_rig().to_state();
    const Case cases[] = {
        {"surrounding white space", " \n\t" + base + "\r\n ", [](const Rig& r) { EXPECT_EQ(r, full_rig()); }},
        {"keys in reverse order",
         [] {
             // The lambda is called on the spot to build the text. Inserting the keys last to
             // first reverses the document because ordered_json writes them in insertion order;
             // the reader must not depend on that order, yet writes its own fixed one again.
             const ordered_json doc = ordered_json::parse(full_rig().to_state());
             ordered_json rev = ordered_json::object();
             std::vector<std::string> keys;
             for (const auto& [k, v] : doc.items()) keys.push_back(k);
             for (auto it = keys.rbegin(); it != keys.rend(); ++it) rev[*it] = doc[*it];
             return rev.dump();
         }(),
         [](const Rig& r) { EXPECT_EQ(r.to_state(), full_rig().to_state()); }},
        {"unknown keys", edited([](ordered_json& d) {
             // Unknown keys are tolerated at the top level and inside the records, but they aren't
             // kept: the rig writes the same text as one that never had them.
             d["extra"] = {{"nested", {1, 2, 3}}};
             d["report"]["future"] = "x";
             d["nam"]["colour"] = "red";
         }),
         [](const Rig& r) { EXPECT_EQ(r.to_state(), full_rig().to_state()); }},
        {"format 7", edited([](ordered_json& d) { d["format"] = 7; }), [](const Rig& r) { EXPECT_EQ(r.format, 7u); }},
        {"largest format", edited([](ordered_json& d) { d["format"] = 4294967295u; }),
         [](const Rig& r) { EXPECT_EQ(r.format, 4294967295u); }},
        {"no low_clean or target_rms", edited([](ordered_json& d) {
             // Both values are non-zero in the base rig (0.5 and 0.0123), so reading zero shows
             // that the defaults were applied.
             d.erase("low_clean");
             d.erase("target_rms");
         }),
         [](const Rig& r) {
             EXPECT_EQ(r.low_clean, 0.0);
             EXPECT_EQ(r.target_rms, 0.0);
         }},
        {"integers for floats", edited([](ordered_json& d) {
             // Fields that hold fractions accept whole numbers without a decimal point. The
             // reverse isn't true of the format number, which is refused as 1.0.
             d["gain_db"] = 12;
             d["cab_db"][0] = -3;
         }),
         [](const Rig& r) {
             EXPECT_EQ(r.gain_db, 12.0);
             EXPECT_EQ(r.cab_db[0], -3.0f);
         }},
        {"null optional records", edited([](ordered_json& d) {
             // Null reads the same as a missing key for these four records, although the writer
             // itself leaves the key out.
             d["report"] = nullptr;
             d["target"] = nullptr;
             d["learned"] = nullptr;
             d["nam"] = nullptr;
         }),
         [](const Rig& r) { EXPECT_FALSE(r.report || r.target || r.learned || r.nam); }},
        {"report with only its required keys", edited([](ordered_json& d) {
             // Fifteen of the 27 report keys may be missing and take empty, false or zero values.
             // The twelve that remain, score among them, are the ones the reader insists on.
             for (const char* k : {"target_env", "result_env", "limits", "engine", "learn", "score_parametric",
                                   "scored", "closeness", "score_learned", "learn_steps", "learn_seconds",
                                   "learn_mode", "heldout_parametric", "heldout_learned", "squash_db"})
                 d["report"].erase(k);
         }),
         [](const Rig& r) {
             EXPECT_TRUE(r.report->target_env.empty() && r.report->limits.empty() && !r.report->scored);
             EXPECT_EQ(r.report->learn_steps, 0u);
             EXPECT_EQ(r.report->score, 81.25);
         }},
        {"any voicing text", edited([](ordered_json& d) { d["voicing"] = "made up"; }),
         [](const Rig& r) { EXPECT_EQ(r.voicing_row().id, "driven"); }},
        {"values out of range", edited([](ordered_json& d) {
             // Reading doesn't limit values: 400 stays 400 in the rig. The limits apply when the
             // rig is played, which is what the RigPlayed tests below look at.
             d["sag"] = -5;
             d["level_db"] = 400;
         }),
         [](const Rig& r) { EXPECT_EQ(r.level_db, 400.0); }},
    };
    for (const Case& c : cases) {
        const auto rig = Rig::parse(c.text);
        ASSERT_TRUE(rig) << c.what;
        c.check(*rig);
    }
}

// The base document with `insert` placed right after the opening brace of the object that `after` opens.
std::string with_inserted(const std::string& after, const std::string& insert) {
    // The insertion works on the text because a JSON tree holds one value per key and so can't
    // express a repeated one. The first match of `after` is used, so a lone brace means the
    // outermost object, and `insert` must end in a comma to keep the document well formed.
    std::string text = full_rig().to_state();
    const std::size_t at = text.find(after);
    EXPECT_NE(at, std::string::npos) << after;
    return text.insert(at + after.size(), insert);
}

TEST(RigDocument, Refusals) {
    struct Case {
        const char* what;
        std::optional<std::string> text;
    };
    // Each helper makes one change to an otherwise valid document, so a refusal can be put down to
    // that change.
    const auto erase = [](const char* key) { return edited([key](ordered_json& d) { d.erase(key); }); };
    const auto set = [](const char* key, ordered_json v) {
        return edited([key, v](ordered_json& d) { d[key] = v; });
    };
    // Repeated keys are refused at every depth tried, down to the capture's config. The format
    // must be an unsigned whole number within 32 bits, so 4294967296 fails by one where 4294967295
    // is accepted. A field with a default may be absent but not null: leaving out low_clean is
    // fine, while a null there is refused.
    const Case cases[] = {
        {"no text", std::nullopt},
        {"empty text", std::string()},
        {"not JSON", std::string("rig please")},
        {"an array", std::string("[1,2]")},
        {"null", std::string("null")},
        {"cut short", full_rig().to_state().substr(0, 200)},
        {"trailing text", full_rig().to_state() + " {}"},
        {"repeated top-level key", with_inserted("{", R"("name":"again",)")},
        {"repeated report key", with_inserted(R"("report":{)", R"("score":1,)")},
        {"repeated learned key", with_inserted(R"("arch":{)", R"("width":4,)")},
        {"repeated capture key", with_inserted(R"("nam":{)", R"("name":"x",)")},
        {"repeated key in the capture's config", with_inserted(R"("config":{)", R"("head_scale":1,)")},
        {"no format", erase("format")},
        {"no name", erase("name")},
        {"no instrument", erase("instrument")},
        {"no voicing", erase("voicing")},
        {"no gain_db", erase("gain_db")},
        {"no tight_hz", erase("tight_hz")},
        {"no push_db", erase("push_db")},
        {"no sag", erase("sag")},
        {"no cab_db", erase("cab_db")},
        {"no level_db", erase("level_db")},
        {"format -1", set("format", -1)},
        {"format 1.5", set("format", 1.5)},
        {"format 1.0", set("format", 1.0)},
        {"format beyond 32 bits", set("format", 4294967296u)},
        {"format as text", set("format", "1")},
        {"instrument capitalised", set("instrument", "Guitar")},
        {"instrument unknown", set("instrument", "ukulele")},
        {"instrument a number", set("instrument", 0)},
        {"name a number", set("name", 5)},
        {"voicing null", set("voicing", nullptr)},
        {"gain_db as text", set("gain_db", "30")},
        {"gain_db null", set("gain_db", nullptr)},
        {"low_clean null", set("low_clean", nullptr)},
        {"target a number", set("target", 5)},
        {"target_rms as text", set("target_rms", "0")},
        {"59 cabinet bands", edited([](ordered_json& d) { d["cab_db"].erase(d["cab_db"].size() - 1); })},
        {"61 cabinet bands", edited([](ordered_json& d) { d["cab_db"].push_back(0.0); })},
        {"a cabinet band as text", edited([](ordered_json& d) { d["cab_db"][10] = "0"; })},
        {"a cabinet band null", edited([](ordered_json& d) { d["cab_db"][10] = nullptr; })},
        {"cab_db an object", set("cab_db", ordered_json::object())},
        {"report not an object", set("report", "good")},
        {"report without score", edited([](ordered_json& d) { d["report"].erase("score"); })},
        {"report without source", edited([](ordered_json& d) { d["report"].erase("source"); })},
        {"report without fit_seconds", edited([](ordered_json& d) { d["report"].erase("fit_seconds"); })},
        {"report scored as a number", edited([](ordered_json& d) { d["report"]["scored"] = 1; })},
        {"report limits not texts", edited([](ordered_json& d) { d["report"]["limits"] = {1}; })},
        {"report learn_steps negative", edited([](ordered_json& d) { d["report"]["learn_steps"] = -1; })},
        {"learned without arch", edited([](ordered_json& d) { d["learned"].erase("arch"); })},
        {"learned kind unknown", edited([](ordered_json& d) { d["learned"]["arch"]["kind"] = "rnn"; })},
        {"capture without weights", edited([](ordered_json& d) { d["nam"].erase("weights"); })},
        {"capture sample rate as text", edited([](ordered_json& d) { d["nam"]["sample_rate"] = "48000"; })},
        {"nesting beyond the limit", std::string(200, '[') + std::string(200, ']')},
    };
    for (const Case& c : cases) {
        // The reason is an optional output, so each text is read once without asking for it and
        // once with it; the verdict must be the same.
        EXPECT_FALSE(Rig::parse(c.text)) << c.what;
        std::string why;
        EXPECT_FALSE(Rig::parse(c.text, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;  // the host's log says why the Crunch guitar starting rig plays
    }
}

TEST(RigDocument, RefusalsNameTheirReason) {
    const struct {
        std::string text;
        std::string why;
    } cases[] = {
        {edited([](ordered_json& d) { d["cab_db"].erase(d["cab_db"].size() - 1); }), "cab_db holds 59 values, not 60"},
        {edited([](ordered_json& d) { d.erase("level_db"); }), "level_db is missing or not a number"},
        {edited([](ordered_json& d) { d["instrument"] = "ukulele"; }), "instrument is neither guitar nor bass"},
        {edited([](ordered_json& d) { d["nam"].erase("weights"); }), "the NAM capture does not read: "},
        {"[1,2]", "it is not a JSON object"},
        {"rig please", "not JSON at line 1 column 1"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, so a reason left over from the previous one can't pass for
        // this one's.
        std::string why;
        EXPECT_FALSE(Rig::parse(c.text, &why));
        // Searching backwards from position 0 finds a match at the very start or nowhere, so this
        // is a prefix test. It leaves room for detail after the fixed part, such as the capture
        // reader's own message after the colon.
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
    // A successful read leaves the caller's string alone. It isn't cleared either, so the return
    // value decides whether the text holds a reason.
    std::string untouched = "kept";
    EXPECT_TRUE(Rig::parse(full_rig().to_state(), &untouched));
    EXPECT_EQ(untouched, "kept");
}

}  // namespace

// The ranges a rig's values play within hold every value of the player's own rigs; a value past them is named
// with what plays instead, the cabinet once with its count of bands held and the first of them.
TEST(RigPlayed, HeldValuesNameTheFieldAndWhatPlays) {
    for (const Rig& rig : toskel::rig::factory()) EXPECT_TRUE(toskel::rig::played::held_values(rig).empty()) << rig.name;

    struct Case {
        const char* what;
        void (*change)(Rig&);
        std::vector<std::string> said;
    };
    // Without a capture the level may go up to 12 dB, with one up to 36, so the same 36 is held in
    // the first case and accepted in the second. A value exactly at an end counts as inside: band
    // 8 at 12 isn't among the two reported. Lines come in a fixed field order, gain first,
    // whatever order the values were set in.
    const Case cases[] = {
        {"level above the knob's top", [](Rig& r) { r.level_db = 36; },
         {"\"level_db\": 36 lies outside -36 to 12 dB, so it plays as 12"}},
        {"a capture's level keeps its measured range", [](Rig& r) { r.nam.emplace(), r.level_db = 36; }, {}},
        {"a capture's level past it", [](Rig& r) { r.nam.emplace(), r.level_db = -1e308; },
         {"\"level_db\": -1e+308 lies outside -36 to 36 dB, so it plays as -36"}},
        {"bands on both sides", [](Rig& r) { r.cab_db[3] = -1e19f, r.cab_db[7] = 36, r.cab_db[8] = 12; },
         {"\"cab_db\": 2 of its 60 bands lie outside -60 to 12 dB and play at the nearer end (\"cab_db[3]\": -1e+19 "
          "plays as -60)"}},
        {"shaping values", [](Rig& r) { r.push_db = 13, r.low_clean = -0.5, r.sag = 5, r.gain_db = 1e4, r.tight_hz = -1; },
         {"\"gain_db\": 10000 lies outside -60 to 120 dB, so it plays as 120",
          "\"tight_hz\": -1 lies outside 0 to 2000 Hz, so it plays as 0",
          "\"push_db\": 13 lies outside -24 to 12 dB, so it plays as 12", "\"sag\": 5 lies outside 0 to 4, so it plays as 4",
          "\"low_clean\": -0.5 lies outside 0 to 1, so it plays as 0"}},
    };
    for (const Case& c : cases) {
        // Each case starts from a new fallback rig whose own values are all within range, so the
        // expected lines come from the change alone.
        Rig r = Rig::fallback();
        c.change(r);
        EXPECT_EQ(toskel::rig::played::held_values(r), c.said) << c.what;
    }
}

// The ends of every range a rig's text holds its values to, one row per field (the cabinet's first and last
// band too): at either end the value reads as written, plays as itself and nothing is said; one step past an end
// plays at that end and is named.
TEST(RigPlayed, EachRangeEndPlaysAsWrittenAndOnePastIsHeld) {
    namespace played = toskel::rig::played;
    // Both ends of the cabinet are rows of their own, which catches a loop over the bands that
    // misses the first or the last. A field added to the held values needs a row here as well.
    const struct {
        std::string pointer;  // where the value sits in the rig's text
        std::string named;    // the start of the line that names it
        played::Range range;
        // These are plain function pointers, so the lambdas in the rows can't capture anything and
        // have to work from the rig they are given.
        double (*plays)(const Rig&);  // the value as the rig's runtime plays it
    } rows[] = {
        {"/gain_db", "\"gain_db\": ", played::kGainDb, [](const Rig& r) { return played::held(r.gain_db, played::kGainDb, 0.0); }},
        {"/tight_hz", "\"tight_hz\": ", played::kTightHz, [](const Rig& r) { return played::held(r.tight_hz, played::kTightHz, 0.0); }},
        {"/push_db", "\"push_db\": ", played::kPushDb, [](const Rig& r) { return played::held(r.push_db, played::kPushDb, 0.0); }},
        {"/sag", "\"sag\": ", played::kSag, [](const Rig& r) { return played::held(r.sag, played::kSag, 0.0); }},
        {"/low_clean", "\"low_clean\": ", played::kLowClean, [](const Rig& r) { return played::held(r.low_clean, played::kLowClean, 0.0); }},
        {"/level_db", "\"level_db\": ", played::kLevelDb, [](const Rig& r) { return played::level_db(r); }},
        {"/cab_db/0", "\"cab_db\": 1 of its 60 bands", played::kCabDb,
         [](const Rig& r) { return double(played::cab_db(r.cab_db)[0]); }},
        {"/cab_db/59", "\"cab_db\": 1 of its 60 bands", played::kCabDb,
         [](const Rig& r) { return double(played::cab_db(r.cab_db)[59]); }},
    };
    for (const auto& row : rows) {
        // A thousandth of the range is a small step past the end that still exceeds the tolerance
        // used below. For a level from -36 to 12 dB it is 0.048 dB, against a tolerance of 0.00036
        // at the lower end.
        const double step = (row.range.hi - row.range.lo) / 1000;
        // Each pair is the value written and the end it should play at. In the first two they are
        // the same, and that equality is what separates the values inside from the values held
        // further down.
        for (const auto& [v, end] : {std::pair{row.range.lo, row.range.lo}, std::pair{row.range.hi, row.range.hi},
                                     std::pair{row.range.lo - step, row.range.lo},
                                     std::pair{row.range.hi + step, row.range.hi}}) {
            // The plain json type sorts the keys, which does no harm because the reader takes them
            // in any order.
            nlohmann::json doc = nlohmann::json::parse(Rig::fallback().to_state());
            doc[nlohmann::json::json_pointer(row.pointer)] = v;
            SCOPED_TRACE(row.pointer + " at " + std::to_string(v));
            std::string why;
            const std::optional<Rig> rig = Rig::parse(doc.dump(), &why);
            ASSERT_TRUE(rig) << why;
            // The tolerance grows with the size of the end, from 0.00001 around zero to 0.02 at
            // 2000 Hz. It leaves room for cabinet values, which pass through 32-bit floats.
            EXPECT_NEAR(row.plays(*rig), end, 1e-5 * std::max(1.0, std::abs(end)));
            const std::vector<std::string> said = played::held_values(*rig);
            if (v == end) {
                // The message is evaluated only when the check fails, and then the list has an
                // element, so front() never runs on an empty vector.
                EXPECT_TRUE(said.empty()) << said.front();
                EXPECT_EQ(Rig::parse(rig->to_state())->to_state(), rig->to_state());
            } else {
                // Exactly one line is expected because the other fields keep their fallback
                // values. The test must stop here on any other count, since the next check reads
                // the first element.
                ASSERT_EQ(said.size(), 1u);
                EXPECT_EQ(said[0].rfind(row.named, 0), 0u) << said[0];
            }
        }
    }
}

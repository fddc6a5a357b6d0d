// The chord generator's setup: the state text, the key and its spelling, the voicing configuration and the 24
// chord slots built from the parameters and the state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dsp/registry.h"
#include "marlune/mod.h"
#include "marlune_support.h"

namespace {

using namespace marlune;

dsp::ParamMap params(std::initializer_list<std::pair<const std::string, double>> edits = {}) {
    dsp::ParamMap p = dsp::default_params("marlune");
    for (const auto& [k, v] : edits) p[k] = v;
    return p;
}

std::vector<std::string> names(const marlune::Setup& s, std::size_t from, std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < from + count; ++i) out.push_back(s.slots[i].chord.name());
    return out;
}

TEST(MarluneSetup, TheDefaultsPlayDeepHouseInADorian) {
    const marlune::Setup s = setup(params(), State::parse(default_state()));
    ASSERT_EQ(s.slots.size(), kSlots);
    EXPECT_EQ(s.set->name, "Deep House");
    EXPECT_EQ(s.key.scale, 4);
    EXPECT_EQ(s.key.tonic.name(), "A");
    EXPECT_EQ(names(s, 0, 7), (std::vector<std::string>{"Am9", "Bm7", "Cmaj9", "Dm9", "Em9", "Fmaj7", "Gmaj9"}));
    EXPECT_EQ(names(s, 14, 5), (std::vector<std::string>{"D9", "Am11", "Em11", "Fmaj9", "G6/9"}));
    EXPECT_EQ(names(s, 19, 5), (std::vector<std::string>{"D13", "Am13", "Em11", "Fmaj9#11", "G6/9"}));
    const char* banks[] = {"main", "rich", "colour", "rich colour"};
    for (std::size_t i = 0; i < kSlots; ++i) {
        const SlotInfo& slot = s.slots[i];
        EXPECT_EQ(slot.slot, i);
        const std::size_t bank = i < 7 ? 0 : i < 14 ? 1 : i < 19 ? 2 : 3;
        EXPECT_EQ(slot.bank, banks[bank]) << i;
        EXPECT_EQ(slot.number, i - std::size_t(bank == 0 ? 0 : bank == 1 ? 7 : bank == 2 ? 14 : 19) + 1) << i;
    }
    // The stab producer: close style; a rich chord that sounds the same pitch classes takes the alternative (open).
    EXPECT_EQ(s.slots[0].style, 0);
    EXPECT_EQ(s.slots[7].style, 0);   // Am11 differs from Am9
    EXPECT_EQ(s.slots[19].style, 0);  // D13 gained the 13
    EXPECT_EQ(s.slots[23].style, 1);  // G6/9 gained a 13, the pitch class of its 6
    EXPECT_EQ(s.cfg, (VoiceCfg{1, 1, 0, 4, 57, 86, 67, 1, 0}));
    // No state at all, or one that is not JSON, plays the first set as well.
    EXPECT_EQ(setup(params(), State::parse(std::nullopt)).set->name, "Deep House");
    EXPECT_EQ(setup(params(), State::parse("{oops")).set->name, "Deep House");
    EXPECT_EQ(setup(params(), State::parse(R"({"set":"no such set"})")).set->name, "Deep House");
}

TEST(MarluneSetup, TheKeyComesFromTheParametersSpelledAsTheStateAsks) {
    struct Case {
        int key, scale;
        const char* tonic;  // the state's, or null
        const char* name;
    };
    const Case cases[] = {
        {10, 1, nullptr, "Bb"}, {3, 1, nullptr, "Eb"}, {6, 1, nullptr, "F#"}, {6, 0, nullptr, "Gb"},
        {1, 0, nullptr, "Db"},  {11, 0, nullptr, "B"}, {3, 1, "D#", "D#"},   {3, 1, " Eb ", "Eb"},
        {3, 1, "E", "Eb"},      {9, 4, "A", "A"},      {8, 11, nullptr, "G#"}, {8, 0, nullptr, "Ab"},
        {-3, 40, nullptr, "C"},
    };
    for (const Case& c : cases) {
        State st;
        if (c.tonic) st.tonic = c.tonic;
        const theory::Key k = key_of(params({{"key", double(c.key)}, {"scale", double(c.scale)}}), st);
        EXPECT_EQ(k.tonic.name(), c.name) << c.key << " " << c.scale;
        EXPECT_EQ(k.scale, std::clamp(c.scale, 0, 11));
    }
    // The R&B set in F minor, by its name in the state.
    const marlune::Setup rnb = setup(params({{"key", 5}, {"scale", 1}}), State::parse(R"({"set":"r&b"})"));
    EXPECT_EQ(rnb.set->name, "R&B");
    EXPECT_EQ(rnb.slots[0].chord.name(), "Fm9");
    EXPECT_EQ(rnb.slots[1].chord.name(), "G\xC3\xB8" "7");  // as the set writes it
}

TEST(MarluneSetup, CustomChordsReplaceTheSetsOwn) {
    State st = State::parse(default_state());
    st.custom = {std::string("ii7"), std::nullopt, std::string("Cmaj7"), std::string("not a chord"), std::nullopt,
                 std::nullopt, std::nullopt, std::string("E7b9")};
    const marlune::Setup s = setup(params(), st);
    EXPECT_EQ(s.slots[0].chord.name(), "Bm7");     // a Roman numeral in A dorian
    EXPECT_EQ(s.slots[7].chord.name(), "Bm11");    // enriched, even where the set has no rich line
    EXPECT_EQ(s.slots[2].chord.name(), "Cmaj7");
    EXPECT_EQ(s.slots[9].chord.name(), "Cmaj9");   // D is in the key
    EXPECT_EQ(s.slots[3].chord.name(), "Dm9");     // unreadable: the set's chord stays
    EXPECT_EQ(s.slots[14].chord.name(), "E7b9");
    EXPECT_EQ(chord_arg("nope", s.key).error(), "'nope' does not start with a note name (A-G)");
}

TEST(MarluneSetup, ComplexitySimplifiesOrEnrichesEverySlot) {
    const marlune::Setup triads = setup(params({{"complexity", 0}}), State::parse(default_state()));
    EXPECT_EQ(names(triads, 0, 3), (std::vector<std::string>{"Am", "Bm", "C"}));
    const marlune::Setup sevenths = setup(params({{"complexity", 1}}), State::parse(default_state()));
    EXPECT_EQ(names(sevenths, 0, 3), (std::vector<std::string>{"Am7", "Bm7", "Cmaj7"}));
    const marlune::Setup jazzier = setup(params({{"complexity", 4}}), State::parse(default_state()));
    EXPECT_EQ(jazzier.slots[1].chord.name(), "Bm11");
}

TEST(MarluneSetup, TheVoicingConfigurationFollowsTheParameters) {
    const library::SetDef& deep = *library::find_set("deep-house");  // stab: 4 voices, 67, 57..86, bass, close, rootless
    struct Case {
        dsp::ParamMap edits;
        VoiceCfg cfg;
    };
    const Case cases[] = {
        {{}, {1, 1, 0, 4, 57, 86, 67, 1, 0}},
        {{{"register", 72}}, {1, 1, 0, 4, 62, 91, 72, 1, 0}},
        {{{"range_lo", 70}, {"range_hi", 75}}, {1, 1, 0, 4, 70, 82, 70, 1, 0}},
        {{{"voicing", 4}}, {1, 1, 3, 4, 57, 86, 67, 1, 0}},   // drop2 keeps the producer's rootless flag
        {{{"voicing", 1}}, {0, 1, 0, 4, 57, 86, 67, 1, 0}},   // close clears it
        {{{"voicing", 7}}, {0, 1, 6, 4, 57, 86, 67, 1, 0}},
        {{{"voices", 2}}, {1, 1, 0, 4, 57, 86, 67, 1, 0}},
        {{{"voices", 6}, {"bass", 0}, {"top", 7}, {"lead", 0}}, {1, 0, 0, 6, 57, 86, 67, 0, 7}},
        {{{"bass", 2}}, {1, 1, 0, 4, 57, 86, 67, 2, 0}},
        {{{"register", 30}}, {1, 1, 0, 4, 57, 86, 67, 1, 0}},  // below 36: the set's
        {{{"register", 84}, {"range_hi", 40}}, {1, 1, 0, 4, 74, 86, 84, 1, 0}},  // the high bound at least low + 12
    };
    for (const Case& c : cases) {
        dsp::ParamMap p = params();
        for (const auto& [k, v] : c.edits) p[k] = v;
        EXPECT_EQ(voice_cfg(p, deep), c.cfg) << (c.edits.empty() ? "defaults" : c.edits.begin()->first);
    }
}

// The first and the last of the state's custom chord slots (0 and 11) are taken without a word and heard in the
// slots they stand for; one more, past the last, is told and plays nowhere.
TEST(MarluneSetup, TheFirstAndLastCustomSlotsAreTakenAndOnePastIsTold) {
    const auto slots_named = [](const marlune::Setup& s, const std::string& name) {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < s.slots.size(); ++i) {
            if (s.slots[i].chord.name() == name) out.push_back(i);
        }
        return out;
    };
    const std::string unusual = "F#7b9";  // no set chord in A dorian, nor an enrichment of one
    ASSERT_TRUE(slots_named(setup(params(), State::parse(default_state())), unusual).empty());
    const struct {
        std::size_t index;
        std::string said;                   // empty: nothing
        std::vector<std::size_t> heard_in;  // the setup's slots that play the chord
    } cases[] = {
        {0, "", {0}},
        {11, "", {18}},
        {12, "\"custom[12]\": there are 12 chord slots, so it is not used", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        nlohmann::json doc = {{"set", "deep-house"}, {"tonic", "A"}};
        doc["custom"] = nlohmann::json::array();
        for (std::size_t i = 0; i < c.index; ++i) doc["custom"].push_back(nullptr);
        doc["custom"].push_back(unusual);
        std::string why;
        const State st = State::parse(doc.dump(), &why);
        EXPECT_EQ(why, c.said);
        EXPECT_EQ(State::parse(st.encode()), st) << st.encode();
        EXPECT_EQ(slots_named(setup(params(), st), unusual), c.heard_in);
    }
}

TEST(MarluneSetup, TheStateTextRoundTrips) {
    EXPECT_EQ(default_state(), R"({"set":"deep-house","tonic":"A"})");
    struct Case {
        const char* text;
        const char* encoded;
    };
    const Case cases[] = {
        {R"({"set":"deep-house","tonic":"A"})", R"({"set":"deep-house","tonic":"A"})"},
        {R"({})", R"({"set":null})"},
        {R"({"tonic":"Eb","extra":1,"set":"Jazz"})", R"({"set":"Jazz","tonic":"Eb"})"},
        {R"({"set":"pop","custom":["ii7",null,5,"Cmaj7"]})", R"({"set":"pop","custom":["ii7",null,null,"Cmaj7"]})"},
        {R"([1,2])", R"({"set":null})"},
        {"not json", R"({"set":null})"},
        {R"({"set":"caf\u00e9"})", "{\"set\":\"caf\xC3\xA9\"}"},
    };
    for (const Case& c : cases) {
        const State s = State::parse(c.text);
        EXPECT_EQ(s.encode(), c.encoded) << c.text;
        EXPECT_EQ(State::parse(s.encode()), s) << c.text;
    }
}

}  // namespace

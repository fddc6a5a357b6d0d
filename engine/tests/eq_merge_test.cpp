// Edits reaching the EQ's parameter map through dsp::merge_params, and maps of the older three-bell format with
// fixed cut and shelf filters upgraded on the way.
#include <gtest/gtest.h>

#include <string>

#include "dsp/eq/merge.h"
#include "dsp/factory.h"

namespace {

using dsp::ParamMap;

// The fixed second half of the unknown-key message. EditsBandsAndOlderFilterKeys puts "'eq' has no
// parameter '<key>'. " in front of it and compares the whole string, so a change to the wording or
// the list of valid keys has to be made here too.
constexpr const char* kUnknownTail =
    "Valid: output_db, auto_gain, scale, solo_band, and for each band b1…b24: bN_on, bN_type, bN_freq, bN_gain, "
    "bN_q, bN_slope, bN_place, bN_dyn_thresh, bN_dyn_range, bN_bypass";
// Expected when an older filter key needs a band, none is of its kind and none is off. Both the
// merge and a direct legacy_band call must give this exact text.
constexpr const char* kFull = "all 24 EQ bands are in use — turn one off first (bN_on = 0)";

// Builds a new full map on each call, so a test can edit its copy without affecting the others.
ParamMap current() { return dsp::eq::defaults(); }

// Takes base by value, so the caller's map stays as it was. A key in changes replaces an entry of
// the same name or is added, which is how a 244-entry map gets an extra older key such as ls_freq.
ParamMap with(ParamMap base, const ParamMap& changes) {
    for (const auto& [k, v] : changes) base.insert_or_assign(k, v);
    return base;
}

// Counts bands from 1, as the parameter names do: band_key(4, "on") gives "b4_on". The band
// numbers passed to and returned by legacy_band count from 0.
std::string band_key(int band, const char* suffix) { return "b" + std::to_string(band) + "_" + suffix; }

// Only the switches change; the types stay at their defaults. With no shelf among the bands and
// none free, an ls_ key has nowhere to go.
ParamMap all_on() {
    ParamMap m = current();
    for (int b = 1; b <= 24; ++b) m[band_key(b, "on")] = 1;
    return m;
}

// A map is old if it lacks the band switches, as {b1_gain} does, or if it holds a key of the older
// fixed filters, even beside a complete band map. The xx_on case shows that an unknown prefix with
// a familiar suffix does not count.
TEST(EqMigrate, NeedsMigrationOnlyForOldOrEmptyMaps) {
    const struct {
        ParamMap map;
        bool needs;
    } cases[] = {
        {{}, true},
        {{{"b1_gain", 3}}, true},
        {current(), false},
        {with(current(), {{"ls_freq", 90}}), true},
        {with(current(), {{"lp_on", 0}}), true},
        {with(current(), {{"xx_on", 0}}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(dsp::eq::needs_migration(c.map), c.needs) << c.map.size();
}

// Covers how switches are derived from older maps: a gain of 4 or -3 turns its band on, while
// 0.005 is kept as a value but leaves the band off. Values are also clamped (a q of 60 becomes 40)
// and keys the EQ does not have, such as mix, are dropped.
TEST(EqMigrate, OlderMapsBecomeTheBandMap) {
    const struct {
        const char* what;
        ParamMap old;
        ParamMap expect;  // checked entries; everything else is the row default
    } cases[] = {
        {"empty", {}, {{"b1_freq", 300}, {"b2_freq", 1000}, {"b3_freq", 3500}, {"b1_on", 0}, {"b3_q", 1}}},
        {"three bells",
         {{"b1_gain", 4}, {"b1_freq", 250}, {"b2_gain", 0.005}, {"b3_q", 60}, {"mix", 0.5}},
         {{"b1_on", 1}, {"b1_gain", 4}, {"b1_freq", 250}, {"b2_on", 0}, {"b2_gain", 0.005}, {"b3_q", 40},
          {"b3_on", 0}}},
        {"fixed filters",
         {{"hp_on", 1}, {"ls_gain", -3}, {"hs_freq", 9000}, {"lp_on", 0}, {"lp_freq", 15000}},
         {{"b4_type", 3}, {"b4_freq", 80}, {"b4_on", 1}, {"b4_q", 0.7071067811865476},
          {"b5_type", 1}, {"b5_freq", 120}, {"b5_gain", -3}, {"b5_on", 1}, {"b5_q", 0.7071067811865476},
          {"b6_type", 2}, {"b6_freq", 9000}, {"b6_gain", 0}, {"b6_on", 0}, {"b6_q", 0.7071067811865476},
          {"b7_type", 4}, {"b7_freq", 15000}, {"b7_on", 0}, {"b7_q", 0.7071067811865476}}},
        {"new map with an older shelf",
         {{"b1_on", 1}, {"b1_gain", 2}, {"b1_freq", 440}, {"ls_gain", 3}},
         {{"b1_on", 1}, {"b1_gain", 2}, {"b1_freq", 440}, {"b5_type", 1}, {"b5_freq", 120}, {"b5_gain", 3},
          {"b5_on", 1}, {"b5_q", 0.7071067811865476}, {"b2_on", 0}}},
        {"shelf at its older frequency",
         {{"b1_on", 0}, {"ls_gain", 3}, {"ls_freq", 95}},
         {{"b5_type", 1}, {"b5_freq", 95}, {"b5_gain", 3}, {"b5_on", 1}, {"b5_q", 0.7071067811865476}}},
    };
    for (const auto& c : cases) {
        ParamMap map = c.old;
        dsp::eq::migrate(map);
        // 24 bands of 10 fields plus the 4 globals make 244. The older keys must be gone and every
        // missing entry filled in.
        EXPECT_EQ(map.size(), 244u) << c.what;
        const ParamMap defaults = current();
        for (const auto& [key, value] : map) {
            auto want = c.expect.find(key);
            // A key that is neither expected nor a default makes at() throw, so a leftover older
            // key fails the test here as well.
            EXPECT_EQ(value, want != c.expect.end() ? want->second : defaults.at(key)) << c.what << ": " << key;
        }
    }
}

// One merge per case from the present map, checking the entries the case names and the error text if any.
TEST(EqMerge, EditsBandsAndOlderFilterKeys) {
    // Band 4 is where hp_on would go first. As a bell that is switched on it is taken, so the low
    // cut must land on band 1.
    ParamMap band4_bell_on = with(current(), {{"b4_on", 1}, {"b4_type", 0}});
    // A low cut (type 3) away from its usual band, at 55 instead of the usual 80, so that reusing
    // it can be told from setting up a new one.
    ParamMap lowcut_on_9 = with(current(), {{"b9_on", 1}, {"b9_type", 3}, {"b9_freq", 55}});
    const struct {
        const char* what;
        ParamMap present;
        ParamMap edits;
        ParamMap expect;
        const char* error;  // empty: success
    } cases[] = {
        {"a band property turns it on", current(), {{"b3_freq", 2000}}, {{"b3_freq", 2000}, {"b3_on", 1}}, ""},
        {"an explicit on wins", current(), {{"b3_freq", 2000}, {"b3_on", 0}}, {{"b3_freq", 2000}, {"b3_on", 0}}, ""},
        {"values are normalised", current(), {{"b2_type", 2.6}, {"b2_slope", 9}, {"b2_freq", 50000}},
         {{"b2_type", 3}, {"b2_slope", 6}, {"b2_freq", 30000}, {"b2_on", 1}}, ""},
        {"leading plus and zeros", current(), {{"b+2_gain", 4}, {"b007_q", 3}},
         {{"b2_gain", 4}, {"b2_on", 1}, {"b7_q", 3}, {"b7_on", 1}}, ""},
        {"globals rounded and clamped", current(), {{"solo_band", 3.6}, {"auto_gain", 0.7}, {"scale", 5}, {"output_db", -2.5}},
         {{"solo_band", 4}, {"auto_gain", 1}, {"scale", 2}, {"output_db", -2.5}}, ""},
        {"hp_on sets up band 4", current(), {{"hp_on", 1}},
         {{"b4_on", 1}, {"b4_type", 3}, {"b4_freq", 80}, {"b4_q", 0.7071067811865476}}, ""},
        {"hp_on with band 4 busy takes the first free band", band4_bell_on, {{"hp_on", 1}},
         {{"b4_on", 1}, {"b4_type", 0}, {"b1_on", 1}, {"b1_type", 3}, {"b1_freq", 80}, {"b1_q", 0.7071067811865476}}, ""},
        {"hp_on with a low cut on reuses it", lowcut_on_9, {{"hp_on", 1}},
         {{"b9_on", 1}, {"b9_freq", 55}, {"b4_on", 0}, {"b4_type", 0}}, ""},
        {"hp_on 0 turns the low cut off", lowcut_on_9, {{"hp_on", 0}}, {{"b9_on", 0}, {"b9_freq", 55}}, ""},
        {"lp_on 0 with none on changes nothing", current(), {{"lp_on", 0}}, {}, ""},
        {"ls_gain sets up and turns on band 5", current(), {{"ls_gain", 3}},
         {{"b5_type", 1}, {"b5_freq", 120}, {"b5_gain", 3}, {"b5_on", 1}, {"b5_q", 0.7071067811865476}}, ""},
        {"a tiny shelf gain leaves it off", current(), {{"hs_gain", 0.005}},
         {{"b6_type", 2}, {"b6_gain", 0.005}, {"b6_on", 0}, {"b6_q", 0.7071067811865476}}, ""},
        {"hs_freq finds the shelf without turning it on", current(), {{"hs_freq", 7000}},
         {{"b6_type", 2}, {"b6_freq", 7000}, {"b6_on", 0}, {"b6_q", 0.7071067811865476}}, ""},
        {"an empty map is migrated first", {}, {{"b1_gain", 2}}, {{"b1_gain", 2}, {"b1_on", 1}, {"b3_freq", 3500}}, ""},
        {"gain for a cut", current(), {{"hp_gain", 3}}, {}, "hp_gain"},
        {"on for a shelf", current(), {{"ls_on", 1}}, {}, "ls_on"},
        {"band 25", current(), {{"b25_gain", 3}}, {}, "b25_gain"},
        {"band 0", current(), {{"b0_gain", 3}}, {}, "b0_gain"},
        {"unknown suffix", current(), {{"b2_width", 3}}, {}, "b2_width"},
        {"three letters before the underscore", current(), {{"hpf_freq", 100}}, {}, "hpf_freq"},
        {"no band left", all_on(), {{"ls_freq", 100}}, {}, nullptr},
    };
    for (const auto& c : cases) {
        ParamMap values = c.present;
        auto status = dsp::merge_params("eq", values, c.edits);
        // A null error stands for the all-bands-in-use message. It has to be tested before
        // *c.error below, which would otherwise read through a null pointer.
        if (c.error == nullptr) {
            ASSERT_FALSE(status.ok()) << c.what;
            EXPECT_EQ(status.error(), kFull) << c.what;
            continue;
        }
        if (*c.error) {
            ASSERT_FALSE(status.ok()) << c.what;
            EXPECT_EQ(status.error(), std::string("'eq' has no parameter '") + c.error + "'. " + kUnknownTail)
                << c.what;
            continue;
        }
        ASSERT_TRUE(status.ok()) << c.what << ": " << status.error();
        EXPECT_EQ(values.size(), 244u) << c.what;
        // An empty map is migrated before the edits apply, so its untouched entries are compared
        // with the defaults. For the others, an entry the case does not name must keep its earlier
        // value, which catches edits that spill into other bands.
        const ParamMap before = c.present.empty() ? current() : c.present;
        for (const auto& [key, value] : values) {
            auto want = c.expect.find(key);
            EXPECT_EQ(value, want != c.expect.end() ? want->second : before.at(key)) << c.what << ": " << key;
        }
    }
}

// The merge works on the caller's map in place and does not roll back: b2_gain is already written
// when bogus fails, and output_db is never reached.
TEST(EqMerge, EditsBeforeAFailingOneStayApplied) {
    ParamMap values = current();
    // Byte order: "b2_gain" < "bogus" < "output_db".
    auto status = dsp::merge_params("eq", values, {{"b2_gain", 5}, {"bogus", 1}, {"output_db", 3}});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(values.at("b2_gain"), 5.0);
    EXPECT_EQ(values.at("b2_on"), 0.0);  // the failure ends the merge before bands are switched on
    EXPECT_EQ(values.at("output_db"), 0.0);
}

TEST(EqMerge, LegacyBandPrefersItsBandThenTheFirstFree) {
    ParamMap m = current();
    // The 5 is the preferred band counted from 0, which is b6 in the map; 8000 is the frequency
    // given to a band that has to be set up.
    auto b = dsp::eq::legacy_band(m, dsp::eq::kHighShelf, 5, 8000);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(*b, 5u);
    EXPECT_EQ(m.at("b6_type"), 2.0);
    EXPECT_EQ(m.at("b6_on"), 0.0);  // never switched on by the lookup
    // A marker: setting the band up afresh would put the gain back to its default. The 9000 passed
    // next must be ignored for the same reason, leaving 8000.
    m["b6_gain"] = 4;
    // Already of the kind and free: used unchanged.
    ASSERT_EQ(*dsp::eq::legacy_band(m, dsp::eq::kHighShelf, 5, 9000), 5u);
    EXPECT_EQ(m.at("b6_gain"), 4.0);
    EXPECT_EQ(m.at("b6_freq"), 8000.0);

    ParamMap full = all_on();
    // The preferred band, index 4, is on and not a shelf, so the search has to go on to the only
    // free one, index 23.
    full["b24_on"] = 0;
    ASSERT_EQ(*dsp::eq::legacy_band(full, dsp::eq::kLowShelf, 4, 120), 23u);
    EXPECT_EQ(full.at("b24_type"), 1.0);
    full["b24_on"] = 1;
    // With b24 on again, no band is a notch and none is free, so the lookup fails. The low shelf
    // below still succeeds, because a band of the right kind is reused even when it is on.
    EXPECT_EQ(dsp::eq::legacy_band(full, dsp::eq::kNotch, 4, 120).error(), kFull);
    EXPECT_EQ(*dsp::eq::legacy_band(full, dsp::eq::kLowShelf, 4, 120), 23u);  // on and of the kind
}

}  // namespace

// The rig runtime: the channel goals a rig and the knobs make (with the clamps that keep hostile rig values
// sane), cabinet lengths and bridges of prepared bundles, and the target section registry.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "support/fixtures.h"
#include "support/learned_blob.h"
#include "toskel/cab/min_phase.h"
#include "toskel/nam/capture.h"
#include "toskel/rig/rig.h"
#include "toskel/rig_runtime/goal.h"
#include "toskel/rig_runtime/prepared.h"
#include "toskel/rig_runtime/targets.h"

namespace {

using toskel::rig::Instrument;
using toskel::rig::Rig;
using toskel::amp::ChanParams;
using toskel::rig_runtime::goal_params;
using toskel::rig_runtime::Prepared;
namespace knob = toskel::rig_runtime::knob;
using Knobs = std::array<float, toskel::rig_runtime::kToneKnobs>;

// Zero leaves a rig's own values standing for the other knobs, but the cabinet blend reaches the
// goal as it is, so it has to be set to 1 here.
Knobs neutral() {
    Knobs k{};
    k[knob::cab_blend] = 1.0f;
    return k;
}

// Read in binary so the bytes reach the parser unchanged. A file that does not open gives an empty
// string without a failure at this point; the check in capture() is the one that reports a bad
// fixture.
std::string fixture_text(const char* file) {
    namespace fs = std::filesystem;
    std::ifstream in(testing_support::fixtures_dir() / "nam" / file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

toskel::nam::Capture capture(const char* file, double rate = 48000.0) {
    auto cap = toskel::nam::Capture::parse(fixture_text(file), file);
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
    // After a failure the next line falls back to an empty capture instead of dereferencing the
    // failed result.
    EXPECT_TRUE(cap.ok()) << file;
    toskel::nam::Capture c = cap.ok() ? *cap : toskel::nam::Capture{};
    // The rate replaces whatever the parser set, so the same weights can stand for a capture of
    // another rate, as the 44100 bridge case needs.
    c.sample_rate = rate;
    return c;
}

// A linear voicing and 0 dB of gain, so in the goal cases below any gain other than 0 dB would
// have to come from the knobs.
Rig nam_rig(const char* file, double rate = 48000.0) {
    Rig r = Rig::starter(Instrument::guitar, "clean");  // tight_hz 70
    r.voicing = "linear";
    r.gain_db = 0;
    r.nam = capture(file, rate);
    return r;
}

// One helper for both forms of learned network: solo takes one input, otherwise the network is a
// correction with two. The 32 is the record's cabinet length, which the bridge test expects back
// as the size of the runtime's cabinet.
Rig learned_rig(bool solo) {
    toskel::neural::net::Arch arch;
    arch.kind = toskel::neural::net::Kind::gru;
    arch.inputs = solo ? 1 : 2;
    arch.width = 4;
    Rig r = Rig::fallback();
    r.learned = korvane_test::random_learned(arch, 7, 0.3f, 32, solo);
    return r;
}

// Undoes an amplitude gain, so 0.5 reads as about -6.02 dB. The logarithm is taken in double to
// keep its own rounding far below the 1e-4 tolerances; a gain of 0 would read as minus infinity.
double db_of(float gain) { return 20.0 * std::log10(double(gain)); }

TEST(RigGoal, KnobsAndRigValuesMakeTheChannelGoal) {
    Rig crunch = Rig::fallback();  // gain_db 30, tight_hz 95
    crunch.gain_db = 30.0;
    struct Case {
        const char* what;
        Rig rig;
        Knobs knobs;
        float gain_db, tight_hz;
        // Expected value of the channel's linear gain, converted to dB. It is kept apart from
        // gain_db because the two have different limits: 30 + 24 gives 54 for the stages but 36
        // for the network, and 0 - 24 gives -12 for the stages but -24 for the network.
        double net_gain_db;
    };
    // The knobs come in by value, so each case changes one knob on its own copy and cases cannot
    // affect each other.
    auto with = [](Knobs k, std::size_t i, float v) {
        k[i] = v;
        return k;
    };
    const Rig nam = nam_rig("wavenet.nam");  // gain_db 0, tight_hz 70 of the clean starter
    // The tight knob has two laws. On a modelled amp a full turn is a factor of 2^1.5, about 2.83,
    // so 95 Hz goes to about 33.6 or 268.7. On a network-only rig it acts upwards only: 70 * 16 =
    // 1120, which the ceiling brings down to 500. A gain knob of 100 is first cut to 24, which is
    // why the last row equals the second.
    const Case cases[] = {
        {"as captured", crunch, neutral(), 30, 95, 30},
        {"gain +24 drives the stages to 54 and the network input to 36 dB", crunch,
         with(neutral(), knob::gain, 24), 54, 95, 36},
        {"gain -24 on a low rig stops the stages at -12", [] {
             Rig r = Rig::fallback();
             r.gain_db = 0;
             return r;
         }(), with(neutral(), knob::gain, -24), -12, 95, -24},
        {"tight -1 loosens a modelled amp by 2^1.5", crunch, with(neutral(), knob::tight, -1), 30,
         float(95 / std::exp2(1.5)), 30},
        {"tight +1 tightens a modelled amp by 2^1.5", crunch, with(neutral(), knob::tight, 1), 30,
         float(95 * std::exp2(1.5)), 30},
        {"tight -1 leaves a network-only rig alone", nam, with(neutral(), knob::tight, -1), 0, 70, 0},
        {"tight +1 on a network-only rig: 16 times, then 500 Hz at most", nam, with(neutral(), knob::tight, 1), 0,
         500, 0},
        {"knobs beyond their rows are clamped", crunch, with(neutral(), knob::gain, 100), 54, 95, 36},
    };
    for (const Case& c : cases) {
        const ChanParams p = goal_params(c.rig, c.knobs);
        EXPECT_FLOAT_EQ(p.gain_db, c.gain_db) << c.what;
        EXPECT_NEAR(p.tight_hz, c.tight_hz, 1e-3) << c.what;
        EXPECT_NEAR(db_of(p.gain), c.net_gain_db, 1e-4) << c.what;
    }
}

// A rig from a saved state may carry any number: each value plays as the nearest end of its range, a modelled
// amp's level up to the top of the level knob (+12 dB), the level of a capture that is the whole amp within the
// range its level is measured into (-36..+36 dB); what is not a number plays as neutral.
TEST(RigGoal, RigValuesFromAStateAreHeldToTheirRanges) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        // Whether the rig carries a capture, which moves the upper limit of the level: 36 dB plays
        // as 12 without one, while 30 dB passes unchanged with one. The lower limit is -36 dB in
        // both cases.
        bool capture;
        double level_db;
        double expected_db;  // of the channel's output level, knobs neutral
    };
    const Case cases[] = {
        {"in range", false, 6.0, 6.0},          {"top of the range", false, 12.0, 12.0},
        {"36 dB", false, 36.0, 12.0},           {"1e30 dB", false, 1e30, 12.0},
        {"-1e30 dB", false, -1e30, -36.0},      {"not a number", false, kNaN, 0.0},
        {"capture, 30 dB", true, 30.0, 30.0},   {"capture, 200 dB", true, 200.0, 36.0},
        {"capture, -1e30 dB", true, -1e30, -36.0},
    };
    for (const Case& c : cases) {
        Rig r = Rig::fallback();
        // A default-constructed capture with no weights is enough, since only the channel goal is
        // computed here and no network is prepared.
        if (c.capture) r.nam.emplace();
        r.level_db = c.level_db;
        EXPECT_NEAR(db_of(goal_params(r, neutral()).level), c.expected_db, 1e-4) << c.what;
    }
    // Several fields are out of range at once, so this also shows that each is held to its own
    // limit independently of the others. The expected numbers are the exact ends of the ranges;
    // changing a clamp means changing them here too.
    Rig wild = Rig::fallback();
    wild.gain_db = 1e30;
    wild.tight_hz = -5.0;
    wild.push_db = 1e9;
    wild.sag = -1.0;
    wild.low_clean = 50.0;
    const ChanParams p = goal_params(wild, neutral());
    EXPECT_FLOAT_EQ(p.gain_db, 80.0f);
    EXPECT_FLOAT_EQ(p.tight_hz, 15.0f);
    EXPECT_FLOAT_EQ(p.push_db, 12.0f);
    EXPECT_FLOAT_EQ(p.sag, 0.0f);
    EXPECT_FLOAT_EQ(p.low_clean, 1.0f);
}

TEST(RigGoal, ToneLevelAndTrimFollowTheKnobs) {
    Rig r = Rig::fallback();  // level_db -4, push 5, sag 0.3
    Knobs k = neutral();
    k[knob::bass] = 3;
    k[knob::mid] = -4;
    k[knob::treble] = 5;
    k[knob::presence] = -20;  // clamped to -12
    k[knob::cab_blend] = 0.25f;
    k[knob::level_db] = 2;
    k[knob::input_db] = -6;
    // The level is the rig's and the knob's added in dB, -4 + 2 = -2, while the input trim comes
    // from its knob alone. The tone values are compared exactly because small whole numbers and
    // 0.25 have exact float forms.
    const ChanParams p = goal_params(r, k);
    EXPECT_EQ(p.bass_db, 3);
    EXPECT_EQ(p.mid_db, -4);
    EXPECT_EQ(p.treble_db, 5);
    EXPECT_EQ(p.presence_db, -12);
    EXPECT_EQ(p.cab_blend, 0.25f);
    EXPECT_NEAR(db_of(p.level), -2.0, 1e-4);
    EXPECT_NEAR(db_of(p.input), -6.0, 1e-4);
    EXPECT_FLOAT_EQ(p.push_db, 5);
    EXPECT_FLOAT_EQ(p.sag, 0.3f);
}

TEST(RigGoal, HostileRigValuesStayInSaneRanges) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        // A pointer to member lets one table aim each hostile value at a different field of the
        // rig.
        double Rig::*field;
        double value;
    };
    const Case cases[] = {
        {"negative sag would divide by zero", &Rig::sag, -1.0},
        {"huge sag", &Rig::sag, 1e9},
        {"huge push", &Rig::push_db, 1e6},
        {"negative huge push", &Rig::push_db, -1e6},
        {"level 400 dB", &Rig::level_db, 400.0},
        {"infinite level", &Rig::level_db, inf},
        {"NaN gain", &Rig::gain_db, nan},
        {"huge gain", &Rig::gain_db, 1e12},
        {"negative tight", &Rig::tight_hz, -50.0},
        {"NaN tight", &Rig::tight_hz, nan},
        {"huge low clean", &Rig::low_clean, 1e9},
        {"negative low clean", &Rig::low_clean, -3.0},
    };
    for (const Case& c : cases) {
        Rig r = Rig::fallback();
        // The member access c.field binds tighter than the .* operator, so this writes to the rig
        // field chosen by the case. The other fields keep the fallback's values.
        r.*c.field = c.value;
        const ChanParams p = goal_params(r, neutral());
        // Finiteness is checked on the whole goal, not just the field that was set, because a bad
        // value could spread into others through the arithmetic, such as a NaN gain into both
        // gain_db and the linear gain.
        for (float v : {p.input, p.gain_db, p.tight_hz, p.push_db, p.sag, p.low_clean, p.level, p.gain}) {
            EXPECT_TRUE(std::isfinite(v)) << c.what;
        }
        // These limits are deliberately wider than the exact ends checked above for some fields,
        // such as 24 against 12 dB of push and 72 against 12 dB of level. They state what must
        // hold even if a clamp is retuned within reason.
        EXPECT_GE(p.sag, 0.0f) << c.what;
        EXPECT_LE(p.sag, 4.0f) << c.what;
        EXPECT_LE(std::abs(p.push_db), 24.0f) << c.what;
        EXPECT_GE(p.low_clean, 0.0f) << c.what;
        EXPECT_LE(p.low_clean, 2.0f) << c.what;
        EXPECT_LE(db_of(p.level), 12.0 + 60.0 + 1e-3) << c.what;
        EXPECT_GE(p.tight_hz, 15.0f) << c.what;
    }
}

TEST(RigPrepare, CabinetLengthFollowsRateAndInstrument) {
    struct Case {
        Instrument instrument;
        float rate;
        std::size_t taps;
    };
    // Lengths scale from 48 kHz and round to the nearest tap: 1024 * 44100 / 48000 = 940.8 gives
    // 941, and 2048 gives 1881.6, so 1882. At 1000 Hz the results would be about 21 and 43, and
    // both are raised to the minimum of 64.
    const Case cases[] = {
        {Instrument::guitar, 48000, 1024}, {Instrument::bass, 48000, 2048}, {Instrument::guitar, 44100, 941},
        {Instrument::bass, 44100, 1882},   {Instrument::guitar, 1000, 64},  {Instrument::bass, 1000, 64},
    };
    for (const Case& c : cases) {
        const Prepared p = Prepared::make(Rig::starter(c.instrument, "clean"), c.rate);
        EXPECT_EQ(p.cab.size(), c.taps) << c.rate;
        // A starter rig has neither a network nor a target name, so only the cabinet is prepared.
        EXPECT_FALSE(p.runtime);
        EXPECT_FALSE(p.target);
    }
}

TEST(RigPrepare, NetworksGetARuntimeWithBridgesOnlyWhenRatesDiffer) {
    struct Case {
        const char* what;
        Rig rig;
        float host;
        bool bridges;
        // Total delay the runtime reports. It is 0 without bridges and depends on the host rate
        // with them: 34 at 44100 and 66 at 96000.
        std::uint32_t latency;
        float net_rate;
    };
    // The 48000.3 row pins the tolerance of the rate comparison: a host that is off by a fraction
    // of a hertz counts as equal and must not pay for bridges and their delay.
    const Case cases[] = {
        {"learned at 48000", learned_rig(true), 48000.0f, false, 0, 48000},
        {"learned at 44100", learned_rig(true), 44100.0f, true, 34, 48000},
        {"learned correction at 96000", learned_rig(false), 96000.0f, true, 66, 48000},
        {"capture of 48000 at 48000.3", nam_rig("wavenet.nam"), 48000.3f, false, 0, 48000},
        {"capture of 48000 at 44100", nam_rig("lstm.nam"), 44100.0f, true, 34, 48000},
        {"capture of 44100 at 44100", nam_rig("wavenet.nam", 44100.0), 44100.0f, false, 0, 44100},
    };
    for (const Case& c : cases) {
        const Prepared p = Prepared::make(c.rig, c.host);
        // ASSERT, because the lines below dereference the runtime. A failure leaves the whole
        // test, so the remaining cases are not run.
        ASSERT_TRUE(p.runtime) << c.what;
        EXPECT_EQ(p.runtime->bridges.has_value(), c.bridges) << c.what;
        EXPECT_EQ(p.runtime->latency(), c.latency) << c.what;
        EXPECT_EQ(p.runtime->net_rate(), c.net_rate) << c.what;
        // Each channel has its own network; a capture's cabinet is made at the capture's rate.
        EXPECT_TRUE(p.runtime->chans[0].nam.has_value() || p.runtime->chans[0].learned.has_value()) << c.what;
        EXPECT_EQ(p.runtime->chans[1].nam.has_value(), p.runtime->chans[0].nam.has_value()) << c.what;
        if (c.rig.nam) {
            // The length follows the network's rate and not the host's: the 48000 capture in a
            // 44100 host keeps 1024 taps, and 941 appears only when the capture itself is at
            // 44100.
            EXPECT_EQ(p.runtime->chans[0].cab.size(), c.net_rate == 44100 ? 941u : 1024u) << c.what;
        } else {
            EXPECT_EQ(p.runtime->chans[0].cab.size(), 32u) << c.what;  // the learned record's own taps
        }
        // The bundle's own cabinet is still made, at the host's rate, even though the channels'
        // networks bring theirs.
        EXPECT_EQ(p.cab.size(), toskel::cab::cab_len(false, c.host)) << c.what;
    }
}

TEST(RigPrepare, UnplayableNetworksLeaveTheModelledAmp) {
    Rig broken_nam = nam_rig("wavenet.nam");
    broken_nam.nam->weights = "AAAA";  // one weight where hundreds are needed
    Rig broken_learned = learned_rig(true);
    broken_learned.learned->cab_taps = 3;  // below the playable 16
    // Both rigs still have their network set when they are prepared. The runtime is left empty,
    // and the ordinary 1024-tap cabinet is there so the modelled amp can play.
    for (const Rig& r : {broken_nam, broken_learned}) {
        const Prepared p = Prepared::make(r, 48000.0f);
        EXPECT_FALSE(p.runtime);
        EXPECT_EQ(p.cab.size(), 1024u);
    }
}

// Networks from saved states are judged as files are: one that answers a full-scale input with more than
// 24 dB over it, or with a number that is not finite, gets no runtime, and the reason is kept.
TEST(RigPrepare, NetworksThatBlowUpGetNoRuntimeAndSayWhy) {
    toskel::neural::net::Arch gru;
    gru.kind = toskel::neural::net::Kind::gru;
    gru.inputs = 1;
    gru.width = 4;
    toskel::neural::net::Arch tcn;
    tcn.kind = toskel::neural::net::Kind::tcn;
    tcn.inputs = 1;
    tcn.width = 4;
    tcn.kernel = 3;
    tcn.dilations = {1, 2};
    // The scale sizes the random weights. The sane networks at the end of the test use 0.3, so 3e5
    // is the factor of 1e6 named in the cases.
    const auto learned = [](const toskel::neural::net::Arch& arch, float scale) {
        Rig r = Rig::fallback();
        r.learned = korvane_test::random_learned(arch, 9, scale, 32, true);
        return r;
    };
    const auto scaled_capture = [](const char* file, float factor) {
        Rig r = nam_rig(file);
        // The weights are stored encoded, so they are unpacked to floats, scaled and packed again.
        // The list is dereferenced unchecked, which relies on the fixture having parsed and
        // decoded.
        std::vector<float> w = *r.nam->weight_list();
        for (float& x : w) x *= factor;
        r.nam->weights = korvane_test::blob(w, false);
        return r;
    };
    struct Case {
        const char* what;
        Rig rig;
        const char* reason;  // a part of the kept reason
    };
    const Case cases[] = {
        {"gru x 1e6", learned(gru, 3e5f), "far too loud"},
        {"tcn x 1e6", learned(tcn, 3e5f), "far too loud"},
        {"lstm capture x 1e6", scaled_capture("lstm.nam", 1e6f), "far too loud"},
        {"wavenet capture x 1e6", scaled_capture("wavenet.nam", 1e6f), "far too loud"},
        {"wavenet capture x 10", scaled_capture("wavenet.nam", 10.0f), "far too loud"},
        {"lstm capture x 100", scaled_capture("lstm.nam", 100.0f), "far too loud"},
    };
    for (const Case& c : cases) {
        const Prepared p = Prepared::make(c.rig, 48000.0f);
        EXPECT_FALSE(p.runtime) << c.what;
        // Only a part of the reason is matched, so the message may carry further detail; the full
        // text is printed when the match fails.
        EXPECT_NE(p.refusal.find(c.reason), std::string::npos) << c.what << ": " << p.refusal;
    }
    // Those at a sane scale play, and say nothing.
    for (const Rig& r : {learned(gru, 0.3f), learned(tcn, 0.3f), nam_rig("lstm.nam"), Rig::fallback()}) {
        const Prepared p = Prepared::make(r, 48000.0f);
        // The fallback rig has no network, so it must have no runtime, while the other three must
        // have one. An empty refusal therefore does not by itself mean that a runtime exists.
        EXPECT_EQ(bool(p.runtime), r.learned || r.nam);
        EXPECT_EQ(p.refusal, "");
    }
}

// A cabinet curve from a state may hold anything; the taps stay finite. Two neighbouring infinities (values
// beyond the 32-bit range read as such) once made every tap NaN.
TEST(RigPrepare, HostileCabinetCurvesGiveFiniteTaps) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, float>> bands;
    };
    // Neighbours matter because designing between two bands takes their difference: inf - inf is
    // NaN, and 3e38 - (-3e38) = 6e38 is beyond the largest float, about 3.4e38, although both ends
    // are finite.
    const Case cases[] = {
        {"two neighbouring infinities", {{20, inf}, {21, inf}}},
        {"neighbouring minus infinities", {{0, -inf}, {1, -inf}}},
        {"mixed infinities", {{30, inf}, {31, -inf}}},
        {"NaN", {{10, std::nanf("")}}},
        {"huge finite", {{40, 3e38f}, {41, -3e38f}}},
    };
    for (const Case& c : cases) {
        Rig r = Rig::fallback();
        // Plain indexing does not grow the curve, so the fallback rig must already hold every band
        // used in the cases, up to 41.
        for (auto [band, value] : c.bands) r.cab_db[band] = value;
        for (Instrument instrument : {Instrument::guitar, Instrument::bass}) {
            r.instrument = instrument;
            const Prepared p = Prepared::make(r, 48000.0f);
            float peak = 0.0f;
            for (float t : p.cab) {
                // ASSERT stops at the first bad tap instead of reporting a thousand or more of
                // them.
                ASSERT_TRUE(std::isfinite(t)) << c.what;
                peak = std::max(peak, std::abs(t));
            }
            // Taps that are all zero would pass the finite check, so the peak makes sure the
            // cabinet is not silent.
            EXPECT_GT(peak, 0.0f) << c.what;
        }
    }
    // A rig's bands play within the range of the built-in curves: +1000 dB and +30 dB design as +12 dB, -1000 dB
    // as -60 dB; inside the range every band designs as written.
    const auto with = [](float db) {
        Rig r = Rig::fallback();
        // Every band gets the same value, so the flat curves differ in level only.
        r.cab_db.assign(60, db);
        return Prepared::make(r, 48000.0f).cab;
    };
    // Whole tap vectors are compared exactly, which holds because a value outside the range is
    // replaced by its end before the design and the same input then gives the same bits. The two
    // EXPECT_NE lines guard the other side: a clamp that is too narrow, or a design that drops the
    // curve's overall level, would make them fail.
    EXPECT_EQ(with(1000.0f), with(12.0f));
    EXPECT_EQ(with(30.0f), with(12.0f));
    EXPECT_NE(with(11.0f), with(12.0f));
    EXPECT_EQ(with(-1000.0f), with(-60.0f));
    EXPECT_NE(with(-59.0f), with(-60.0f));
}

TEST(RigTargets, RegistryFindsExactNamesOnly) {
    // The registry is reached through free functions and shared by the whole process, so this
    // relies on no earlier test leaving a "chorus" behind. The test removes its own entry at the
    // end for the same reason.
    EXPECT_EQ(toskel::rig_runtime::target_get("chorus"), nullptr);  // empty registry
    EXPECT_EQ(toskel::rig_runtime::target_get(""), nullptr);
    toskel::rig_runtime::target_put("chorus", {0.5f, -0.5f}, 0.5f);
    const auto t = toskel::rig_runtime::target_get("chorus");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->samples.size(), 2u);
    EXPECT_EQ(t->rms, 0.5f);
    EXPECT_EQ(toskel::rig_runtime::target_get("Chorus"), nullptr);

    Rig r = Rig::fallback();
    r.target = "chorus";
    // Comparing pointers shows that the bundle holds the registered section itself and not a copy.
    // The name is looked up while preparing, and an unknown one gives a null target, not a
    // failure.
    EXPECT_EQ(Prepared::make(r, 48000.0f).target, t);
    r.target = "verse";
    EXPECT_EQ(Prepared::make(r, 48000.0f).target, nullptr);

    // The result tells whether there was something to remove, so a second call with the same name
    // returns false.
    EXPECT_TRUE(toskel::rig_runtime::target_remove("chorus"));
    EXPECT_FALSE(toskel::rig_runtime::target_remove("chorus"));
    EXPECT_EQ(toskel::rig_runtime::target_get("chorus"), nullptr);
    EXPECT_EQ(t->samples.size(), 2u);  // a holder keeps its section
}

}  // namespace

// The vocal rider measured on steady tones standing in for a held vowel: how far and how fast it rides toward
// the target, what happens below the gate and across onsets, what the detector's high-pass leaves out, the
// output trim's glide and the published meters.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "dsp/factory.h"
#include "dsp/tap/fx_tap.h"
#include "dsp/vocal_rhythm/rider.h"
#include "support/alloc_count.h"
#include "support/signal.h"
#include "support/sound_kit.h"

namespace {

using dsp::vocal_rhythm::rider::Rider;
constexpr double kRate = 48000.0;

// A 300 Hz tone whose RMS level is `db` dBFS.
std::vector<float> voice(double db, double seconds) {
    return korvane_test::sine(300.0, korvane_test::db_to_lin(db) * std::sqrt(2.0), kRate, std::size_t(seconds * kRate));
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Plays x (both channels) in blocks of 48 frames; returns the output and the ride after every block.
struct Ridden {
    std::vector<float> out;
    std::vector<float> ride;  // dB, one value per millisecond
};
Ridden ride(Rider& r, const std::vector<float>& x) {
    Ridden res{x, {}};
    std::vector<float> right = x;
    for (std::size_t at = 0; at < x.size(); at += 48) {
        const std::size_t n = std::min<std::size_t>(48, x.size() - at);
        r.process(std::span(res.out).subspan(at, n), std::span(right).subspan(at, n), {});
        res.ride.push_back(r.ride_db());
    }
    return res;
}

// The first millisecond (from `from`) at which the ride has come 63 % of the way from `start` to `end`.
double time_constant_ms(const std::vector<float>& ride, std::size_t from, float start, float end) {
    const float mark = start + 0.632f * (end - start);
    for (std::size_t i = from; i < ride.size(); ++i) {
        if ((end > start && ride[i] >= mark) || (end < start && ride[i] <= mark)) return double(i - from);
    }
    return 1e9;
}

Rider rider(const dsp::ParamMap& edits = {}) {
    Rider r;
    r.prepare(1024, float(kRate));
    dsp::ParamMap p = dsp::default_params("rider");
    for (const auto& [k, v] : edits) p[k] = v;
    r.set_params(p);
    return r;
}

TEST(VocalRider, RidesASteadyVoiceTowardTheTargetWithinTheRangeAtItsSpeed) {
    struct Case {
        double level_db;
        dsp::ParamMap edits;
        float ride_db;  // where it settles
        // When the ride is 63 % of the way there, in ms from the voice's start. While the 30 ms level rises from
        // silence the wanted gain sits at +range, so a boost to the range follows the speed from the first
        // sample; a cut starts after a short rise and lags a little.
        double tau_lo, tau_hi;
    };
    const Case cases[] = {
        {-24.0, {}, 6.0f, 245.0, 260.0},                         // +6 reaches the target -18
        {-30.0, {}, 6.0f, 245.0, 260.0},                         // +12 wanted, clamped to the range
        {-30.0, {{"range_db", 18.0}}, 12.0f, 150.0, 260.0},      // a wider range reaches it
        {-12.0, {}, -6.0f, 250.0, 320.0},                        // a loud voice comes down
        {-24.0, {{"speed_ms", 100.0}}, 6.0f, 95.0, 110.0},       // faster
        {-24.0, {{"target_db", -26.0}}, -2.0f, 250.0, 400.0},    // the target moved below the voice
    };
    for (const Case& k : cases) {
        Rider r = rider(k.edits);
        const Ridden res = ride(r, voice(k.level_db, 3.0));
        SCOPED_TRACE(k.level_db);
        EXPECT_NEAR(res.ride.back(), k.ride_db, 0.05f);
        const double tau = time_constant_ms(res.ride, 0, 0.0f, k.ride_db);
        EXPECT_GE(tau, k.tau_lo);
        EXPECT_LE(tau, k.tau_hi);
        // The last second measured as a user would: the output's RMS level.
        const double out_db = korvane_test::db(korvane_test::rms(res.out, std::size_t(2 * kRate)));
        EXPECT_NEAR(out_db, k.level_db + k.ride_db, 0.06);
    }
}

TEST(VocalRider, BelowTheGateABoostFallsBackIn40MsAndACutIsHeld) {
    struct Case {
        double level_db;
        float ride_db;
        float after_silence_db;
    };
    for (const Case k : {Case{-24.0, 6.0f, 0.0f}, Case{-14.0, -4.0f, -4.0f}}) {
        Rider r = rider();
        const std::size_t voiced_ms = 3000;
        const Ridden res = ride(r, joined({voice(k.level_db, 3.0), std::vector<float>(std::size_t(kRate), 0.0f)}));
        EXPECT_NEAR(res.ride[voiced_ms - 1], k.ride_db, 0.05f);
        // (The first 15 ms after the voice stops the ride still moves a little, before the levels part.)
        EXPECT_NEAR(res.ride.back(), k.after_silence_db, 0.1f) << k.level_db;
        if (k.ride_db > 0.0f) {
            // The voice stops: the 8 ms and 30 ms levels part at once, so the ride holds until the 8 ms level
            // has fallen 26 dB to the gate (about 48 ms); from there the boost falls with 40 ms to 1/e.
            const double tau = time_constant_ms(res.ride, voiced_ms, k.ride_db, 0.0f);
            EXPECT_GT(tau, 40.0 + 40.0);
            EXPECT_LT(tau, 40.0 + 55.0);
        }
        EXPECT_EQ(r.tap()->meter(1), 1.0f) << "gated";
    }
}

TEST(VocalRider, HoldsItsGainWhileTheFastAndSlowLevelsAreApart) {
    // A loud phrase ridden down by the full range, then a sudden drop of 20 dB: the 8 ms level falls away from
    // the 30 ms one, and while they are 6 dB or more apart the ride holds; it rises only once they meet again.
    Rider r = rider();
    const Ridden res = ride(r, joined({voice(-10.0, 2.0), voice(-30.0, 2.0)}));
    const float before = res.ride[1999];
    EXPECT_NEAR(before, -6.0f, 0.02f);
    EXPECT_EQ(res.ride[2020], res.ride[2090]);
    EXPECT_NEAR(res.ride[2090], before, 0.05f);
    EXPECT_NEAR(res.ride.back(), 6.0f, 0.05f);
}

TEST(VocalRider, TheDetectorHighPassKeepsRumbleOutOfTheLevel) {
    // A voice at -24 dBFS over a 30 Hz rumble at -16 dBFS: through the 80 Hz high-pass the rumble falls 17 dB
    // and the voice nearly alone sets the ride (+5.5); without it the level is -15.4 dBFS and the ride a cut.
    std::vector<float> x = voice(-24.0, 3.0);
    const std::vector<float> rumble =
        korvane_test::sine(30.0, korvane_test::db_to_lin(-16.0) * std::sqrt(2.0), kRate, x.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += rumble[i];
    Rider on = rider(), off = rider({{"voice_only", 0.0}});
    EXPECT_NEAR(ride(on, x).ride.back(), 5.5f, 0.3f);
    EXPECT_NEAR(ride(off, x).ride.back(), -18.0f + 15.36f, 0.3f);
}

TEST(VocalRider, TheOutputTrimGlidesAtAFixedStepPerSample) {
    Rider r = rider({{"gate_db", -20.0}});  // the voice stays below the gate: no ride
    std::vector<float> dc(2000, 0.01f), right = dc;
    std::vector<float> none;
    r.process(none, none, {});  // once a block has played, a new setting glides
    r.set_params({{"gate_db", -20.0}, {"output_db", -12.0}});
    r.process(dc, right, {});
    const float target = korvane_test::db_to_lin(-12.0f);
    // gain(n) = target + (1 - target) 0.998^n
    for (std::size_t n : {1u, 100u, 500u, 1999u}) {
        const double expect = 0.01 * (target + (1.0 - target) * std::pow(0.998, double(n)));
        EXPECT_NEAR(dc[n - 1], expect, 1e-6) << n;
    }
}

TEST(VocalRider, AnEmptyMapMeansTheDefaultsAndMetersDescribeTheLastBlock) {
    Rider a = rider(), b;
    b.prepare(1024, float(kRate));
    b.set_params({});
    const std::vector<float> x = voice(-24.0, 1.0);
    const Ridden ra = ride(a, x), rb = ride(b, x);
    EXPECT_EQ(ra.out, rb.out);
    const auto tap = b.tap();
    EXPECT_FLOAT_EQ(tap->meter(0), rb.ride.back());
    EXPECT_EQ(tap->meter(1), 0.0f);
    EXPECT_NEAR(tap->meter(2), -24.0f, 0.1f);
    EXPECT_EQ(tap->trace_rate(), 120.0f);
    // Trace 2 carries the ride, traces 0 and 1 the input and output levels (linear).
    float points[4];
    tap->ring(2).latest(points);
    EXPECT_NEAR(points[3], rb.ride.back(), 0.05f);
    tap->ring(1).latest(points);
    const float in_level = korvane_test::db_to_lin(-24.0f);
    EXPECT_NEAR(points[3], in_level * korvane_test::db_to_lin(rb.ride.back()), 0.002f);
}

TEST(VocalRider, TheFactoryMakesItAndNothingAllocatesWhileRiding) {
    auto p = dsp::create("rider");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->latency(), 0u);
    std::vector<float> l = voice(-30.0, 0.5), r = l;
    const dsp::ParamMap faster = {{"speed_ms", 60.0}};
    korvane_test::AllocScope scope;
    p->set_params(faster);
    p->process(l, r, {});
    p->reset();
    const std::size_t allocations = scope.count();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(dsp::vocal_rhythm::create("rider") != nullptr, true);
    EXPECT_EQ(dsp::vocal_rhythm::create("vocoder"), nullptr);
    EXPECT_EQ(dsp::vocal_rhythm::create("eq"), nullptr);
}

}  // namespace

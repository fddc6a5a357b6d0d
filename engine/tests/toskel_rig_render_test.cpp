// Offline rendering through rigs and the rigs made around NAM captures: level, alignment across host rates,
// the cabinet path against a direct convolution, and the -20 dB levelling of every fixture capture.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include "support/fixtures.h"
#include "support/learned_blob.h"
#include "toskel/cab/filters.h"
#include "toskel/cab/min_phase.h"
#include "toskel/excite/built_in.h"
#include "toskel/excite/level.h"
#include "toskel/rig/from_nam.h"
#include "toskel/rig/render.h"
#include "toskel/rig/rig.h"
#include "toskel/rig_runtime/learned_rt.h"

namespace {

using toskel::rig::Instrument;
using toskel::rig::Rig;
using Knobs = std::array<float, toskel::rig_runtime::kToneKnobs>;
namespace knob = toskel::rig_runtime::knob;

// A capture that fails to parse marks the test as failed but does not stop it, since a fatal
// assertion cannot be used in a function that returns a value. The caller then goes on with an
// empty capture. A file that cannot be opened leaves the text empty and goes through the same
// parse check.
toskel::nam::Capture fixture_capture(const char* file) {
    std::ifstream in(testing_support::fixtures_dir() / "nam" / file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto cap = toskel::nam::Capture::parse(text.str(), file);
    EXPECT_TRUE(cap.ok()) << file;
    return cap.ok() ? *cap : toskel::nam::Capture{};
}

// The braces zero every knob, and only the cabinet blend is raised to one, because zero would take
// the cabinet out of the sound. Tests start from this set and change a single knob, so a
// difference between two renders comes from that knob alone.
Knobs neutral() {
    Knobs k{};
    k[knob::cab_blend] = 1.0f;
    return k;
}

std::vector<float> riff_start(bool bass, float rate, float seconds) {
    std::vector<float> x = toskel::excite::built_in(bass, std::nullopt, rate).samples;
    // Cuts a longer riff short and pads a shorter one with silence, so the length depends only on
    // rate and seconds: 0.5 s at 44100 gives 22050 samples.
    x.resize(std::size_t(rate * seconds));
    return x;
}

// Rejects both NaN and infinities. An empty vector passes, so the callers compare the output size
// with the input size first.
bool all_finite(const std::vector<float>& x) {
    for (const float v : x) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// Flattens the starter's own drive and level settings so that the capture dominates the sound. The
// level stays at 0 dB, so unlike a rig from from_nam this one is not levelled to a target
// loudness. Fields not set here, the cabinet among them, keep the starter's values.
Rig nam_rig(const char* file, Instrument instrument = Instrument::guitar) {
    Rig r = Rig::starter(instrument, "clean");
    r.voicing = "linear";
    r.gain_db = 0;
    r.tight_hz = 15;
    r.push_db = 0;
    r.sag = 0;
    r.level_db = 0;
    r.nam = fixture_capture(file);
    return r;
}

TEST(RigRender, FactoryRigsGiveFiniteSoundOfSensibleLevel) {
    for (const Rig& rig : toskel::rig::factory()) {
        const bool bass = rig.instrument == Instrument::bass;
        const std::vector<float> in = riff_start(bass, 48000, 2.0f);
        const std::vector<float> out = toskel::rig::render(rig, neutral(), in, 48000);
        ASSERT_EQ(out.size(), in.size()) << rig.name;
        EXPECT_TRUE(all_finite(out)) << rig.name;
        const float db = toskel::excite::active_rms_db(out);
        EXPECT_GT(db, -40.0f) << rig.name;
        EXPECT_LT(db, 0.0f) << rig.name;
    }
}

TEST(RigRender, CabinetByFftMatchesADirectConvolution) {
    const Rig rig = Rig::starter(Instrument::guitar, "edge");
    const float rate = 48000;
    const std::vector<float> in = riff_start(false, rate, 0.5f);
    Knobs dry_knobs = neutral();
    dry_knobs[knob::cab_blend] = 0.0f;
    // With the blend at zero this is the rig's whole chain apart from the cabinet, which makes it
    // the input for the reference convolution below.
    const std::vector<float> dry = toskel::rig::render(rig, dry_knobs, in, rate);
    const std::vector<float> wet = toskel::rig::render(rig, neutral(), in, rate);
    Knobs half = neutral();
    half[knob::cab_blend] = 0.5f;
    const std::vector<float> mixed = toskel::rig::render(rig, half, in, rate);

    // The level is the last multiply, so convolving the (levelled) dry signal gives the levelled wet one.
    const std::vector<float> h = toskel::cab::min_phase(rig.cab_db, toskel::cab::cab_len(false, rate), rate);
    // At 48 kHz the 1024 taps last about 21 ms, well inside the half second of input, so the
    // comparison covers the full response and not just its beginning.
    ASSERT_EQ(h.size(), 1024u);
    double peak = 0, worst = 0, worst_mix = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        double acc = 0;
        // The bound k <= i treats everything before the first sample as silence and keeps the
        // unsigned i - k from wrapping. At i = 2 the sum is h[0]*dry[2] + h[1]*dry[1] +
        // h[2]*dry[0]. Summing in double keeps the reference's own rounding far below the
        // tolerance.
        for (std::size_t k = 0; k < h.size() && k <= i; ++k) acc += double(h[k]) * dry[i - k];
        peak = std::max(peak, std::abs(acc));
        worst = std::max(worst, std::abs(acc - wet[i]));
        // The blend is expected to be a plain linear mix in which dry and wet line up sample for
        // sample. A delay in either path would show up here even if the fully wet render matched.
        worst_mix = std::max(worst_mix, std::abs(0.5 * acc + 0.5 * dry[i] - mixed[i]));
    }
    // Two silent signals would agree perfectly, so the reference must carry real sound first. This
    // also keeps the divisions below away from zero. The limit of 1e-4 relative to the peak puts
    // the largest error 80 dB under it.
    ASSERT_GT(peak, 1e-3);
    EXPECT_LT(worst / peak, 1e-4);
    EXPECT_LT(worst_mix / peak, 1e-4);
}

TEST(RigRender, TinyBlendSkipsTheCabinet) {
    const Rig rig = Rig::starter(Instrument::bass, "grit");
    const std::vector<float> in = riff_start(true, 48000, 0.3f);
    const auto with_blend = [&](float b) {
        Knobs k = neutral();
        k[knob::cab_blend] = b;
        return toskel::rig::render(rig, k, in, 48000);
    };
    const std::vector<float> off = with_blend(0.0f);
    // These are exact comparisons of whole vectors. A blend of 0.0005 must give the very same
    // samples as zero, while 0.0006 must already change at least one, which pins the threshold
    // between the two.
    EXPECT_EQ(with_blend(0.0005f), off);
    EXPECT_NE(with_blend(0.0006f), off);
}

TEST(RigRender, KnobsReachTheSound) {
    // Output level and input trim act in dB; the gain knob drives the stages harder (less headroom: the
    // crest factor falls).
    const Rig rig = Rig::starter(Instrument::guitar, "crunch");
    const std::vector<float> in = riff_start(false, 48000, 1.0f);
    const std::vector<float> base = toskel::rig::render(rig, neutral(), in, 48000);
    Knobs louder = neutral();
    louder[knob::level_db] = -6.0f;
    const std::vector<float> quiet = toskel::rig::render(rig, louder, in, 48000);
    // Subtracting the two levels cancels the rig's own loudness, so only the knob's effect is
    // measured and the tolerance can be as tight as a thousandth of a dB.
    EXPECT_NEAR(toskel::excite::active_rms_db(quiet) - toskel::excite::active_rms_db(base), -6.0f, 1e-3);

    Knobs hot = neutral();
    hot[knob::gain] = 24.0f;
    const std::vector<float> driven = toskel::rig::render(rig, hot, in, 48000);
    // Peak level minus active RMS level, both in dB: a peak at -6 dB over an RMS of -18 dB gives
    // 12. A plain change of volume moves both equally and leaves the result alone, so the check
    // below responds to a change in the waveform's shape, not to loudness.
    const auto crest = [](const std::vector<float>& x) {
        float peak = 0;
        for (const float v : x) peak = std::max(peak, std::abs(v));
        return 20.0f * std::log10(peak) - toskel::excite::active_rms_db(x);
    };
    EXPECT_LT(crest(driven), crest(base));
}

// The first sample whose magnitude reaches a fifth of the largest.
std::size_t onset(const std::vector<float>& x) {
    float peak = 0;
    for (const float v : x) peak = std::max(peak, std::abs(v));
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The threshold follows the signal's own peak, so renders of different loudness can be
        // compared. A silent signal has a peak of zero and reports index 0, because zero reaches a
        // fifth of zero.
        if (std::abs(x[i]) >= 0.2f * peak) return i;
    }
    return x.size();
}

// Silence with 10 ms of a 220 Hz sine in it. Writes are not bounds checked, so at_s plus 0.01 must
// fit within length_s. At 48 kHz with a start of 0.25 s, the burst fills samples 12000 to 12479 of
// 24000.
std::vector<float> burst_at(float rate, float at_s, float length_s) {
    std::vector<float> x(std::size_t(rate * length_s), 0.0f);
    const std::size_t from = std::size_t(rate * at_s);
    for (std::size_t i = 0; i < std::size_t(rate * 0.01f); ++i) {
        x[from + i] = 0.3f * std::sin(2.0f * std::numbers::pi_v<float> * 220.0f * float(i) / rate);
    }
    return x;
}

TEST(RigRender, BridgedRatesStayAlignedWithTheInput) {
    // A 48 kHz capture at a 44.1 kHz host runs behind a bridge; the render drops its latency, so the sound
    // starts at the same time as at 48 kHz. Without the correction it would start 34 host samples late.
    const Rig rig = nam_rig("wavenet.nam");
    const std::vector<float> in48 = burst_at(48000, 0.25f, 0.5f);
    const std::vector<float> in44 = burst_at(44100, 0.25f, 0.5f);
    const std::vector<float> out48 = toskel::rig::render(rig, neutral(), in48, 48000);
    const std::vector<float> out44 = toskel::rig::render(rig, neutral(), in44, 44100);
    ASSERT_EQ(out48.size(), in48.size());
    ASSERT_EQ(out44.size(), in44.size());
    EXPECT_TRUE(all_finite(out48) && all_finite(out44));
    const double t48 = double(onset(out48)) / 48000.0, t44 = double(onset(out44)) / 44100.0;
    EXPECT_NEAR(t48, 0.25, 0.002);
    // Onsets are compared in seconds because the two renders have different sample rates. The
    // tolerance of 0.3 ms is about 13 samples at 44.1 kHz, while an uncorrected lag of 34 samples
    // would be about 0.77 ms and fail.
    EXPECT_NEAR(t44, t48, 0.0003);
}

TEST(RigRender, BlocksGiveTheTickByTickChannelAtEveryHostRate) {
    // The render runs the channel a block at a time (behind a bridge, the model-rate samples each stretch of
    // host samples makes due); the reference ticks it one model-rate sample at a time.
    for (const float rate : {48000.0f, 44100.0f, 96000.0f, 22050.0f}) {
        SCOPED_TRACE(rate);
        const Rig rig = nam_rig("lite.nam");
        const Knobs knobs = neutral();
        const std::vector<float> in = riff_start(false, rate, 0.3f);
        const std::vector<float> out = toskel::rig::render(rig, knobs, in, rate);

        std::optional<toskel::rig_runtime::LearnedRt> rt = toskel::rig_runtime::LearnedRt::make(rig, rate);
        ASSERT_TRUE(rt);
        ASSERT_EQ(rt->bridges.has_value(), rate != 48000.0f);
        const toskel::amp::ChanParams goal = toskel::rig_runtime::goal_params(rig, knobs);
        toskel::amp::Chan& chan = rt->chans[0];
        // The channel is configured with the same goal that each tick then receives, so the
        // reference has a constant target throughout. This has to come before the first tick.
        chan.configure(goal, rig.voicing_row(), false);
        const auto tick = [&](float x) { return chan.tick(x, goal, rig.voicing_row()); };
        const std::size_t lat = rt->latency();
        std::vector<float> want;
        // Zeros are fed in for as many extra samples as the latency, to push the tail out, and the
        // same number of outputs is dropped from the front. With a latency of 34, an input of n
        // samples yields n + 34 outputs, of which the last n are kept.
        for (std::size_t i = 0; i < in.size() + lat; ++i) {
            const float x = i < in.size() ? in[i] : 0.0f;
            const float y = rt->bridges ? (*rt->bridges)[0].process(x, tick) : tick(x);
            if (i >= lat) want.push_back(y);
        }
        ASSERT_EQ(out.size(), want.size());
        std::size_t differ = 0;
        // Comparing bit patterns is stricter than comparing floats: it tells +0 from -0. Counting
        // the mismatches lets a failure show how widespread the difference is.
        for (std::size_t i = 0; i < out.size(); ++i) differ += std::bit_cast<std::uint32_t>(out[i]) !=
                                                               std::bit_cast<std::uint32_t>(want[i]);
        EXPECT_EQ(differ, 0u);
        // Guards against both paths agreeing only because they are silent.
        EXPECT_GT(toskel::excite::active_rms_db(out), -60.0f);
    }
}

TEST(RigRender, LearnedRigsPlay) {
    for (const bool solo : {true, false}) {
        const toskel::neural::net::Arch arch{toskel::neural::net::Kind::gru, solo ? 1u : 2u, 8, 0, {}};
        Rig rig = Rig::starter(Instrument::guitar, "crunch");
        rig.learned = korvane_test::random_learned(arch, 3, 0.3f, 64, solo);
        const std::vector<float> in = riff_start(false, 44100, 0.5f);
        const std::vector<float> out = toskel::rig::render(rig, neutral(), in, 44100);
        ASSERT_EQ(out.size(), in.size());
        EXPECT_TRUE(all_finite(out));
        // The weights are random, so no particular loudness can be expected. The low floor only
        // shows that the network lets some signal through.
        EXPECT_GT(toskel::excite::active_rms_db(out), -90.0f);
    }
}

TEST(RigRender, UnplayableNetworkFallsBackToTheModelledAmp) {
    Rig rig = Rig::starter(Instrument::guitar, "crunch");
    const std::vector<float> in = riff_start(false, 48000, 0.3f);
    const std::vector<float> plain = toskel::rig::render(rig, neutral(), in, 48000);
    rig.learned = korvane_test::random_learned({toskel::neural::net::Kind::gru, 1, 8, 0, {}}, 3, 0.3f, 64);
    // Removing a single weight leaves the description of the network intact and spoils only the
    // data. The render must then equal the one made before any network was attached, sample for
    // sample.
    rig.learned->weights.pop_back();  // no longer decodes to the right size
    EXPECT_EQ(toskel::rig::render(rig, neutral(), in, 48000), plain);
}

// ---- Rigs around NAM captures ----

TEST(RigFromNam, EveryFixtureCaptureMakesALevelledRig) {
    // The whole riff is used rather than a shortened start, since the level is measured over it
    // and a cut version could read differently from the -20 dB target.
    const std::vector<float> riff = toskel::excite::built_in(false, std::nullopt, 48000).samples;
    struct Case {
        const char* file;
        bool check_output;  // render the riff again through the finished rig (the small networks only)
    };
    for (const Case& c : {Case{"wavenet.nam", true}, Case{"lstm.nam", true}, Case{"feather.nam", false},
                          Case{"lite.nam", false}, Case{"my_model.nam", false}}) {
        const toskel::nam::Capture cap = fixture_capture(c.file);
        const Rig rig = toskel::rig::from_nam(cap, Instrument::guitar, std::nullopt);
        EXPECT_EQ(rig.name, cap.name) << c.file;
        EXPECT_EQ(rig.voicing, "linear");
        EXPECT_EQ(rig.instrument, Instrument::guitar);
        using Five = std::array<double, 5>;
        EXPECT_EQ((Five{rig.gain_db, rig.tight_hz, rig.push_db, rig.sag, rig.low_clean}), (Five{0, 15, 0, 0, 0}));
        // The optional is tested before it is dereferenced, so a rig without its capture fails the
        // check instead of reading an empty optional.
        EXPECT_TRUE(rig.nam && *rig.nam == cap);
        EXPECT_FALSE(rig.report || rig.target || rig.learned);
        // None of the fixtures names a cabinet, so the prior cabinet follows the capture.
        EXPECT_EQ(rig.cab_db, toskel::cab::prior(false)) << c.file;
        ASSERT_TRUE(std::isfinite(rig.level_db));
        EXPECT_GT(rig.level_db, -36.0) << c.file;
        EXPECT_LT(rig.level_db, 36.0) << c.file;
        // The levelled rig plays the riff at -20 dB.
        if (c.check_output) {
            const float out_db = toskel::excite::active_rms_db(toskel::rig::render(rig, neutral(), riff, 48000));
            EXPECT_NEAR(out_db, -20.0f, 0.01f) << c.file;
        }
        // And the rig survives its document.
        const auto back = Rig::parse(rig.to_state());
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, rig);
        // Writing the parsed rig again must reproduce the same text, which also covers anything
        // the document holds that the equality operator might not compare.
        EXPECT_EQ(back->to_state(), rig.to_state());
    }
}

TEST(RigFromNam, CabinetChoice) {
    // Without a choice the cabinet follows a capture that has none of its own; a choice overrides.
    struct Case {
        const char* gear_type;
        std::optional<bool> cab;
        Instrument instrument;
        bool prior;
    };
    // The first two rows leave the choice open with gear that brings its own cabinet, so the curve
    // stays flat. The third forces the prior cabinet on such gear, and the fourth refuses it for a
    // bare amp, which would otherwise get one.
    for (const Case& c : {Case{"cab", std::nullopt, Instrument::guitar, false},
                          Case{"full_rig", std::nullopt, Instrument::bass, false},
                          Case{"cab", true, Instrument::bass, true}, Case{"amp", false, Instrument::guitar, false}}) {
        toskel::nam::Capture cap = fixture_capture("wavenet.nam");
        cap.gear_type = c.gear_type;
        const Rig rig = toskel::rig::from_nam(cap, c.instrument, c.cab);
        // A flat curve is sixty points of 0 dB, which neither boosts nor cuts at any of them.
        const std::vector<float> want =
            c.prior ? toskel::cab::prior(c.instrument == Instrument::bass) : std::vector<float>(60, 0.0f);
        EXPECT_EQ(rig.cab_db, want) << c.gear_type << " " << c.cab.value_or(-1);
        EXPECT_TRUE(std::isfinite(rig.level_db));
    }
}

// A capture's metadata is stored once in the rig's document: a long name stays whole in the capture, and the
// rig's display name takes only its first 200 bytes (never half a character).
TEST(RigFromNam, ALongCaptureNameIsStoredOnce) {
    toskel::nam::Capture cap = fixture_capture("wavenet.nam");
    const std::string plain = toskel::rig::from_nam(cap, Instrument::guitar, std::nullopt).to_state();
    // The two-byte character occupies bytes 200 and 201, so a cut after 200 bytes would split it,
    // and the display name has to stop at 199. The 4 MiB tail makes a second copy of the name
    // impossible to miss in the document's size.
    cap.name = std::string(199, 'a') + "\xc3\xa9" + std::string(4u << 20, 'b');
    const Rig rig = toskel::rig::from_nam(cap, Instrument::guitar, std::nullopt);
    EXPECT_EQ(rig.name, std::string(199, 'a'));
    EXPECT_EQ(rig.nam->name, cap.name);
    const std::string doc = rig.to_state();
    // The allowance is one copy of the long name plus 1000 bytes, which leaves room for the
    // shortened display name but not for another 4 MiB.
    EXPECT_LT(doc.size(), plain.size() + cap.name.size() + 1000);
    const auto back = Rig::parse(doc);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->nam->name, cap.name);
}

TEST(RigFromNam, BassRigsAreLevelledWithTheBassRiff) {
    const Rig rig = toskel::rig::from_nam(fixture_capture("wavenet.nam"), Instrument::bass, std::nullopt);
    EXPECT_EQ(rig.instrument, Instrument::bass);
    EXPECT_EQ(rig.cab_db, toskel::cab::prior(true));
    const std::vector<float> riff = toskel::excite::built_in(true, std::nullopt, 48000).samples;
    // The bass riff is rendered through the finished rig, bass cabinet included. A level worked
    // out from the guitar riff would be unlikely to land within a hundredth of a dB here.
    EXPECT_NEAR(toskel::excite::active_rms_db(toskel::rig::render(rig, neutral(), riff, 48000)), -20.0f, 0.01f);
}

}  // namespace

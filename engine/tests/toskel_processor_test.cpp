// The amp-capture processor: its output against the offline rig renderer (with bridges and across the mono
// switch), rig swaps with their fades, state loads that rebuild only what changed, the latency report, the A/B
// switch, meters, parameters and the no-allocation rule of the audio thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <vector>

#include "dsp/factory.h"
#include "dsp/handover.h"
#include "dsp/tap/fx_tap.h"
#include "nam_files.h"
#include "support/alloc_count.h"
#include "support/fixtures.h"
#include "support/learned_blob.h"
#include "toskel/excite/built_in.h"
#include "toskel/nam/capture.h"
#include "toskel/proc/toskel.h"
#include "toskel/rig/render.h"
#include "toskel/rig/rig.h"
#include "toskel/rig_runtime/targets.h"

namespace {

using toskel::rig::Instrument;
using toskel::rig::Rig;
using toskel::proc::Toskel;
namespace knob = toskel::rig_runtime::knob;
using Knobs = std::array<float, toskel::rig_runtime::kKnobCount>;
using Signal = std::vector<float>;

std::string fixture_text(const char* file) {
    namespace fs = std::filesystem;
    std::ifstream in(testing_support::fixtures_dir() / "nam" / file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Rig nam_rig(const char* file, bool cab = true) {
    auto cap = toskel::nam::Capture::parse(fixture_text(file), file);
    EXPECT_TRUE(cap.ok()) << file;
    Rig r = Rig::starter(Instrument::guitar, "clean");
    r.name = file;
    r.voicing = "linear";
    r.gain_db = 0;
    r.tight_hz = 15;
    if (!cab) r.cab_db.assign(60, 0.0f);
    r.nam = cap.ok() ? *cap : toskel::nam::Capture{};
    return r;
}

Rig learned_rig() {
    toskel::neural::net::Arch arch;
    arch.kind = toskel::neural::net::Kind::tcn;
    arch.inputs = 2;
    arch.width = 4;
    arch.kernel = 3;
    arch.dilations = {1, 2, 4};
    Rig r = Rig::fallback();
    r.name = "learned";
    r.learned = korvane_test::random_learned(arch, 11, 0.3f, 64, false);
    return r;
}

Knobs knobs_with(std::initializer_list<std::pair<std::size_t, float>> set) {
    Knobs k = toskel::rig_runtime::default_knobs();
    for (auto [i, v] : set) k[i] = v;
    return k;
}

dsp::ParamMap param_map(const Knobs& k) {
    static constexpr const char* kKeys[] = {"gain",     "bass",      "mid",      "treble",   "presence",
                                            "tight",    "cab_blend", "level_db", "input_db", "ab"};
    dsp::ParamMap m;
    for (std::size_t i = 0; i < k.size(); ++i) m[kKeys[i]] = k[i];
    return m;
}

// A processor built as the plug-in runtime builds one (prepare, state, parameters): a state that arrives
// before the first block is installed at once, so it plays `rig` from its first sample without a swap fade.
std::unique_ptr<Toskel> playing(const Rig& rig, float rate, const Knobs& knobs = toskel::rig_runtime::default_knobs()) {
    auto t = std::make_unique<Toskel>();
    t->prepare(1024, rate);
    t->set_state(rig.to_state());
    t->set_params(param_map(knobs));
    EXPECT_FALSE(t->pending());
    EXPECT_EQ(t->swap_fade(), 1.0f);
    return t;
}

struct Stereo {
    Signal left, right;
};

// Runs the signals through in blocks of `block` samples; `each` runs before every block with its start.
template <class Each>
Stereo run(Toskel& t, Signal left, Signal right, std::size_t block, Each&& each, bool transport = false) {
    dsp::ProcessCtx ctx;
    ctx.playing = transport;
    for (std::size_t at = 0; at < left.size(); at += block) {
        const std::size_t n = std::min(block, left.size() - at);
        each(at);
        t.process(std::span<float>(left.data() + at, n), std::span<float>(right.data() + at, n), ctx);
    }
    return {std::move(left), std::move(right)};
}
Stereo run(Toskel& t, Signal left, Signal right, std::size_t block = 256) {
    return run(t, std::move(left), std::move(right), block, [](std::size_t) {});
}

// One silent block: from then on a new rig waits for the swap fade instead of being installed at once.
void start(Toskel& t) {
    Signal l(64, 0.0f), r(64, 0.0f);
    t.process(l, r, {});
}

Signal riff(float rate, float seconds, bool bass = false) {
    Signal x = toskel::excite::built_in(bass, std::nullopt, rate).samples;
    x.resize(std::size_t(rate * seconds));
    return x;
}

Signal sine(double hz, double amp, float rate, std::size_t n) {
    Signal x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = float(amp * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return x;
}

double max_jump(const Signal& x, std::size_t from = 1, std::size_t to = SIZE_MAX) {
    double m = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, x.size()); ++i)
        m = std::max(m, double(std::abs(x[i] - x[i - 1])));
    return m;
}

double rms(const Signal& x, std::size_t from, std::size_t to) {
    double s = 0;
    for (std::size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
    return std::sqrt(s / double(to - from));
}

std::span<const float, toskel::rig_runtime::kToneKnobs> tone(const Knobs& k) {
    return std::span<const float, toskel::rig_runtime::kToneKnobs>(k.data(), toskel::rig_runtime::kToneKnobs);
}

TEST(ToskelProcessor, IsWhatTheFactoryBuildsForItsId) {
    auto p = dsp::create("toskel");
    ASSERT_NE(p, nullptr);
    auto* t = dynamic_cast<Toskel*>(p.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rig().name, "Crunch guitar");
    EXPECT_EQ(t->sample_rate(), 48000.0f);
    EXPECT_EQ(t->latency(), 0u);
    EXPECT_NE(t->tap(), nullptr);
}

// With its reported latency removed the processor plays exactly what the offline renderer makes of the same
// rig, knobs and input; the renderer's cabinet is an FFT convolution, so a modelled amp with a cabinet is
// compared within float rounding.
TEST(ToskelProcessor, OutputEqualsTheRenderedRig) {
    struct Case {
        const char* what;
        Rig rig;
        float rate;
        Knobs knobs;
        std::size_t latency;
        double tolerance;  // relative to the output's peak; 0 = bit for bit
    };
    const Case cases[] = {
        {"WaveNet capture at its own rate", nam_rig("wavenet.nam"), 48000,
         knobs_with({{knob::gain, 3}, {knob::bass, 2}}), 0, 0},
        {"LSTM capture without cabinet", nam_rig("lstm.nam", false), 48000, knobs_with({{knob::treble, -3}}), 0, 0},
        {"48 kHz capture at a 44.1 kHz host, through the bridge", nam_rig("wavenet.nam"), 44100,
         knobs_with({{knob::level_db, -2}}), 34, 0},
        {"learned correction network at 44.1 kHz", learned_rig(), 44100, knobs_with({{knob::mid, 4}}), 34, 0},
        {"learned correction network at 96 kHz", learned_rig(), 96000, toskel::rig_runtime::default_knobs(), 66, 0},
        {"modelled amp, cabinet bypassed", Rig::starter(Instrument::guitar, "high_gain"), 48000,
         knobs_with({{knob::cab_blend, 0}, {knob::tight, 0.5f}}), 0, 0},
        {"modelled bass amp with its cabinet", Rig::starter(Instrument::bass, "driven"), 48000,
         knobs_with({{knob::cab_blend, 0.7f}, {knob::input_db, 4}}), 0, 2e-5},
    };
    for (const Case& c : cases) {
        auto t = playing(c.rig, c.rate, c.knobs);
        EXPECT_EQ(t->latency(), c.latency) << c.what;
        const Signal in = riff(c.rate, 0.4f);
        // A hand-made rig louder than the player's own plays held (rig/bound.h): the renderer is told how far.
        const Signal expected = toskel::rig::render(c.rig, tone(c.knobs), in, c.rate, t->cut_db());
        const Stereo out = run(*t, in, in, 200);
        double peak = 0;
        for (float v : expected) peak = std::max(peak, double(std::abs(v)));
        ASSERT_GT(peak, 1e-3) << c.what;
        std::size_t bad = 0;
        for (std::size_t i = c.latency; i < in.size(); ++i) {
            const float e = expected[i - c.latency];
            const bool same = c.tolerance == 0 ? out.left[i] == e : std::abs(out.left[i] - e) <= c.tolerance * peak;
            if (!same || out.right[i] != out.left[i]) ++bad;
        }
        EXPECT_EQ(bad, 0u) << c.what;
    }
}

// After more than a second of identical channels the chain runs once; when the channels part, the right one
// continues from the left one's state, so both still equal the renderer's output bit for bit.
TEST(ToskelProcessor, MonoInputRunsOnceAndTheRightChannelContinues) {
    const float rate = 48000;
    const Knobs knobs = knobs_with({{knob::cab_blend, 0}});
    for (const Rig& rig : {Rig::fallback(), nam_rig("wavenet.nam")}) {
        auto t = playing(rig, rate, knobs);
        const Signal left = riff(rate, 1.3f);
        const std::size_t n = left.size();
        Signal right = left;
        const std::size_t split = std::size_t(1.15 * rate);
        const Signal extra = sine(330, 0.05, rate, n);
        for (std::size_t i = split; i < n; ++i) right[i] += extra[i];

        std::vector<std::pair<std::size_t, bool>> modes;
        const Stereo out = run(*t, left, right, 480, [&](std::size_t at) { modes.emplace_back(at, t->mono()); });
        // Mono mode starts in the first block after one second of identical channels and ends at the split.
        bool seen_mono = false;
        for (auto [at, mono] : modes) {
            // The mode read at a block's start is the previous block's.
            if (at <= std::size_t(rate)) {
                EXPECT_FALSE(mono) << at;
            } else if (at >= std::size_t(rate) + 480 && at <= split) {
                EXPECT_TRUE(mono) << at;
            } else if (at > split + 480) {
                EXPECT_FALSE(mono) << at;
            }
            seen_mono = seen_mono || mono;
        }
        EXPECT_TRUE(seen_mono);

        const Signal want_left = toskel::rig::render(rig, tone(knobs), left, rate, t->cut_db());
        const Signal want_right = toskel::rig::render(rig, tone(knobs), right, rate, t->cut_db());
        std::size_t bad = 0;
        for (std::size_t i = 0; i < n; ++i) bad += out.left[i] != want_left[i] || out.right[i] != want_right[i];
        EXPECT_EQ(bad, 0u) << rig.name;
    }
}

TEST(ToskelProcessor, StateLoadsRebuildOnlyWhatChanged) {
    const Rig base = Rig::starter(Instrument::guitar, "edge");
    struct Case {
        const char* what;
        std::optional<std::string> state;
        bool pending;
        std::string playing;  // the rig's name once installed
    };
    Rig louder = base;
    louder.level_db += 3;
    louder.name = "louder";
    Rig hotter = base;
    hotter.gain_db += 6;
    hotter.name = "hotter";
    Rig other_voicing = base;
    other_voicing.voicing = "fuzz";
    other_voicing.name = "fuzzier";
    Rig other_cab = base;
    other_cab.cab_db[10] += 1;
    other_cab.name = "other cab";
    Rig bass = base;
    bass.instrument = Instrument::bass;
    bass.name = "bass";
    const Case cases[] = {
        {"the same text", base.to_state(), false, base.name},
        {"only the level", louder.to_state(), false, "louder"},
        {"only the gain", hotter.to_state(), false, "hotter"},
        {"another voicing", other_voicing.to_state(), true, "fuzzier"},
        {"another cabinet", other_cab.to_state(), true, "other cab"},
        {"another instrument", bass.to_state(), true, "bass"},
        {"a capture", nam_rig("lstm.nam").to_state(), true, "lstm.nam"},
        {"no state", std::nullopt, true, "Crunch guitar"},
        {"not a rig", std::string("{\"name\": 1}"), true, "Crunch guitar"},
    };
    for (const Case& c : cases) {
        Toskel t;
        t.set_state(base.to_state());
        t.prepare(1024, 48000);
        start(t);
        const toskel::amp::ChanParams before = t.goal();
        t.set_state(c.state);
        EXPECT_EQ(t.pending(), c.pending) << c.what;
        EXPECT_EQ(t.last_state(), c.state) << c.what;
        if (!c.pending) {
            EXPECT_EQ(t.rig().name, c.playing) << c.what;
        } else {
            EXPECT_EQ(t.rig().name, base.name) << c.what;  // still playing the old rig until the swap
            run(t, Signal(2048, 0.0f), Signal(2048, 0.0f), 128);
            EXPECT_FALSE(t.pending()) << c.what;
            EXPECT_EQ(t.rig().name, c.playing) << c.what;
        }
        if (c.what == std::string("only the level")) {
            EXPECT_GT(t.goal().level, before.level * 1.4f);
        } else if (c.what == std::string("only the gain")) {
            EXPECT_EQ(t.goal().gain_db, before.gain_db + 6);
        }
    }

    // The same text twice builds nothing the second time, even when the first left a bundle pending.
    Toskel t;
    t.prepare(1024, 48000);
    start(t);
    t.set_state(other_voicing.to_state());
    ASSERT_TRUE(t.pending());
    t.set_state(other_voicing.to_state());
    EXPECT_TRUE(t.pending());
    run(t, Signal(2048, 0.0f), Signal(2048, 0.0f), 128);
    t.set_state(other_voicing.to_state());
    EXPECT_FALSE(t.pending());
}

TEST(ToskelProcessor, SwapFadesOutAndInWithoutAClick) {
    const float rate = 48000;
    const Rig a = Rig::starter(Instrument::guitar, "clean");
    const Rig b = Rig::starter(Instrument::guitar, "high_gain");
    const Signal in = riff(rate, 0.6f);
    const std::size_t block = 64, swap_at = 12800;  // a block boundary inside a ringing chord

    // Each rig on its own over the same input: the largest step either makes between two samples.
    const double own = std::max(max_jump(run(*playing(a, rate), in, in, block).left),
                                max_jump(run(*playing(b, rate), in, in, block).left));

    auto t = playing(a, rate);
    std::size_t installed_at = 0;
    const Stereo out = run(*t, in, in, block, [&](std::size_t at) {
        if (at == swap_at) t->set_state(b.to_state());
        if (at > swap_at && installed_at == 0 && !t->pending()) installed_at = at;
    });
    ASSERT_GT(installed_at, swap_at);
    EXPECT_EQ(t->rig().name, b.name);
    // 6 ms out (288 samples), the install at the end of that block, then 6 ms in.
    EXPECT_LE(installed_at - swap_at, 288 + block);
    EXPECT_LT(std::abs(out.left[swap_at + 287]), 1e-6f);
    EXPECT_EQ(out.left[swap_at + 289], 0.0f);
    EXPECT_NE(out.left[swap_at + 200], 0.0f);
    EXPECT_LE(max_jump(out.left), own);
    EXPECT_EQ(t->swap_fade(), 1.0f);
    // The quiet stretch is only as long as the fades need.
    std::size_t silent = 0;
    for (float v : out.left) silent += v == 0.0f;
    EXPECT_LT(silent, 3 * block);
}

TEST(ToskelProcessor, LatencyReportsThePendingRigBeforeTheSwap) {
    Toskel t;
    t.prepare(1024, 44100);
    EXPECT_EQ(t.latency(), 0u);
    start(t);
    t.set_state(learned_rig().to_state());
    EXPECT_TRUE(t.pending());
    EXPECT_EQ(t.latency(), 34u);
    EXPECT_FALSE(t.has_runtime());
    run(t, Signal(1024, 0.0f), Signal(1024, 0.0f), 128);
    EXPECT_TRUE(t.has_runtime());
    EXPECT_EQ(t.latency(), 34u);
    t.set_state(Rig::fallback().to_state());
    EXPECT_EQ(t.latency(), 0u);  // what comes next has no bridge
    t.prepare(1024, 48000);
    EXPECT_EQ(t.latency(), 0u);
}

TEST(ToskelProcessor, PlaysWithoutAllocating) {
    struct Case {
        const char* what;
        Rig first, second;
        float rate;
    };
    const Case cases[] = {
        {"modelled amps", Rig::fallback(), Rig::starter(Instrument::bass, "grit"), 48000},
        {"modelled amp to a capture", Rig::fallback(), nam_rig("wavenet.nam"), 48000},
        {"capture to a bridged learned amp", nam_rig("lstm.nam"), learned_rig(), 44100},
    };
    for (const Case& c : cases) {
        auto t = playing(c.first, c.rate);
        const Signal in = riff(c.rate, 0.3f);
        start(*t);
        t->set_state(c.second.to_state());
        ASSERT_TRUE(t->pending());
        Signal l = in, r = in;
        dsp::ProcessCtx ctx;
        korvane_test::AllocScope scope;
        for (std::size_t at = 0; at + 256 <= l.size(); at += 256) {
            ctx.playing = at > 1024;
            if (at == 2048) t->set_param_real(knob::gain, 6);
            if (at == 4096) t->set_param_real(knob::ab, 1);  // no target section: nothing to play
            t->process(std::span<float>(l.data() + at, 256), std::span<float>(r.data() + at, 256), ctx);
        }
        EXPECT_EQ(scope.count(), 0u) << c.what;
        EXPECT_EQ(scope.frees(), 0u) << c.what;
        EXPECT_FALSE(t->pending()) << c.what;
        EXPECT_EQ(t->rig().name, c.second.name) << c.what;
    }
}

// A processor that was never prepared has reserved no room for cabinets: the install may allocate, in its own
// block only.
TEST(ToskelProcessor, OnlyAnUnreservedInstallAllocates) {
    Toskel t;
    start(t);
    t.set_state(Rig::starter(Instrument::bass, "driven").to_state());
    ASSERT_TRUE(t.pending());
    std::vector<float> l(256, 0.1f), r(256, 0.1f);
    for (int b = 0; b < 20; ++b) {
        const bool was_pending = t.pending();
        korvane_test::AllocScope scope;
        t.process(l, r, {});
        if (!(was_pending && !t.pending())) {
            EXPECT_EQ(scope.count(), 0u) << "block " << b;
        }
    }
    EXPECT_FALSE(t.pending());
}

TEST(ToskelProcessor, ParametersClampAndUnknownIndicesAreRefused) {
    Toskel t;
    t.prepare(1024, 48000);
    t.set_params(dsp::ParamMap{{"gain", 50.0}, {"tight", -3.0}, {"level_db", std::nan("")}, {"ab", 0.7}});
    EXPECT_EQ(t.param(knob::gain), 24.0f);
    EXPECT_EQ(t.param(knob::tight), -1.0f);
    EXPECT_EQ(t.param(knob::level_db), 0.0f);
    EXPECT_EQ(t.param(knob::ab), 0.7f);
    t.set_params({});
    for (std::size_t i = 0; i < toskel::rig_runtime::kKnobCount; ++i)
        EXPECT_EQ(t.param(i), i == knob::cab_blend ? 1.0f : 0.0f) << i;

    const toskel::amp::ChanParams goal = t.goal();
    EXPECT_FALSE(t.set_param_real(12, 5.0));
    EXPECT_FALSE(t.set_param_real(10, 5.0));
    EXPECT_EQ(t.goal(), goal);
    EXPECT_TRUE(t.set_param_real(knob::presence, -40.0));
    EXPECT_EQ(t.param(knob::presence), -12.0f);
    EXPECT_EQ(t.goal().presence_db, -12.0f);
}

// Parameter changes glide over about 25 ms, without steps.
TEST(ToskelProcessor, ParameterChangesAreSmoothed) {
    const float rate = 48000;
    auto t = playing(Rig::starter(Instrument::guitar, "clean"), rate);
    const Signal in = sine(220, 0.2, rate, 24000);
    std::vector<float> level;
    const Stereo out = run(*t, in, in, 64, [&](std::size_t at) {
        if (at == 6400) t->set_param_real(knob::level_db, -20);
        level.push_back(t->smoothed().level);
    });
    EXPECT_FLOAT_EQ(level.back(), t->goal().level);
    // Between the blocks the smoothed level moves by a = 1 - exp(-64 / 1200) of its distance.
    const std::size_t k = 6400 / 64 + 2;
    const float a = float(1 - std::exp(-64.0 / (0.025 * rate)));
    EXPECT_NEAR(level[k] - level[k - 1], a * (t->goal().level - level[k - 1]), 1e-5);
    const double before = rms(out.left, 4000, 6400), after = rms(out.left, 20000, 24000);
    EXPECT_NEAR(20 * std::log10(after / before), -20.0, 0.2);
    EXPECT_LT(max_jump(out.left, 6400), max_jump(out.left, 1000, 6400) * 1.01);
}

TEST(ToskelProcessor, AbPlaysTheTargetSectionAtTheRigsLoudness) {
    const float rate = 48000;
    const std::size_t len = 9600;  // 0.2 s loop
    const Signal target = sine(440, 0.1, rate, len);
    toskel::rig_runtime::target_put("solo", target, float(0.1 / std::sqrt(2.0)));

    Rig rig = Rig::starter(Instrument::guitar, "edge");
    rig.target = "solo";
    auto t = playing(rig, rate);
    const Signal in = sine(196, 0.3, rate, 72000);  // a steady note, so its loudness is known
    const std::size_t on = 48000;
    std::vector<float> mix;
    const Stereo out = run(*t, in, in, 240, [&](std::size_t at) {
        if (at == on) t->set_param_real(knob::ab, 1);
        if (at > on) mix.push_back(t->ab_mix());
    });
    // A linear crossfade that completes in 20 ms (960 samples: four blocks).
    EXPECT_NEAR(mix[0], 0.25f, 1e-4);
    EXPECT_NEAR(mix[1], 0.5f, 1e-4);
    EXPECT_NEAR(mix[3], 1.0f, 1e-4);
    EXPECT_EQ(mix[4], 1.0f);
    EXPECT_EQ(t->tap()->meter(Toskel::kMeterAbMix), 1.0f);
    // Then only the target plays: the looped sine with 20 ms edges, scaled by one gain that brings it to the
    // loudness the rig played at.
    const std::size_t from = on + 960, to = from + 2 * len;
    for (std::size_t i = from; i < to; ++i) EXPECT_EQ(out.left[i], out.right[i]);
    double lo = 1e9, hi = 0;
    for (std::size_t i = from; i < to; ++i) {
        const std::size_t ph = (i - on) % len;
        if (ph > 960 && ph < len - 960 && std::abs(target[ph]) > 0.05) {
            lo = std::min(lo, double(out.left[i]) / target[ph]);
            hi = std::max(hi, double(out.left[i]) / target[ph]);
        }
    }
    EXPECT_NEAR(lo, hi, 1e-3 * hi);
    EXPECT_GT(lo, 1.0);
    EXPECT_LE(hi, 8.0);
    const double played = rms(out.left, on - 24000, on);
    EXPECT_NEAR(20 * std::log10(hi * 0.1 / std::sqrt(2.0) / played), 0.0, 0.5);
    EXPECT_EQ(t->tap()->meter(Toskel::kMeterTargetProgress), float((in.size() - on) % len) / float(len));

    // Without a target section ab changes nothing.
    Rig plain = rig;
    plain.target = "nowhere";
    auto with_ab = playing(plain, rate, knobs_with({{knob::ab, 1}}));
    auto without = playing(plain, rate);
    const Signal note = riff(rate, 0.3f);
    EXPECT_EQ(run(*with_ab, note, note).left, run(*without, note, note).left);
    EXPECT_EQ(with_ab->ab_mix(), 0.0f);
    toskel::rig_runtime::target_remove("solo");
}

TEST(ToskelProcessor, StartingTheTransportRestartsTheTargetLoop) {
    toskel::rig_runtime::target_put("loop", sine(100, 0.1, 48000, 48000), 0.07f);
    Rig rig = Rig::fallback();
    rig.target = "loop";
    auto t = playing(rig, 48000, knobs_with({{knob::ab, 1}}));
    const Signal in(4800, 0.0f);
    run(*t, in, in, 480, [](std::size_t) {}, false);
    EXPECT_EQ(t->playhead(), 4800u);
    Signal l(480, 0.0f), r(480, 0.0f);
    dsp::ProcessCtx ctx;
    ctx.playing = true;
    t->process(l, r, ctx);
    EXPECT_EQ(t->playhead(), 480u);  // from the beginning again
    t->process(l, r, ctx);
    EXPECT_EQ(t->playhead(), 960u);
    t->reset();
    EXPECT_EQ(t->playhead(), 0u);
    toskel::rig_runtime::target_remove("loop");
}

TEST(ToskelProcessor, MetersReadTheBlock) {
    auto t = playing(Rig::starter(Instrument::guitar, "crunch"), 48000);
    Signal l = sine(200, 0.25, 48000, 4800), r = sine(200, 0.5, 48000, 4800);
    const Stereo out = run(*t, l, r, 4800);
    const auto tap = t->tap();
    EXPECT_FLOAT_EQ(tap->meter(Toskel::kMeterInPeak), 0.5f);
    double peak = 0;
    for (std::size_t i = 0; i < 4800; ++i) peak = std::max(peak, std::abs(0.5 * (out.left[i] + out.right[i])));
    EXPECT_FLOAT_EQ(tap->meter(Toskel::kMeterOutPeak), float(peak));
    EXPECT_GT(tap->meter(Toskel::kMeterDrivePeak), 0.5f);  // 30 dB of drive times the 0.6 share on the first stage
    EXPECT_GT(tap->meter(Toskel::kMeterSagDb), 0.0f);
    EXPECT_EQ(tap->meter(Toskel::kMeterAbMix), 0.0f);
    Signal scope(8192);
    tap->ring(0).latest(scope);
    EXPECT_FLOAT_EQ(scope.back(), 0.5f * (out.left.back() + out.right.back()));
}

// The fixtures' small WaveNet capture as if it had been made at `rate`, without a cabinet.
Rig capture_at(double rate) {
    Rig r = nam_rig("wavenet.nam", false);
    r.nam->sample_rate = rate;
    return r;
}

// A capture of another rate loaded while active, as the plug-in runtime builds it: a new processor held to the
// latency of the activation, handed the one it replaces. A capture that bridges with less delay has its input
// delayed by the rest (exactly what a fresh processor plays of the input behind that many zeros); one that needs
// more asks for the restart and meanwhile the replaced processor's sound goes on, sample for sample.
TEST(ToskelProcessor, ACaptureLoadedWhileHeldPlaysExactlyAsLateAsTheHeldLatency) {
    const float rate = 48000;
    const std::size_t block = 200, at = 12000;
    Signal in = riff(rate, 0.5f);
    const Signal hum = sine(110.0, 0.2, rate, in.size());
    for (std::size_t i = 0; i < in.size(); ++i) in[i] += hum[i];
    struct Case {
        double from, to;       // the capture rates
        std::size_t held, needs;  // their bridges' delays at 48 kHz
    };
    const Case cases[] = {{48000, 44100, 0, 37}, {44100, 48000, 37, 0}, {96000, 44100, 33, 37},
                          {44100, 96000, 37, 33}, {48000, 96000, 0, 33}, {96000, 48000, 33, 0}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(int(c.from)) + " Hz to " + std::to_string(int(c.to)) + " Hz";
        auto first = playing(capture_at(c.from), rate);
        ASSERT_EQ(first->latency(), c.held) << what;
        first->hold_latency(c.held);
        const Stereo before = run(*first, Signal(in.begin(), in.begin() + at), Signal(in.begin(), in.begin() + at), block);

        auto next = playing(capture_at(c.to), rate);
        next->hold_latency(c.held);
        EXPECT_EQ(next->latency(), c.needs) << what << ": the latency it asks the restart for";
        dsp::Handover handover;
        handover.previous = first.get();
        EXPECT_EQ(next->install_prebuilt(handover), c.needs > c.held) << what;
        const Signal rest(in.begin() + at, in.end());
        const Stereo after = run(*next, rest, rest, block);

        Signal expected;
        if (c.needs > c.held) {
            auto uninterrupted = playing(capture_at(c.from), rate);
            uninterrupted->hold_latency(c.held);
            expected = run(*uninterrupted, in, in, block).left;
            EXPECT_EQ(Signal(expected.begin(), expected.begin() + at), before.left) << what;
            expected.erase(expected.begin(), expected.begin() + at);
        } else {
            Signal late(c.held - c.needs, 0.0f);
            late.insert(late.end(), rest.begin(), rest.end());
            expected = run(*playing(capture_at(c.to), rate), late, late, block).left;
            expected.resize(rest.size());
        }
        std::size_t bad = 0;
        for (std::size_t i = 0; i < rest.size(); ++i) bad += after.left[i] != expected[i] || after.right[i] != expected[i];
        EXPECT_EQ(bad, 0u) << what;
        EXPECT_GT(rms(after.left, 0, rest.size()), 1e-3) << what;
    }
}

// A processor held to less than its capture's bridge needs and handed nothing to carry on (a host of the engine
// other than the plug-in runtime) plays the rig's own channels without the network, exactly as late as held,
// and still asks for the latency the capture needs.
TEST(ToskelProcessor, ACaptureThatNeedsMoreThanHeldPlaysTheRigWithoutItsNetworkUntilTheRestart) {
    const float rate = 48000;
    const std::size_t held = 20;
    const Signal in = riff(rate, 0.3f);
    // Quiet enough that neither the rig nor its channels alone are held below their own level (rig/bound.h).
    Rig quiet_capture = capture_at(44100);
    quiet_capture.level_db = -30.0;
    auto t = playing(quiet_capture, rate);
    EXPECT_EQ(t->cut_db(), 0.0);
    t->hold_latency(held);
    EXPECT_FALSE(t->has_runtime());
    EXPECT_EQ(t->latency(), 37u);
    const Stereo out = run(*t, in, in, 256);

    Rig plain = quiet_capture;
    plain.nam.reset();
    Signal late(held, 0.0f);
    late.insert(late.end(), in.begin(), in.end());
    const Signal expected = run(*playing(plain, rate), late, late, 256).left;
    std::size_t bad = 0;
    for (std::size_t i = 0; i < in.size(); ++i) bad += out.left[i] != expected[i];
    EXPECT_EQ(bad, 0u);
    EXPECT_GT(rms(out.left, held, in.size()), 1e-3);
}

// Digital silence through every kind of capture among the fixtures (an LSTM's settled state answers zeros with a
// constant of its own, a WaveNet with its biases) and a Linear one with a bias comes out as silence, bridged or
// not; after sound the capture and the chain settle back to silence within the tail the plug-in reports.
TEST(ToskelProcessor, SilenceThroughEveryCaptureKindIsSilence) {
    const std::string linear =
        nam_files::capture_text("Linear", nam_files::linear_config(4, true), {0.5, -0.2, 0.1, 0.3, 0.05}, 48000.0);
    const dsp::ParamMap defaults = param_map(toskel::rig_runtime::default_knobs());
    for (const char* file : {"wavenet.nam", "lstm.nam", "feather.nam", "linear"}) {
        Rig rig = nam_rig(file == std::string("linear") ? "wavenet.nam" : file);
        if (file == std::string("linear")) {
            auto cap = toskel::nam::Capture::parse(linear, "linear.nam");
            ASSERT_TRUE(cap.ok()) << cap.error();
            rig.nam = *cap;
        }
        for (float rate : {48000.0f, 44100.0f}) {
            const std::string what = std::string(file) + " at " + std::to_string(int(rate)) + " Hz";
            auto t = playing(rig, rate);
            ASSERT_TRUE(t->has_runtime()) << what;
            const Stereo quiet = run(*t, Signal(std::size_t(0.2 * rate), 0.0f), Signal(std::size_t(0.2 * rate), 0.0f));
            float loudest = 0.0f;
            for (float v : quiet.left) loudest = std::max(loudest, std::abs(v));
            EXPECT_LT(loudest, 1e-6f) << what << ": zeros in from the start";

            const std::size_t burst = std::size_t(0.3 * rate);
            const std::optional<double> tail = dsp::tail_seconds("toskel", defaults, rate);
            ASSERT_TRUE(tail);
            const std::size_t settled = burst + t->latency() + std::size_t(std::ceil(*tail * rate));
            Signal x = riff(rate, 0.3f);
            for (float& v : x) v *= 4.0f;  // driven hard: the LSTM's state moves far from where silence holds it
            x.resize(settled + std::size_t(0.2 * rate), 0.0f);
            const Stereo out = run(*playing(rig, rate), x, x);
            EXPECT_GT(rms(out.left, 0, burst), 1e-3) << what;
            loudest = 0.0f;
            for (std::size_t i = settled; i < out.left.size(); ++i) loudest = std::max(loudest, std::abs(out.left[i]));
            EXPECT_LT(loudest, 1e-6f) << what << ": after sound, from the end of the tail on";
        }
    }
}

}  // namespace

// The pitch corrector and the voice shifter while the host compensates a latency held since activation: moving
// `mode` (or the voice range) while playing keeps the output at exactly the held delay, at every rate and block
// size, in both directions and back, the latency answered is the one the next activation needs, and a change
// fades through the dry signal: no click, no hole, and the shifted voice comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/factory.h"
#include "dsp/registry.h"
#include "dsp/tune/tune.h"
#include "support/alloc_count.h"
#include "voice_signals.h"

namespace held_latency {

struct Change {
    std::size_t frame;
    std::string key;
    double value;
};

// A processor made as the runtime makes one at activation: prepared, given every parameter, then told to hold
// the latency it reports.
struct Rig {
    std::string id;
    float rate = 48000.0f;
    std::size_t max_block = 512;
    dsp::ParamMap params;
    std::unique_ptr<dsp::Processor> p;
    std::size_t held = 0;

    Rig(std::string_view which, float sample_rate, std::size_t block, const dsp::ParamMap& edits)
        : id(which), rate(sample_rate), max_block(block), params(dsp::default_params(which)) {
        params["_pkey"] = -1.0;  // what the runtime adds
        params["_pscale"] = 2.0;
        for (const auto& [k, v] : edits) params[k] = v;
        p = fresh();
        held = p->latency();
        p->hold_latency(held);
    }
    std::unique_ptr<dsp::Processor> fresh() const {
        auto made = dsp::create(id);
        made->prepare(max_block, rate);
        made->set_params(params);
        return made;
    }
};

// Plays a mono signal through the rig in blocks of random sizes up to its largest, applying each change at the
// first block boundary at or after its frame. check(from, to, out) runs after every block; it returns false to
// stop. Counts the heap allocations of process and set_params.
template <class Check>
std::vector<float> play(Rig& r, const std::vector<float>& in, const std::vector<Change>& changes, std::mt19937& rng,
                        std::size_t& allocations, Check&& check) {
    std::vector<float> l = in, rr = in;
    std::uniform_int_distribution<std::size_t> sizes(1, r.max_block);
    std::size_t next = 0;
    dsp::ProcessCtx ctx;
    ctx.sample_rate = r.rate;
    for (std::size_t at = 0; at < in.size();) {
        while (next < changes.size() && changes[next].frame <= at) {
            r.params[changes[next].key] = changes[next].value;
            alloc_count::Scope scope;
            r.p->set_params(r.params);
            allocations += scope.count();
            ++next;
        }
        const std::size_t n = std::min(sizes(rng), in.size() - at);
        {
            alloc_count::Scope scope;
            r.p->process(std::span(l).subspan(at, n), std::span(rr).subspan(at, n), ctx);
            allocations += scope.count();
        }
        if (!check(at, at + n, l)) break;
        at += n;
    }
    EXPECT_EQ(l, rr);
    return l;
}

// A voice gliding from hz a little over half an octave with 5.5 Hz vibrato, so that no delay but the right one
// lines it up with itself: eight harmonics falling 6 dB an octave, with 20 ms fades at both ends.
std::vector<float> gliding(double rate, double seconds, double hz) {
    const auto n = std::size_t(seconds * rate), fade = std::size_t(0.02 * rate);
    std::vector<float> x(n);
    double phase = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        double v = 0.0;
        for (int k = 1; k <= 8; ++k) v += std::sin(k * phase) / k;
        x[i] = float(0.2 * v * double(std::min({i, n - i, fade})) / double(fade));
        phase += 2.0 * M_PI * hz * std::exp2((t * 8.0 + 0.3 * std::sin(2 * M_PI * 5.5 * t)) / 12.0) / rate;
    }
    return x;
}

std::string describe(const Rig& r, const std::vector<Change>& changes) {
    std::string s = r.id + " at " + std::to_string(int(r.rate)) + " Hz, blocks up to " + std::to_string(r.max_block) +
                    ", held " + std::to_string(r.held) + ", changes:";
    for (const Change& c : changes) s += " " + c.key + "=" + std::to_string(int(c.value)) + "@" + std::to_string(c.frame);
    return s;
}

// Draws 2 to 4 changes between `from` and `to` seconds: mostly the mode turned over, sometimes another voice
// range (which moves the look-ahead in mix mode).
std::vector<Change> draw_changes(std::mt19937& rng, double rate, double from, double to, bool ranges) {
    std::uniform_real_distribution<double> when(from, to);
    std::uniform_int_distribution<int> count(2, 4), range(0, 3);
    std::vector<std::size_t> frames(std::size_t(count(rng)));
    for (std::size_t& f : frames) f = std::size_t(when(rng) * rate);
    std::sort(frames.begin(), frames.end());
    std::vector<Change> out;
    for (std::size_t f : frames) {
        if (ranges && rng() % 3 == 0) {
            out.push_back({f, "voice", double(range(rng))});
        } else {
            out.push_back({f, "mode", -1.0});  // turned over when played
        }
    }
    return out;
}

// Fills in the mode values of draw_changes' turns, starting from mode0.
void turn_modes(std::vector<Change>& changes, double mode0) {
    double mode = mode0;
    for (Change& c : changes) {
        if (c.key != "mode") continue;
        mode = 1.0 - mode;
        c.value = mode;
    }
}

TEST(HeldLatency, TheOutputKeepsTheHeldDelayWhateverTheModeDoes) {
    // With nothing to shift the corrector gives its input back, so the output must equal the input delayed by
    // the held latency sample for sample, whichever look-ahead plays, while it changes and after.
    const float rates[] = {8000.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f};
    const std::size_t blocks[] = {16, 480, 4096};
    std::mt19937 rng(7);
    for (int draw = 0; draw < 16; ++draw) {
        const bool voice = draw % 2 == 1;
        const float rate = rates[rng() % std::size(rates)];
        const double mode0 = double(rng() % 2);
        dsp::ParamMap edits = {{"mode", mode0}, {"voice", double(rng() % 4)}};
        if (voice) {
            edits["mix"] = rng() % 2 ? 1.0 : 0.5;  // 0.5 runs the voice shifter's own dry path
        } else {
            edits["amount"] = 0.0;
        }
        Rig r(voice ? "voice" : "tune", rate, blocks[rng() % std::size(blocks)], edits);
        std::vector<Change> changes = draw_changes(rng, rate, 0.05, 0.55, true);
        turn_modes(changes, mode0);
        const std::vector<float> in = gliding(rate, 0.7, 110.0 + double(rng() % 120));
        const std::string what = describe(r, changes);

        std::size_t allocations = 0;
        const std::size_t h = r.held;
        const auto* tune = voice ? nullptr : dynamic_cast<const dsp::tune::Tune*>(r.p.get());
        bool ran = false;
        play(r, in, changes, rng, allocations, [&](std::size_t from, std::size_t to, const std::vector<float>& out) {
            ran = ran || (tune && tune->running());
            float err = 0.0f;
            std::size_t worst = from;
            for (std::size_t i = from; i < to; ++i) {
                const float e = std::abs(out[i] - (i < h ? 0.0f : in[i - h]));
                if (e > err) {
                    err = e;
                    worst = i;
                }
            }
            EXPECT_LT(err, 1e-4f) << what << ": frame " << worst;
            return err < 1e-4f;
        });
        EXPECT_EQ(allocations, 0u) << what;
        // What the next activation reports: the latency a processor made afresh at these settings has.
        EXPECT_EQ(r.p->latency(), r.fresh()->latency()) << what;
        if (tune) {
            EXPECT_TRUE(ran) << what << ": the grains never played";
            // Well after the last change the engine looks ahead as far as the settings ask, up to the held delay.
            EXPECT_EQ(tune->lookahead(), std::min(tune->latency(), h)) << what;
            EXPECT_EQ(tune->delay(), h) << what;
        }
    }
}

TEST(HeldLatency, ResetLeavesNothingInThePad) {
    // Live mode padded to the mix latency, reset while the padded grains play: silence in, silence out.
    for (const char* id : {"tune", "voice"}) {
        Rig r(id, 48000.0f, 256, {{"mode", 1.0}, {"transpose", -3.0}, {"pitch", -3.0}});
        ASSERT_GT(r.held, 0u);
        std::mt19937 rng(3);
        std::size_t allocations = 0;
        const std::vector<float> in = gliding(48000.0, 0.3, 180.0);
        play(r, in, {{2400, "mode", 0.0}}, rng, allocations, [](std::size_t, std::size_t, const std::vector<float>&) {
            return true;
        });
        r.p->reset();
        std::vector<float> l(4800, 0.0f), rr(4800, 0.0f);
        r.p->process(l, rr, {});
        float peak = 0.0f;
        for (float v : l) peak = std::max(peak, std::abs(v));
        EXPECT_EQ(peak, 0.0f) << id;
    }
}

// An 8th-order Butterworth high-pass at 7 kHz: the test voice has nothing of its own above 5 kHz, where this
// is already 23 dB down.
std::vector<float> above_7k(const std::vector<float>& x, float rate) {
    dsp::Biquad s[4];
    const float q[4] = {0.5098f, 0.6013f, 0.9000f, 2.5629f};
    for (int k = 0; k < 4; ++k) s[k].set(dsp::FilterKind::high_pass, rate, 7000.0f, q[k], 0.0f);
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = s[3].process(s[2].process(s[1].process(s[0].process(x[i]))));
    return y;
}

// The loudest output above 7 kHz from 0.1 s to 0.85 s, in dB re the input's peak (0.5).
double loudest_above_7k_db(const std::vector<float>& out, float rate) {
    const std::vector<float> hf = above_7k(out, rate);
    float peak = 0.0f;
    for (std::size_t i = std::size_t(0.1 * rate); i < std::size_t(0.85 * rate); ++i) peak = std::max(peak, std::abs(hf[i]));
    return 20.0 * std::log10(std::max(double(peak), 1e-9) / 0.5);
}

TEST(HeldLatency, AModeChangeFadesWithoutAClickOrAHole) {
    // A low voice with nothing above 5 kHz, shifted down. A change that jumps between the shifted voice and the
    // delayed dry shows above 7 kHz (a jump made 13 to 35 dB more there than the shift itself), one that drops
    // out shows as a quiet stretch, and after the last change the shifted voice must come back.
    const float rates[] = {44100.0f, 48000.0f, 96000.0f};
    std::mt19937 rng(11);
    for (int draw = 0; draw < 8; ++draw) {
        const bool voice = draw % 2 == 1;
        const float rate = rates[rng() % std::size(rates)];
        const double mode0 = double(rng() % 2);
        const double semitones = voice ? -7.0 : -5.0;
        const dsp::ParamMap edits = voice ? dsp::ParamMap{{"mode", mode0}, {"pitch", semitones}}
                                          : dsp::ParamMap{{"mode", mode0}, {"transpose", semitones}, {"amount", 0.0}};
        const std::size_t block = 64 + rng() % 960;
        Rig r(voice ? "voice" : "tune", rate, block, edits);
        Rig still(voice ? "voice" : "tune", rate, block, edits);
        std::vector<Change> changes = draw_changes(rng, rate, 0.2, 0.45, false);
        turn_modes(changes, mode0);
        const double hz = 150.0 + double(rng() % 80);
        const std::vector<float> in = korvane_test::vowel(
            rate, 0.9, [hz](double t) { return hz * std::exp2(0.3 * std::sin(2 * M_PI * 5.5 * t) / 12.0); });
        const std::string what = describe(r, changes);

        auto go_on = [](std::size_t, std::size_t, const std::vector<float>&) { return true; };
        std::size_t allocations = 0;
        const std::vector<float> out = play(r, in, changes, rng, allocations, go_on);
        const std::vector<float> steady = play(still, in, {}, rng, allocations, go_on);
        EXPECT_EQ(allocations, 0u) << what;

        const double changed_db = loudest_above_7k_db(out, rate), steady_db = loudest_above_7k_db(steady, rate);
        EXPECT_LT(changed_db, steady_db + 3.0) << what << ": with no change " << steady_db << " dB";

        // Level over 30 ms stretches (a few periods), against the input at the held delay.
        const std::size_t h = r.held, w = std::size_t(0.03 * rate);
        for (std::size_t a = std::size_t(0.1 * rate); a + w <= std::size_t(0.85 * rate); a += w / 6) {
            double o = 0.0, i = 0.0;
            for (std::size_t k = a; k < a + w; ++k) {
                o += double(out[k]) * out[k];
                i += double(in[k - h]) * in[k - h];
            }
            ASSERT_GT(std::sqrt(o / i), 0.7) << what << ": 30 ms from frame " << a;
        }

        const double sung = korvane_test::fundamental(std::span(out).subspan(std::size_t(0.7 * rate), std::size_t(0.06 * rate)),
                                                      rate, hz / 3.0, hz * 1.5);
        EXPECT_NEAR(korvane_test::cents(sung, hz * std::exp2(semitones / 12.0)), 0.0, 60.0) << what;
    }
}

}  // namespace held_latency

// The compressor measured through its output: settled gain reduction, ducking depth, keying and mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "dsp/builtin/compressor.h"
#include "support/alloc_count.h"
#include "dsp/registry.h"
#include "support/signal.h"

namespace {

using dsp::builtin::Compressor;

using korvane_test::db_to_lin;

// Runs a steady level (a constant, so the peak detector sees it every sample) until the envelope settles.
float settled_reduction(Compressor& c, float level_db, const dsp::ProcessCtx& ctx = {}) {
    std::vector<float> l(1024), r(1024);
    for (int block = 0; block < 400; ++block) {
        std::fill(l.begin(), l.end(), db_to_lin(level_db));
        std::fill(r.begin(), r.end(), db_to_lin(level_db));
        c.process(l, r, ctx);
    }
    return c.envelope();
}

Compressor prepared(const dsp::ParamMap& params) {
    Compressor c;
    c.prepare(1024, 48000.0f);
    c.set_params(params);
    return c;
}

TEST(Compressor, GainComputerWorkedNumbers) {
    struct Case {
        float level_db, reduction_db;
    };
    // Defaults: threshold -18, ratio 3, knee 6.
    const Case cases[] = {{-12.0f, 4.0f}, {-18.0f, 0.5f}, {-21.0f, 0.0f}, {-40.0f, 0.0f}, {0.0f, 12.0f}};
    for (const Case& k : cases) {
        Compressor c = prepared({});
        EXPECT_NEAR(settled_reduction(c, k.level_db), k.reduction_db, 1e-3) << k.level_db;
    }
}

TEST(Compressor, OutputFollowsTheReductionAndMakeUp) {
    Compressor c = prepared({{"makeup_db", 6.0}});
    settled_reduction(c, -12.0f);
    std::vector<float> l(64, db_to_lin(-12.0f)), r(64, db_to_lin(-12.0f));
    c.process(l, r, {});
    // 4 dB of reduction, 6 dB of make-up: -12 - 4 + 6 = -10 dBFS.
    EXPECT_NEAR(20.0f * std::log10(l[63]), -10.0f, 1e-3);
    EXPECT_NEAR(c.tap()->meter(0), 4.0f, 1e-3);
}

TEST(Compressor, RangeCapsTheDuckingDepth) {
    Compressor c = prepared({{"range_db", 10.0}, {"threshold_db", -60.0}});
    std::vector<float> key(1024, 1.0f);
    dsp::ProcessCtx ctx;
    ctx.sidechain = dsp::Sidechain{key, key};
    // The one-pole envelope stalls within a few float steps of its target.
    EXPECT_NEAR(settled_reduction(c, -30.0f, ctx), 10.0f, 1e-3);
    EXPECT_EQ(c.tap()->meter(1), 1.0f);

    Compressor none = prepared({{"range_db", -5.0}, {"threshold_db", -60.0}});
    EXPECT_EQ(settled_reduction(none, 0.0f), 0.0f);
}

TEST(Compressor, ShortSidechainIsIgnored) {
    Compressor c = prepared({{"threshold_db", -60.0}});
    std::vector<float> key(100, 1.0f);
    dsp::ProcessCtx ctx;
    ctx.sidechain = dsp::Sidechain{key, key};
    // Quiet main input keyed from itself: no reduction, although the (too short) key is loud.
    EXPECT_EQ(settled_reduction(c, -90.0f, ctx), 0.0f);
    EXPECT_EQ(c.tap()->meter(1), 0.0f);
}

TEST(Compressor, MixZeroPassesTheInput) {
    Compressor c = prepared({{"mix", 0.0}, {"makeup_db", 24.0}, {"threshold_db", -60.0}});
    std::vector<float> l(512), r(512);
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = 0.5f * std::sin(0.05f * float(i));
    const std::vector<float> in = l;
    c.process(l, r, {});
    EXPECT_EQ(l, in);
}

TEST(Compressor, KeyListenHearsTheFilteredKey) {
    for (double listen : {0.5, 0.6}) {
        Compressor c = prepared({{"key_listen", listen}, {"key_hpf_hz", 20.0}});
        std::vector<float> l(16, 0.25f), r(16, 0.25f), key(16, 0.75f);
        dsp::ProcessCtx ctx;
        ctx.sidechain = dsp::Sidechain{key, key};
        c.process(l, r, ctx);
        if (listen > 0.5) {
            EXPECT_EQ(l[0], 0.75f);  // unfiltered at 20 Hz: the key itself
        } else {
            EXPECT_LE(l[0], 0.25f);
        }
    }
}

TEST(Compressor, KeyFilterSwitchesOnAbove20_5Hz) {
    // With the key filter on, a DC key is removed and no longer ducks.
    struct Case {
        double hz;
        bool ducks;
    };
    for (const Case& k : {Case{20.0, true}, Case{20.5, true}, Case{21.0, false}}) {
        Compressor c = prepared({{"key_hpf_hz", k.hz}, {"threshold_db", -40.0}});
        std::vector<float> key(1024, 0.5f);
        dsp::ProcessCtx ctx;
        ctx.sidechain = dsp::Sidechain{key, key};
        const float g = settled_reduction(c, -90.0f, ctx);
        EXPECT_EQ(g > 1.0f, k.ducks) << k.hz << " Hz: " << g;
    }
}

TEST(Compressor, ZeroLengthBlockWritesOnlyTheMeters) {
    Compressor c = prepared({});
    std::vector<float> key(4, 1.0f);
    dsp::ProcessCtx ctx;
    ctx.sidechain = dsp::Sidechain{key, key};
    c.process({}, {}, ctx);
    EXPECT_EQ(c.envelope(), 0.0f);
    EXPECT_EQ(c.tap()->meter(1), 1.0f);
}

// The detector is linked: it hears the louder channel (or the louder side of the key), so a source panned hard to
// one side is compressed exactly as the same source on both channels, sample for sample, and the quieter side is
// turned down by the same gain (heard as an average of the two, it would be 6 dB quieter and compressed less).
TEST(Compressor, TheLinkedDetectorHearsTheLouderChannel) {
    struct Case {
        const char* what;
        float left, right;  // each channel's share of the source (of the key when keyed)
        bool keyed;
    };
    const Case cases[] = {
        {"left alone", 1.0f, 0.0f, false},
        {"right alone", 0.0f, 1.0f, false},
        {"right 12 dB under the left", 1.0f, 0.25f, false},
        {"inverted on the right, 6 dB under", -0.5f, 1.0f, false},
        {"key on the left alone", 1.0f, 0.0f, true},
        {"key on the right alone", 0.0f, 1.0f, true},
    };
    constexpr std::size_t kFrames = 12000, kBlock = 480;
    std::vector<float> source(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) source[i] = db_to_lin(-6.0f) * std::sin(0.13f * float(i));
    // Default settings (threshold -18 dB, ratio 3): 8 dB of reduction at the source's peaks, 4 dB if averaged.
    const auto play = [&](float left, float right, bool keyed, std::vector<float>& l, std::vector<float>& r,
                          std::vector<float>& envelope) {
        Compressor c = prepared({});
        std::vector<float> kl(kBlock), kr(kBlock);
        for (std::size_t at = 0; at < kFrames; at += kBlock) {
            for (std::size_t i = 0; i < kBlock; ++i) {
                const float x = source[at + i];
                // Keyed, a quiet input on both channels is turned down by what the key says.
                l[at + i] = keyed ? 0.01f * x : left * x;
                r[at + i] = keyed ? 0.01f * x : right * x;
                kl[i] = left * x;
                kr[i] = right * x;
            }
            dsp::ProcessCtx ctx;
            if (keyed) ctx.sidechain = dsp::Sidechain{kl, kr};
            c.process(std::span(l).subspan(at, kBlock), std::span(r).subspan(at, kBlock), ctx);
            envelope.push_back(c.envelope());
        }
    };
    for (const Case& k : cases) {
        const float louder = std::max(std::abs(k.left), std::abs(k.right));
        std::vector<float> l(kFrames), r(kFrames), envelope, both_l(kFrames), both_r(kFrames), both_envelope;
        play(k.left, k.right, k.keyed, l, r, envelope);
        play(louder, louder, k.keyed, both_l, both_r, both_envelope);
        EXPECT_GT(both_envelope.back(), 6.0f) << k.what;
        EXPECT_EQ(envelope, both_envelope) << k.what << ": reduced unlike the source on both channels";
        // Each side is the source on both channels times its share, as the louder one is.
        const float share_l = k.keyed ? 1.0f : k.left / louder, share_r = k.keyed ? 1.0f : k.right / louder;
        std::size_t first_wrong = kFrames;
        for (std::size_t i = 0; i < kFrames && first_wrong == kFrames; ++i) {
            if (l[i] != share_l * both_l[i] || r[i] != share_r * both_r[i]) first_wrong = i;
        }
        EXPECT_EQ(first_wrong, kFrames) << k.what << ": turned down unlike the source on both channels";
    }
}

TEST(Compressor, SilenceReleasesTowardsZero) {
    Compressor c = prepared({});
    settled_reduction(c, 0.0f);
    EXPECT_GT(c.envelope(), 10.0f);
    settled_reduction(c, -300.0f);
    EXPECT_LT(c.envelope(), 1e-3f);
}

TEST(Compressor, ProcessAndSetParamsAllocateNothing) {
    Compressor c = prepared({});
    const dsp::ParamMap params = dsp::default_params("compressor");
    std::vector<float> l(1024, 0.5f), r(1024, 0.5f);
    korvane_test::AllocScope scope;
    for (int i = 0; i < 8; ++i) {
        c.set_params(params);
        c.process(l, r, {});
        c.reset();
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

// The EQ's band model: reading a band from a parameter map, the normalising write, band set-up, slope
// snapping and the section counts and corner limits of the design.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dsp/eq/band_params.h"
#include "dsp/eq/design.h"

// The reference blends below use separate multiplies and adds, as the EQ's own code does.
#pragma GCC optimize("fp-contract=off")

namespace {

using namespace dsp::eq;

TEST(EqBand, SlopeSnapsToTheNearestAllowedValueTiesGoingDown) {
    const struct {
        double in, out;
    } cases[] = {{9, 6},   {10, 12}, {30, 24}, {60, 48},  {100, 96}, {-5, 6},  {6, 6},  {15, 12},
                 {16, 18}, {42, 36}, {84, 72}, {85, 96},  {0, 6},    {1e9, 96}, {NAN, 12}};
    for (const auto& c : cases) EXPECT_EQ(snap_slope(c.in), c.out) << c.in;
}

TEST(EqBand, PutNormalisesByFieldAndClampsIntoTheRow) {
    const struct {
        std::size_t band, field;
        double value;
        const char* key;
        double stored;
    } cases[] = {
        {0, kOn, 0.5, "b1_on", 0},
        {0, kOn, 0.51, "b1_on", 1},
        {23, kBypass, 7, "b24_bypass", 1},
        {1, kType, 2.6, "b2_type", 3},
        {1, kType, 2.5, "b2_type", 3},  // halves away from zero
        {1, kType, 12, "b2_type", 7},
        {2, kPlace, -1.4, "b3_place", 0},
        {3, kSlope, 9, "b4_slope", 6},
        {4, kFreq, 50000, "b5_freq", 30000},
        {4, kFreq, 1, "b5_freq", 10},
        {5, kQ, 0.001, "b6_q", 0.05},
        {6, kGain, -99, "b7_gain", -30},
        {7, kDynThresh, 5, "b8_dyn_thresh", 0},
        {8, kDynRange, 12.5, "b9_dyn_range", 12.5},
        {9, kFreq, NAN, "b10_freq", 2000},  // not a number: the band's default
    };
    for (const auto& c : cases) {
        dsp::ParamMap map{{c.key, -1234.0}};
        put(map, c.band, c.field, c.value);
        EXPECT_EQ(map.at(c.key), c.stored) << c.key << " " << c.value;
        EXPECT_EQ(map.size(), 1u);
    }
}

TEST(EqBand, InitBandSetsUpAFreshBandAndKeepsItsSwitch) {
    dsp::ParamMap map{{"b5_on", 1.0}, {"b5_gain", 9.0}, {"b5_place", 3.0}, {"b5_dyn_range", -4.0}};
    init_band(map, 4, kNotch, 640);
    const dsp::ParamMap expected{{"b5_on", 1.0},    {"b5_type", 5.0},         {"b5_freq", 640.0},
                                 {"b5_gain", 0.0},  {"b5_q", 4.0},            {"b5_slope", 12.0},
                                 {"b5_place", 0.0}, {"b5_dyn_thresh", -30.0}, {"b5_dyn_range", 0.0},
                                 {"b5_bypass", 0.0}};
    EXPECT_EQ(map, expected);

    dsp::ParamMap fresh;
    init_band(fresh, 0, kLowCut, 80);
    EXPECT_FALSE(fresh.contains(std::string_view("b1_on")));
    EXPECT_DOUBLE_EQ(fresh.at("b1_q"), 0.7071067811865476);
}

TEST(EqBand, FromParamsReadsDefaultsAndNormalises) {
    const BandCfg absent = BandCfg::from_params({}, 12);
    EXPECT_EQ(absent.freq, 60.0);  // band 13's own default
    EXPECT_FALSE(absent.on);
    EXPECT_EQ(absent.kind, kBell);
    EXPECT_EQ(absent.slope, 12.0);
    EXPECT_EQ(absent.dyn_thresh, -30.0);

    const dsp::ParamMap map{{"b2_on", 0.7},    {"b2_type", 6.5},     {"b2_place", 9.0},  {"b2_slope", 30.0},
                            {"b2_freq", 5e5},  {"b2_gain", 44.0},    {"b2_q", NAN},      {"b2_bypass", 0.2},
                            {"b2_dyn_range", -0.04}};
    const BandCfg c = BandCfg::from_params(map, 1);
    EXPECT_TRUE(c.on);
    EXPECT_FALSE(c.bypass);
    EXPECT_EQ(c.kind, kTilt);
    EXPECT_EQ(c.place, kSide);
    EXPECT_EQ(c.slope, 24.0);
    EXPECT_EQ(c.freq, 5e5);  // taken as it is: the design limits it
    EXPECT_EQ(c.gain, 44.0);
    EXPECT_EQ(c.q, 1.0);     // not a number: the row default
    EXPECT_FALSE(c.dynamic());  // 0.04 dB of range is a static band
}

// set_params reads every band in one pass over the map; it must read exactly what from_params reads, and
// ignore keys that only look like band keys.
TEST(EqBand, ReadingAllBandsAtOnceMatchesReadingEachBand) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> d(-50, 200);
    for (int round = 0; round < 20; ++round) {
        dsp::ParamMap map{{"b0_on", 1}, {"b25_on", 1}, {"b05_gain", 3}, {"b1_", 2}, {"b2_gainx", 4}, {"b100_on", 1},
                          {"output_db", 3}, {"bx_on", 1}, {"b3", 1}};
        for (std::size_t b = 0; b < kBands; ++b) {
            for (std::size_t f = 0; f < kFields; ++f) {
                if (rng() % 3 == 0) continue;  // absent: the row default
                const double v = rng() % 17 == 0 ? NAN : (f == kOn || f == kBypass ? d(rng) / 100 : d(rng));
                map.emplace(std::string(band_row(b, f).name), v);
            }
        }
        BandCfg all[kBands];
        read_bands(map, all);
        for (std::size_t b = 0; b < kBands; ++b) EXPECT_EQ(all[b], BandCfg::from_params(map, b)) << "band " << b + 1;
    }
    BandCfg none[kBands];
    read_bands({{"b05_gain", 3}, {"b25_on", 1}}, none);
    for (std::size_t b = 0; b < kBands; ++b) EXPECT_EQ(none[b], BandCfg::from_params({}, b));
}

TEST(EqBand, DynamicOnlyForBellsShelvesAndTilts) {
    for (std::uint8_t kind = 0; kind < 8; ++kind) {
        BandCfg c;
        c.kind = kind;
        c.dyn_range = -6;
        const bool expected = kind == kBell || kind == kLowShelf || kind == kHighShelf || kind == kTilt;
        EXPECT_EQ(c.dynamic(), expected) << int(kind);
    }
}

TEST(EqDesign, CutsUseOneSectionPerPoleOrPair) {
    const struct {
        double slope;
        std::size_t sections;
        bool one_pole_first;
    } cases[] = {{6, 1, true},  {12, 1, false}, {18, 2, true},  {24, 2, false},
                 {36, 3, false}, {48, 4, false}, {72, 6, false}, {96, 8, false}};
    for (std::uint8_t kind : {kLowCut, kHighCut}) {
        for (const auto& c : cases) {
            BandCfg cfg;
            cfg.kind = kind;
            cfg.slope = c.slope;
            Section s[kMaxSections];
            EXPECT_EQ(design(cfg, s, 48000, 0), c.sections) << c.slope;
            EXPECT_EQ(s[0].one_pole, c.one_pole_first) << c.slope;
        }
    }
    for (std::uint8_t kind : {kBell, kLowShelf, kHighShelf, kNotch, kBandPass, kTilt}) {
        BandCfg cfg;
        cfg.kind = kind;
        cfg.slope = 96;
        Section s[kMaxSections];
        EXPECT_EQ(design(cfg, s, 48000, 6), 1u) << int(kind);
    }
}

TEST(EqDesign, CornerIsLimitedToFiveHertzAndJustBelowNyquist) {
    const struct {
        double freq, rate, designed;
    } cases[] = {{40000, 48000, 0.49 * 48000}, {1, 48000, 5}, {-10, 44100, 5}, {1000, 48000, 1000}, {NAN, 48000, 5}};
    for (const auto& c : cases) {
        BandCfg cfg;
        cfg.kind = kHighCut;
        cfg.freq = c.freq;
        Section s[kMaxSections];
        design(cfg, s, c.rate, 0);
        EXPECT_DOUBLE_EQ(s[0].g, std::tan(M_PI * c.designed / c.rate)) << c.freq;
    }
}

TEST(EqDesign, FlatGainPassesUnchanged) {
    for (std::uint8_t kind : {kBell, kLowShelf, kHighShelf, kTilt}) {
        BandCfg cfg;
        cfg.kind = kind;
        Section s[kMaxSections];
        design(cfg, s, 48000, 0);
        if (kind == kBell) {
            EXPECT_EQ(s[0].m1, 0.0);
            EXPECT_EQ(s[0].m2, 0.0);
        }
        double x[256] = {1.0};
        SectionState st[kMaxSections];
        run(s, 1, st, x, 256);
        EXPECT_NEAR(x[0], 1.0, 1e-12) << int(kind);
        for (int i = 1; i < 256; ++i) ASSERT_NEAR(x[i], 0.0, 1e-12) << int(kind) << " at " << i;
    }
}

// The two-channel runner interleaves the cascade; it must give exactly the numbers of running each channel alone.
TEST(EqDesign, PairedRunMatchesSingleRunsExactly) {
    const struct {
        std::uint8_t kind;
        double slope;
    } cases[] = {{kLowCut, 6}, {kHighCut, 18}, {kLowCut, 96}, {kHighCut, 72}, {kBell, 12}};
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-1, 1);
    for (const auto& c : cases) {
        BandCfg cfg;
        cfg.kind = c.kind;
        cfg.slope = c.slope;
        cfg.freq = 700;
        cfg.q = 1.3;
        Section s[kMaxSections];
        const std::size_t used = design(cfg, s, 48000, 5);
        SectionState pa[kMaxSections], pb[kMaxSections], sa[kMaxSections], sb[kMaxSections];
        for (std::size_t len : {16, 5, 1, 16, 3}) {
            std::vector<double> xa(len), xb(len);
            for (std::size_t i = 0; i < len; ++i) {
                xa[i] = d(rng);
                xb[i] = d(rng);
            }
            std::vector<double> ya = xa, yb = xb;
            run_pair(s, used, pa, pb, xa.data(), xb.data(), len);
            run(s, used, sa, ya.data(), len);
            run(s, used, sb, yb.data(), len);
            EXPECT_EQ(xa, ya) << int(c.kind) << " " << c.slope;
            EXPECT_EQ(xb, yb) << int(c.kind) << " " << c.slope;
        }
        for (std::size_t j = 0; j < used; ++j) {
            EXPECT_EQ(pa[j].s1, sa[j].s1);
            EXPECT_EQ(pb[j].s2, sb[j].s2);
        }
    }
}

// Bands in series run as one chain: every band's numbers, mixes included, must be those of running the bands one
// after the other (within the rounding of doubles: the chain's sections run in a state-space form), for any mix
// of one-pole and two-pole sections, section counts and run lengths, and the states carry on between the two.
TEST(EqDesign, ChainMatchesTheBandsRunInTurn) {
    const struct {
        std::uint8_t kind;
        double slope, freq, gain;
    } bands[] = {{kLowCut, 18, 60, 0},   {kBell, 12, 300, -4}, {kHighShelf, 12, 6000, 3}, {kHighCut, 96, 12000, 0},
                 {kLowShelf, 12, 150, 2}, {kNotch, 12, 1000, 0}, {kLowCut, 6, 30, 0},       {kTilt, 12, 800, -2}};
    constexpr std::size_t kCount = std::size(bands);
    Section sections[kCount][kMaxSections];
    std::size_t used[kCount];
    for (std::size_t k = 0; k < kCount; ++k) {
        BandCfg cfg;
        cfg.kind = bands[k].kind;
        cfg.slope = bands[k].slope;
        cfg.freq = bands[k].freq;
        used[k] = design(cfg, sections[k], 48000, bands[k].gain);
    }
    SectionState chain_a[kCount][kMaxSections] = {}, chain_b[kCount][kMaxSections] = {};
    SectionState turn_a[kCount][kMaxSections] = {}, turn_b[kCount][kMaxSections] = {};
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> d(-1, 1);
    for (std::size_t len : {16, 7, 1, 16, 16, 2}) {
        // Every third band fades (its mix moves inside the run); the rest are fully in.
        double mix[kCount][kMaxChainRun];
        for (std::size_t k = 0; k < kCount; ++k) {
            for (std::size_t i = 0; i < len; ++i) mix[k][i] = k % 3 == 1 ? 0.3 + 0.04 * double(i) : 1.0;
        }
        std::vector<double> xa(len), xb(len);
        for (std::size_t i = 0; i < len; ++i) {
            xa[i] = d(rng);
            xb[i] = d(rng);
        }
        std::vector<double> ya = xa, yb = xb;
        ChainBand chain[kCount];
        for (std::size_t k = 0; k < kCount; ++k) chain[k] = {sections[k], used[k], chain_a[k], chain_b[k], mix[k]};
        run_chain(chain, kCount, xa.data(), xb.data(), len);
        for (std::size_t k = 0; k < kCount; ++k) {
            std::vector<double> wa = ya, wb = yb;
            run_pair(sections[k], used[k], turn_a[k], turn_b[k], wa.data(), wb.data(), len);
            for (std::size_t i = 0; i < len; ++i) {
                ya[i] = ya[i] + mix[k][i] * (wa[i] - ya[i]);
                yb[i] = yb[i] + mix[k][i] * (wb[i] - yb[i]);
            }
        }
        for (std::size_t i = 0; i < len; ++i) {
            ASSERT_NEAR(xa[i], ya[i], 1e-12 * (1.0 + std::abs(ya[i]))) << "run of " << len << ", sample " << i;
            ASSERT_NEAR(xb[i], yb[i], 1e-12 * (1.0 + std::abs(yb[i]))) << "run of " << len << ", sample " << i;
        }
    }
    for (std::size_t k = 0; k < kCount; ++k) {
        for (std::size_t j = 0; j < used[k]; ++j) {
            EXPECT_NEAR(chain_a[k][j].s1, turn_a[k][j].s1, 1e-12);
            EXPECT_NEAR(chain_a[k][j].s2, turn_a[k][j].s2, 1e-12);
            EXPECT_NEAR(chain_b[k][j].s1, turn_b[k][j].s1, 1e-12);
            EXPECT_NEAR(chain_b[k][j].s2, turn_b[k][j].s2, 1e-12);
        }
    }
}

// The steady chain (two sections to a vector, any run length) gives the numbers of running the bands in turn, for
// odd and even section counts and chains long enough to split into groups; its states carry on from run to run,
// go back into the bands when stored, and a band redesigned after loading runs on as it was loaded.
TEST(EqDesign, SteadyChainMatchesTheBandsRunInTurn) {
    const struct {
        std::uint8_t kind;
        double slope, freq, gain;
    } bands[] = {{kLowCut, 18, 60, 0},   {kBell, 12, 300, -4}, {kHighShelf, 12, 6000, 3}, {kHighCut, 96, 12000, 0},
                 {kLowShelf, 12, 150, 2}, {kNotch, 12, 1000, 0}, {kLowCut, 6, 30, 0},       {kTilt, 12, 800, -2}};
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> d(-1, 1);
    // Band counts giving 1 to 19 sections (1 to 10 vectors).
    for (std::size_t count : {1, 2, 3, 4, 5, 8}) {
        Section sections[8][kMaxSections];
        std::size_t used[8];
        for (std::size_t k = 0; k < count; ++k) {
            BandCfg cfg;
            cfg.kind = bands[k].kind;
            cfg.slope = bands[k].slope;
            cfg.freq = bands[k].freq;
            used[k] = design(cfg, sections[k], 48000, bands[k].gain);
        }
        SectionState chain_a[8][kMaxSections] = {}, chain_b[8][kMaxSections] = {};
        SectionState turn_a[8][kMaxSections] = {}, turn_b[8][kMaxSections] = {};
        ChainBand chain[8];
        for (std::size_t k = 0; k < count; ++k) chain[k] = {sections[k], used[k], chain_a[k], chain_b[k], nullptr};
        SteadyChain steady;
        steady.load(chain, count);
        // What the bands run in turn would give with the sections as loaded.
        Section loaded[8][kMaxSections];
        std::copy(&sections[0][0], &sections[0][0] + 8 * kMaxSections, &loaded[0][0]);
        BandCfg moved;
        moved.kind = kBell;
        moved.freq = 4000;
        design(moved, sections[0], 48000, 9);
        for (std::size_t len : {300, 1, 5, 64, 17}) {
            std::vector<double> xa(len), xb(len);
            for (std::size_t i = 0; i < len; ++i) {
                xa[i] = d(rng);
                xb[i] = d(rng);
            }
            std::vector<double> ya = xa, yb = xb;
            steady.run(xa.data(), xb.data(), len);
            for (std::size_t k = 0; k < count; ++k) run_pair(loaded[k], used[k], turn_a[k], turn_b[k], ya.data(), yb.data(), len);
            for (std::size_t i = 0; i < len; ++i) {
                ASSERT_NEAR(xa[i], ya[i], 1e-12 * (1.0 + std::abs(ya[i]))) << count << " bands, run of " << len << ", sample " << i;
                ASSERT_NEAR(xb[i], yb[i], 1e-12 * (1.0 + std::abs(yb[i]))) << count << " bands, run of " << len << ", sample " << i;
            }
        }
        steady.store();
        for (std::size_t k = 0; k < count; ++k) {
            for (std::size_t j = 0; j < used[k]; ++j) {
                EXPECT_NEAR(chain_a[k][j].s1, turn_a[k][j].s1, 1e-12);
                EXPECT_NEAR(chain_a[k][j].s2, turn_a[k][j].s2, 1e-12);
                EXPECT_NEAR(chain_b[k][j].s1, turn_b[k][j].s1, 1e-12);
                EXPECT_NEAR(chain_b[k][j].s2, turn_b[k][j].s2, 1e-12);
            }
        }
    }
}

// A dynamic band runs its filter and its detector together; each must give the numbers of running it alone.
TEST(EqDesign, TwoSectionsAtOnceMatchSeparateRunsExactly) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> d(-1, 1);
    for (std::uint8_t kind : {kBell, kLowShelf, kHighShelf, kTilt}) {
        BandCfg cfg;
        cfg.kind = kind;
        cfg.freq = 1500;
        cfg.q = 2.5;
        Section s[kMaxSections];
        design(cfg, s, 48000, -7);
        const Section det = listening(kind, cfg.freq, cfg.q, 48000);
        SectionState p2[2], q2[2], p1[2], q1[2];
        for (std::size_t len : {16, 7, 16}) {
            std::vector<double> xa(len), xb(len);
            for (std::size_t i = 0; i < len; ++i) {
                xa[i] = d(rng);
                xb[i] = d(rng);
            }
            std::vector<double> pa = xa, pb = xb, qa = xa, qb = xb;
            run_two_pairs(s[0], p2[0], p2[1], pa.data(), pb.data(), det, q2[0], q2[1], qa.data(), qb.data(), len);
            std::vector<double> ra = xa, rb = xb, ta = xa, tb = xb;
            run(s, 1, &p1[0], ra.data(), len);
            run(s, 1, &p1[1], rb.data(), len);
            run(&det, 1, &q1[0], ta.data(), len);
            run(&det, 1, &q1[1], tb.data(), len);
            EXPECT_EQ(pa, ra) << int(kind);
            EXPECT_EQ(pb, rb) << int(kind);
            EXPECT_EQ(qa, ta) << int(kind);
            EXPECT_EQ(qb, tb) << int(kind);
        }
    }
}

}  // namespace

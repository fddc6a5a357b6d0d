// The wavetable bank: normalisation, band-limited tables, the factory table of an index, and the builder tables.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "dsp/nimb/tables.h"
#include "wavetable_probe.h"

namespace {

namespace tables = dsp::nimb::tables;
using korvane_test::kTwoPi;
using tables::Bin;
using tables::Spectrum;

Spectrum sine_of(float amp, std::size_t k = 1, std::size_t bins = tables::kBins) {
    Spectrum x(bins);
    x[k] = Bin(0.0f, -amp);
    return x;
}

double peak_of(const std::vector<double>& cycle) {
    double p = 0.0;
    for (double v : cycle) p = std::max(p, std::abs(v));
    return p;
}

double rms_of(const std::vector<double>& cycle) {
    double s = 0.0;
    for (double v : cycle) s += v * v;
    return std::sqrt(s / double(cycle.size()));
}

// Equal cosine harmonics 1..n: a pulse train whose crest factor is sqrt(2n).
Spectrum cosine_comb(std::size_t n) {
    Spectrum x(tables::kBins);
    for (std::size_t k = 1; k <= n; ++k) x[k] = Bin(1.0f, 0.0f);
    return x;
}

TEST(WavetableNormalise, ScalesByCrestFactor) {
    const struct {
        const char* what;
        Spectrum in;
        double peak;  // expected peak of the result, 0 when the rms is what is fixed
        double rms;
    } cases[] = {
        {"sine of amplitude 5 plays at peak 1", sine_of(5.0f), 1.0, 0.0},
        {"quiet sine is raised to peak 1", sine_of(1e-4f, 3), 1.0, 0.0},
        {"crest factor 10 plays at rms 0.25", cosine_comb(50), 0.0, 0.25},
        {"crest factor 45 is held at peak 3.5", cosine_comb(1023), 3.5, 0.0},
    };
    for (const auto& c : cases) {
        const Spectrum out = tables::normalise(c.in);
        ASSERT_EQ(out.size(), tables::kBins) << c.what;
        const std::vector<double> cycle = korvane_test::cycle_of(out);
        if (c.peak > 0) {
            EXPECT_NEAR(peak_of(cycle), c.peak, 1e-3 * c.peak) << c.what;
        }
        if (c.rms > 0) {
            EXPECT_NEAR(rms_of(cycle), c.rms, 1e-3) << c.what;
        }
    }
}

TEST(WavetableNormalise, ShapesTheSpectrumItself) {
    // Silence, whether all zero or only at DC, becomes a sine of amplitude 1 at harmonic 1.
    for (Spectrum silent : {Spectrum(tables::kBins), Spectrum(5), Spectrum{Bin(3.0f, 1.0f)}}) {
        const Spectrum out = tables::normalise(silent);
        ASSERT_EQ(out.size(), tables::kBins);
        EXPECT_EQ(out[1], Bin(0.0f, -1.0f));
        EXPECT_EQ(korvane_test::share_beyond_fundamental(out), 0.0);
        EXPECT_EQ(out[0], Bin(0.0f, 0.0f));
    }
    // Longer spectra are cut to 1024 bins, the harmonics beyond not sounding; bin 0 is cleared.
    Spectrum longer = sine_of(2.0f, 1, 1500);
    longer[0] = Bin(4.0f, 0.0f);
    longer[1200] = Bin(0.0f, -2.0f);
    const Spectrum out = tables::normalise(longer);
    ASSERT_EQ(out.size(), tables::kBins);
    EXPECT_EQ(out[0], Bin(0.0f, 0.0f));
    EXPECT_NEAR(out[1].imag(), -1.0f, 1e-5f);
    // A short spectrum is extended and keeps its shape.
    const Spectrum shorter = tables::normalise(sine_of(0.5f, 2, 3));
    ASSERT_EQ(shorter.size(), tables::kBins);
    EXPECT_NEAR(shorter[2].imag(), -1.0f, 1e-5f);
}

TEST(WavetableBuild, RowsAreBandLimitedCyclesWithGuards) {
    // A saw reaches every harmonic, so each level shows where it is cut.
    Spectrum saw(tables::kBins);
    for (std::size_t k = 1; k < tables::kBins; ++k) saw[k] = Bin(0.0f, -1.0f / float(k));
    const Spectrum frames[] = {tables::normalise(saw), tables::normalise(sine_of(1.0f, 5))};
    const tables::Table table = tables::build(frames);
    ASSERT_EQ(table.frames, 2u);
    ASSERT_EQ(table.data.size(), 2 * tables::kLevels * tables::kRowLength);

    for (std::size_t level = 0; level < tables::kLevels; ++level) {
        for (std::size_t f = 0; f < 2; ++f) {
            const float* row = table.row(level, f);
            EXPECT_EQ(row[tables::kCycle], row[0]) << "level " << level << " frame " << f;
        }
    }

    // Level 8 holds harmonics 1 to 63 and no energy above them.
    const std::vector<double> e = korvane_test::harmonic_energy(korvane_test::row_cycle(table, 8, 0));
    double below = 0.0, above = 0.0;
    for (std::size_t k = 1; k < e.size(); ++k) (k <= 63 ? below : above) += e[k];
    EXPECT_LT(above, 1e-9 * below);
    EXPECT_GT(e[63], 1e-4 * e[1]);

    // Each level's top harmonic sounds and the next one does not, checked at the cut of a few levels.
    for (std::size_t level : {0u, 1u, 5u, 13u, 17u}) {
        const auto cycle = korvane_test::row_cycle(table, level, 0);
        const std::size_t top = tables::kLevelHarmonics[level];
        const double at_top = std::abs(korvane_test::harmonic(cycle, top));
        EXPECT_NEAR(at_top, std::abs(frames[0][top]), 1e-4) << "level " << level;
        if (top + 1 < tables::kBins) {
            EXPECT_LT(std::abs(korvane_test::harmonic(cycle, top + 1)), 1e-5) << "level " << level;
        }
    }

    // The last three levels of any frame are the frame's fundamental alone; a sine at harmonic 5 has none.
    for (std::size_t level = 18; level < tables::kLevels; ++level) {
        const auto cycle = korvane_test::row_cycle(table, level, 1);
        EXPECT_LT(*std::max_element(cycle.begin(), cycle.end()), 1e-6f);
    }
}

TEST(WavetableBuild, FrameCountLimits) {
    const tables::Table empty = tables::build({});
    EXPECT_EQ(empty.frames, 1u);
    ASSERT_EQ(empty.data.size(), tables::kLevels * tables::kRowLength);
    EXPECT_TRUE(std::all_of(empty.data.begin(), empty.data.end(), [](float v) { return v == 0.0f; }));

    const std::vector<Spectrum> many(300, sine_of(1.0f));
    EXPECT_EQ(tables::build(many).frames, tables::kMaxFrames);

    // A spectrum shorter than 1024 bins is read only as far as it goes.
    const Spectrum short_sine[] = {sine_of(1.0f, 2, 3)};
    const tables::Table small = tables::build(short_sine);
    EXPECT_NEAR(std::abs(korvane_test::harmonic(korvane_test::row_cycle(small, 0, 0), 2)), 1.0, 1e-5);
}

// Table 0's four frames against the ideal shapes, each level 20 a sine of harmonic 1.
TEST(WavetableBank, BasicShapesAreSineTriangleSawSquare) {
    const auto table = tables::get(0);
    ASSERT_EQ(table->frames, 4u);
    const auto sine = [](double th) { return std::sin(th); };
    const auto triangle = [](double th) { return std::asin(std::sin(th)); };
    const auto saw = [](double th) { return th == 0.0 ? 0.0 : std::numbers::pi - th; };
    const auto square = [](double th) {
        return th == 0.0 || th == std::numbers::pi ? 0.0 : std::sin(th) > 0 ? 1.0 : -1.0;
    };
    const std::function<double(double)> shapes[] = {sine, triangle, saw, square};
    const double least[] = {0.999999, 0.9999, 0.999, 0.999};
    for (std::size_t f = 0; f < 4; ++f) {
        std::vector<double> ideal(tables::kCycle);
        for (std::size_t n = 0; n < tables::kCycle; ++n)
            ideal[n] = shapes[f](kTwoPi * double(n) / double(tables::kCycle));
        const auto row = korvane_test::row_cycle(*table, 0, f);
        EXPECT_GT(korvane_test::correlation(row, ideal), least[f]) << "frame " << f;

        std::vector<double> fundamental(tables::kCycle);
        for (std::size_t n = 0; n < tables::kCycle; ++n)
            fundamental[n] = std::sin(kTwoPi * double(n) / double(tables::kCycle));
        EXPECT_GT(korvane_test::correlation(korvane_test::row_cycle(*table, 20, f), fundamental), 0.999999)
            << "frame " << f;
    }
    // The sine has a crest factor below 4, so it plays at peak 1.
    const auto first = korvane_test::row_cycle(*table, 0, 0);
    EXPECT_NEAR(*std::max_element(first.begin(), first.end()), 1.0f, 1e-3f);
}

TEST(WavetableBank, IndexAbove159GivesTable159) {
    const auto high = tables::get(200);
    const auto last = tables::get(159);
    EXPECT_EQ(high.get(), last.get());
    EXPECT_EQ(high->frames, 16u);
    EXPECT_EQ(tables::get(160).get(), last.get());
}

TEST(WavetableBank, NamesCoverBuildersRecipesAndUserSlots) {
    const auto names = tables::names();
    ASSERT_EQ(names.size(), 163u);
    for (std::size_t i = 0; i < tables::kNumBuilderTables; ++i) EXPECT_EQ(tables::DEFS[i].name, names[i]) << i;
    EXPECT_EQ(names[160], "User 1");
    EXPECT_EQ(names[162], "User 3");
}

TEST(WavetableBank, FramePositionsSpanZeroToOne) {
    // Builder 19 holds harmonic 1 alone at t = 0 and harmonics 1..64 at t = 1: its first and last frames.
    const std::vector<Spectrum> spectra = tables::factory_spectra(19);
    ASSERT_EQ(spectra.size(), 64u);
    EXPECT_EQ(korvane_test::share_beyond_fundamental(spectra.front()), 0.0);
    EXPECT_NE(spectra.back()[64], Bin(0.0f, 0.0f));
    EXPECT_EQ(spectra.back()[65], Bin(0.0f, 0.0f));
    for (const Spectrum& s : spectra) {
        const Spectrum again = tables::normalise(s);
        for (std::size_t k = 0; k < tables::kBins; ++k)
            ASSERT_NEAR(std::abs(again[k] - s[k]), 0.0f, 1e-5f) << "normalised";
    }
}

// Every builder table changes its sound across its frames, and none leaves a frame silent (which would play as
// a plain sine): each frame carries something beyond harmonic 1 somewhere in the table.
TEST(WavetableBuilders, EveryTableIsMoreThanASine) {
    for (std::size_t i = 0; i < tables::kNumBuilderTables; ++i) {
        const tables::Def& def = tables::DEFS[i];
        EXPECT_TRUE((def.kind == tables::Kind::spectrum) == (def.spectrum != nullptr)) << i;
        EXPECT_TRUE((def.kind == tables::Kind::wave) == (def.wave != nullptr)) << i;
        EXPECT_TRUE(def.frames == 4 || def.frames == 16 || def.frames == 32 || def.frames == 64) << i;
        EXPECT_FALSE(def.category.empty() || def.about.empty()) << i;
        // Some tables are periodic in t, so a quarter of the way is compared as well.
        const Spectrum first = tables::spectrum(i, 0.0f);
        const Spectrum quarter = tables::spectrum(i, 0.25f);
        const Spectrum last = tables::spectrum(i, 1.0f);
        EXPECT_GT(
            std::max(korvane_test::share_beyond_fundamental(first), korvane_test::share_beyond_fundamental(last)),
            1e-3)
            << def.name;
        EXPECT_TRUE(first != last || first != quarter) << def.name;
    }
}

TEST(WavetableBuilders, SpectraAtTheirEnds) {
    const auto amp = [](const Spectrum& s, std::size_t k) { return std::abs(s[k]); };
    {
        // Row 12: one loud harmonic besides the fundamental, at k = 2 (0.9) at the start and at k = 40 at the end.
        Spectrum s(tables::kBins);
        tables::DEFS[12].spectrum(0.0f, s);
        EXPECT_NEAR(amp(s, 1), 1.0, 1e-6);
        EXPECT_EQ(std::max_element(s.begin() + 2, s.end(), [](Bin a, Bin b) { return std::abs(a) < std::abs(b); }) -
                      s.begin(),
                  2);
        EXPECT_NEAR(amp(s, 2), 0.9, 1e-6);
        Spectrum e(tables::kBins);
        tables::DEFS[12].spectrum(1.0f, e);
        EXPECT_EQ(std::max_element(e.begin() + 2, e.end(), [](Bin a, Bin b) { return std::abs(a) < std::abs(b); }) -
                      e.begin(),
                  40);
    }
    {
        // Row 19 at t = 1: harmonics 1..64 at 1 / sqrt(k), nothing from 65 on.
        Spectrum s(tables::kBins);
        tables::DEFS[19].spectrum(1.0f, s);
        for (std::size_t k = 1; k <= 64; ++k) EXPECT_NEAR(amp(s, k), 1.0 / std::sqrt(double(k)), 1e-6) << k;
        for (std::size_t k = 65; k < tables::kBins; ++k) EXPECT_EQ(s[k], Bin(0.0f, 0.0f)) << k;
    }
    {
        // Row 26 writes nothing above harmonic 399.
        Spectrum s(tables::kBins);
        tables::DEFS[26].spectrum(0.5f, s);
        EXPECT_NE(s[399], Bin(0.0f, 0.0f));
        for (std::size_t k = 400; k < tables::kBins; ++k) EXPECT_EQ(s[k], Bin(0.0f, 0.0f)) << k;
    }
    // Row 32 (feedback FM) is a pure sine without feedback and rich with it.
    EXPECT_LT(korvane_test::share_beyond_fundamental(tables::spectrum(32, 0.0f)), 1e-9);
    EXPECT_GT(korvane_test::share_beyond_fundamental(tables::spectrum(32, 1.0f)), 0.05);
}

TEST(WavetableBuilders, WaveBuildersWriteTheirFormula) {
    std::vector<float> cycle(tables::kWaveSamples);
    // Row 46's integer pattern: v runs 0..255 over the cycle; at t = 0, m = 1 and b = ((v >> 2) ^ v) & 255.
    tables::DEFS[46].wave(0.0f, cycle);
    for (std::size_t i : {0u, 64u, 8000u, 16383u}) {
        const double p = double(i) / 16384.0;
        const unsigned v = unsigned(std::floor(256 * p));
        const unsigned b = ((v >> 2) ^ v) & 255u;
        EXPECT_NEAR(cycle[i], 0.4 * (1 - 2 * p) + 0.6 * (b / 127.5 - 1), 1e-6) << i;
    }
    // Row 3's fold at t = 0 is a triangle from -1 up to 1 and back.
    tables::DEFS[3].wave(0.0f, cycle);
    EXPECT_NEAR(cycle[0], -1.0f, 1e-6f);
    EXPECT_NEAR(cycle[8192], 1.0f, 1e-6f);
    EXPECT_NEAR(cycle[4096], 0.0f, 1e-6f);
    // A wave builder's sine of amplitude A at harmonic k becomes the partial P(k, A) before normalising.
    Spectrum via_bank = tables::spectrum(47, 0.0f);  // 0.7 sin θ + 0.6 sin θ: a sine
    EXPECT_LT(korvane_test::share_beyond_fundamental(via_bank), 1e-9);
}

}  // namespace

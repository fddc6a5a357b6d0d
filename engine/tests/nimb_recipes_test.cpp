// The recipe tables: every row names its table and renders through a known method, and the methods' shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "dsp/nimb/recipes.h"
#include "dsp/nimb/tables.h"
#include "wavetable_probe.h"

namespace {

namespace tables = dsp::nimb::tables;
namespace recipes = dsp::nimb::recipes;
using tables::Bin;
using tables::Spectrum;

const recipes::Recipe& row_named(std::string_view name) {
    for (const auto& r : recipes::RECIPES) {
        if (r.name == name) return r;
    }
    ADD_FAILURE() << "no recipe " << name;
    return recipes::RECIPES[0];
}

Spectrum render_row(const recipes::Recipe& r, float t) {
    Spectrum x(tables::kBins);
    EXPECT_TRUE(recipes::render(r.method, r.args, x, t)) << r.name;
    return x;
}

std::set<std::size_t> nonzero_harmonics(const Spectrum& x, float floor = 0.0f) {
    std::set<std::size_t> out;
    for (std::size_t k = 1; k < x.size(); ++k) {
        if (std::abs(x[k]) > floor) out.insert(k);
    }
    return out;
}

// Each row renders the table it names through a method that exists (a misspelt method would leave the frame
// silent, and the bank would quietly play a sine), and sounds like more than a sine somewhere in its sweep.
TEST(WavetableRecipes, EveryRowRendersTheTableItNames) {
    const auto names = tables::names();
    const std::set<std::string_view> categories = {"analog", "sync",  "digital", "spectral", "evolving", "vocal",
                                                   "fm",     "growl", "metallic", "organ",   "noise",    "chiptune"};
    for (std::size_t r = 0; r < recipes::kNumRecipes; ++r) {
        const recipes::Recipe& row = recipes::RECIPES[r];
        SCOPED_TRACE(std::string(row.name));
        EXPECT_EQ(row.name, names[tables::kNumBuilderTables + r]);
        EXPECT_TRUE(categories.contains(row.category));
        EXPECT_TRUE(row.frames == 16 || row.frames == 32 || row.frames == 48 || row.frames == 64);
        EXPECT_FALSE(row.about.empty());
        double richest = 0.0;
        for (const float t : {0.0f, 0.5f, 1.0f}) {
            Spectrum x(tables::kBins);
            ASSERT_TRUE(recipes::render(row.method, row.args, x, t)) << "method " << row.method;
            EXPECT_TRUE(std::any_of(x.begin() + 1, x.end(), [](Bin b) { return std::abs(b) > 1e-6f; })) << t;
            EXPECT_EQ(x[0], Bin(0.0f, 0.0f));
            const Spectrum bank = tables::spectrum(tables::kNumBuilderTables + r, t);
            EXPECT_EQ(bank, tables::normalise(x)) << "the bank plays this row at " << t;
            richest = std::max(richest, korvane_test::share_beyond_fundamental(bank));
        }
        EXPECT_GT(richest, 1e-3);
    }
}

TEST(WavetableRecipes, UnknownMethodWritesNothing) {
    for (const char* method : {"", "Additive", "additve", "fm ", "sine"}) {
        Spectrum x(tables::kBins);
        EXPECT_FALSE(recipes::render(method, {64, 1, 0, 0, 0, 0}, x, 0.5f)) << method;
        EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](Bin b) { return b == Bin(0.0f, 0.0f); })) << method;
    }
}

TEST(WavetableRecipes, MethodShapesAtTheirEnds) {
    {
        // Prime selection keeps 1, 2 and the primes up to the size.
        const Spectrum x = render_row(row_named("Prime Partials"), 1.0f);
        const std::set<std::size_t> expected = {1, 2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59};
        EXPECT_EQ(nonzero_harmonics(x), expected);
    }
    {
        // Flute to Full: drawbar 0 alone at the start, all nine drawbars at amplitude 1 at the end.
        const Spectrum start = render_row(row_named("Flute to Full"), 0.0f);
        EXPECT_EQ(nonzero_harmonics(start), std::set<std::size_t>{1});
        EXPECT_NEAR(std::abs(start[1]), 1.0, 1e-6);
        const Spectrum end = render_row(row_named("Flute to Full"), 1.0f);
        EXPECT_EQ(nonzero_harmonics(end), (std::set<std::size_t>{1, 2, 3, 4, 6, 8, 10, 12, 16}));
        for (std::size_t k : {1, 2, 3, 4, 6, 8, 10, 12, 16}) EXPECT_NEAR(std::abs(end[k]), 1.0, 1e-6) << k;
    }
    {
        // A fundamental of 300 Hz reaches harmonic 40 (12000 Hz) and stops there.
        const Spectrum x = render_row(row_named("Soprano"), 0.3f);
        const auto present = nonzero_harmonics(x);
        EXPECT_EQ(*present.begin(), 1u);
        EXPECT_EQ(*present.rbegin(), 40u);
    }
    {
        // Shift mode at t = 0 is source A (the saw) unchanged.
        const Spectrum x = render_row(row_named("Partial Shift"), 0.0f);
        Spectrum saw(tables::kBins);
        recipes::source(0, saw);
        EXPECT_EQ(x, saw);
    }
    {
        // Growl leaves harmonics 700 and up silent; the sub adds only at harmonic 1.
        const recipes::Recipe& sub = row_named("Sub Growl");
        Spectrum x = render_row(sub, 0.7f);
        for (std::size_t k = 700; k < tables::kBins; ++k) ASSERT_EQ(x[k], Bin(0.0f, 0.0f)) << k;
        std::array<float, 6> no_sub = sub.args;
        no_sub[2] = 0.0f;
        Spectrum y(tables::kBins);
        ASSERT_TRUE(recipes::render(sub.method, no_sub, y, 0.7f));
        EXPECT_NEAR(y[1].imag() - x[1].imag(), sub.args[2], 1e-5);
        EXPECT_EQ(y[2], x[2]);
    }
    {
        // Metal partial positions do not move with t; t only fades them in (at 0 only the base sine sounds).
        const recipes::Recipe& gong = row_named("Gong");
        EXPECT_EQ(nonzero_harmonics(render_row(gong, 0.0f)), std::set<std::size_t>{1});
        EXPECT_EQ(nonzero_harmonics(render_row(gong, 0.9f)), nonzero_harmonics(render_row(gong, 1.0f)));
        EXPECT_NE(render_row(gong, 0.9f), render_row(gong, 1.0f));
        EXPECT_GT(nonzero_harmonics(render_row(gong, 1.0f)).size(), 10u);
    }
}

// The waveform methods against the cycles they describe.
TEST(WavetableRecipes, WaveformMethodsTakeTheirCycle) {
    const auto pulse_duty = [](const Spectrum& x) {
        // The share of the cycle at the high level, read from the waveform.
        const std::vector<double> c = korvane_test::cycle_of(x, 4096);
        const double mid = 0.5 * (*std::max_element(c.begin(), c.end()) + *std::min_element(c.begin(), c.end()));
        return double(std::count_if(c.begin(), c.end(), [mid](double v) { return v > mid; })) / double(c.size());
    };
    const recipes::Recipe& duty = row_named("Duty Steps");
    EXPECT_NEAR(pulse_duty(render_row(duty, 0.0f)), 0.5, 0.01);
    EXPECT_NEAR(pulse_duty(render_row(duty, 1.0f)), 0.0625, 0.01);

    // FM 4:1 at full index: sin(θ + 7 sin 4θ) has J_n(7) at harmonic |1 + 4n|.
    const Spectrum fm = render_row(row_named("FM 4:1"), 1.0f);
    const struct {
        std::size_t harmonic;
        int order;
    } sidebands[] = {{1, 0}, {5, 1}, {3, 1}, {9, 2}, {7, 2}, {13, 3}, {11, 3}};
    for (const auto& sb : sidebands) {
        EXPECT_NEAR(std::abs(fm[sb.harmonic]), std::abs(std::cyl_bessel_j(double(sb.order), 7.0)), 1e-4)
            << "harmonic " << sb.harmonic;
    }
    EXPECT_LT(std::abs(fm[2]) + std::abs(fm[4]), 1e-5);

    // A sine at harmonic 3 given to from_time comes out as the partial P(3, 0.4).
    Spectrum x(tables::kBins);
    recipes::from_time(x, [](double p) { return 0.4 * std::sin(3 * korvane_test::kTwoPi * p); });
    EXPECT_NEAR(x[3].imag(), -0.4f, 1e-5f);
    EXPECT_NEAR(std::abs(x[3].real()), 0.0f, 1e-5f);
    for (std::size_t k : {1, 2, 4, 100}) EXPECT_LT(std::abs(x[k]), 1e-5f) << k;

    // reshape with the identity keeps a band-limited spectrum up to 699 (scaled to peak 1) and cuts the rest.
    Spectrum y(tables::kBins);
    y[5] = Bin(0.0f, -2.0f);
    y[800] = Bin(0.0f, -0.01f);
    recipes::reshape(y, [](double v) { return v; });
    EXPECT_EQ(y[800], Bin(0.0f, 0.0f));
    EXPECT_GT(std::abs(y[5]), 0.9f);
}

}  // namespace

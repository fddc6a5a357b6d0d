// The EQ's bands measured on what they output: an impulse through the processor (or, for the deep stopbands
// of the cuts, through the band's sections in 64-bit), its spectrum by FFT, against analogue prototypes of each
// band kind mapped through the bilinear transform with the corner prewarped.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "dsp/eq/design.h"
#include "dsp/eq/eq.h"
#include "dsp/fft.h"

namespace {

using namespace dsp::eq;
using cplx = std::complex<double>;

constexpr double kRate = 48000;
constexpr std::size_t kLen = 1 << 15;

double bin_freq(double f) { return std::round(f * kLen / kRate) * kRate / kLen; }

// The magnitude in dB of the prototype of a band at f, written from the textbook forms rather than the design.
double prototype_db(std::uint8_t kind, double fc, double gain_db, double q, int order, double f) {
    const double wc = std::tan(M_PI * std::min(fc, 0.49 * kRate) / kRate);
    const cplx s(0.0, std::tan(M_PI * f / kRate) / wc);
    const double a = std::pow(10.0, gain_db / 40.0);
    const double ra = std::sqrt(a);
    cplx h;
    switch (kind) {
        case kBell: h = (s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0); break;
        case kLowShelf: h = a * (s * s + (ra / q) * s + a) / (a * s * s + (ra / q) * s + 1.0); break;
        case kHighShelf: h = a * (a * s * s + (ra / q) * s + 1.0) / (s * s + (ra / q) * s + a); break;
        case kNotch: h = (s * s + 1.0) / (s * s + s / q + 1.0); break;
        case kBandPass: h = (s / q) / (s * s + s / q + 1.0); break;
        case kTilt: h = (a * s * s + (ra / q) * s + 1.0) / (s * s + (ra / q) * s + a); break;
        default: {
            // Butterworth of the order; an order-2 cut takes its resonance from Q.
            const double w2n = std::pow(std::abs(s), 2.0 * order);
            if (order == 2) {
                h = kind == kLowCut ? s * s / (s * s + s / q + 1.0) : 1.0 / (s * s + s / q + 1.0);
            } else {
                return 10.0 * std::log10(kind == kLowCut ? w2n / (1.0 + w2n) : 1.0 / (1.0 + w2n));
            }
        }
    }
    return 20.0 * std::log10(std::abs(h));
}

std::vector<double> spectrum_db(const std::vector<double>& impulse_response) {
    dsp::Fft<double> fft(kLen);
    std::vector<cplx> in(kLen), out(kLen);
    for (std::size_t i = 0; i < kLen; ++i) in[i] = impulse_response[i];
    fft.forward(in.data(), out.data());
    std::vector<double> db(kLen / 2);
    for (std::size_t k = 0; k < kLen / 2; ++k) db[k] = 20.0 * std::log10(std::max(std::abs(out[k]), 1e-300));
    return db;
}

double at(const std::vector<double>& db, double f) { return db[std::size_t(std::round(f * kLen / kRate))]; }

struct BandCase {
    std::uint8_t kind;
    double freq, gain, q, slope;
};

std::string name(const BandCase& c) {
    return "kind " + std::to_string(int(c.kind)) + " at " + std::to_string(c.freq) + " Hz, " + std::to_string(c.gain) +
           " dB, Q " + std::to_string(c.q) + ", " + std::to_string(c.slope) + " dB/oct";
}

// Band 1 of a fresh processor, applied at once by the first set_params, fed a unit impulse on both channels.
std::vector<double> processor_impulse_response(const BandCase& c, std::size_t band = 0) {
    Eq eq;
    eq.prepare(1024, float(kRate));
    const std::string b = "b" + std::to_string(band + 1);
    eq.set_params({{b + "_on", 1},
                   {b + "_type", c.kind},
                   {b + "_freq", c.freq},
                   {b + "_gain", c.gain},
                   {b + "_q", c.q},
                   {b + "_slope", c.slope}});
    std::vector<float> l(kLen, 0.0f), r(kLen, 0.0f);
    l[0] = r[0] = 1.0f;
    for (std::size_t at = 0; at < kLen; at += 1024) {
        eq.process(std::span(l).subspan(at, 1024), std::span(r).subspan(at, 1024), {});
    }
    EXPECT_EQ(l, r) << name(c);
    return std::vector<double>(l.begin(), l.end());
}

TEST(EqResponse, EveryKindMatchesItsPrototypeWithinATenthOfADecibel) {
    const BandCase cases[] = {
        {kBell, 1000, 12, 1, 12},      {kBell, 1000, -18, 4, 12},    {kBell, 120, 6, 0.3, 12},
        {kBell, 9000, -30, 12, 12},    {kLowShelf, 200, 9, 0.7071, 12}, {kLowShelf, 500, -12, 1.5, 12},
        {kHighShelf, 6000, 8, 0.7071, 12}, {kHighShelf, 3000, -20, 0.5, 12}, {kNotch, 2500, 0, 4, 12},
        {kBandPass, 700, 0, 2, 12},    {kTilt, 1000, 10, 0.5, 12},   {kTilt, 400, -14, 0.7, 12},
        {kLowCut, 300, 0, 0.7071067811865476, 12}, {kLowCut, 100, 0, 3, 12}, {kHighCut, 5000, 0, 0.5, 12},
        {kLowCut, 80, 0, 0.7071067811865476, 6},    {kLowCut, 150, 0, 0.7071067811865476, 96},
        {kHighCut, 8000, 0, 0.7071067811865476, 18}, {kHighCut, 2000, 0, 0.7071067811865476, 72},
        {kBell, 1000, 60, 1, 12},  // beyond the row: the design still follows the gain it is given
    };
    for (const BandCase& c : cases) {
        const std::vector<double> db = spectrum_db(processor_impulse_response(c));
        const int order = int(c.slope / 6);
        int compared = 0;
        for (int p = 0; p < 48; ++p) {
            const double f = bin_freq(20.0 * std::pow(1000.0, p / 47.0));
            const double want = prototype_db(c.kind, c.freq, c.gain, c.q, order, f);
            if (want < -30.0) continue;  // the passband and the shaped region, not the deep stopband
            EXPECT_NEAR(at(db, f), want, 0.1) << name(c) << " at " << f << " Hz";
            ++compared;
        }
        EXPECT_GT(compared, 10) << name(c);
    }
}

// Cuts measured one octave apart where their skirt is straight: the level falls by the stated slope per octave.
// The corners sit low (high cut) or at 1 kHz (low cut) so the bilinear warping adds less than 0.4%.
TEST(EqResponse, CutsFallByTheirStatedSlope) {
    for (double slope : {6.0, 12.0, 18.0, 24.0, 36.0, 48.0, 72.0, 96.0}) {
        for (std::uint8_t kind : {kLowCut, kHighCut}) {
            BandCfg cfg;
            cfg.kind = kind;
            cfg.slope = slope;
            cfg.q = 0.7071067811865476;
            cfg.freq = kind == kLowCut ? 1000 : 100;
            Section s[kMaxSections];
            SectionState st[kMaxSections];
            const std::size_t used = design(cfg, s, kRate, 0);
            std::vector<double> x(kLen, 0.0);
            x[0] = 1.0;
            run(s, used, st, x.data(), kLen);
            const std::vector<double> db = spectrum_db(x);

            // Low orders reach the straight skirt only a few octaves out.
            const double octaves = slope < 24 ? 3 : 1;
            const double near = kind == kLowCut ? bin_freq(cfg.freq / std::pow(2.0, octaves))
                                                : bin_freq(cfg.freq * std::pow(2.0, octaves));
            const double far = kind == kLowCut ? bin_freq(near / 2) : bin_freq(near * 2);
            const double fall = at(db, near) - at(db, far);
            const double per_octave = fall / std::log2(kind == kLowCut ? near / far : far / near);
            EXPECT_NEAR(per_octave, slope, 0.01 * slope + 0.1) << int(kind) << " at " << slope << " dB/oct";
            // The same points against the Butterworth magnitude.
            for (double f : {near, far}) {
                EXPECT_NEAR(at(db, f), prototype_db(kind, cfg.freq, 0, cfg.q, int(slope / 6), f), 0.1)
                    << int(kind) << " at " << slope << " dB/oct, " << f << " Hz";
            }
            // And the corner sits at -3 dB.
            EXPECT_NEAR(at(db, bin_freq(cfg.freq)), prototype_db(kind, cfg.freq, 0, cfg.q, int(slope / 6), bin_freq(cfg.freq)),
                        0.1);
        }
    }
}

// A band on its own channel, on mid or on side filters only what it covers.
TEST(EqResponse, PlacementFiltersOnlyItsChannel) {
    const struct {
        double place;
        bool mid_input;      // the same signal on both channels, else opposite signs (pure side)
        double gain_left_db, gain_right_db;
    } cases[] = {
        {0, true, 12, 12}, {1, true, 12, 0}, {2, true, 0, 12}, {3, true, 12, 12},
        {3, false, 0, 0},  {4, true, 0, 0},  {4, false, 12, 12}, {1, false, 12, 0},
    };
    for (const auto& c : cases) {
        Eq eq;
        eq.prepare(4800, float(kRate));
        eq.set_params({{"b1_on", 1}, {"b1_gain", 12}, {"b1_freq", 1000}, {"b1_place", c.place}});
        std::vector<float> l(4800), r(4800);
        for (std::size_t i = 0; i < l.size(); ++i) {
            l[i] = 0.1f * float(std::sin(2 * M_PI * 1000 * double(i) / kRate));
            r[i] = c.mid_input ? l[i] : -l[i];
        }
        eq.process(l, r, {});
        float pl = 0, pr = 0;
        for (std::size_t i = 2400; i < l.size(); ++i) {
            pl = std::max(pl, std::abs(l[i]));
            pr = std::max(pr, std::abs(r[i]));
        }
        EXPECT_NEAR(20 * std::log10(pl / 0.1), c.gain_left_db, 0.05) << c.place << " " << c.mid_input;
        EXPECT_NEAR(20 * std::log10(pr / 0.1), c.gain_right_db, 0.05) << c.place << " " << c.mid_input;
    }
}

}  // namespace

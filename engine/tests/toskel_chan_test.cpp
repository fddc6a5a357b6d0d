// The amp channel against an independent float64 model of its chain, its tone stack by measurement, the
// cabinet blend, networks inside the chain, state operations and the no-allocation rule.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <vector>

#include "support/alloc_count.h"
#include "support/fixtures.h"
#include "support/learned_blob.h"
#include "toskel/amp/chan.h"
#include "toskel/nam/capture.h"
#include "toskel/nam/net.h"
#include "toskel/neural/model.h"

namespace {

using toskel::Voicing;
using toskel::amp::Chan;
using toskel::amp::ChanParams;

// Rows of the voicing table (stages; share; bias; hardness; low_hz; high_hz; clip).
const Voicing kLinear{"linear", "EQ only", "", 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 20, 20000, 0};
const Voicing kClean{"clean", "Clean", "", 1, {1, 0, 0}, {0.1f, 0, 0}, {0, 0, 0}, 30, 12000, 0.5f};
const Voicing kEdge{"edge", "Edge", "", 1, {1, 0, 0}, {0.22f, 0, 0}, {0.2f, 0, 0}, 40, 10000, 1};
const Voicing kCrunch{"crunch", "Crunch", "", 2, {0.6f, 0.4f, 0}, {0.15f, -0.1f, 0}, {0.1f, 0.25f, 0}, 120, 7500, 1};
const Voicing kHighGain{"high_gain", "High gain", "", 3, {0.4f, 0.35f, 0.25f}, {0.1f, -0.1f, 0.05f},
                        {0.1f, 0.3f, 0.5f}, 180, 6500, 0.8f};
const Voicing kFuzz{"fuzz", "Fuzz", "", 2, {0.55f, 0.45f, 0}, {0.35f, 0.3f, 0}, {0.6f, 0.9f, 0}, 40, 9000, 0.6f};
const Voicing kBassDriven{"driven", "Driven", "", 2, {0.6f, 0.4f, 0}, {0.15f, -0.12f, 0}, {0.15f, 0.4f, 0},
                          60, 6000, 1};

// ---- An independent model of the chain in doubles ----

struct Sec {
    // Coefficients are stored in 32 bits as the channel stores them: what remains to compare is the arithmetic.
    // They are float members rather than doubles rounded through float(): GCC 12 at -O3 with AVX vectorises
    // four such round trips and then folds the vector double -> float -> double conversion away.
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;
    void set(double b0_, double b1_, double b2_, double a0, double a1_, double a2_) {
        b0 = float(b0_ / a0), b1 = float(b1_ / a0), b2 = float(b2_ / a0), a1 = float(a1_ / a0), a2 = float(a2_ / a0);
    }
    double run(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

constexpr double kPi = std::numbers::pi;

void lp(Sec& s, double f, double r, double qd) {
    const double w = 2 * kPi * f / r, c = std::cos(w), al = std::sin(w) / qd;
    s.set((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + al, -2 * c, 1 - al);
}
void hp(Sec& s, double f, double r, double qd) {
    const double w = 2 * kPi * f / r, c = std::cos(w), al = std::sin(w) / qd;
    s.set((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + al, -2 * c, 1 - al);
}
void pk(Sec& s, double f, double r, double qd, double db) {
    const double w = 2 * kPi * f / r, c = std::cos(w), al = std::sin(w) / qd, a = std::pow(10, db / 40);
    s.set(1 + al * a, -2 * c, 1 - al * a, 1 + al / a, -2 * c, 1 - al / a);
}
void shelf(Sec& s, bool high, double f, double r, double db) {
    const double w = 2 * kPi * f / r, c = std::cos(w), al = std::sin(w) / (2 * 0.707), a = std::pow(10, db / 40);
    const double k = 2 * std::sqrt(a) * al;
    if (!high) {
        s.set(a * ((a + 1) - (a - 1) * c + k), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - k),
              (a + 1) + (a - 1) * c + k, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - k);
    } else {
        s.set(a * ((a + 1) + (a - 1) * c + k), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - k),
              (a + 1) - (a - 1) * c + k, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - k);
    }
}

class RefChan {
public:
    RefChan(double r, const ChanParams& p, const Voicing& v, bool bass, std::vector<float> cab)
        : p_(p), v_(v), cab_(std::move(cab)) {
        const double n = 0.49 * r;
        dc_ = std::pow(0.9975, 48000.0 / r);  // the output DC blocker at 19.1 Hz
        hp(tight_, std::min(std::max(double(p.tight_hz), 10.0), n), r, 1.414);
        pk(push_, std::min(bass ? 600.0 : 800.0, n), r, 1, p.push_db);
        lp(split_, std::min(160.0, n), r, 1.414);
        shelf(tone_[0], false, bass ? 80 : 130, r, p.bass_db);
        pk(tone_[1], std::min(bass ? 500.0 : 650.0, n), r, 1.4, p.mid_db);
        shelf(tone_[2], true, bass ? 2500 : 3200, r, p.treble_db);
        pk(tone_[3], std::min(bass ? 3500.0 : 4200.0, n), r, 1.8, p.presence_db);
        const double qs[6] = {3.8306487, 1.3065629, 0.8213397, 0.63023615, 0.5411961, 0.5043145};
        for (int i = 0; i < 6; ++i) {
            lp(up_[i], std::min(0.45 * r, 22000.0), 4 * r, 2 * qs[i]);
            lp(down_[i], std::min(0.45 * r, 22000.0), 4 * r, 2 * qs[i]);
        }
        const double R = 4 * r;
        for (int i = 0; i < 3; ++i) g_[i] = float(i < int(v.stages) ? std::pow(10, v.share[i] * p.gain_db / 20) : 1);
        cl_ = float(1 - std::exp(-2 * kPi * v.low_hz / R));
        ch_ = float(1 - std::exp(-2 * kPi * std::min(double(v.high_hz), 0.45 * r) / R));
        at_ = float(1 - std::exp(-1 / (R * 0.002)));
        rel_ = float(1 - std::exp(-1 / (R * 0.15)));
    }

    double tick(double x) {
        const double u = x * p_.input;
        double y = push_.run(tight_.run(u));
        if (v_.stages > 0) {
            const double p = y, lo = split_.run(p);
            double keep = 0;
            for (int k = 0; k < 4; ++k) {
                double s = (k == 0 ? 4 * p : 0) + 1e-20;
                for (Sec& sec : up_) s = sec.run(s);
                s = S(0, s);
                for (int pair = 0; pair + 1 < int(v_.stages); ++pair) {
                    H_[pair] += cl_ * (s - H_[pair]) + 1e-20;
                    s -= H_[pair];
                    L_[pair] += ch_ * (s - L_[pair]);
                    s = S(pair + 1, L_[pair]);
                }
                env_ += (std::abs(s) - env_) * (std::abs(s) > env_ ? at_ : rel_) + 1e-20;
                s /= 1 + 1.6 * p_.sag * env_;
                if (v_.clip > 0) s = std::tanh(v_.clip * s) / v_.clip;
                double d = s + 1e-20;
                for (Sec& sec : down_) d = sec.run(d);
                if (k == 0) keep = d;
            }
            y = keep - dprev_ + dc_ * yprev_;
            dprev_ = keep;
            yprev_ = y + 1e-20;
            y = 0.5 * y + 3 * p_.low_clean * lo;
        }
        for (Sec& s : tone_) y = s.run(y);
        hist_.push_front(y);
        if (hist_.size() > cab_.size()) hist_.pop_back();
        double c = 0;
        for (std::size_t k = 0; k < cab_.size() && k < hist_.size(); ++k) c += cab_[k] * hist_[k];
        if (p_.cab_blend > 0.0005) y = (1 - p_.cab_blend) * y + p_.cab_blend * c;
        return y * p_.level;
    }

private:
    double curve(double v, double h) {
        const double z = std::clamp(0.8 * v, -1.0, 1.0);
        return (1 - h) * std::tanh(v) + h * (1.5 * z - 0.5 * z * z * z);
    }
    double S(int i, double u) {
        return curve(g_[i] * u + v_.bias[i], v_.hardness[i]) - curve(v_.bias[i], v_.hardness[i]);
    }

    ChanParams p_;
    Voicing v_;
    std::vector<float> cab_;
    std::deque<double> hist_;
    Sec tight_, push_, split_, tone_[4], up_[6], down_[6];
    float g_[3], cl_, ch_, at_, rel_;  // 32-bit, as the channel stores them
    double env_ = 0, H_[2] = {0, 0}, L_[2] = {0, 0}, dprev_ = 0, yprev_ = 0, dc_ = 0.9975;
};

// ---- Signals ----

// Plucked notes: decaying partials every 0.15 s, with a little noise.
std::vector<float> plucks(double rate, double seconds, float level, std::uint32_t seed = 1) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    const std::size_t n = std::size_t(rate * seconds);
    std::vector<float> x(n);
    const double notes[] = {82.4, 110, 146.8, 196, 246.9};
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const int note = int(t / 0.15);
        const double tn = t - 0.15 * note, f = notes[note % 5];
        double s = 0;
        for (int h = 1; h <= 4; ++h) s += std::sin(2 * kPi * f * h * tn) / h;
        x[i] = float(level * std::exp(-tn * 8) * s) + noise(rng);
    }
    return x;
}

std::vector<float> decaying_ir(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> h(n);
    h[0] = 0.6f;
    for (std::size_t i = 1; i < n; ++i) h[i] = 0.4f * u(rng) * std::exp(-float(i) / float(n / 5 + 1));
    return h;
}

// Level in dB of a steady sine through a fresh channel, measured by correlation over the last half second.
double gain_db_at(const ChanParams& p, const Voicing& v, bool bass, double f, float rate = 48000) {
    Chan ch(rate);
    ch.configure(p, v, bass);
    const std::size_t n = std::size_t(rate);
    std::complex<double> in_c = 0, out_c = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double ph = 2 * kPi * f * double(i) / rate;
        const float y = ch.tick(float(0.1 * std::sin(ph)), p, v);
        if (i >= n / 2) {
            out_c += double(y) * std::polar(1.0, -ph);
            in_c += 0.1 * std::sin(ph) * std::polar(1.0, -ph);
        }
    }
    return 20 * std::log10(std::abs(out_c) / std::abs(in_c));
}

ChanParams flat() {
    ChanParams p;
    p.tight_hz = 10;
    p.cab_blend = 0;
    return p;
}

// ---- Tests ----

TEST(AmpChan, MatchesTheFloat64Chain) {
    struct Case {
        const char* name;
        Voicing v;
        bool bass;
        float rate;
        ChanParams p;
    };
    ChanParams busy;
    busy.input = 1.3f;
    busy.gain_db = 18;
    busy.tight_hz = 90;
    busy.push_db = 4;
    busy.sag = 0.6f;
    busy.low_clean = 0.25f;
    busy.bass_db = 3;
    busy.mid_db = -4;
    busy.treble_db = 5;
    busy.presence_db = 2;
    busy.cab_blend = 0.8f;
    busy.level = 0.7f;
    ChanParams hot = busy;
    hot.gain_db = 30;
    hot.sag = 1.5f;
    ChanParams plain = flat();
    plain.cab_blend = 1;
    const Case cases[] = {
        {"linear", kLinear, false, 48000, busy},   {"clean", kClean, false, 48000, busy},
        {"edge", kEdge, false, 44100, busy},       {"crunch", kCrunch, false, 48000, busy},
        {"crunch plain", kCrunch, false, 48000, plain},
        {"high gain", kHighGain, false, 48000, hot}, {"fuzz", kFuzz, false, 96000, hot},
        {"bass driven", kBassDriven, true, 48000, busy},
    };
    for (const Case& c : cases) {
        const auto ir = decaying_ir(48, 3);
        Chan ch(c.rate);
        ch.cab.set_taps(ir);
        ch.configure(c.p, c.v, c.bass);
        RefChan ref(c.rate, c.p, c.v, c.bass, ir);
        const auto x = plucks(c.rate, 0.6, 0.5f);
        double worst = 0, peak = 0;
        for (float s : x) {
            const double want = ref.tick(s);
            worst = std::max(worst, std::abs(ch.tick(s, c.p, c.v) - want));
            peak = std::max(peak, std::abs(want));
        }
        // 32-bit rounding is what is left: the DC blocker's pole (0.9975 at 48 kHz, 0.99875 at 96 kHz) integrates
        // it 400- to 800-fold, and the drive amplifies it further (at 30 dB of fuzz at 96 kHz most). A wrong step
        // in the chain (another sub-step kept, a misplaced filter) shows as 1e-2 or more.
        EXPECT_LT(worst, 1e-3) << c.name << " peak " << peak;
        EXPECT_GT(peak, 0.05) << c.name;
    }
}

TEST(AmpChan, ToneStackAtItsCorners) {
    struct Case {
        bool bass;
        float ChanParams::*knob;
        double f;  // where the band reaches its full gain (shelves: far from the corner)
    };
    const Case cases[] = {
        {false, &ChanParams::bass_db, 30},    {false, &ChanParams::mid_db, 650},
        {false, &ChanParams::treble_db, 16000}, {false, &ChanParams::presence_db, 4200},
        {true, &ChanParams::bass_db, 20},     {true, &ChanParams::mid_db, 500},
        {true, &ChanParams::treble_db, 14000}, {true, &ChanParams::presence_db, 3500},
        {false, &ChanParams::push_db, 800},   {true, &ChanParams::push_db, 600},
    };
    for (const Case& c : cases) {
        ChanParams p = flat();
        p.*c.knob = 6;
        EXPECT_NEAR(gain_db_at(p, kLinear, c.bass, c.f), 6.0, 0.35) << c.bass << " " << c.f;
        p.*c.knob = -6;
        EXPECT_NEAR(gain_db_at(p, kLinear, c.bass, c.f), -6.0, 0.35) << c.bass << " " << c.f;
    }
    // All flat: a pass-through apart from the 10 Hz tight high-pass.
    EXPECT_NEAR(gain_db_at(flat(), kLinear, false, 1000), 0.0, 0.01);
    ChanParams tight = flat();
    tight.tight_hz = 200;
    EXPECT_NEAR(gain_db_at(tight, kLinear, false, 200), -3.0, 0.1);
    tight.tight_hz = 2;  // raised to 10 Hz
    EXPECT_NEAR(gain_db_at(tight, kLinear, false, 10), -3.0, 0.1);
}

TEST(AmpChan, InstrumentChangeAloneRedesigns) {
    ChanParams p = flat();
    p.mid_db = 9;
    Chan ch(48000);
    ch.configure(p, kLinear, false);
    ch.configure(p, kLinear, true);  // same values, other instrument: the mid moves to 500 Hz
    std::complex<double> acc = 0;
    for (int i = 0; i < 48000; ++i) {
        const double ph = 2 * kPi * 500 * i / 48000.0;
        const float y = ch.tick(float(0.1 * std::sin(ph)), p, kLinear);
        if (i >= 24000) acc += double(y) * std::polar(1.0, -ph);
    }
    EXPECT_NEAR(20 * std::log10(std::abs(acc) / (0.05 * 24000)), 9.0, 0.3);
}

TEST(AmpChan, ConfigureKeepsItsDesignUntilValuesChangeOrInvalidated) {
    ChanParams p = flat();
    p.gain_db = 20;
    p.cab_blend = 1;
    const auto x = plucks(48000, 0.3, 0.4f);
    auto run = [&](Chan& ch) {
        std::vector<float> y;
        for (float s : x) y.push_back(ch.tick(s, p, kFuzz));
        return y;
    };
    // Same values, another voicing row: no redesign, so the stage gains and coupling corners stay the first
    // row's while the tick reads the second row's biases, hardnesses and clip.
    Chan kept(48000), hybrid(48000), fuzz(48000);
    kept.configure(p, kCrunch, false);
    kept.configure(p, kFuzz, false);
    Voicing mixed = kFuzz;
    mixed.share = kCrunch.share;
    mixed.low_hz = kCrunch.low_hz;
    mixed.high_hz = kCrunch.high_hz;
    hybrid.configure(p, mixed, false);
    fuzz.configure(p, kFuzz, false);
    const auto y_kept = run(kept);
    EXPECT_EQ(y_kept, run(hybrid));
    EXPECT_NE(y_kept, run(fuzz));

    // Invalidated, the next configure takes the new row.
    kept.reset();
    kept.invalidate();
    kept.configure(p, kFuzz, false);
    fuzz.reset();
    EXPECT_EQ(run(kept), run(fuzz));
}

TEST(AmpChan, CabinetBlendAndFir) {
    ChanParams p = flat();
    const std::vector<float> half = {0.5f};
    const auto x = plucks(48000, 0.1, 0.5f);
    for (float blend : {0.0005f, 0.0006f, 0.3f, 1.0f}) {
        Chan dry(48000), wet(48000);
        wet.cab.set_taps(half);
        p.cab_blend = blend;
        dry.configure(p, kLinear, false);
        wet.configure(p, kLinear, false);
        const float want = blend > 0.0005f ? (1 - blend) + 0.5f * blend : 1.0f;
        for (float s : x) {
            const float d = dry.tick(s, p, kLinear);
            ASSERT_NEAR(wet.tick(s, p, kLinear), d * want, 1e-6f) << blend;
        }
    }
    // A long response through the doubled history equals a direct convolution of the dry output.
    const auto h = decaying_ir(1024, 9);
    Chan dry(48000), wet(48000);
    wet.cab.reserve(2048);
    wet.cab.set_taps(h);
    ChanParams one = flat();
    one.cab_blend = 1;
    dry.configure(one, kLinear, false);
    wet.configure(one, kLinear, false);
    std::vector<double> d;
    double worst = 0;
    for (float s : plucks(48000, 0.2, 0.5f)) {
        d.push_back(dry.tick(s, one, kLinear));
        double c = 0;
        for (std::size_t k = 0; k < h.size() && k < d.size(); ++k) c += h[k] * d[d.size() - 1 - k];
        worst = std::max(worst, std::abs(wet.tick(s, one, kLinear) - c));
    }
    EXPECT_LT(worst, 1e-5);
}

TEST(AmpChan, SilenceStaysSilentAndMetersMove) {
    for (const Voicing* v : {&kClean, &kEdge, &kCrunch, &kHighGain, &kFuzz, &kBassDriven}) {
        ChanParams p = flat();
        p.gain_db = 24;
        p.sag = 1;
        p.low_clean = 0.3f;
        p.cab_blend = 1;
        Chan ch(48000);
        ch.configure(p, *v, false);
        float loud = 0, rest = 0;
        for (int i = 0; i < 48000; ++i) {
            const float x = i < 12000 ? float(0.3 * std::sin(2 * kPi * 110 * i / 48000.0)) : 0.0f;
            const float y = ch.tick(x, p, *v);
            if (i < 12000) loud = std::max(loud, std::abs(y));
            if (i > 40000) rest = std::max(rest, std::abs(y));
        }
        EXPECT_GT(loud, 0.05f) << v->id;
        EXPECT_LT(rest, 1e-6f) << v->id;
        EXPECT_GT(ch.drive_peak(), 0.3f) << v->id;  // the first stage saw the drive
        EXPECT_LT(ch.sag_gain(), 1.0f) << v->id;
        EXPECT_GT(ch.sag_gain(), 0.0f) << v->id;
    }
    Chan lin(48000);
    ChanParams p = flat();
    lin.configure(p, kLinear, false);
    for (int i = 0; i < 1000; ++i) lin.tick(0.5f, p, kLinear);
    EXPECT_EQ(lin.drive_peak(), 0.0f);  // no stages and no NAM network
}

// ---- Networks inside the chain ----

toskel::neural::infer::Rt learned_rt(bool solo, std::size_t inputs) {
    const toskel::neural::net::Arch arch{toskel::neural::net::Kind::gru, inputs, 8, 0, {}};
    auto m = toskel::neural::Model::unpack(korvane_test::random_learned(arch, 5, 0.5f, 16, solo));
    return toskel::neural::infer::Rt(*m);
}

std::optional<toskel::nam::Net> fixture_net(const char* file) {
    const std::string path = (testing_support::fixtures_dir() / "nam" / file).string();
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto cap = toskel::nam::Capture::parse(text.str(), path);
    if (!cap) return std::nullopt;
    auto net = toskel::nam::Net::build(*cap);
    if (!net) return std::nullopt;
    return std::move(*net);
}

TEST(AmpChan, NetworksSitBetweenTheStagesAndTheToneStack) {
    // With a flat tone stack, a unit cabinet and level 1 the channel's output is the network's answer to what
    // the same channel without a network gives.
    ChanParams p = flat();
    p.cab_blend = 1;
    p.gain = 1.7f;
    p.input = 1.2f;
    const auto x = plucks(48000, 0.3, 0.4f);

    auto nam = fixture_net("wavenet.nam");
    ASSERT_TRUE(nam) << "the fixture capture should build";
    struct Case {
        const char* name;
        const Voicing* v;
        int kind;  // 0 NAM, 1 learned solo, 2 learned correcting
    };
    for (const Case& c : {Case{"nam linear", &kLinear, 0}, Case{"nam crunch", &kCrunch, 0},
                          Case{"solo", &kCrunch, 1}, Case{"correcting", &kEdge, 2}}) {
        Chan bare(48000), with(48000);
        auto ref_nam = nam;
        auto ref_rt = learned_rt(c.kind == 1, c.kind == 1 ? 1 : 2);
        if (c.kind == 0) with.nam = nam;
        if (c.kind > 0) with.learned = learned_rt(c.kind == 1, c.kind == 1 ? 1 : 2);
        bare.configure(p, *c.v, false);
        with.configure(p, *c.v, false);
        double worst = 0, peak = 0, moved = 0;
        for (float s : x) {
            const float y = bare.tick(s, p, *c.v);
            float want = 0;
            if (c.kind == 0) {
                want = ref_nam->tick(y * p.gain);
            } else if (c.kind == 1) {
                const float in[1] = {y * p.gain};
                want = ref_rt.tick(in);
            } else {
                const float in[2] = {s * p.input, y};
                want = y + ref_rt.tick(in);
            }
            worst = std::max(worst, double(std::abs(with.tick(s, p, *c.v) - want)));
            peak = std::max(peak, double(std::abs(want)));
            moved = std::max(moved, double(std::abs(want - y)));
        }
        // A flat tone stack is the identity exactly only with separate multiplies and adds (b1 = a1 and y = x
        // cancel in b1 x - a1 y); fused multiply-adds leave rounding residues in its states that the shelves'
        // poles near z = 1 raise to about 4e-5 of the peak. A network fed without its gain or with its inputs
        // swapped is off by several percent.
        EXPECT_LT(worst, 2e-4 * peak) << c.name;
        EXPECT_GT(moved, 0.01) << c.name << ": the network should change the sound";
    }

    // The drive meter follows the NAM network's input on a linear voicing.
    Chan ch(48000);
    ch.nam = nam;
    ch.configure(p, kLinear, false);
    for (int i = 0; i < 4800; ++i) ch.tick(i == 2400 ? 0.5f : 0.0f, p, kLinear);
    EXPECT_NEAR(ch.drive_peak(), 0.5f * 1.2f * 1.7f, 0.05f);
}

// The block path against ticks with the same per-sample ramps: bit for bit, with every kind of network, over
// stretches of any length.
TEST(AmpChan, ProcessMatchesTicksBitForBit) {
    ChanParams p;
    p.gain_db = 18;
    p.tight_hz = 90;
    p.push_db = 3;
    p.sag = 0.4f;
    p.low_clean = 0.2f;
    p.bass_db = 2;
    p.mid_db = -3;
    p.treble_db = 4;
    p.presence_db = 1;
    p.gain = 1.3f;
    const auto x = plucks(48000, 0.15, 0.5f, 3);
    std::vector<float> input(x.size()), blend(x.size()), level(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {  // ramps that differ from sample to sample
        input[i] = 1.0f + 0.3f * float(std::sin(double(i) * 0.001));
        blend[i] = 0.5f + 0.5f * float(std::sin(double(i) * 0.0007));
        level[i] = 0.8f + 0.1f * float(std::cos(double(i) * 0.002));
    }
    std::mt19937 rng(9);
    std::vector<float> cab(96);
    for (float& t : cab) t = std::uniform_real_distribution<float>(-0.2f, 0.2f)(rng);

    auto lite = fixture_net("lite.nam");
    ASSERT_TRUE(lite) << "the fixture capture should build";
    struct Case {
        const char* name;
        const Voicing* v;
        int kind;  // 0 none, 1 NAM, 2 learned solo, 3 learned correcting
    };
    for (const Case& c : {Case{"no network", &kHighGain, 0}, Case{"nam", &kCrunch, 1}, Case{"nam linear", &kLinear, 1},
                          Case{"solo", &kEdge, 2}, Case{"correcting", &kFuzz, 3}}) {
        auto make = [&] {
            Chan ch(48000);
            if (c.kind == 1) ch.nam = lite;
            if (c.kind >= 2) ch.learned = learned_rt(c.kind == 2, c.kind == 2 ? 1 : 2);
            ch.cab.set_taps(cab);
            ch.configure(p, *c.v, false);
            return ch;
        };
        Chan ref = make();
        std::vector<float> want(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            ChanParams q = p;
            q.input = input[i];
            q.cab_blend = blend[i];
            q.level = level[i];
            want[i] = ref.tick(x[i], q, *c.v);
        }
        for (const std::size_t len : {1u, 7u, 64u, 100u, 1024u, 0u}) {  // 0: random lengths
            Chan ch = make();
            std::vector<float> got = x;
            for (std::size_t i = 0; i < x.size();) {
                const std::size_t n = std::min(len ? len : std::size_t(rng() % 300 + 1), x.size() - i);
                ch.process(got.data() + i, n, input.data() + i, blend.data() + i, level.data() + i, *c.v);
                i += n;
            }
            std::size_t first = x.size();
            for (std::size_t i = 0; i < x.size() && first == x.size(); ++i)
                if (std::memcmp(&got[i], &want[i], sizeof(float)) != 0) first = i;
            EXPECT_EQ(first, x.size()) << c.name << ", stretches of " << len;
            EXPECT_EQ(ch.drive_peak(), ref.drive_peak()) << c.name;
        }

        // Two channels in step (sharing a NAM capture's passes over the weights), the second on other input.
        Chan a = make();
        Chan b = make();
        Chan solo = make();
        std::vector<float> ya = x;
        std::vector<float> yb(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) yb[i] = 0.5f * x[(i + 500) % x.size()];
        std::vector<float> want_b = yb;
        solo.process(want_b.data(), want_b.size(), input.data(), blend.data(), level.data(), *c.v);
        for (std::size_t i = 0; i < x.size(); i += 100) {
            const std::size_t n = std::min<std::size_t>(100, x.size() - i);
            Chan::process_pair(a, b, ya.data() + i, yb.data() + i, n, input.data() + i, blend.data() + i,
                               level.data() + i, *c.v);
        }
        EXPECT_EQ(std::memcmp(ya.data(), want.data(), ya.size() * sizeof(float)), 0) << c.name << ", first of a pair";
        EXPECT_EQ(std::memcmp(yb.data(), want_b.data(), yb.size() * sizeof(float)), 0) << c.name << ", second of a pair";
    }
}

TEST(AmpChan, ResetAndCopyState) {
    ChanParams p = flat();
    p.gain_db = 15;
    p.sag = 0.8f;
    p.low_clean = 0.2f;
    p.cab_blend = 0.9f;
    p.mid_db = 3;
    const auto ir = decaying_ir(300, 4);
    const auto lstm = fixture_net("lstm.nam");
    ASSERT_TRUE(lstm);
    for (int network = 0; network < 3; ++network) {  // none, a NAM capture, a learned amp
        auto make = [&] {
            Chan ch(48000);
            ch.cab.set_taps(ir);
            if (network == 1) ch.nam = lstm;
            if (network == 2) ch.learned = learned_rt(false, 2);
            ch.configure(p, kCrunch, false);
            return ch;
        };
        const auto x = plucks(48000, 0.4, 0.5f, 2);
        const auto y = plucks(48000, 0.2, 0.3f, 3);

        Chan fresh = make(), used = make();
        for (float s : x) used.tick(s, p, kCrunch);
        used.reset();
        for (float s : y) ASSERT_EQ(used.tick(s, p, kCrunch), fresh.tick(s, p, kCrunch)) << network;

        // Mono to stereo: the second channel continues exactly where the first is.
        Chan a = make(), b = make();
        for (std::size_t i = 0; i < x.size() / 2; ++i) a.tick(x[i], p, kCrunch);
        b.copy_state(a);
        for (std::size_t i = x.size() / 2; i < x.size(); ++i) {
            ASSERT_EQ(b.tick(x[i], p, kCrunch), a.tick(x[i], p, kCrunch)) << network;
        }
    }
}

TEST(AmpChan, TickAllocatesNothing) {
    ChanParams p = flat();
    p.gain_db = 12;
    p.cab_blend = 1;
    Chan ch(48000), other(48000);
    ch.cab.set_taps(decaying_ir(1024, 1));
    other.cab.set_taps(decaying_ir(1024, 2));
    ch.nam = fixture_net("wavenet.nam");
    other.nam = ch.nam;
    ch.learned = learned_rt(false, 2);
    other.learned = learned_rt(false, 2);
    const auto x = plucks(48000, 0.2, 0.5f);
    korvane_test::AllocScope scope;
    for (const Voicing* v : {&kLinear, &kHighGain}) {
        p.gain_db += 1;  // forces a redesign
        ch.configure(p, *v, false);
        float acc = 0;
        for (float s : x) acc += ch.tick(s, p, *v);
        EXPECT_TRUE(std::isfinite(acc));
    }
    other.copy_state(ch);
    ch.reset();
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

// A jump in automation of a gain, mix or width moves smoothly: rendered audio keeps no broadband click. Each case
// plays low tones (nothing of their own above 3 kHz but what the effect adds steadily), jumps one parameter
// between two blocks, and compares what lies above 3 kHz around the jump with the same band before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/factory.h"
#include "dsp/registry.h"
#include "support/signal.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;

struct Jump {
    const char* id;
    const char* key;
    double from;
    double to;
};

// Left 220 Hz, right 330 Hz (so that the side signal is not silent), both at -12 dBFS.
std::array<std::vector<float>, 2> tones(std::size_t n) {
    std::array<std::vector<float>, 2> x{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        x[0][i] = float(0.25 * std::sin(2.0 * M_PI * 220.0 * t));
        x[1][i] = float(0.25 * std::sin(2.0 * M_PI * 330.0 * t));
    }
    return x;
}

dsp::ParamMap with(const char* id, const char* key, double value) {
    dsp::ParamMap params = dsp::default_params(id);
    EXPECT_TRUE(dsp::merge_params(id, params, {{key, value}}).ok()) << id << " " << key;
    return params;
}

// An eighth-order Butterworth high-pass at 3 kHz, run over a copy.
std::vector<float> above_3k(const std::vector<float>& x) {
    std::array<dsp::Biquad, 4> sections;
    const float qs[] = {0.5098f, 0.6013f, 0.9000f, 2.5629f};
    for (std::size_t s = 0; s < 4; ++s) sections[s].set(dsp::FilterKind::high_pass, kRate, 3000.0f, qs[s], 0.0f);
    std::vector<float> y = x;
    for (float& v : y) {
        for (dsp::Biquad& b : sections) v = b.process(v);
    }
    return y;
}

// The click a jump leaves above 3 kHz, in dB against the output's amplitude: how far the band's peak within
// 100 ms of the jump rises over the larger of its steady peaks before and after.
double click_db(const Jump& j) {
    auto p = dsp::create(j.id);
    EXPECT_NE(p, nullptr) << j.id;
    if (!p) return 0.0;
    p->prepare(1024, kRate);
    p->set_params(with(j.id, j.key, j.from));
    const std::size_t total = 375 * kBlock, jump = 187 * kBlock;  // two seconds; the jump between two blocks
    auto x = tones(total);
    for (std::size_t at = 0; at < total; at += kBlock) {
        if (at == jump) p->set_params(with(j.id, j.key, j.to));
        dsp::ProcessCtx ctx;
        ctx.sample_rate = kRate;
        p->process(std::span(x[0]).subspan(at, kBlock), std::span(x[1]).subspan(at, kBlock), ctx);
    }
    double worst = -300.0;
    for (const auto& channel : x) {
        const std::vector<float> high = above_3k(channel);
        const float before = korvane_test::peak(high, jump - 9600, jump);
        const float around = korvane_test::peak(high, jump, jump + 4800);
        const float after = korvane_test::peak(high, total - 9600, total);
        const double level = std::sqrt(2.0) * korvane_test::rms(channel, total - 9600, total);
        const double rise = std::max(double(around) - std::max(double(before), double(after)), 1e-12);
        worst = std::max(worst, korvane_test::db(rise / level));
    }
    return worst;
}

TEST(AutomationJumps, LeaveNoClickAboveThreeKilohertz) {
    const Jump jumps[] = {
        {"compressor", "makeup_db", 0.0, 12.0}, {"chorus", "mix", 0.2, 0.8},
        {"multiband", "mid_gain_db", 0.0, 9.0}, {"amp", "level_db", -10.0, 0.0},
        {"ott", "makeup_db", 0.0, 6.0},         {"imager", "width", 0.5, 1.5},
    };
    for (const Jump& j : jumps) {
        const double click = click_db(j);
        RecordProperty(std::string("click_db_") + j.id + "_" + j.key, std::to_string(click));
        EXPECT_LT(click, -80.0) << j.id << " " << j.key << " " << j.from << " -> " << j.to;
    }
}

}  // namespace

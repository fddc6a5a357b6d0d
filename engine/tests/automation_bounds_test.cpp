// Filters whose design follows a parameter, under automation as fast as a host can send it: each such parameter
// flipped between the ends of its range every frame, every 4 frames and every block keeps the output within
// 6 dB of its static worst case (the same input, the parameter held at either end or at three points between,
// which a filter gliding from one end to the other passes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dsp/factory.h"
#include "dsp/registry.h"
#include "support/signal.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr std::size_t kFrames = 9600;
constexpr std::size_t kBlock = 256;

struct Flip {
    const char* id;
    const char* key;
    dsp::ParamMap fixed;  // settings that put the filter in the signal path
};

const dsp::ParamSpec& row_of(const dsp::BuiltinInfo& info, std::string_view key) {
    for (const dsp::ParamSpec& row : info.params) {
        if (row.name == key) return row;
    }
    ADD_FAILURE() << info.id << " has no row " << key;
    return info.params[0];
}

std::size_t index_of(const dsp::BuiltinInfo& info, std::string_view key) {
    return std::size_t(&row_of(info, key) - info.params.data());
}

// Plays white noise (into an effect) or three held notes (into an instrument) with the parameter at `a`, moved
// to `b` and back every `every` frames when `flip`; answers the output's peak (infinite when not finite).
float peak_of(const Flip& f, double a, double b, std::size_t every, bool flip) {
    const dsp::Registration* row = dsp::registration(f.id);
    const dsp::BuiltinInfo& info = row->record();
    dsp::ParamMap params = dsp::default_params(f.id);
    dsp::ParamMap edits = f.fixed;
    edits[f.key] = a;
    EXPECT_TRUE(dsp::merge_params(f.id, params, edits).ok());
    const auto kept = dsp::keep_alive(f.id, params);
    auto p = dsp::create(f.id);
    p->prepare(1024, kRate);
    p->set_params(params);
    const std::size_t index = index_of(info, f.key);

    const bool instrument = info.instrument;
    std::vector<float> left = instrument ? std::vector<float>(kFrames, 0.0f) : korvane_test::noise(kFrames, 0.5f, 3);
    std::vector<float> right = instrument ? std::vector<float>(kFrames, 0.0f) : korvane_test::noise(kFrames, 0.5f, 4);
    std::vector<dsp::MidiEvent> notes;
    for (std::uint8_t k : {48, 55, 64}) notes.push_back(dsp::MidiEvent::make(0, 0x90, k, 100));
    bool at_a = true;
    for (std::size_t at = 0; at < kFrames; at += every) {
        const std::size_t n = std::min(every, kFrames - at);
        if (flip && at > 0) {
            at_a = !at_a;
            const double v = at_a ? a : b;
            params[f.key] = v;
            if (!p->set_param_real(index, v)) p->set_params(params);
        }
        dsp::ProcessCtx ctx;
        ctx.sample_rate = kRate;
        ctx.playing = true;
        ctx.position = at;
        if (at == 0 && instrument) ctx.events = notes;
        p->process(std::span(left).subspan(at, n), std::span(right).subspan(at, n), ctx);
    }
    const float peak = std::max(korvane_test::peak(left), korvane_test::peak(right));
    return std::isfinite(peak) ? peak : INFINITY;
}

TEST(FilterAutomation, FlippingAFilterParameterStaysWithinItsStaticWorstCase) {
    const std::vector<Flip> flips = {
        {"synth", "cutoff", {{"resonance", 4.0}}},
        {"synth", "cutoff", {}},
        {"sorva", "cutoff", {}},
        {"distortion", "tone_hz", {}},
        {"distortion", "pre_hz", {}},
        {"multiband", "low_freq", {}},
        {"multiband", "high_freq", {}},
        {"deesser", "freq", {}},
        {"shimmer", "low_cut", {{"mix", 1.0}}},
        {"reverb", "low_cut", {}},
        {"reverb", "high_cut", {}},
        {"delay", "low_cut", {}},
        {"delay", "high_cut", {}},
        {"saturator", "tone_hz", {}},
        {"saturator", "low_cut_hz", {}},
        {"bassenh", "freq", {}},
        {"phaser", "center_hz", {}},
        {"imager", "mono_below", {}},
        {"compressor", "key_hpf_hz", {}},
        {"buscomp", "sc_hpf_hz", {}},
        {"autowah", "low_hz", {}},
        {"autowah", "res", {}},
        {"eq", "b1_freq", {{"b1_on", 1.0}, {"b1_gain", 12.0}, {"b1_q", 4.0}}},
        {"eq", "b2_freq", {{"b2_on", 1.0}, {"b2_type", 3.0}}},
        {"tubeeq", "high_freq", {{"high_boost_db", 12.0}}},
        {"amp", "treble", {}},
        {"nimb", "filter1_cutoff", {}},
        {"nimb", "fx_dist_tone_hz", {{"fx_dist_on", 1.0}}},
    };
    for (const Flip& f : flips) {
        const dsp::ParamSpec& row = row_of(*dsp::builtin_info(f.id), f.key);
        const double a = row.min, b = row.max;
        float worst = 0.0f;
        for (const double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            // Corners spread in octaves where the range is all positive, evenly elsewhere.
            const double v = a > 0.0 ? a * std::pow(b / a, t) : a + (b - a) * t;
            worst = std::max(worst, peak_of(f, v, v, kBlock, false));
        }
        ASSERT_TRUE(std::isfinite(worst)) << f.id << " " << f.key;
        for (std::size_t every : {std::size_t(1), std::size_t(4), kBlock}) {
            const float flipped = peak_of(f, a, b, every, true);
            EXPECT_LE(flipped, 2.0f * worst)
                << f.id << " " << f.key << " flipped every " << every << " frames: "
                << korvane_test::db(flipped) << " dBFS, static worst " << korvane_test::db(worst) << " dBFS";
        }
    }
}

}  // namespace

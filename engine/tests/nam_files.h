// NAM capture texts for the capture and network tests: hand-made configurations with deterministic random
// weights, and the fixture captures and the test signal in the fixtures folder.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.h"

namespace nam_files {

using nlohmann::json;

// One layer array of a WaveNet configuration.
struct ArraySpec {
    int input_size = 1;
    int head_size = 1;
    int channels = 4;
    int kernel_size = 3;
    std::vector<int> dilations{1, 2};
    json activation = "Tanh";
    bool gated = false;       // "gated": true
    bool gating_mode = false;  // "gating_mode": "gated" (without "gated")
    bool head_bias = false;
};

inline json wavenet_config(const std::vector<ArraySpec>& arrays) {
    json layers = json::array();
    for (const ArraySpec& a : arrays) {
        json l = {{"input_size", a.input_size}, {"condition_size", 1},     {"head_size", a.head_size},
                  {"channels", a.channels},     {"kernel_size", a.kernel_size}, {"dilations", a.dilations},
                  {"activation", a.activation}, {"head_bias", a.head_bias}};
        if (a.gated) l["gated"] = true;
        if (a.gating_mode) l["gating_mode"] = "gated";
        layers.push_back(l);
    }
    return {{"layers", layers}, {"head", nullptr}, {"head_scale", 0.02}};
}

// Weights the format asks for, the final head scale included.
inline std::size_t wavenet_weight_count(const std::vector<ArraySpec>& arrays) {
    std::size_t n = 0;
    for (const ArraySpec& a : arrays) {
        const std::size_t C = a.channels;
        const std::size_t G = (a.gated || a.gating_mode) ? 2 * C : C;
        const std::size_t K = a.kernel_size;
        n += C * a.input_size;
        n += a.dilations.size() * (G * C * K + G + G + C * C + C);
        n += a.head_size * C + (a.head_bias ? a.head_size : 0);
    }
    return n + 1;
}

inline json lstm_config(int layers, int hidden) {
    return {{"num_layers", layers}, {"input_size", 1}, {"hidden_size", hidden}};
}

inline std::size_t lstm_weight_count(int layers, int hidden) {
    std::size_t n = 0;
    for (int l = 0; l < layers; ++l) {
        const std::size_t I = l == 0 ? 1 : hidden;
        n += 4 * hidden * (I + hidden) + 4 * hidden + 2 * hidden;
    }
    return n + hidden + 1;
}

inline json linear_config(int taps, bool bias) { return {{"receptive_field", taps}, {"bias", bias}}; }

// n weights uniform in [-scale, scale], the same for a seed.
inline std::vector<double> random_weights(std::size_t n, unsigned seed, double scale = 0.4) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-scale, scale);
    std::vector<double> w(n);
    for (double& x : w) x = u(rng);
    return w;
}

// An array of the given shape with a head bias; `input` is the array's input width (the previous array's
// head size).
inline ArraySpec array(int channels, std::vector<int> dilations, json activation = "Tanh", int kernel = 3, int head = 1,
                       int input = 1) {
    ArraySpec a;
    a.channels = channels;
    a.dilations = std::move(dilations);
    a.activation = std::move(activation);
    a.kernel_size = kernel;
    a.head_size = head;
    a.input_size = input;
    a.head_bias = true;
    return a;
}

// The same array gated, by "gated" or by "gating_mode".
inline ArraySpec gated(ArraySpec a, bool by_mode = false) {
    (by_mode ? a.gating_mode : a.gated) = true;
    return a;
}

// A capture file's text.
inline std::string capture_text(const std::string& architecture, const json& config, const std::vector<double>& weights,
                                std::optional<double> sample_rate = std::nullopt) {
    json root = {{"version", "0.5.4"}, {"architecture", architecture}, {"config", config}, {"weights", weights}};
    if (sample_rate) root["sample_rate"] = *sample_rate;
    return root.dump();
}

// A WaveNet capture's text with random weights scaled to the widest fan-in, so the layers neither die out nor
// saturate throughout, and a head scale of 1 so the output shows it.
inline std::string wavenet_case(const std::vector<ArraySpec>& arrays, unsigned seed) {
    int widest = 1;
    for (const ArraySpec& a : arrays) widest = std::max(widest, a.channels * a.kernel_size);
    std::vector<double> w = random_weights(wavenet_weight_count(arrays), seed, 1.2 / std::sqrt(static_cast<double>(widest)));
    w.back() = 1.0;
    return capture_text("WaveNet", wavenet_config(arrays), w);
}

inline std::filesystem::path fixture(const std::string& file) {
    return testing_support::fixtures_dir() / "nam" / file;
}

inline std::string read_fixture(const std::string& file) {
    std::ifstream in(fixture(file), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The captures' test signal (input.wav), mono: 1 s of silence, then a 220 Hz sine at -6 dBFS.
inline std::vector<float> test_signal_wav() {
    SF_INFO info{};
    SNDFILE* f = sf_open(fixture("input.wav").string().c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> all(static_cast<std::size_t>(info.frames) * info.channels);
    sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    std::vector<float> mono(static_cast<std::size_t>(info.frames));
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = all[i * info.channels];
    return mono;
}

}  // namespace nam_files

// Test helpers for learned amp networks: a base64 encoder written independently of the decoder under test, and
// random records of a given shape.
#pragma once

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "toskel/neural/learned.h"

namespace korvane_test {

inline std::string base64(const std::vector<std::uint8_t>& bytes, bool pad = true) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += abc[(v >> s) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        if (pad) out += "=";
    }
    return out;
}

inline std::vector<std::uint8_t> le_bytes(const std::vector<float>& values) {
    std::vector<std::uint8_t> out;
    out.reserve(values.size() * 4);
    for (float f : values) {
        const std::uint32_t b = std::bit_cast<std::uint32_t>(f);
        for (int s = 0; s < 32; s += 8) out.push_back(std::uint8_t(b >> s));
    }
    return out;
}

inline std::string blob(const std::vector<float>& values, bool pad = true) { return base64(le_bytes(values), pad); }

// Network values P of an architecture, counted here from the record rules rather than by Arch.
inline std::size_t values_of(const toskel::neural::net::Arch& a) {
    const std::size_t w = a.width, i = a.inputs;
    if (a.kind == toskel::neural::net::Kind::gru) return w * (3 * i + 3 * w + 5) + 1;
    return w * (i + a.dilations.size() * (w * a.kernel + 2) + 1) + 1;
}

// A playable record: random network values of about `scale`, cabinet taps of a decaying noise.
inline toskel::neural::Learned random_learned(const toskel::neural::net::Arch& arch, std::uint32_t seed,
                                              float scale = 0.3f, std::size_t cab_taps = 16, bool solo = true) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> values(values_of(arch) + cab_taps);
    for (float& v : values) v = scale * u(rng);
    toskel::neural::Learned l;
    l.arch = arch;
    for (std::size_t i = 0; i < arch.inputs; ++i) l.in_gain.push_back(0.5f + 0.25f * float(i));
    l.cab_taps = cab_taps;
    l.weights = blob(values);
    l.solo = solo;
    return l;
}

}  // namespace korvane_test

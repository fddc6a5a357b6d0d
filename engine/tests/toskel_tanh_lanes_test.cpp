// The amp's tanh over arrays gives the C library's tanhf bit for bit (the gain stages' sound depends on every
// bit: their gain turns a one-unit difference into an audible one), at any array length and in place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "toskel/amp/tanh_lanes.h"

namespace {

std::uint32_t bits_of(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float float_of(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Where the library's branches meet, and the values around them: 2^-55, 2^-25 / 2, 0.5 ln 2 / 2, 1,
// 1.5 ln 2 / 2, 27 ln 2 / 2, 22, the largest float, infinities, NaN, zeros and the smallest denormal.
std::vector<float> edges() {
    std::vector<float> v;
    for (float e : {0x1p-55f, 0x1p-26f, 0.1732868f, 0.5198603f, 1.0f, 9.3567f, 22.0f, 44.0f, 88.7f,
                    std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()}) {
        for (float s : {1.0f, -1.0f}) {
            float x = s * e;
            for (int k = 0; k < 3; ++k) x = std::nextafter(x, 0.0f);
            for (int k = 0; k < 7; ++k, x = std::nextafter(x, s * std::numeric_limits<float>::infinity())) v.push_back(x);
        }
    }
    for (float x : {0.0f, -0.0f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()})
        v.push_back(x);
    return v;
}

void expect_library_bits(const std::vector<float>& in) {
    std::vector<float> out(in.size());
    toskel::amp::tanh_lanes(in.data(), out.data(), in.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const float want = std::tanh(in[i]);
        if (bits_of(out[i]) != bits_of(want) && !(std::isnan(want) && std::isnan(out[i]))) {
            if (++wrong <= 5) ADD_FAILURE() << std::hexfloat << in[i] << ": " << out[i] << ", the library " << want;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(AmpTanhLanes, GivesTheLibrarysBitsAtTheBranchEdges) { expect_library_bits(edges()); }

TEST(AmpTanhLanes, GivesTheLibrarysBitsAcrossEveryExponent) {
    // Every 4099th bit pattern: both signs, every exponent, mantissas all over.
    std::vector<float> in;
    for (std::uint64_t u = 0; u < (std::uint64_t(1) << 32); u += 4099) in.push_back(float_of(std::uint32_t(u)));
    expect_library_bits(in);
}

TEST(AmpTanhLanes, AnyLengthInPlace) {
    const auto e = edges();
    for (std::size_t n = 1; n <= 17; ++n) {
        std::vector<float> v(e.begin() + std::ptrdiff_t(n), e.begin() + std::ptrdiff_t(2 * n));
        const std::vector<float> in = v;
        v.push_back(123.0f);  // past the end: untouched
        toskel::amp::tanh_lanes(v.data(), v.data(), n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(bits_of(v[i]), bits_of(std::tanh(in[i]))) << n << " " << i;
        EXPECT_EQ(v[n], 123.0f);
    }
}

}  // namespace

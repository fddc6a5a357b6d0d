// The delay-line readers measured on a sine written into a circular line: every form reads the sine at the
// time d samples behind the write position, across the line's wrap, and exactly on the stored samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "dsp/delay_read.h"

namespace {

constexpr double kCycles = 0.01;  // sine cycles per sample: linear reads err by at most (2 pi 0.01)^2 / 8

double sine_at(double t) { return std::sin(2.0 * std::numbers::pi * kCycles * t); }

// A line of n samples after writing the sine for times 0 .. written - 1: time t sits at t % n and the write
// index (the slot of time `written`) is written % n.
std::vector<float> line_after(std::size_t n, std::size_t written) {
    std::vector<float> line(n, 0.0f);
    for (std::size_t t = 0; t < written; ++t) line[t % n] = float(sine_at(double(t)));
    return line;
}

enum class Reader { behind_lerp, behind_weights, behind_weights_ba, from_lerp, from_weights, from_mask, at_cubic };

float read(Reader r, const std::vector<float>& line, std::size_t w, float d) {
    using dsp::Blend;
    using dsp::Wrap;
    switch (r) {
        case Reader::behind_lerp: return dsp::read_behind(line, w, d);
        case Reader::behind_weights: return dsp::read_behind<Blend::weights>(line, w, d);
        case Reader::behind_weights_ba: return dsp::read_behind<Blend::weights_ba>(line, w, d);
        case Reader::from_lerp: return dsp::read_from(line, w, d);
        case Reader::from_weights: return dsp::read_from<Blend::weights>(line, w, d);
        case Reader::from_mask: return dsp::read_from<Blend::lerp, Wrap::mask>(line, w, d);
        case Reader::at_cubic:
            return dsp::read_at<Blend::cubic, Wrap::mask>(line, float(w + line.size()) - d);
    }
    return 0.0f;
}

struct Case {
    Reader reader;
    std::size_t size;  // a power of two for the masked and cubic forms
    double tolerance;
};

class DelayRead : public ::testing::TestWithParam<Case> {};

TEST_P(DelayRead, ReadsTheSineDSamplesBackAcrossTheWrap) {
    const Case c = GetParam();
    // Every write position of the line, so some reads straddle its last and first slots.
    for (std::size_t written = 3 * c.size; written < 4 * c.size; ++written) {
        const std::vector<float> line = line_after(c.size, written);
        const std::size_t w = written % c.size;
        for (float d : {3.0f, 3.25f, 7.5f, 10.9f, float(c.size) - 3.5f}) {
            const double expected = sine_at(double(written) - double(d));
            EXPECT_NEAR(read(c.reader, line, w, d), expected, c.tolerance) << "written " << written << " d " << d;
        }
    }
}

TEST_P(DelayRead, WholeDelaysGiveTheStoredSampleExactly) {
    const Case c = GetParam();
    const std::size_t written = 5 * c.size + 2;
    const std::vector<float> line = line_after(c.size, written);
    for (std::size_t k = 3; k + 3 < c.size; ++k) {
        EXPECT_EQ(read(c.reader, line, written % c.size, float(k)), line[(written - k) % c.size]) << "d " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, DelayRead,
                         ::testing::Values(Case{Reader::behind_lerp, 50, 6e-4}, Case{Reader::behind_weights, 50, 6e-4},
                                           Case{Reader::behind_weights_ba, 50, 6e-4},
                                           Case{Reader::from_lerp, 50, 6e-4}, Case{Reader::from_weights, 50, 6e-4},
                                           Case{Reader::from_mask, 64, 6e-4}, Case{Reader::at_cubic, 64, 2e-5}));

TEST(DelayRead, MaskedAndModuloReadsAgreeOnAPowerOfTwoLine) {
    const std::vector<float> line = line_after(64, 1000);
    for (std::size_t w = 0; w < 64; ++w) {
        for (float d = 1.0f; d < 62.0f; d += 0.37f) {
            EXPECT_EQ((dsp::read_from<dsp::Blend::lerp, dsp::Wrap::mask>(line, w, d)), dsp::read_from(line, w, d));
        }
    }
}

}  // namespace

// The NAM activations against a reference that rounds every multiply, add and divide to 32 bits on its own.
// Equal bits everywhere show that the build kept the formulas' separate multiplies and adds (no fused
// multiply-adds) and that the vector and scalar forms, and the forms inlined into the networks, agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "nam_files.h"
#include "toskel/nam/activation.h"
#include "toskel/nam/capture.h"
#include "toskel/nam/net.h"
#include "toskel/nam/wavenet_array.h"

namespace {

using toskel::nam::Act;

// Each operation rounded to 32 bits on its own: the volatile result keeps the compiler from fusing a multiply
// with the add that uses it (this file, unlike the code under test, is built with contraction allowed).
float mul(float a, float b) {
    volatile float r = a * b;
    return r;
}
float add(float a, float b) {
    volatile float r = a + b;
    return r;
}
float divide(float a, float b) {
    volatile float r = a / b;
    return r;
}
float clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

float ref_tanh(float v) {
    v = clamp(v, -4.97f, 4.97f);
    const float u = mul(v, v);
    const float num = mul(v, add(mul(add(mul(add(u, 378.0f), u), 17325.0f), u), 135135.0f));
    const float den = add(mul(add(mul(add(mul(28.0f, u), 3150.0f), u), 62370.0f), u), 135135.0f);
    return clamp(divide(num, den), -1.0f, 1.0f);
}

float ref_sigmoid(float v) { return add(mul(0.5f, ref_tanh(mul(0.5f, v))), 0.5f); }

float ref_act(Act::Kind kind, float v) {
    switch (kind) {
    case Act::tanh: return ref_tanh(v);
    case Act::hardtanh: return clamp(v, -1.0f, 1.0f);
    case Act::relu: return v > 0.0f ? v : 0.0f;
    case Act::leaky_relu: return v > 0.0f ? v : mul(0.01f, v);
    case Act::sigmoid: return ref_sigmoid(v);
    case Act::silu: return mul(v, ref_sigmoid(v));
    case Act::leaky_hardtanh:
        if (v > 1.0f) return add(1.0f, mul(0.01f, add(v, -1.0f)));
        if (v < -1.0f) return add(-1.0f, mul(0.01f, add(v, 1.0f)));
        return v;
    }
    return v;
}

bool same_bits(float a, float b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Inputs that reach every branch: random values of many magnitudes, the clamp regions, and special values.
std::vector<float> probe_values() {
    std::vector<float> v = {0.0f, -0.0f, 1.0f, -1.0f, 4.97f, -4.97f, 5.0f, 1e-40f, -1e-40f, 1e-20f,
                            std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> wide(-8.0f, 8.0f);
    std::uniform_real_distribution<float> expo(-30.0f, 5.0f);
    for (int i = 0; i < 100000; ++i) v.push_back(wide(rng));
    for (int i = 0; i < 50000; ++i) v.push_back((i % 2 ? -1.0f : 1.0f) * std::exp2(expo(rng)));
    return v;
}

TEST(NamActivation, TanhValuesTheFormatStates) {
    EXPECT_EQ(toskel::nam::rational_tanh(10.0f), toskel::nam::rational_tanh(4.97f));
    EXPECT_NEAR(toskel::nam::rational_tanh(10.0f), 0.9999994f, 1e-7f);
    EXPECT_EQ(toskel::nam::rational_tanh(-10.0f), -toskel::nam::rational_tanh(10.0f));
    EXPECT_EQ(toskel::nam::rational_tanh(0.0f), 0.0f);
    EXPECT_NEAR(toskel::nam::rational_tanh(1.0f), 0.7615942f, 1e-7f);
    EXPECT_NEAR(toskel::nam::rational_sigmoid(0.0f), 0.5f, 0.0f);
}

TEST(NamActivation, TanhAndSigmoidMatchRoundedReferenceBitForBit) {
    for (const float v : probe_values()) {
        ASSERT_TRUE(same_bits(toskel::nam::rational_tanh(v), ref_tanh(v))) << v;
        ASSERT_TRUE(same_bits(toskel::nam::rational_sigmoid(v), ref_sigmoid(v))) << v;
    }
}

// The final clamp to [-1, 1] is where a rearranged formula could differ: every float near the bound.
TEST(NamActivation, TanhNearTheClampBoundMatchesEveryFloat) {
    for (float v = 4.5f; v <= 5.0f; v = std::nextafter(v, 6.0f)) {
        ASSERT_TRUE(same_bits(toskel::nam::rational_tanh(v), ref_tanh(v))) << v;
        ASSERT_LE(toskel::nam::rational_tanh(v), 1.0f);
        ASSERT_TRUE(same_bits(toskel::nam::rational_tanh(-v), ref_tanh(-v))) << -v;
    }
}

TEST(NamActivation, EveryKindMatchesReferenceAtEveryLength) {
    const std::vector<float> probe = probe_values();
    for (int k = 0; k <= 6; ++k) {
        const auto kind = static_cast<Act::Kind>(k);
        // Lengths that use whole vectors, vectors and a tail, and a tail alone.
        for (std::size_t n : {1u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 37u}) {
            for (std::size_t at = 0; at + n <= 4000; at += n) {
                std::vector<float> v(probe.begin() + at, probe.begin() + at + n);
                Act::apply(kind, v.data(), n);
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_TRUE(same_bits(v[i], ref_act(kind, probe[at + i]))) << "kind " << k << " at " << probe[at + i];
            }
        }
    }
}

TEST(NamActivation, NanPassesThroughEveryKindButRelu) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Act::Kind kind;
        bool stays_nan;
    };
    const Case cases[] = {{Act::tanh, true},    {Act::hardtanh, true}, {Act::relu, false},
                          {Act::leaky_relu, true}, {Act::sigmoid, true}, {Act::silu, true},
                          {Act::leaky_hardtanh, true}};
    for (const Case& c : cases) {
        for (std::size_t n : {1u, 16u}) {
            std::vector<float> v(n, nan);
            Act::apply(c.kind, v.data(), n);
            for (const float y : v) {
                if (c.stays_nan)
                    EXPECT_TRUE(std::isnan(y)) << static_cast<int>(c.kind);
                else
                    EXPECT_EQ(y, 0.0f);
            }
        }
    }
}

TEST(NamActivation, LeakySlopesAndHardLimits) {
    struct Case {
        Act::Kind kind;
        float in;
        float out;
    };
    const Case cases[] = {
        {Act::hardtanh, 3.0f, 1.0f},        {Act::hardtanh, -3.0f, -1.0f},     {Act::hardtanh, 0.25f, 0.25f},
        {Act::relu, -2.0f, 0.0f},           {Act::relu, 2.0f, 2.0f},           {Act::leaky_relu, -2.0f, -0.02f},
        {Act::leaky_relu, 2.0f, 2.0f},      {Act::leaky_hardtanh, 3.0f, 1.02f}, {Act::leaky_hardtanh, -3.0f, -1.02f},
        {Act::leaky_hardtanh, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        float v = c.in;
        Act::apply(c.kind, &v, 1);
        EXPECT_NEAR(v, c.out, 1e-6f) << static_cast<int>(c.kind) << " " << c.in;
    }
}

TEST(NamActivation, GatedActivationMultipliesBySigmoidOfSecondHalf) {
    const std::vector<float> probe = probe_values();
    for (int k = 0; k <= 6; ++k) {
        for (std::size_t n : {1u, 3u, 8u, 16u, 19u}) {
            std::vector<float> v(probe.begin() + 100, probe.begin() + 100 + 2 * n);
            toskel::nam::gated_activation(static_cast<Act::Kind>(k), v.data(), n);
            for (std::size_t j = 0; j < n; ++j) {
                const float want = mul(ref_act(static_cast<Act::Kind>(k), probe[100 + j]), ref_sigmoid(probe[100 + n + j]));
                ASSERT_TRUE(same_bits(v[j], want)) << k << " " << n << " " << j;
            }
        }
    }
}

TEST(NamActivation, LstmCellUpdateFollowsTheGateFormula) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (std::size_t n : {1u, 3u, 8u, 16u, 21u}) {
        std::vector<float> gates(4 * n), c(n), h(n);
        for (float& g : gates) g = u(rng);
        for (float& x : c) x = u(rng);
        const std::vector<float> c_before = c;
        toskel::nam::lstm_cell_update(gates.data(), c.data(), h.data(), n);
        for (std::size_t j = 0; j < n; ++j) {
            const float cell = add(mul(ref_sigmoid(gates[j]), ref_tanh(gates[2 * n + j])),
                                   mul(ref_sigmoid(gates[n + j]), c_before[j]));
            ASSERT_TRUE(same_bits(c[j], cell)) << n << " " << j;
            ASSERT_TRUE(same_bits(h[j], mul(ref_sigmoid(gates[3 * n + j]), ref_tanh(cell)))) << n << " " << j;
        }
    }
}

// A WaveNet whose every product is exact (weights of 0 and 1, the newest tap an identity), so its output is one
// activation of its input: the array runs, inlined activations and all, must give the formula's bits.
toskel::nam::Net identity_net(int channels, const nam_files::json& activation, bool gated) {
    nam_files::ArraySpec a;
    a.channels = channels;
    a.kernel_size = 1;
    a.dilations = {1};
    a.activation = activation;
    a.gated = gated;
    const int C = channels;
    const int G = gated ? 2 * C : C;
    std::vector<double> w;
    for (int i = 0; i < C; ++i) w.push_back(1.0);  // rechannel
    for (int o = 0; o < G; ++o)
        for (int i = 0; i < C; ++i) w.push_back(o % C == i ? 1.0 : 0.0);  // the one tap
    for (int i = 0; i < 2 * G + C * C + C; ++i) w.push_back(0.0);  // conv bias, mixer, 1x1 and its bias
    for (int i = 0; i < C; ++i) w.push_back(i == 0 ? 1.0 : 0.0);  // head
    w.push_back(1.0);  // head scale
    auto cap = toskel::nam::Capture::parse(nam_files::capture_text("WaveNet", nam_files::wavenet_config({a}), w), "x.nam");
    EXPECT_TRUE(cap.ok()) << cap.error();
    return std::move(toskel::nam::Net::build(*cap)).value();
}

TEST(NamActivation, NetworksComputeTheirActivationsExactly) {
    const char* names[] = {"Tanh", "Hardtanh", "ReLU", "LeakyReLU", "Sigmoid", "SiLU", "LeakyHardtanh"};
    std::vector<float> probe;
    for (const float v : probe_values())
        if (std::isfinite(v) && std::fabs(v) < 1e30f && !(v == 0.0f && std::signbit(v))) probe.push_back(v);  // sums turn -0 into +0
    probe.resize(20000);
    for (const bool baseline : {false, true}) {
        toskel::nam::allow_avx512(!baseline);
        for (int k = 0; k <= 6; ++k) {
            for (const int channels : {1, 16, 5}) {
                for (const bool gated : {false, true}) {
                    toskel::nam::Net net = identity_net(channels, names[k], gated);
                    for (const float x : probe) {
                        float want = ref_act(static_cast<Act::Kind>(k), x);
                        if (gated) want = mul(want, ref_sigmoid(x));
                        // The network's answer to silence (a sigmoid's 0.5) is taken from every output.
                        want -= net.rest();
                        ASSERT_TRUE(same_bits(net.tick(x), want))
                            << names[k] << " channels " << channels << (gated ? " gated" : "") << " x " << x;
                    }
                }
            }
        }
    }
    toskel::nam::allow_avx512(true);
}

}  // namespace

// Activation functions of the NAM networks and their fixed rational approximations of tanh and the sigmoid.
// The bodies live in activation_exact.cpp, built without fused multiply-adds so every build gives the same
// bits. Depends on the standard library only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace toskel::nam {

struct Act {
    // Kinds by number, as the network builder maps the names found in files.
    enum Kind : std::uint8_t {
        tanh = 0,            // "Tanh", "Fasttanh": the rational tanh
        hardtanh = 1,        // "Hardtanh"
        relu = 2,            // "ReLU"; NaN gives 0
        leaky_relu = 3,      // "LeakyReLU", "PReLU": slope 0.01 below 0
        sigmoid = 4,         // "Sigmoid": the rational sigmoid
        silu = 5,            // "SiLU"
        leaky_hardtanh = 6,  // "LeakyHardtanh", "LeakyHardTanh": slope 0.01 outside [-1, 1]
    };

    // Applies one kind in place to n values.  [any thread]
    static void apply(Kind kind, float* values, std::size_t n) noexcept;
};

// x clamped to [-4.97, 4.97], then x (x^6 + 378 x^4 + 17325 x^2 + 135135) / (28 x^6 + 3150 x^4 + 62370 x^2
// + 135135) in Horner form, clamped to [-1, 1]. NaN stays NaN.  [any thread]
float rational_tanh(float x) noexcept;

// 0.5 tanh(x / 2) + 0.5 with the rational tanh.  [any thread]
float rational_sigmoid(float x) noexcept;

// Gated WaveNet activation over 2n values: the kind on the first n, then value j times the sigmoid of
// value n + j.  [any thread]
void gated_activation(Act::Kind kind, float* values, std::size_t n) noexcept;

// One LSTM cell update for n units from its gate sums (input, forget, cell, output blocks of n each):
// c = sigmoid(i) tanh(g) + sigmoid(f) c, then h = sigmoid(o) tanh(c).  [any thread]
void lstm_cell_update(const float* gates, float* c, float* h, std::size_t n) noexcept;

}  // namespace toskel::nam

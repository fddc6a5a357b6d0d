// The EQ's filter design: a band configuration becomes up to eight zero-latency sections (topology-preserving
// state-variable sections, and one one-pole section for odd cut orders), plus the one-section listening
// filters of the dynamic detector and the solo. All in 64-bit floats. Depends on band_params.
#pragma once

#include <cstddef>

#include "dsp/eq/band_params.h"

namespace dsp::eq {

constexpr std::size_t kMaxSections = 8;

struct Section {
    double g = 0;   // warped frequency
    double k = 0;   // damping; the one-pole coefficient G for a one-pole section
    double m0 = 0;  // output weights of input, band-pass and low-pass
    double m1 = 0;
    double m2 = 0;
    double a1 = 0;
    double a2 = 0;
    double a3 = 0;
    bool one_pole = false;
};

// Per channel, two state words per section (a one-pole section uses the first).
struct SectionState {
    double s1 = 0;
    double s2 = 0;
};

// [any thread] Fills sections[0..] for the configuration with the given gain (the caller's scaled and
// offset gain; cuts, notches and band-passes ignore it) and answers how many it used, 1 to 8. The frequency
// is designed within [5, 0.49 rate], the gain within [-60, 60] dB and Q within [0.05, 40]. rate >= 10.2 Hz.
std::size_t design(const BandCfg& cfg, Section* sections, double rate, double gain_db) noexcept;

// [any thread] The warped frequency g = tan(pi f / rate) of a design, f clamped to [5, 0.49 rate].
double warped(double freq, double rate) noexcept;
// [any thread] A = 10^(gain / 40), the gain clamped to [-60, 60] dB, from a polynomial within 1e-13 of the power:
// for a gain that moves every sample.
double gain_amplitude(double gain_db) noexcept;
// [any thread] The one section of a bell, shelf, notch, band-pass or tilt (not a cut) at the warped frequency g
// with Q (clamped to [0.05, 40]) and amplitude a = 10^(gain / 40); design() builds those kinds with it.
void shape_section(Section& s, std::uint8_t kind, double g, double q, double a) noexcept;

// [any thread] The one-section listening filter of a band kind at freq: a unity-gain band-pass for bells,
// notches and band-passes, a low-pass for low shelves and high cuts, a high-pass for the rest.
Section listening(std::uint8_t kind, double freq, double q, double rate) noexcept;

// [audio thread] Runs n samples of x in place through count sections in order, each with its state.
void run(const Section* sections, std::size_t count, SectionState* states, double* x, std::size_t n) noexcept;

// [audio thread] The same for two channels at once (each with its own states), which runs both channels
// recursions side by side; the numbers are those of two calls of run.
void run_pair(const Section* sections, std::size_t count, SectionState* states_a, SectionState* states_b, double* xa,
              double* xb, std::size_t n) noexcept;

// [audio thread] Two independent two-pole sections at once, each over its own pair of channels with its own
// states (a dynamic band's filter and its detector, which hear the same input); the numbers are those of
// run_pair on each.
void run_two_pairs(const Section& p, SectionState& p_a, SectionState& p_b, double* pa, double* pb, const Section& q,
                   SectionState& q_a, SectionState& q_b, double* qa, double* qb, std::size_t n) noexcept;

// One band of a chain: its sections and their states per channel, and its mix (0 to 1) at every sample of the
// run, with which the band's output is blended into its input: x + mix (y - x).
struct ChainBand {
    const Section* sections = nullptr;
    std::size_t count = 0;
    SectionState* states_a = nullptr;
    SectionState* states_b = nullptr;
    const double* mix = nullptr;
};
constexpr std::size_t kMaxChainRun = 16;

// [audio thread] Bands in series over both channels (n <= kMaxChainRun samples, in place), each blended as its
// mix says: what running each band in turn with run_pair and blending gives, within the rounding of doubles
// (each section runs in an equivalent state-space form with fused multiply-adds), while the bands' recursions
// run side by side (a wavefront: at each step every section works on its own sample). The states are the
// sections' own, so a band moves between the chain and run_pair from one run to the next.
void run_chain(const ChainBand* bands, std::size_t band_count, double* a, double* b, std::size_t n) noexcept;

// Bands in series, all fully in, over both channels and any number of samples: the same numbers as run_chain
// with every mix 1 (within the rounding of doubles), two sections to a 256-bit vector (each section's two
// channels in a lane pair), so the work per sample is half of run_chain's. The coefficients are copied when the
// bands are loaded, so a band redesigned later runs on in the chain as loaded; the states stay inside between
// runs until stored. Fixed size; nothing here allocates.
class SteadyChain {
public:
    static constexpr std::size_t kMaxSectionsInChain = kBands * kMaxSections;
    static constexpr std::size_t kMaxQuads = kMaxSectionsInChain / 2;

    // [audio thread] Takes the bands' sections (their mixes are not read: all count as 1) and their states.
    void load(const ChainBand* bands, std::size_t band_count) noexcept;
    // [audio thread] Takes the states again from the bands loaded last, keeping the coefficients.
    void reload_states() noexcept;
    // [audio thread] n samples of both channels in place through the loaded sections, carrying the states on.
    void run(double* a, double* b, std::size_t n) noexcept;
    // [audio thread] Writes the states back into the bands' state words, those below flush_below in magnitude
    // as 0.
    void store(double flush_below = 0.0) const noexcept;

private:
    // Per vector, lanes (first section A, B, second section A, B): s' = (a11 s1 + b1 w, s2 + a21 s1 + b2 w) with
    // w = x - s2, and y = c1 s1 + c2 s2 + d x.
    enum { kA11, kA21, kB1, kB2, kC1, kC2, kD, kCoefs };
    alignas(32) double coef_[kMaxQuads][kCoefs][4];
    alignas(32) double s1_[kMaxQuads][4];
    alignas(32) double s2_[kMaxQuads][4];
    SectionState* states_a_[kMaxSectionsInChain];
    SectionState* states_b_[kMaxSectionsInChain];
    // A one-pole section leaves its second word alone: kept here, and zero inside the chain.
    double kept_a_[kMaxSectionsInChain];
    double kept_b_[kMaxSectionsInChain];
    bool one_pole_[kMaxSectionsInChain];
    std::size_t sections_ = 0;
    std::size_t quads_ = 0;
};

// [any thread] A section's squared magnitude at the warped frequency w = tan(pi f / rate).
double power_response(const Section& s, double w) noexcept;

}  // namespace dsp::eq

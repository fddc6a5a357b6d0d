/*
 * Produces the twelve pad recipes of a drum kit by copying one constant table and editing the
 * copy. The table holds the studio kit in full; the other kits state just their differences, as
 * fixed values for single pads and as factors for groups of pads. No state outlives a call, so the
 * factors start from the studio numbers again and do not build up from one kit to the next.
 */
#include "dsp/drums/recipes.h"

namespace dsp::drums {
namespace {

constexpr NoiseMode LP = NoiseMode::low_pass, BP = NoiseMode::band_pass, HP = NoiseMode::high_pass;

// In pad order. Columns: start, end, sweep, body, body decay, noise, noise decay, cutoff, Q, metal, metal decay,
// metal base, click, pan, level, noise filter, clap.
constexpr std::array<Recipe, kPadCount> kStudio = {{
    {150, 48, 0.045f, 1, 0.26f, 0.1f, 0.018f, 3000, 0.7f, 0, 0.05f, 40, 0.45f, 0, 0.95f, LP, false},       // kick
    {265, 185, 0.03f, 0.5f, 0.1f, 0.85f, 0.15f, 4200, 0.6f, 0, 0.05f, 40, 0.2f, 0, 0.75f, BP, false},      // snare
    {100, 100, 0.03f, 0, 0.1f, 1, 0.16f, 1300, 1.1f, 0, 0.05f, 40, 0, 0.08f, 0.7f, BP, true},              // clap
    {1700, 1650, 0.01f, 0.5f, 0.018f, 0.5f, 0.012f, 2600, 2, 0, 0.05f, 40, 0.6f, -0.1f, 0.6f, BP, false},  // rim
    {100, 100, 0.03f, 0, 0.1f, 0.3f, 0.03f, 8000, 0.7f, 0.75f, 0.04f, 40, 0, 0.18f, 0.66f, HP, false},    // hat
    {100, 100, 0.03f, 0, 0.1f, 0.25f, 0.24f, 8000, 0.7f, 0.75f, 0.3f, 40, 0, 0.18f, 0.6f, HP, false},     // open hat
    {150, 86, 0.07f, 0.9f, 0.3f, 0.08f, 0.03f, 2500, 0.7f, 0, 0.05f, 40, 0.2f, 0.3f, 0.75f, LP, false},    // low tom
    {215, 126, 0.06f, 0.9f, 0.26f, 0.08f, 0.03f, 3000, 0.7f, 0, 0.05f, 40, 0.2f, 0, 0.72f, LP, false},    // mid tom
    {300, 178, 0.05f, 0.9f, 0.22f, 0.08f, 0.03f, 3500, 0.7f, 0, 0.05f, 40, 0.2f, -0.3f, 0.7f, LP, false}, // high tom
    {100, 100, 0.03f, 0, 0.1f, 0.55f, 0.9f, 5000, 0.7f, 0.5f, 1.1f, 47, 0, -0.25f, 0.38f, HP, false},     // crash
    {100, 100, 0.03f, 0, 0.1f, 0.1f, 0.3f, 6500, 0.7f, 0.55f, 0.7f, 62, 0.25f, 0.3f, 0.58f, HP, false},   // ride
    {345, 318, 0.02f, 0.85f, 0.13f, 0.12f, 0.01f, 2200, 1.2f, 0, 0.05f, 40, 0.3f, -0.2f, 0.6f, BP, false}, // perc
}};

// Positions in the recipe array, so both groups rely on the table rows above standing in the order
// of the pad constants.
constexpr std::size_t kToms[] = {pad::tom_low, pad::tom_mid, pad::tom_high};
// These are the rows with a metal amount above 0; on the other pads a new metal base would not be
// heard.
constexpr std::size_t kMetals[] = {pad::hat, pad::open_hat, pad::crash, pad::ride};

}  // namespace

std::array<Recipe, kPadCount> kit_recipes(Kit kit) noexcept {
    std::array<Recipe, kPadCount> r = kStudio;
    Recipe& kick = r[pad::kick];
    Recipe& snare = r[pad::snare];
    switch (kit) {
        // A value outside the enum matches no case and also yields the studio recipes.
        case Kit::studio: break;
        case Kit::deep:
            kick.start_hz = 120, kick.end_hz = 41, kick.sweep_s = 0.06f, kick.body_decay_s = 0.38f, kick.click = 0.2f;
            snare.start_hz = 220, snare.end_hz = 160, snare.noise_decay_s = 0.2f, snare.cutoff_hz = 3200;
            r[pad::clap].noise_decay_s = 0.22f;
            r[pad::hat].metal_decay_s = 0.03f;
            for (std::size_t t : kToms) {
                // The start pitch stays, so the drop widens: the low tom falls from 150 to 73.1 Hz
                // instead of 86.
                r[t].end_hz *= 0.85f;
                r[t].body_decay_s *= 1.4f;
            }
            break;
        case Kit::electro:
            kick.start_hz = 320, kick.end_hz = 52, kick.sweep_s = 0.022f, kick.body_decay_s = 0.2f, kick.click = 0.9f;
            snare.start_hz = 330, snare.end_hz = 200, snare.body = 0.35f, snare.noise_mode = NoiseMode::high_pass;
            snare.noise_decay_s = 0.12f, snare.cutoff_hz = 2600;
            r[pad::clap].cutoff_hz = 1700;
            r[pad::perc].start_hz = 820, r[pad::perc].end_hz = 800, r[pad::perc].body_decay_s = 0.09f;
            for (std::size_t t : kToms) {
                // Here the end pitch stays and the start rises: the low tom falls from 285 to 86
                // Hz.
                r[t].start_hz *= 1.9f;
                r[t].sweep_s = 0.09f;
            }
            for (std::size_t m : kMetals) r[m].metal_base_hz *= 1.12f;
            break;
        case Kit::dusty:
            // The loop variable must be a reference for the factors to reach r; the kick's cutoff
            // goes from 3000 to 1860 Hz.
            for (Recipe& p : r) {
                p.body_decay_s *= 0.8f;
                p.noise_decay_s *= 0.75f;
                p.cutoff_hz *= 0.62f;
                p.metal_decay_s *= 0.7f;
                p.click *= 0.5f;
            }
            for (std::size_t m : kMetals) r[m].metal_base_hz *= 0.86f;
            kick.start_hz = 130, kick.end_hz = 56;
            break;
    }
    return r;
}

}  // namespace dsp::drums

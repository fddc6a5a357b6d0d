// The amp panel's tone plot: the record's spectrum against the captured tone, or the rig's cabinet curve, on a
// logarithmic axis from 30 Hz to 16 kHz with the instrument's matched range lit. Depends on the view record,
// the look and the GUI toolkit.
#pragma once

#include "panels/toskel/quorrel.h"
#include "panels/toskel/view.h"

namespace panels::toskel {

// The shade over the plot outside the instrument's matched range (premultiplied); the legend and the matched
// range's text at the plot's top right sit on it.
inline constexpr quorrel::Rgb kOutsideRange{5, 6, 7, 158};

// The level scale of a plot: the top and floor in dB.
struct PlotScale {
    float top = 0.0f, floor = 0.0f;
};

// [any thread] The plot's scale for a peak level m (the largest drawn value in the matched range; NaN or
// infinite when there is none): top = ceil((m + 7) / 6) x 6 held within +-200 dB, floor 54 dB below it for
// the record and 42 dB below it for a cabinet curve.
PlotScale plot_scale(float peak, bool record_mode) noexcept;

// [any thread] The levels of the horizontal grid: the multiples of 12 dB from the floor up to the top, at most
// six of them.
int level_grid(PlotScale scale, float out[6]) noexcept;

// [any thread] Where a frequency sits across a plot of width w starting at `left`.
float plot_x(float left, float width, float hz) noexcept;

// [main thread, inside a frame] Draws the rig's spectra into the rectangle: full size with the level grid, axis
// labels and legend, or compact (curves and frequency grid only).
void spectra(Rect rect, const Derived& d, bool compact);

}  // namespace panels::toskel

/*
 * Draws a rig's tone plot and works out its scale and axis. spectra finds the peak of the curves
 * it will draw, lets plot_scale turn that into a range in dB, then maps each band to a point
 * through plot_x and a level-to-height function. It draws the record against the result when both
 * have 60 bands, else the cabinet curve when that has 60, else no curve. Two nested clips bound
 * the drawing: grid, curves and shade lie inside the tighter one, labels and legend follow once it
 * is popped. Nothing is kept between calls.
 */
#include "panels/toskel/spectra.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "panels/kit/kitx.h"
#include "panels/toskel/qtext.h"
#include "panels/toskel/quorrel.h"

namespace panels::toskel {
namespace {

using quorrel::Align;
using quorrel::Rgb;

constexpr int kFirstBand = 2;  // 31.5 Hz, the first band at or above 30 Hz
constexpr int kLastBand = 55;  // 14.4 kHz, the last at or below 16 kHz
constexpr float kTopLimit = 200.0f;
constexpr Rgb kGrid{7, 7, 7, 8};
constexpr Rgb kTargetLine{132, 140, 152};
constexpr Rgb kBetween{7, 11, 11, 12};
constexpr Rgb kCabFill{9, 14, 14, 15};
constexpr Rgb kCabLine{132, 195, 202, 216};

struct GridLine {
    float p;  // axis position of the frequency across the plot
    const char* text;
};
constexpr std::array<GridLine, 8> kGridLines = {{{0.08135272f, "50"},
                                                 {0.19174147f, "100"},
                                                 {0.30213022f, "200"},
                                                 {0.44805622f, "500"},
                                                 {0.55844498f, "1k"},
                                                 {0.66883373f, "2k"},
                                                 {0.81475973f, "5k"},
                                                 {0.92514849f, "10k"}}};

// Six bands to the octave starting at 25 Hz, so band 6 is 50 Hz and band 12 is 100 Hz.
float band_hz(int i) { return 25.0f * std::exp2(float(i) / 6.0f); }

// The shortest decimal form of a number with at most one decimal.
std::string short_decimal(double v) { return fmt::format("{}", std::round(v * 10.0) / 10.0); }

}  // namespace

PlotScale plot_scale(float m, bool record_mode) noexcept {
    // The rounding leaves at least 7 and less than 13 dB above the peak. A peak of 3 gives ceil(10
    // / 6) x 6 = 12, with the floor at -42 for the record and -30 for a cabinet.
    float top = std::ceil((m + 7.0f) / 6.0f) * 6.0f;
    // A peak from the state text can be anything: without a bound, top minus floor can round to nothing far out.
    if (std::isnan(top)) top = -kTopLimit;
    // An infinite peak ends at one of the limits; minus infinity, meaning no band was measured,
    // gives -200. NaN has to be replaced before this, because its comparisons are all false and
    // the clamp would let it through.
    top = std::clamp(top, -kTopLimit, kTopLimit);
    return {top, top - (record_mode ? 54.0f : 42.0f)};
}

int level_grid(PlotScale s, float out[6]) noexcept {
    int n = 0;
    // Whole multiples of 12, counted in integers so the loop ends whatever the scale holds.
    const long first = long(std::ceil(double(s.floor) / 12.0));
    // For a top of 12 and a floor of -42, k starts at -3 and gives -36, -24, -12, 0 and 12. The
    // test on n keeps the writes inside the caller's six slots for a wider scale.
    for (long k = first; n < 6 && float(k * 12) <= s.top; ++k) out[n++] = float(k * 12);
    return n;
}

float plot_x(float left, float width, float hz) noexcept {
    // Raising hz to at least 1 keeps the logarithm finite for zero and negative input. The result
    // is not held to the plot: frequencies below 30 Hz land left of it and those above 16 kHz
    // right of it.
    return left + width * std::log(std::max(hz, 1.0f) / 30.0f) / std::log(16000.0f / 30.0f);
}

void spectra(Rect R, const Derived& d, bool compact) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    const float W = R.x1 - R.x0;
    const float lo = d.is_bass ? 30.0f : 75.0f, hi = d.is_bass ? 5000.0f : 9000.0f;
    // The size tests guard the curve loops, which index up to band 55 without checking.
    const bool record = d.report && d.report->target_env.size() == 60 && d.report->result_env.size() == 60;

    // The scale: the peak of the drawn bands inside the matched range.
    float m = -std::numeric_limits<float>::infinity();
    const auto take_peak = [&](const std::vector<float>& curve) {
        for (int i = kFirstBand; i <= kLastBand; ++i) {
            const float f = band_hz(i);
            // Bands outside the matched range are drawn but do not affect the scale, so a loud one
            // there may go past the top. If no band counts, m stays at minus infinity.
            if (f < lo || f > hi || std::isnan(curve[std::size_t(i)])) continue;
            m = std::max(m, curve[std::size_t(i)]);
        }
    };
    const bool has_cab = d.cab_db.size() == 60;
    if (record) {
        take_peak(d.report->target_env);
        take_peak(d.report->result_env);
    } else if (has_cab) {
        take_peak(d.cab_db);
    }
    const PlotScale scale = plot_scale(m, record);

    const Rect P{R.x0, R.y0 + (compact ? 4.0f : 26.0f), R.x1, R.y1 - (compact ? 4.0f : 16.0f)};
    const float ph = P.y1 - P.y0;
    const auto y_of = [&](float v) {
        if (std::isnan(v)) v = scale.floor;  // an unknown level sits on the floor
        // Screen y grows downward, so the level is taken off the bottom edge. On a scale from -42
        // to 12, a level of -15 lies halfway up. The clamp lets a curve overshoot by 5 percent of
        // the height at most, which keeps extreme values from giving far-off points.
        return P.y1 - ph * std::clamp((v - scale.floor) / (scale.top - scale.floor), -0.05f, 1.05f);
    };
    const auto x_of = [&](float hz) { return plot_x(R.x0, W, hz); };

    // Painter A: the clip grown 2 points above and below R; painter B: A cut 1 point under the plot.
    p->PushClipRect(ImVec2(R.x0, R.y0 - 2.0f), ImVec2(R.x1, R.y1 + 2.0f), true);
    p->PushClipRect(ImVec2(R.x0, R.y0 - 2.0f), ImVec2(R.x1, std::min(R.y1 + 2.0f, P.y1 + 1.0f)), true);

    for (const GridLine& g : kGridLines) {
        // Rounding and then adding a half centres a line one point wide on a pixel when a point is
        // one pixel.
        const float x = std::round(R.x0 + W * g.p) + 0.5f;
        p->AddLine(ImVec2(x, P.y0), ImVec2(x, P.y1), quorrel::col(kGrid), 1.0f);
    }
    if (!compact) {
        float levels[6];
        const int n = level_grid(scale, levels);
        for (int i = 0; i < n; ++i) {
            const float y = std::round(y_of(levels[i])) + 0.5f;
            p->AddLine(ImVec2(P.x0, y), ImVec2(P.x1, y), quorrel::col(kGrid), 1.0f);
        }
    }
    const float base = std::round(P.y1) + 0.5f;
    p->AddLine(ImVec2(P.x0, base), ImVec2(P.x1, base), quorrel::col(quorrel::kHairline), 1.0f);

    const auto curve_of = [&](const std::vector<float>& values) {
        std::vector<ImVec2> pts;
        pts.reserve(kLastBand - kFirstBand + 1);
        for (int i = kFirstBand; i <= kLastBand; ++i) pts.emplace_back(x_of(band_hz(i)), y_of(values[std::size_t(i)]));
        return pts;
    };
    const float echo = compact ? 5.0f : 9.0f;
    if (record) {
        const std::vector<ImVec2> T = curve_of(d.report->target_env), Q = curve_of(d.report->result_env);
        // Both curves hold the same bands at the same x positions, so they pair up point by point.
        // The fill goes first to keep the lines on top.
        kitx::fill_between(p, T, Q, quorrel::straight(kBetween));
        p->AddPolyline(T.data(), int(T.size()), quorrel::col(kTargetLine), 0, 1.1f);
        quorrel::ghost_echo(p, Q, quorrel::kAccent, 2, echo);
        quorrel::glow_line(p, Q, quorrel::kAccent, 1.4f);
    } else if (has_cab) {
        const std::vector<ImVec2> C = curve_of(d.cab_db);
        kitx::fill_grad(p, C, quorrel::straight(kCabFill), quorrel::Rgb{0, 0, 0, 0}, P.y1);
        quorrel::ghost_echo(p, C, quorrel::kAccent, 2, echo);
        quorrel::glow_line(p, C, kCabLine, 1.3f);
    }

    // Drawn after the curves so that it dims them outside the matched range. It starts 20 points
    // above the plot to reach behind the legend. For a bass the left shade has no width, as its
    // range starts at the axis's own 30 Hz.
    p->AddRectFilled(ImVec2(R.x0, P.y0 - 20.0f), ImVec2(x_of(lo), P.y1), quorrel::col(kOutsideRange));
    p->AddRectFilled(ImVec2(x_of(hi), P.y0 - 20.0f), ImVec2(R.x1, P.y1), quorrel::col(kOutsideRange));
    // Only the tighter clip ends here; the axis labels sit below the plot and would be cut by it.
    p->PopClipRect();

    if (!compact) {
        for (const GridLine& g : kGridLines)
            qtext::line(p, g.text, 8.5f, quorrel::kHeading, ImVec2(std::round(R.x0 + W * g.p) + 0.5f, R.y1 - 5.0f),
                        {Align::centre, Align::centre}, qtext::Face::mono);
        const float ly = R.y0 + 7.0f;
        const auto legend = [&](float x, Rgb stroke, std::string_view text) {
            p->AddLine(ImVec2(x, ly), ImVec2(x + 12.0f, ly), quorrel::col(stroke), 1.2f);
            return quorrel::label(p, {Align::start, Align::centre}, text, quorrel::kHeading, ImVec2(x + 18.0f, ly));
        };
        if (record) {
            // The second entry starts from the measured end of the first, so the two cannot
            // overlap whatever the label's width.
            const Rect first = legend(R.x0, kTargetLine, "THE RECORD");
            legend(first.x1 + 18.0f, quorrel::kAccent, "THE CAPTURED TONE");
        } else {
            legend(R.x0, quorrel::kAccent,
                   !d.nam_about ? "STARTING RIG CABINET" : d.cab_used ? "CABINET AFTER THE CAPTURE" : "NO CABINET ADDED");
        }
        const std::string matched = fmt::format("MATCHED {} HZ \u2013 {} KHZ", std::lround(lo), short_decimal(hi / 1000.0));
        quorrel::label(p, {Align::end, Align::centre}, matched, quorrel::kHeading, ImVec2(R.x1, ly));
    }
    p->PopClipRect();
}

}  // namespace panels::toskel

/*
 * Converts between parameter values and knob positions and turns drags into values. A drag maps
 * its start value to a position, shifts that by the travel, maps it back, then quantises and
 * clamps it.
 */
#include "panels/kit/param.h"

#include <algorithm>

namespace panels::param {

bool is_log(const dsp::ParamSpec& row) noexcept {
    return row.min > 0.0 && (row.unit == "Q" || row.unit == "Hz" || row.unit == "ms" || row.unit == ":1");
}

kit::Fmt quant_format(std::string_view unit) noexcept {
    if (unit.empty()) return kit::Fmt::Percent;
    if (unit == "Hz") return kit::Fmt::Hz;
    if (unit == "dB") return kit::Fmt::Db;
    if (unit == "ms") return kit::Fmt::Ms;
    if (unit == ":1") return kit::Fmt::Ratio;
    return kit::Fmt::Number;
}

std::string value_text(std::string_view unit, double x) {
    if (unit.empty() || unit == "Hz" || unit == "dB" || unit == "ms" || unit == ":1" || unit == "Q")
        return kit::show(quant_format(unit), x);
    return kit::fmt_param(unit, x);
}

double norm_of(const dsp::ParamSpec& row, double x) noexcept {
    x = std::clamp(x, row.min, row.max);
    // Equal ratios take equal travel: on 20 to 20000 Hz, 200 Hz sits at log(10) / log(1000), a
    // third of the way. An empty range answers 0 instead of dividing by zero.
    if (is_log(row)) return row.max > row.min ? std::log(x / row.min) / std::log(row.max / row.min) : 0.0;
    return (x - row.min) / std::max(row.max - row.min, 1e-12);
}

double denorm_of(const dsp::ParamSpec& row, double t) noexcept {
    t = std::clamp(t, 0.0, 1.0);
    if (is_log(row)) return row.min * std::pow(row.max / row.min, t);
    return row.min + t * (row.max - row.min);
}

double DragParam::operator()(double start, ImVec2 press, ImVec2 current, bool fine) const noexcept {
    const double dy = double(current.y) - double(press.y);
    // Screen y grows downward, so upward travel gives a negative dy and raises the position: 95
    // points up adds 0.5, or 0.095 with fine.
    const double n = norm_of(*row, start) - dy / (fine ? 1000.0 : 190.0);
    // Clamped last, because rounding can step past an end of the range.
    return std::clamp(kit::quant(format, denorm_of(*row, n)), row->min, row->max);
}

DragParam drag_param(const dsp::ParamSpec& row) noexcept { return {&row, quant_format(row.unit)}; }

std::vector<host::Edit> json_edits(const nlohmann::json& value) {
    std::vector<host::Edit> edits;
    if (!value.is_object()) return edits;
    for (auto it = value.begin(); it != value.end(); ++it)
        if (it->is_number()) edits.push_back({it.key(), it->get<double>()});
    return edits;
}

}  // namespace panels::param

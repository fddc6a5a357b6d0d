/*
 * Reads a sample rate from option text in three checks (unit, range, whole hertz), each with its
 * own message, and writes rates in the one form those messages share.
 */
#include "host/rates.h"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "core/number_read.h"
#include "core/utf8.h"
#include "dsp/rates.h"

namespace host {
namespace {

std::string range_text(double lowest, double highest) { return "from " + hz(lowest) + " to " + hz(highest); }

}  // namespace

bool plays_rate(double rate) { return dsp::serves_rate(rate); }

std::string rate_range() { return range_text(dsp::kLowestRate, dsp::kHighestRate); }

std::string hz(double rate) {
    // Ten significant digits: every whole rate up to 10 GHz as it is, a fractional one to its given digits.
    char text[48];
    std::snprintf(text, sizeof text, "%.10g Hz", rate);
    return text;
}

std::optional<double> option_rate(std::string_view option, std::string_view text, double lowest, double highest,
                                  std::string& error) {
    const core::Unit unit{core::UnitKind::hz};
    const core::TypedRead read = core::typed_number(text, unit);
    // A refused unit is reported first, since the range message would hide the real reason.
    if (!read.unit_refused.empty()) {
        error = core::typed_number_error(option, text, read, unit);
        return std::nullopt;
    }
    const std::string range = range_text(lowest, highest);
    // Text without a number becomes NaN, which fails both comparisons below; the negated test
    // therefore refuses it together with rates out of range, and the floor check sees only finite
    // values when the limits are finite.
    const double rate = read.number ? read.number->value : std::nan("");
    if (!(rate >= lowest && rate <= highest)) {
        error = fmt::format("{}: '{}' is not a rate {}", option, core::lossy_utf8(text), range);
        return std::nullopt;
    }
    if (rate != std::floor(rate)) {
        error = fmt::format("{}: '{}' is not a whole number of hertz (a rate {})", option, core::lossy_utf8(text), range);
        return std::nullopt;
    }
    return rate;
}

std::optional<double> option_rate(std::string_view option, std::string_view text, std::string& error) {
    return option_rate(option, text, dsp::kLowestRate, dsp::kHighestRate, error);
}

}  // namespace host

#include "host/rates.h"

#include <cstdio>

#include "dsp/rates.h"

namespace host {

bool plays_rate(double rate) { return dsp::serves_rate(rate); }

std::string rate_range() { return "from " + hz(dsp::kLowestRate) + " to " + hz(dsp::kHighestRate); }

std::string hz(double rate) {
    // Ten significant digits: every whole rate up to 10 GHz as it is, a fractional one to its given digits.
    char text[48];
    std::snprintf(text, sizeof text, "%.10g Hz", rate);
    return text;
}

}  // namespace host

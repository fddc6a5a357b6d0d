// The unrolled gated array runs for the baseline instruction set: one of the parts of wavenet_array_parts.h,
// built with -ffp-contract=off.
#include "toskel/nam/wavenet_array_parts.h"
#include "toskel/nam/wavenet_array_unrolled.h"

namespace toskel::nam {

ArrayRuns unrolled_gated(std::size_t channels) noexcept { return pick_unrolled<true>(channels); }

}  // namespace toskel::nam

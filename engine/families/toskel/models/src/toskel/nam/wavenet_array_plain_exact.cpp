// The unrolled plain array runs for the baseline instruction set: one of the parts of wavenet_array_parts.h,
// built with -ffp-contract=off.
#include "toskel/nam/wavenet_array_parts.h"
#include "toskel/nam/wavenet_array_unrolled.h"

namespace toskel::nam {

ArrayRuns unrolled_plain(std::size_t channels) noexcept { return pick_unrolled<false>(channels); }

}  // namespace toskel::nam

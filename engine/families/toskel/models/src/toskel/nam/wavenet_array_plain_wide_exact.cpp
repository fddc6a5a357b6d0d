// The unrolled plain array runs of 12 to 32 channels for the baseline instruction set: one of the parts of
// wavenet_array_parts.h, built with -ffp-contract=off.
#include "toskel/nam/wavenet_array_parts.h"
#include "toskel/nam/wavenet_array_unrolled.h"

namespace toskel::nam {

ArrayRuns unrolled_plain_wide(std::size_t channels) noexcept {
    return pick_unrolled<false>(channels, WideChannels{});
}

}  // namespace toskel::nam

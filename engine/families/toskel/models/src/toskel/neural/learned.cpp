/*
 * Compares two learned records, cheap fields first and the long weights text last.
 */
#include "toskel/neural/learned.h"

namespace toskel::neural {

bool operator==(const Learned& a, const Learned& b) noexcept {
    if (a.solo != b.solo || !(a.arch == b.arch) || a.cab_taps != b.cab_taps) return false;
    if (a.in_gain.size() != b.in_gain.size()) return false;
    for (std::size_t i = 0; i < a.in_gain.size(); ++i) {
        // Float comparison treats 0 and -0 as equal.
        if (!(a.in_gain[i] == b.in_gain[i])) return false;
    }
    return a.weights == b.weights;
}

}  // namespace toskel::neural

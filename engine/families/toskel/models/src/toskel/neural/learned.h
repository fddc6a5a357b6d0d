// The learned amp network record that a rig carries under "learned": architecture, input gains, the packed
// weight blob and the solo flag. Fitting networks happens elsewhere; this system reads, compares, writes back
// and plays these records. Depends on neural/arch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toskel/neural/arch.h"

namespace toskel::neural {

struct Learned {
    net::Arch arch;
    std::vector<float> in_gain;  // one scale per input feature; playable only with exactly `inputs` values
    std::uint64_t cab_taps = 0;  // cabinet FIR taps packed after the network values; playable 16..8192
    std::string weights;         // base64 (standard alphabet) of little-endian 32-bit floats
    bool solo = false;           // true: the network is the whole amp; false: it corrects the modelled amp
};

// Equal when solo, the architecture, in_gain element by element as floats (so a NaN never compares equal),
// cab_taps and the weights text byte for byte are all equal.
bool operator==(const Learned& a, const Learned& b) noexcept;

}  // namespace toskel::neural

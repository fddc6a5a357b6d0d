// The unpacked, playable form of a learned amp network record: the architecture and the decoded values,
// network values first, then the cabinet taps. Depends on neural/learned.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "toskel/neural/arch.h"
#include "toskel/neural/learned.h"

namespace toskel::neural {

struct Model {
    net::Arch arch;
    std::vector<float> in_gain;  // exactly arch.inputs finite values
    std::vector<float> values;   // P network values, then cab_taps cabinet taps; all finite
    std::uint64_t cab_taps = 0;
    bool solo = false;

    // [main thread] The only way from a record to a playable network. None unless, in this order: the
    // architecture is valid, in_gain holds `inputs` values, all finite, cab_taps is 16..8192, the weights
    // decode as strict base64 (decode_base64_strict) to exactly 4 x (P + cab_taps) bytes, and every
    // little-endian float read from them is finite. When `why` is given, a refusal writes its reason there
    // (for diagnostics only: the player drops an unplayable network silently). Allocates.
    static std::optional<Model> unpack(const Learned& learned, std::string* why = nullptr);

    // [any thread] The first P values: the network's.
    std::span<const float> net() const noexcept;
    // [any thread] The cabinet impulse response at 48000 Hz, first tap first.
    std::span<const float> cab() const noexcept;
};

}  // namespace toskel::neural

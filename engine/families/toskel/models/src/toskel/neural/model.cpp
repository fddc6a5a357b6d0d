/*
 * Turns a learned record into a playable model, or refuses it with a reason. unpack checks the
 * layout and counts before it decodes the weights, then checks every value while copying it. The
 * result is one flat array with the network values first and the cabinet taps after them, which
 * net and cab expose as views without copying.
 */
#include "toskel/neural/model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "toskel/neural/base64.h"

namespace toskel::neural {
namespace {

// The reason is optional: callers that pass null still get the empty result.
std::optional<Model> refuse(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return std::nullopt;
}

// Assembles the value byte by byte, so the result doesn't depend on the machine's byte order: 00
// 00 80 3F gives 1.0.
float read_le_float(const std::uint8_t* p) noexcept {
    const std::uint32_t bits = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                               std::uint32_t(p[3]) << 24;
    return std::bit_cast<float>(bits);
}

}  // namespace

std::optional<Model> Model::unpack(const Learned& learned, std::string* why) {
    const net::Arch& arch = learned.arch;
    // Has to come first, because the value count computed further down relies on sizes within
    // range.
    if (!arch.valid()) return refuse(why, "the architecture is outside the playable ranges");
    if (learned.in_gain.size() != arch.inputs) {
        return refuse(why, fmt::format("in_gain holds {} values for {} inputs", learned.in_gain.size(), arch.inputs));
    }
    // Beyond the record rules: a gain that is not finite would make every output NaN.
    for (float g : learned.in_gain) {
        if (!std::isfinite(g)) return refuse(why, "an input gain is not finite");
    }
    if (learned.cab_taps < 16 || learned.cab_taps > 8192) {
        return refuse(why, fmt::format("cab_taps {} is outside 16..8192", learned.cab_taps));
    }
    // A valid architecture keeps P far from any overflow (at most about 530 thousand values).
    const std::uint64_t count = arch.network_values() + learned.cab_taps;
    auto bytes = decode_base64_strict(learned.weights);
    if (!bytes) return refuse(why, "the weights are not strict base64");
    // The match must be exact: 305 network values and 16 cabinet taps need 4 x 321 = 1284 bytes.
    // This also keeps the four-byte reads below inside the buffer.
    if (bytes->size() != 4 * count) {
        return refuse(why, fmt::format("the weights hold {} bytes; the architecture needs {}", bytes->size(),
                                       4 * count));
    }

    Model model;
    model.values.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const float v = read_le_float(bytes->data() + 4 * i);
        // The index counts through the whole blob, so numbers from the network size upwards refer
        // to cabinet taps.
        if (!std::isfinite(v)) return refuse(why, fmt::format("weight {} is not finite", i));
        model.values[i] = v;
    }
    model.arch = arch;
    model.in_gain = learned.in_gain;
    model.cab_taps = learned.cab_taps;
    model.solo = learned.solo;
    return model;
}

std::span<const float> Model::net() const noexcept {
    // The minimum stops the subtraction from wrapping when cab_taps exceeds the stored values; net
    // is then empty and cab covers everything. With 321 values and 16 taps, p is 305.
    const std::size_t p = values.size() - std::min<std::size_t>(values.size(), cab_taps);
    return {values.data(), p};
}

// Uses the same split point as net, so the two views never overlap and together cover all values.
// Both point into this model's storage and must not outlive it.
std::span<const float> Model::cab() const noexcept {
    const std::size_t p = values.size() - std::min<std::size_t>(values.size(), cab_taps);
    return {values.data() + p, values.size() - p};
}

}  // namespace toskel::neural

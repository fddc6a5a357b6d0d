// The kit's normal form and pad lookup.
#include <algorithm>
#include <string>

#include "dsp/gravlok/kit/manifest.h"

namespace dsp::gravlok::kit {
namespace {

std::uint8_t bounded_velocity(std::uint8_t v) { return std::clamp<std::uint8_t>(v, 1, 127); }

}  // namespace

void Manifest::normalise() {
    std::erase_if(pads, [](const PadDef& p) { return p.note >= 128; });
    // Stable, so that of two pads for one note the first in the document survives.
    std::stable_sort(pads.begin(), pads.end(), [](const PadDef& a, const PadDef& b) { return a.note < b.note; });
    // std::unique compares neighbours only, so it relies on the sort just done.
    pads.erase(std::unique(pads.begin(), pads.end(), [](const PadDef& a, const PadDef& b) { return a.note == b.note; }),
               pads.end());
    for (PadDef& pad : pads) {
        for (LayerDef& layer : pad.layers) {
            layer.vel = {bounded_velocity(layer.vel.first), bounded_velocity(layer.vel.second)};
            // Ordered after bounding: (120, 0) becomes (120, 1) and then [1, 120].
            if (layer.vel.second < layer.vel.first) std::swap(layer.vel.first, layer.vel.second);
        }
        // This can leave a pad with no layers at all; the pad itself stays.
        std::erase_if(pad.layers, [](const LayerDef& l) { return l.rr.empty(); });
        std::stable_sort(pad.layers.begin(), pad.layers.end(),
                         [](const LayerDef& a, const LayerDef& b) { return a.vel.first < b.vel.first; });
        // The note is promoted to int, so 36 gives "Pad 36" and not a character.
        if (pad.name.empty()) pad.name = "Pad " + std::to_string(pad.note);
    }
}

// A linear search, which needs no sorted pads. The pointer refers into pads and must not be kept
// across a change to that vector.
const PadDef* Manifest::pad(std::uint8_t note) const {
    for (const PadDef& p : pads) {
        if (p.note == note) return &p;
    }
    return nullptr;
}

}  // namespace dsp::gravlok::kit

/*
 * Turns a kit and the user's assignments into the kit that is played, and reduces load requests
 * and mic names to 64-bit hashes. Assignments work in turn on one copy, so a later one sees the
 * pads and layers that earlier ones made, and the copy is normalised once at the end. The request
 * hash first brings folder, rate and muted mics to a common form, so that different spellings of
 * one request agree.
 */
#include "dsp/gravlok/kit/effective.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/siphash.h"
#include "core/utf8.h"
#include "dsp/gravlok/kit/cache.h"
#include "fx_presets/text.h"

namespace dsp::gravlok::kit {
namespace {

namespace fs = std::filesystem;
using Range = std::pair<std::uint8_t, std::uint8_t>;

std::uint8_t bounded(std::uint8_t v) { return std::clamp<std::uint8_t>(v, 1, 127); }

bool by_low(const LayerDef& a, const LayerDef& b) { return a.vel.first < b.vel.first; }

// The pad's layers without [low, high], and the new layer holding only `rr` in that range.
void add_layer(PadDef& pad, Range r, const RrDef& rr) {
    const auto [low, high] = r;
    std::vector<LayerDef> out;
    // Cutting 40 to 80 out of [1, 127] leaves [1, 39] and [81, 127]; a layer wholly inside the
    // range leaves nothing.
    for (LayerDef& l : pad.layers) {
        if (l.vel.second < low || l.vel.first > high) {
            out.push_back(std::move(l));
            continue;
        }
        const bool below = l.vel.first < low;
        const bool above = l.vel.second > high;
        // The lower part copies the round robins before the upper part moves them; the other order
        // would leave the lower part empty when a layer yields both.
        if (below) out.push_back(LayerDef{{l.vel.first, std::uint8_t(low - 1)}, l.rr});
        if (above) out.push_back(LayerDef{{std::uint8_t(high + 1), l.vel.second}, std::move(l.rr)});
    }
    out.push_back(LayerDef{{low, high}, {rr}});
    std::stable_sort(out.begin(), out.end(), by_low);
    pad.layers = std::move(out);
}

void only(PadDef& pad, const RrDef& rr) { pad.layers = {LayerDef{{1, 127}, {rr}}}; }

}  // namespace

std::string stem_of(std::string_view file) {
    const std::vector<std::string> parts = components(fs::path(file));
    std::string last = parts.empty() ? std::string() : parts.back();
    if (last.empty() || last == "/" || last == "." || last == "..") return "Sample";
    const std::size_t dot = last.rfind('.');
    // "Snare.01.wav" gives "Snare.01", while a name whose one dot comes first, such as ".wav",
    // stays whole.
    if (dot != std::string::npos && dot != 0) last.resize(dot);
    return core::lossy_utf8(last);
}

Manifest effective(const Manifest& kit, const std::vector<Assign>& samples) {
    Manifest out = kit;
    for (const Assign& a : samples) {
        const bool known_mic = a.mic && std::find(out.mics.begin(), out.mics.end(), *a.mic) != out.mics.end();
        const std::string& mic = known_mic ? *a.mic : out.mics.front();
        const RrDef rr{{{mic, a.file}}, 0.0f};
        const std::string stem = stem_of(a.file);

        auto it = std::find_if(out.pads.begin(), out.pads.end(), [&](const PadDef& p) { return p.note == a.note; });
        if (it == out.pads.end()) {
            PadDef added;
            added.note = a.note;
            added.name = a.name ? *a.name : stem;
            added.group = "perc";
            out.pads.push_back(std::move(added));
            std::stable_sort(out.pads.begin(), out.pads.end(),
                             [](const PadDef& x, const PadDef& y) { return x.note < y.note; });
            // Adding and sorting invalidated the iterator and may have moved the pad, so it is
            // looked up anew.
            it = std::find_if(out.pads.begin(), out.pads.end(), [&](const PadDef& p) { return p.note == a.note; });
        }
        PadDef& pad = *it;
        if (a.name) pad.name = *a.name;

        // Layers run by ascending low velocity, so the last is the top one. A pad without layers,
        // or an index past the end (2 with two layers), makes "rr" and "layer" replace the pad's
        // whole content.
        const std::uint64_t index = a.layer ? *a.layer : (pad.layers.empty() ? 0 : pad.layers.size() - 1);
        const bool exists = index < pad.layers.size();
        if (a.mode == "rr") {
            if (exists) pad.layers[index].rr.push_back(rr);
            else only(pad, rr);
        } else if (a.mode == "layer") {
            if (exists) pad.layers[index].rr = {rr};
            else only(pad, rr);
        } else if (a.mode == "add_layer") {
            Range r = kAddedLayerVel;
            if (a.vel) {
                // Bounds may come reversed or out of range: (200, 0) becomes 127 and 1, hence [1,
                // 127].
                const std::uint8_t x = bounded(a.vel->first), y = bounded(a.vel->second);
                r = {std::min(x, y), std::max(x, y)};
            }
            add_layer(pad, r, rr);
        } else {
            only(pad, rr);
            if (!a.name) pad.name = stem;
        }
    }
    out.normalise();
    return out;
}

std::uint64_t LoadSpec::key() const {
    core::SipHash13 h;
    h.write(component_key(dir));
    h.write_u8(0xff);
    h.write(write_assigns(samples));
    h.write_u8(0xff);
    std::uint64_t whole_rate = 0;
    if (rate > 0) {
        const double r = std::round(rate);  // halves away from zero
        // Converting a double of 2^64 or more would be undefined; the limit written here rounds to
        // 2^64, so such rates saturate. Zero, negative and NaN rates fail the test above and hash
        // as 0.
        whole_rate = r >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(r);
    }
    h.write_le(whole_rate);
    std::vector<std::string> names;
    names.reserve(muted.size());
    // Lower case and then sorting make {"Room", "OH"} and {"oh", "room"} hash alike.
    for (const std::string& m : muted) names.push_back(fx_presets::text::to_lower(m));
    std::stable_sort(names.begin(), names.end());
    h.write_le(names.size());
    for (const std::string& m : names) {
        h.write(m);
        // No valid UTF-8 text contains 0xff, so as an end mark it keeps "ab", "c" apart from "a",
        // "bc".
        h.write_u8(0xff);
    }
    if (const std::optional<FileTime> t = modified(dir / "kit.json")) {
        h.write_le(1);
        h.write_le(std::uint64_t(t->seconds));
        h.write_le(t->nanoseconds, 4);
    } else {
        h.write_le(0);
    }
    const std::uint64_t digest = h.finish();
    return digest == 0 ? 1 : digest;
}

std::uint64_t name_hash(std::string_view name) {
    core::SipHash13 h;
    h.write(fx_presets::text::to_lower(name));
    h.write_u8(0xff);
    return h.finish();
}

}  // namespace dsp::gravlok::kit

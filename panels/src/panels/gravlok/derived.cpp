/*
 * Rebuilds the panel's record in one pass and answers pad and mic values from it. A rebuild fills
 * a new `Derived` that replaces the old one only at the end, so nothing but the rebuild count
 * carries over. The two lookups read the stored state and base values, so they answer for the last
 * rebuild.
 */
#include "panels/gravlok/derived.h"

#include <atomic>
#include <cmath>

#include "core/utf8.h"
#include "dsp/gravlok/kit/cache.h"
#include "dsp/gravlok/kit/effective.h"
#include "dsp/gravlok/library/generation.h"

namespace panels::gravlok {
namespace {

namespace st = dsp::gravlok::state;

bool fresh(const Derived& d, const commands::model::Plugin& model, double rate, double now, std::uint64_t gen) {
    if (model.state != d.state_text) return false;
    // This test and the next are negated comparisons, so a NaN rate or time fails them and forces
    // a rebuild.
    if (!(std::abs(d.rate - rate) < 0.5)) return false;
    if (!(now - d.derived_at < kDeriveSeconds)) return false;
    return gen == d.generation;
}

}  // namespace

void gv_derive(Derived& d, const commands::model::Plugin& model, double rate, double now) {
    // Loaded before the kit is read: if the library changes during the rebuild, the record keeps
    // the older number and the next call rebuilds.
    const std::uint64_t gen = dsp::gravlok::library::GENERATION.load(std::memory_order_acquire);
    if (fresh(d, model, rate, now, gen)) return;

    Derived next;
    next.state = st::State::parse(model.state);
    if (const auto dir = dsp::gravlok::resolve_dir(next.state)) {
        if (auto doc = dsp::gravlok::kit::Manifest::read(*dir)) {
            next.kit = dsp::gravlok::kit::effective(*doc, next.state.samples);
        } else {
            next.kit_error = doc.error();  // names the document's path
            const auto parts = dsp::gravlok::kit::components(*dir);
            if (!parts.empty()) next.kit_folder = core::lossy_utf8(parts.back());
        }
    }
    // Without a spec the key stays 0, which the pad editor takes as no kit to load.
    if (const auto spec = dsp::gravlok::spec_for(next.state, rate)) next.load_key = spec->key();
    if (next.kit) {
        next.base = dsp::gravlok::base(next.state, *next.kit);
        for (const auto& pad : next.kit->pads) {
            const st::PadValues v = next.state.pad_over(pad.note, next.base.pad(pad.note));
            if (v[st::pad_field::solo] > 0.5) {
                next.any_solo = true;
                break;
            }
        }
    }
    next.state_text = model.state;
    next.rate = rate;
    next.derived_at = now;
    next.generation = gen;
    next.rebuilds = d.rebuilds + 1;
    d = std::move(next);
}

st::PadValues pad_values(const Derived& d, std::uint8_t note) { return d.state.pad_over(note, d.base.pad(note)); }

st::MicValues mic_values(const Derived& d, std::string_view mic) { return d.state.mic_over(mic, d.base.mic(mic)); }

}  // namespace panels::gravlok

// Saved pad settings and the cut each group of a saved kit's samples allows.
#include "dsp/gravlok/library/save_starts.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "dsp/gravlok/mod/base.h"
#include "dsp/gravlok/state/tables.h"

namespace dsp::gravlok::library {
namespace {

namespace f = state::pad_field;

constexpr double kFramesPerMs = 48.0;  // saved samples are at 48 kHz

bool is_field_name(const std::string& key) {
    for (const state::Field& row : state::pad_fields()) {
        if (row.name == key) return true;
    }
    return false;
}

// Whether the pad plays as before with its samples `cut` frames shorter at the front, in one way.
bool plays_as_before(const PadPlay& pad, const PadWay& w, std::size_t cut, std::size_t onset) {
    const double cut_ms = double(cut) / kFramesPerMs;
    const double now = w.saved_start ? cut_start(pad, cut) : w.start_ms;
    // A reversed pad reads its samples from their end, where nothing was cut.
    if (w.reverse) return now == w.start_ms;
    // Still starting into the samples, past the cut: the same frames, at the same time.
    if (cut_ms < w.start_ms) return std::abs(now - (w.start_ms - cut_ms)) < 1e-9;
    // From the samples' beginning, whose first sound is now earlier by the cut less the start it had.
    if (now != 0) return false;
    if (cut_ms > w.start_ms && !w.flat) return false;  // the envelope would no longer meet the sound where it did
    // A start > 0 fades in over 1 ms of the pad's time; at 0 there is no fade, so it must have lain on quiet.
    return w.start_ms == 0 || (w.start_ms + w.pitch) * kFramesPerMs <= double(onset);
}

bool plays_as_before(const PadPlay& pad, std::size_t cut, std::size_t onset) {
    return std::all_of(pad.ways.begin(), pad.ways.end(),
                       [&](const PadWay& w) { return plays_as_before(pad, w, cut, onset); });
}

}  // namespace

kit::Params saved_pad_settings(const kit::Params& own, const state::Values* user) {
    kit::Params out;
    for (const auto& [key, v] : own) {
        const auto field = state::field(key);
        out.insert_or_assign(field ? std::string(state::pad_fields()[*field].name) : key, v);
    }
    if (user) {
        for (const auto& [key, v] : *user) {
            if (is_field_name(key)) out.insert_or_assign(key, v);
        }
    }
    return out;
}

std::vector<PadPlay> pad_plays(const state::State& state, const kit::Manifest& source,
                               const std::vector<kit::PadDef>& saved) {
    // Two copies of the source with the saved settings, starting every pad at 0 and at 1 ms: where a pad's start
    // differs between them, it is the saved settings' that plays.
    kit::Manifest at[2] = {source, source};
    for (int k = 0; k < 2; ++k) {
        for (std::size_t i = 0; i < at[k].pads.size() && i < saved.size(); ++i) {
            at[k].pads[i].settings = saved[i].settings;
            at[k].pads[i].settings.insert_or_assign("start_ms", double(k));
        }
    }
    std::vector<PadPlay> plays(saved.size());
    const auto start_row = state::pad_fields()[f::start_ms];
    for (std::size_t i = 0; i < saved.size(); ++i) {
        const auto it = saved[i].settings.find("start_ms");
        plays[i].start_ms = it == saved[i].settings.end() ? 0.0 : state::clamp_row(start_row, it->second);
        const auto rev = saved[i].settings.find("reverse");
        plays[i].reverse =
            rev != saved[i].settings.end() && state::clamp_row(state::pad_fields()[f::reverse], rev->second) > 0.5;
    }
    std::vector<state::State> selections;
    state::State raw = state;
    raw.raw = true;
    selections.push_back(raw);
    for (const kit::MixDef& mix : source.mixes) {
        state::State s = state;
        s.raw = false;
        s.mix = mix.name;
        selections.push_back(std::move(s));
    }
    for (const state::State& s : selections) {
        const Base before = base(s, source), zero = base(s, at[0]), one = base(s, at[1]);
        for (std::size_t i = 0; i < saved.size(); ++i) {
            const std::uint8_t note = saved[i].note;
            const state::PadValues v = state.pad_over(note, before.pad(note));
            PadWay w;
            w.start_ms = v[f::start_ms];
            w.reverse = v[f::reverse] > 0.5;
            w.pitch = std::pow(2.0, (v[f::tune_st] + v[f::cents] / 100.0) / 12.0);
            w.flat = v[f::attack_ms] <= 0 && v[f::decay_ms] >= 9999.5 && v[f::gated] <= 0.5;
            w.saved_start = state.pad_over(note, zero.pad(note))[f::start_ms] !=
                            state.pad_over(note, one.pad(note))[f::start_ms];
            plays[i].ways.push_back(w);
        }
    }
    return plays;
}

double cut_start(const PadPlay& pad, std::size_t cut) {
    if (pad.reverse) return pad.start_ms;
    return std::max(0.0, pad.start_ms - double(cut) / kFramesPerMs);
}

std::size_t allowed_cut(std::size_t quiet, std::size_t onset, const std::vector<const PadPlay*>& pads) {
    // The whole quiet, else the most that leaves some pad's start inside its samples, down to none.
    std::vector<std::size_t> tries{quiet};
    for (const PadPlay* p : pads) {
        for (const PadWay& w : p->ways) {
            const double frames = w.start_ms * kFramesPerMs;
            if (frames > 1 && frames - 1 < double(quiet)) tries.push_back(std::size_t(std::ceil(frames)) - 1);
        }
    }
    std::sort(tries.begin(), tries.end(), std::greater<>());
    for (const std::size_t cut : tries) {
        if (std::all_of(pads.begin(), pads.end(), [&](const PadPlay* p) { return plays_as_before(*p, cut, onset); })) {
            return cut;
        }
    }
    return 0;
}

}  // namespace dsp::gravlok::library

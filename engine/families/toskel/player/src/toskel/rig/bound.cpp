#include "toskel/rig/bound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include "core/json_number.h"
#include "toskel/excite/built_in.h"
#include "toskel/rig/from_nam.h"
#include "toskel/rig/played.h"
#include "toskel/rig/render.h"

namespace toskel::rig::bound {
namespace {

constexpr float kRate = 48000.0f;
constexpr std::size_t kProbeSamples = 3600;  // 75 ms of each material
// Below this a rig plays as written: a level measured again on another machine may round a little apart.
constexpr double kToleranceDb = 0.05;

using Knobs = std::array<float, rig_runtime::kToneKnobs>;
using Peaks = std::vector<double>;  // one per knob setting and material, in dB

// The knobs where they start, and at their loudest (the cabinet blend at either end; the tight knob at its
// loosest, where the most low end reaches the stages).
const std::array<Knobs, 3>& knob_sets() {
    static const std::array<Knobs, 3> sets = [] {
        namespace k = rig_runtime::knob;
        std::array<Knobs, 3> out{};
        out[0][k::cab_blend] = 1.0f;
        for (std::size_t i = 1; i < 3; ++i) {
            Knobs& s = out[i];
            s[k::gain] = 24.0f;
            s[k::bass] = s[k::mid] = s[k::treble] = s[k::presence] = 12.0f;
            s[k::tight] = -1.0f;
            s[k::cab_blend] = i == 1 ? 1.0f : 0.0f;
            s[k::level_db] = 12.0f;
            s[k::input_db] = 24.0f;
        }
        return out;
    }();
    return sets;
}

// A -6 dBFS tone, the built-in riff and white noise, each peaking at -6 dBFS.
const std::array<std::vector<float>, 3>& materials(bool bass) {
    static const std::array<std::array<std::vector<float>, 3>, 2> all = [] {
        std::array<std::array<std::vector<float>, 3>, 2> out;
        for (const bool b : {false, true}) {
            auto& m = out[b ? 1 : 0];
            m[0].resize(kProbeSamples);
            for (std::size_t i = 0; i < kProbeSamples; ++i) {
                m[0][i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * 220.0 * double(i) / kRate));
            }
            m[1] = excite::built_in(b, std::nullopt, kRate).samples;
            m[1].resize(kProbeSamples, 0.0f);
            float peak = 0.0f;
            for (const float v : m[1]) peak = std::max(peak, std::abs(v));
            for (float& v : m[1]) v = peak > 0.0f ? 0.5f * v / peak : 0.0f;
            m[2].resize(kProbeSamples);
            std::uint32_t s = 0x9e3779b9u;
            for (float& v : m[2]) {
                s = s * 1664525u + 1013904223u;
                v = float(double(s) / 4294967296.0 - 0.5);
            }
        }
        return out;
    }();
    return all[bass ? 1 : 0];
}

double peak_db(const std::vector<float>& x) {
    float peak = 0.0f;
    for (const float v : x) {
        const float a = std::abs(v);
        if (!(a <= peak)) peak = a;  // a sample that is not a number counts as the loudest
    }
    return std::isfinite(peak) ? 20.0 * std::log10(std::max(double(peak), 1e-9)) : 1000.0;
}

Peaks peaks(const Rig& rig) {
    Renderer render(rig, kRate);
    Peaks out;
    for (const Knobs& k : knob_sets()) {
        for (const std::vector<float>& m : materials(rig.instrument == Instrument::bass)) out.push_back(peak_db(render(k, m)));
    }
    return out;
}

// The loudest of an instrument's starting rigs, per knob setting and material; measured once per process.
Peaks starting_peaks_of(Instrument instrument) {
    Peaks out;
    for (const Rig& r : factory()) {
        if (r.instrument != instrument) continue;
        const Peaks own = peaks(r);
        if (out.empty()) out.assign(own.size(), -1000.0);
        for (std::size_t i = 0; i < own.size(); ++i) out[i] = std::max(out[i], own[i]);
    }
    return out;
}
const Peaks& starting_peaks(Instrument instrument) {
    if (instrument == Instrument::bass) {
        static const Peaks bass = starting_peaks_of(Instrument::bass);
        return bass;
    }
    static const Peaks guitar = starting_peaks_of(Instrument::guitar);
    return guitar;
}

bool flat(const std::vector<float>& curve) {
    return std::all_of(curve.begin(), curve.end(), [](float v) { return v == 0.0f; });
}

// Whether `a` asks for nothing beyond `b`, so it plays no louder without being rendered: the same amp and
// network shaped by the same values (ahead of a network or a gain stage, less can be louder), each cabinet
// band at or below b's and its level at or below b's.
bool within(const Rig& a, const Rig& b) {
    using namespace played;
    if (&a.voicing_row() != &b.voicing_row() || a.instrument != b.instrument) return false;
    if (a.nam.has_value() != b.nam.has_value() || (!a.nam && (a.learned || b.learned))) return false;
    const std::vector<float> ca = cab_db(a.cab_db), cb = cab_db(b.cab_db);
    if (ca.size() != cb.size()) return false;
    for (std::size_t i = 0; i < ca.size(); ++i) {
        if (ca[i] > cb[i]) return false;
    }
    return held(a.gain_db, kGainDb, 0.0) == held(b.gain_db, kGainDb, 0.0) &&
           held(a.tight_hz, kTightHz, 15.0) == held(b.tight_hz, kTightHz, 15.0) &&
           held(a.push_db, kPushDb, 0.0) == held(b.push_db, kPushDb, 0.0) &&
           held(a.sag, kSag, 0.0) == held(b.sag, kSag, 0.0) &&
           held(a.low_clean, kLowClean, 0.0) == held(b.low_clean, kLowClean, 0.0) &&
           level_db(a) <= level_db(b) + kToleranceDb;
}

// The fields of `rig` that ask for more than `own` (the player's rig it is held to) plays.
std::string asking(const Rig& rig, const Rig& own) {
    using namespace played;
    std::vector<std::string> named;
    const auto more = [&](std::string_view key, double v, double plays, double mine) {
        if (plays > mine) named.push_back(fmt::format("\"{}\": {}", key, core::number_text(v)));
    };
    // The values that shape what reaches a gain stage or a network: either way may play louder.
    const auto other = [&](std::string_view key, double v, const Range& range, double neutral, double mine) {
        if (held(v, range, neutral) != held(mine, range, neutral)) {
            named.push_back(fmt::format("\"{}\": {}", key, core::number_text(v)));
        }
    };
    other("gain_db", rig.gain_db, kGainDb, 0.0, own.gain_db);
    other("tight_hz", rig.tight_hz, kTightHz, 15.0, own.tight_hz);
    other("push_db", rig.push_db, kPushDb, 0.0, own.push_db);
    other("sag", rig.sag, kSag, 0.0, own.sag);
    other("low_clean", rig.low_clean, kLowClean, 0.0, own.low_clean);
    const std::vector<float> cab = cab_db(rig.cab_db), mine = cab_db(own.cab_db);
    std::size_t louder = 0;
    for (std::size_t i = 0; i < std::min(cab.size(), mine.size()); ++i) louder += cab[i] > mine[i];
    if (louder > 0) named.push_back(fmt::format("\"cab_db\" ({} of its {} bands)", louder, cab.size()));
    more("level_db", rig.level_db, level_db(rig), level_db(own) + kToleranceDb);
    if (&rig.voicing_row() != &own.voicing_row()) named.push_back("\"voicing\"");
    if (rig.learned && !rig.nam) named.push_back("\"learned\" (its network and cabinet taps)");
    if (named.empty()) return "its values together ask";
    std::string out;
    for (std::size_t i = 0; i < named.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == named.size() ? " and " : ", ") + named[i];
    }
    return out + (named.size() == 1 ? " asks" : " together ask");
}

}  // namespace

Held held(const Rig& rig) {
    Peaks bound;
    Rig own;
    std::string what;
    if (rig.nam) {
        own = from_nam(*rig.nam, rig.instrument, !flat(rig.cab_db));
        if (within(rig, own)) return {};
        bound = peaks(own);
        what = "the rig the player's load command makes of its capture";
    } else {
        for (const Rig& f : factory()) {
            if (within(rig, f)) return {};
        }
        bound = starting_peaks(rig.instrument);
        own = Rig::starter(rig.instrument, rig.voicing_row().id);
        what = fmt::format("the loudest of the player's starting {} rigs", instrument_name(rig.instrument));
    }
    const Peaks mine = peaks(rig);
    double cut = 0.0;
    for (std::size_t i = 0; i < mine.size() && i < bound.size(); ++i) cut = std::max(cut, mine[i] - bound[i]);
    if (!(cut > kToleranceDb)) return {};
    cut = std::min(cut, 1000.0);
    Held out;
    out.cut_db = cut;
    out.told = fmt::format("{} to play louder than {} on the same material and knobs, so the rig plays {:.1f} dB "
                           "lower (its level at {:.1f} dB)",
                           asking(rig, own), what, cut, played::level_db(rig) - cut);
    return out;
}

}  // namespace toskel::rig::bound

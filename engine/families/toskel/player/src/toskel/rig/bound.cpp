#include "toskel/rig/bound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>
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
constexpr std::size_t kProbeSamples = 2400;  // 50 ms of each material
// Below this a rig plays as written: a level measured again on another machine may round a little apart.
constexpr double kToleranceDb = 0.05;
// How much louder than on the probes a rig driven otherwise than its own may play on other material (a
// guitar DI's attacks through a clean amp against the starting rigs' saturated ones).
constexpr double kShapedMarginDb = 3.0;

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

// Tones low and in the middle of the neck, the built-in guitar riff (its attacks) and white noise, each peaking
// at -6 dBFS: the low end (what the clean low path passes) apart from the rest.
const std::array<std::vector<float>, 4>& materials() {
    static const std::array<std::vector<float>, 4> all = [] {
        std::array<std::vector<float>, 4> m;
        for (const auto& [i, hz] : {std::pair{0, 220.0}, std::pair{1, 70.0}}) {
            m[i].resize(kProbeSamples);
            for (std::size_t j = 0; j < kProbeSamples; ++j) {
                m[i][j] = 0.5f * float(std::sin(2.0 * std::numbers::pi * hz * double(j) / kRate));
            }
        }
        m[2] = excite::built_in(false, std::nullopt, kRate).samples;
        m[2].resize(kProbeSamples, 0.0f);
        float peak = 0.0f;
        for (const float v : m[2]) peak = std::max(peak, std::abs(v));
        for (float& v : m[2]) v = peak > 0.0f ? 0.5f * v / peak : 0.0f;
        m[3].resize(kProbeSamples);
        std::uint32_t s = 0x9e3779b9u;
        for (float& v : m[3]) {
            s = s * 1664525u + 1013904223u;
            v = float(double(s) / 4294967296.0 - 0.5);
        }
        return m;
    }();
    return all;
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
        for (const std::vector<float>& m : materials()) out.push_back(peak_db(render(k, m)));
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

// The probes of the rigs the load command made of the captures met lately: the sweep of a state's values
// (or a host reloading it) measures each capture's own rig once.
Peaks own_peaks(const Rig& own) {
    static std::mutex mutex;
    static std::deque<std::pair<Rig, Peaks>> kept;
    {
        std::lock_guard lock(mutex);
        for (const auto& [rig, p] : kept) {
            if (rig == own) return p;
        }
    }
    Peaks p = peaks(own);
    std::lock_guard lock(mutex);
    kept.emplace_front(own, p);
    if (kept.size() > 4) kept.pop_back();
    return p;
}

bool flat(const std::vector<float>& curve) {
    return std::all_of(curve.begin(), curve.end(), [](float v) { return v == 0.0f; });
}

// Whether `a` drives the same amp and network as `b` with the same values (ahead of a network or a gain stage,
// less can be louder as well as more); whether it also asks for nothing beyond `b` (each cabinet band and
// its level at or below b's), so it plays no louder without being rendered.
bool shaped_alike(const Rig& a, const Rig& b) {
    using namespace played;
    if (&a.voicing_row() != &b.voicing_row() || a.instrument != b.instrument) return false;
    if (a.nam.has_value() != b.nam.has_value() || (!a.nam && (a.learned || b.learned))) return false;
    return held(a.gain_db, kGainDb, 0.0) == held(b.gain_db, kGainDb, 0.0) &&
           held(a.tight_hz, kTightHz, 15.0) == held(b.tight_hz, kTightHz, 15.0) &&
           held(a.push_db, kPushDb, 0.0) == held(b.push_db, kPushDb, 0.0) &&
           held(a.sag, kSag, 0.0) == held(b.sag, kSag, 0.0) &&
           held(a.low_clean, kLowClean, 0.0) == held(b.low_clean, kLowClean, 0.0);
}
bool within(const Rig& a, const Rig& b) {
    if (!shaped_alike(a, b)) return false;
    const std::vector<float> ca = played::cab_db(a.cab_db), cb = played::cab_db(b.cab_db);
    if (ca.size() != cb.size()) return false;
    for (std::size_t i = 0; i < ca.size(); ++i) {
        if (ca[i] > cb[i]) return false;
    }
    return played::level_db(a) <= played::level_db(b) + kToleranceDb;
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
        bound = own_peaks(own);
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
    double cut = -1000.0;
    for (std::size_t i = 0; i < mine.size() && i < bound.size(); ++i) cut = std::max(cut, mine[i] - bound[i]);
    // A rig driven otherwise than its own answers other material otherwise than the probes (a cleaner amp keeps
    // more of a real pick attack): held with a margin in hand.
    if (!shaped_alike(rig, own)) cut += kShapedMarginDb;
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

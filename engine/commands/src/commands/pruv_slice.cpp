// The pruv_slice command: gain, tuning, direction, bounds, name, selection and removal of cuts.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/pruv_parts.h"
#include "core/number_read.h"
#include "core/text.h"
#include "dsp/pruv/source.h"

namespace commands::pruv {
namespace {

using nlohmann::json;

constexpr std::string_view kBadSlice = "slice: a number from 0, or \"all\"";
constexpr std::string_view kNothing =
    "nothing to change: give gain_db, tune, reverse, start_ms, end_ms, name, select or remove";
constexpr double kShortest = 0.02;

// The moved value within [lo, hi]; where the bounds cross there is no valid place and the value stays.
double moved(double present, double to, double lo, double hi) { return lo <= hi ? std::clamp(to, lo, hi) : present; }

// The cut or cuts "slice" names: every cut for "all", else the one number (none for neither).
struct Named {
    bool all = false;
    std::optional<std::uint64_t> single;
};

Named named(const json& which) {
    if (which.is_string()) {
        const std::string& text = which.get_ref<const std::string&>();
        if (text.size() == 3 && core::equals_ignoring_ascii_case(text, "all")) return {true, std::nullopt};
        return {false, core::whole_number(text)};
    }
    return {false, whole_number(which)};
}

}  // namespace

std::optional<std::string> takes_slice(std::string_view, const json& value) {
    const Named n = named(value);
    if (n.all || n.single) return std::nullopt;
    return std::string(kBadSlice);
}

core::Result<dsp::pruv::State> edit_slices(const json& args, model::Plugin& model) {
    dsp::pruv::State state = dsp::pruv::State::parse(model.state);
    const std::size_t n = state.slices.size();
    // The command table has checked the slice: "all" or a cut's number.
    std::vector<std::size_t> list;
    const Named wanted = named(args.at("slice"));
    const std::optional<std::uint64_t> single = wanted.single;
    if (wanted.all) {
        for (std::size_t i = 0; i < n; ++i) list.push_back(i);
    }
    if (single && *single >= n) {
        if (n == 0) return core::error(fmt::format("no cut {}: this Pruv has no cuts (pruv cuts a recording)", *single));
        if (n == 1) return core::error(fmt::format("no cut {}: this Pruv has 1 cut (0)", *single));
        return core::error(fmt::format("no cut {}: this Pruv has {} cuts (0 to {})", *single, n, n - 1));
    }
    if (single) list.push_back(std::size_t(*single));

    // Every change is read before any is made: a typed gain or tuning ("-3 dB", "+2") moves each cut's own.
    const std::optional<Amount> gain = oa(args, "gain_db", core::Unit{core::UnitKind::db});
    const std::optional<Amount> tune = oa(args, "tune", core::Unit{core::UnitKind::semitones});
    const std::optional<bool> reverse = ob(args, "reverse");
    const std::optional<double> start_ms = of(args, "start_ms", core::Unit{core::UnitKind::ms});
    const std::optional<double> end_ms = of(args, "end_ms", core::Unit{core::UnitKind::ms});
    const std::optional<std::string> name = os(args, "name");
    const bool select = ob(args, "select").value_or(false);
    const bool remove = ob(args, "remove").value_or(false);
    if (!gain && !tune && !reverse && !start_ms && !end_ms && !name && !select && !remove) {
        return core::error(std::string(kNothing));
    }

    double total = std::numeric_limits<double>::max();
    if (state.source) {
        if (auto loaded = dsp::pruv::engine::load_source(*state.source); loaded && (*loaded)->pcm.rate > 0.0f)
            total = double((*loaded)->pcm.frames) / double((*loaded)->pcm.rate);
    }

    // A move must land every cut it edits within the range, or none is edited.
    for (std::size_t i : list) {
        const dsp::pruv::Slice& c = state.slices[i];
        std::optional<std::string> past;
        if (gain) past = lands_outside("gain_db", *gain, c.gain_db, kCutGain);
        if (!past && tune) past = lands_outside("tune", *tune, c.tune, kCutTune);
        if (past) return core::error(n > 1 && wanted.all ? fmt::format("{} (cut {})", *past, i) : *past);
    }

    for (std::size_t i : list) {
        dsp::pruv::Slice& c = state.slices[i];
        if (gain) {
            c.gain_db = std::clamp(float(gain->from(c.gain_db)), dsp::pruv::kSliceGainMinDb, dsp::pruv::kSliceGainMaxDb);
        }
        if (tune) c.tune = std::clamp(float(tune->from(c.tune)), dsp::pruv::kSliceTuneMin, dsp::pruv::kSliceTuneMax);
        if (reverse) c.rev = *reverse;
        if (start_ms) c.s = moved(c.s, c.s + *start_ms / 1000.0, 0.0, c.e - kShortest);
        if (end_ms) c.e = moved(c.e, c.e + *end_ms / 1000.0, c.s + kShortest, total);
        if (name) c.name = *name;
    }

    if (select && !list.empty()) model.params.insert_or_assign("slice", double(list.front()));
    if (remove) {
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            state.slices.erase(state.slices.begin() + std::ptrdiff_t(*it));
        const double last = state.slices.empty() ? 0.0 : double(state.slices.size() - 1);
        const auto it = model.params.find("slice");
        const double present = it == model.params.end() ? 0.0 : it->second;
        model.params.insert_or_assign("slice", std::isnan(present) ? last : std::min(present, last));
    }
    model.state = state.encode();
    return state;
}

}  // namespace commands::pruv

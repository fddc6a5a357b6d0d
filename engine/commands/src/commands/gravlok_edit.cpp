// gravlok_mix, gravlok_pad_set, gravlok_mic_set and gravlok_sample_assign: the kit's mix, bus, pads, mics and the
// user's samples, kept in the state document (and the kit-wide host parameters) without touching the kit's files.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/gravlok_parts.h"
#include "core/json_number.h"
#include "core/number_read.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/utf8.h"
#include "dsp/gravlok/kit/cache.h"
#include "dsp/gravlok/kit/effective.h"
#include "dsp/gravlok/mod/base.h"
#include "dsp/gravlok/state/state.h"
#include "fx_presets/text.h"

namespace commands::gravlok {
namespace {

using nlohmann::json;
namespace kit = dsp::gravlok::kit;
namespace state = dsp::gravlok::state;
using dsp::gravlok::Base;
using state::State;

constexpr std::string_view kNoKit = "this Gravlok has no kit loaded (gravlok_kit_load)";

// The state and kit document every mix and edit command starts from.
struct Loaded {
    State state;
    kit::SharedManifest manifest;
};

core::Result<Loaded> load(const model::Plugin& model) {
    Loaded l{State::parse(model.state), nullptr};
    const std::optional<std::filesystem::path> dir = dsp::gravlok::resolve_dir(l.state);
    if (!dir) return core::error(std::string(kNoKit));
    core::Result<kit::SharedManifest> manifest = kit::manifest(*dir);
    if (!manifest) return core::error(manifest.error());
    l.manifest = std::move(*manifest);
    return l;
}

const json* member(const json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

const kit::PadDef* pad_with(const kit::Manifest& m, std::uint8_t note) {
    for (const kit::PadDef& p : m.pads) {
        if (p.note == note) return &p;
    }
    return nullptr;
}

// The name of the pad with that note, or its note when the kit has none.
std::string pad_name(const kit::Manifest& m, std::uint8_t note) {
    const kit::PadDef* pad = pad_with(m, note);
    return pad ? pad->name : fmt::format("pad {}", note);
}

// Why a pad cannot play the hit it is set to: 0 cycles through its round robins, 1 up to the most any of its
// layers holds picks one; none when it can.
std::optional<std::string> past_hits(std::string_view key, double hit, const kit::Manifest& m, std::uint8_t note) {
    const kit::PadDef* pad = pad_with(m, note);
    std::size_t most = 0;
    if (pad) {
        for (const kit::LayerDef& layer : pad->layers) most = std::max(most, layer.rr.size());
    }
    if (hit <= double(most)) return std::nullopt;
    return fmt::format("{}: {} is out of range (0 to {}: {} {} {} {})", key, core::number_text(hit), most,
                       pad_name(m, note), most == 1 ? "has" : "has up to", most, most == 1 ? "hit" : "hits");
}

Reply pad_set(const json& args, model::Plugin& model, std::string_view track, Loaded& l) {
    const kit::Manifest effective = kit::effective(*l.manifest, l.state.samples);
    const Base b = dsp::gravlok::base(l.state, effective);

    // The command table has checked the pads and the set map: every entry is a pad name or a note.
    std::vector<std::string> entries;
    if (const json* pads = member(args, "pads"); pads && pads->is_array()) {
        for (const json& e : *pads) entries.push_back(e.is_string() ? e.get<std::string>() : e.dump());
    }
    if (const std::optional<std::string> pad = pad_arg(args)) entries.push_back(*pad);
    if (entries.empty()) return core::error("say which pad (pad) or pads");

    std::vector<std::uint8_t> notes;
    if (std::any_of(entries.begin(), entries.end(),
                    [](const std::string& e) { return core::equals_ignoring_ascii_case(e, "all"); })) {
        for (const kit::PadDef& p : effective.pads) notes.push_back(p.note);
    } else {
        for (const std::string& e : entries) {
            const std::optional<std::uint8_t> note = dsp::gravlok::pad_note(effective, e);
            if (!note) {
                return core::error(fmt::format("no pad '{}' in {}. Pads: {}", core::shown_text(e, false),
                                               core::shown_text(effective.name, false),
                                               joined(effective.pads, [](const kit::PadDef& p) {
                                                   return fmt::format("{} ({})", core::shown_text(p.name, false), p.note);
                                               })));
            }
            notes.push_back(*note);
        }
    }

    // The command table has checked that every control sent is a pad control and every saturation type a name.
    const json* sent_set = given(args, "set");
    const auto set = sent_set ? given_entries(*sent_set) : decltype(given_entries(*sent_set)){};
    const bool reset = ob(args, "reset").value_or(false);
    if (set.empty() && !reset) {
        return core::error(fmt::format("nothing to set: set takes {}", row_keys(state::pad_fields())));
    }

    json entries_out = json::array();
    for (const std::uint8_t note : notes) {
        if (reset) l.state.pads.erase(note);
        const state::PadValues base_values = b.pad(note);
        for (const auto& [key, value] : set) {
            const std::size_t index = *state::field(key);
            const double present = l.state.pad_over(note, base_values)[index];
            double wanted = 0.0;
            if (index == state::pad_field::sat_type && value->is_string()) {
                wanted = double(*sat_type_named(value->get_ref<const std::string&>()));
            } else {
                core::Result<double> v = setting(*value, state::pad_fields()[index], present, key);
                if (!v) return core::error(notes.size() > 1 ? fmt::format("{} ({})", v.error(), pad_name(effective, note))
                                                            : v.error());
                wanted = *v;
            }
            if (index == state::pad_field::hit) {
                if (std::optional<std::string> past = past_hits(key, wanted, effective, note)) {
                    return core::error(std::move(*past));
                }
            }
            l.state.set_pad_on(note, index, wanted, base_values[index]);
        }
        const kit::PadDef* pad = pad_with(effective, note);
        json entry = json::object();
        entry["pad"] = pad ? pad->name : std::string();
        entry["note"] = std::uint64_t(note);
        entry["shaped"] = pad_values_json(l.state.pad_over(note, base_values), true);
        entries_out.push_back(std::move(entry));
    }
    model.state = State::encode(l.state);
    json reply = json::object();
    reply["track"] = track;
    reply["pads"] = std::move(entries_out);
    return reply;
}

// The kit's mic a text names: the first, in kit order, whose name equals it ignoring ASCII case or whose
// lower-cased name starts with it lower-cased; else the error that lists the kit's mics.
core::Result<std::string> mic_named(const kit::Manifest& effective, std::string_view wanted) {
    // An empty text begins every name: it names none.
    const std::string lower = fx_presets::text::to_lower(wanted);
    for (const std::string& mic : effective.mics) {
        if (wanted.empty()) break;
        if (core::equals_ignoring_ascii_case(mic, wanted) || fx_presets::text::to_lower(mic).starts_with(lower)) {
            return mic;
        }
    }
    return core::error(fmt::format("{} has no mic '{}'. Mics: {}", core::shown_text(effective.name, false),
                                   core::shown_text(wanted, false),
                                   joined(effective.mics, [](const std::string& m) { return core::shown_text(m, false); })));
}

Reply mic_set(const json& args, model::Plugin& model, std::string_view track, Loaded& l) {
    // The command table has checked that the mic is sent, as a text.
    const std::string& wanted = args.at("mic").get_ref<const std::string&>();
    const kit::Manifest effective = kit::effective(*l.manifest, l.state.samples);
    const Base b = dsp::gravlok::base(l.state, effective);

    std::vector<std::string> chosen;
    if (core::equals_ignoring_ascii_case(wanted, "all")) {
        chosen = effective.mics;
    } else {
        core::Result<std::string> mic = mic_named(effective, wanted);
        if (!mic) return core::error(mic.error());
        chosen.push_back(std::move(*mic));
    }
    // A typed level or pan ("-6 dB", "+0.2") moves each mic's present value, as the "set" values do.
    const std::optional<Amount> level = oa(args, "level_db", core::Unit{core::UnitKind::db});
    const std::optional<Amount> pan = oa(args, "pan");
    const std::optional<bool> mute = ob(args, "mute");
    // The "set" object, as the pad command takes it: the command table has checked that every control sent is a
    // mic control.
    const auto rows = state::mic_fields();
    std::vector<std::pair<std::size_t, const json*>> sets;
    if (const json* set = given(args, "set")) {
        for (const auto& [key, value] : given_entries(*set)) {
            const auto row = std::find_if(rows.begin(), rows.end(), [&](const dsp::ParamSpec& r) { return r.name == key; });
            sets.emplace_back(std::size_t(row - rows.begin()), value);
        }
    }
    if (!level && !pan && !mute && sets.empty()) {
        return core::error(fmt::format("nothing to set: give level_db, pan, mute or set ({})", row_keys(rows)));
    }
    for (const std::string& mic : chosen) {
        // A move past a row's range names the mic it would have moved when several are set.
        const auto refused = [&](std::string why) {
            return core::error(chosen.size() > 1 ? fmt::format("{} ({})", why, mic) : std::move(why));
        };
        const state::MicValues base_values = b.mic(mic);
        const state::MicValues present = l.state.mic_over(mic, base_values);
        if (level) {
            if (auto past = lands_outside("level_db", *level, present[0], row_bounds(rows[0]))) return refused(*past);
            l.state.set_mic_on(mic, 0, level->from(present[0]), base_values[0]);
        }
        if (pan) {
            if (auto past = lands_outside("pan", *pan, present[1], row_bounds(rows[1]))) return refused(*past);
            l.state.set_mic_on(mic, 1, pan->from(present[1]), base_values[1]);
        }
        if (mute) l.state.set_mic_on(mic, 2, *mute ? 1.0 : 0.0, base_values[2]);
        for (const auto& [index, value] : sets) {
            const double now = l.state.mic_over(mic, base_values)[index];
            core::Result<double> v = setting(*value, rows[index], now);
            if (!v) return refused(v.error());
            l.state.set_mic_on(mic, index, *v, base_values[index]);
        }
    }

    json mics = json::array();
    for (const std::string& mic : effective.mics) {
        const state::MicValues v = l.state.mic_over(mic, b.mic(mic));
        json entry = json::object();
        entry["mic"] = mic;
        entry["level_db"] = round2(v[0]);
        entry["pan"] = round2(v[1]);
        entry["mute"] = v[2] > 0.5;
        mics.push_back(std::move(entry));
    }
    model.state = State::encode(l.state);
    json reply = json::object();
    reply["track"] = track;
    reply["mics"] = std::move(mics);
    return reply;
}

// Why add_layer cannot make its layer on `pad` (none: a pad the note adds) as asked. The pad's layers stay in
// velocity order, so the new one takes its place by its lowest velocity: one past every layer that starts below
// it. A layer the new range covers whole would be lost without a word: that is replacing its sample (mode layer).
std::optional<std::string> unplayable_added(const AssignArgs& assign, const kit::PadDef* pad, std::string_view name) {
    const auto [lowest, highest] = assign.vel.value_or(kit::kAddedLayerVel);
    const unsigned low = lowest, high = highest;
    const std::string range = fmt::format("{} to {}{}", low, high, assign.vel ? "" : " (the default)");
    std::size_t below = 0;
    if (pad) {
        for (std::size_t i = 0; i < pad->layers.size(); ++i) {
            const unsigned from = pad->layers[i].vel.first, to = pad->layers[i].vel.second;
            if (low <= from && to <= high) {
                return fmt::format("vel: {} would cover layer {} of {} ({} to {}) whole: give a range that leaves "
                                   "part of it, or mode layer with layer {} to replace its sample",
                                   range, i + 1, name, from, to, i + 1);
            }
            if (from < low) ++below;
        }
    }
    const std::uint64_t made = below + 1;
    if (!assign.layer || *assign.layer == made) return std::nullopt;
    return fmt::format("layer: {} is out of range ({}: add_layer makes layer {} of {} from vel {})", *assign.layer,
                       made, made, name, range);
}

// Why an assignment's layer or velocity range cannot be honoured on `pad` (none: a pad the note adds), whose
// layers count from 1: "layer" and "rr" put the file on one of the pad's layers, "add_layer" makes one from the
// velocity range, "replace" makes the pad one layer; a velocity range is add_layer's alone.
std::optional<std::string> unplayable(const AssignArgs& assign, const kit::PadDef* pad, std::uint8_t note) {
    const std::size_t layers = pad ? pad->layers.size() : 0;
    const std::string name = pad ? pad->name : fmt::format("the new pad {}", note);
    if (assign.vel && assign.mode != "add_layer") {
        return fmt::format("vel: only add_layer takes a velocity range (the mode is {})", assign.mode);
    }
    if (assign.mode == "add_layer") return unplayable_added(assign, pad, name);
    if (!assign.layer) return std::nullopt;
    const std::uint64_t n = *assign.layer;
    if (assign.mode == "replace") {
        if (n == 1) return std::nullopt;
        return fmt::format("layer: {} is out of range (1: replace makes the pad one layer)", n);
    }
    if (layers == 0) return fmt::format("layer: {} is out of range: {} has no layers yet (leave layer out)", n, name);
    if (n <= layers) return std::nullopt;
    return fmt::format("layer: {} is out of range ({}: the layers of {})", n, range_text(Bounds{1, double(layers)}),
                       name);
}

// A pad the kit does not have yet, by its note: digits with an optional "+", 0 to 127.
std::optional<std::uint8_t> new_note(std::string_view text) {
    const std::optional<std::uint64_t> n = core::whole_number(core::trim(text), 127);
    if (!n) return std::nullopt;
    return std::uint8_t(*n);
}


Reply sample_assign(const json& args, const AssignArgs& assign, model::Plugin& model, std::string_view track,
                    Loaded& l) {
    const kit::Manifest effective = kit::effective(*l.manifest, l.state.samples);
    // The command table has checked that the pad is sent and clearly names one (a text that is not blank, or a
    // note), so an empty or unreadable one never falls on the first pad.
    const std::string pad_text = *pad_arg(args);
    std::optional<std::uint8_t> note = dsp::gravlok::pad_note(effective, pad_text);
    if (!note) note = new_note(pad_text);
    if (!note) {
        return core::error(fmt::format(
            "no pad '{}' in {}: give a pad name, or a MIDI note number to add a new pad", core::shown_text(pad_text, false),
            core::shown_text(effective.name, false)));
    }
    auto on_note = [n = *note](const kit::Assign& a) { return a.note == n; };
    if (!assign.remove) {
        if (std::optional<std::string> wrong = unplayable(assign, pad_with(effective, *note), *note)) {
            return core::error(std::move(*wrong));
        }
    }
    std::optional<std::string> mic;
    if (!assign.remove && assign.mic) {
        core::Result<std::string> named = mic_named(effective, *assign.mic);
        if (!named) return core::error(fmt::format("mic: {}", named.error()));
        mic = std::move(*named);
    }

    if (assign.remove) {
        if (std::erase_if(l.state.samples, on_note) == 0) return core::error("that pad has no user samples");
    } else {
        core::Result<std::string> file = s(args, "file");
        if (!file) return core::error(file.error());
        std::string path = core::shellexpand(*file);
        std::error_code ec;
        if (const std::filesystem::path canonical = std::filesystem::canonical(path, ec); !ec) {
            path = core::lossy_utf8(canonical.native());
        }
        kit::Assign a;
        a.note = *note;
        a.file = std::move(path);
        a.mode = assign.mode;
        a.vel = assign.vel;
        if (assign.mode == "replace") std::erase_if(l.state.samples, on_note);
        if (assign.layer) a.layer = *assign.layer - 1;  // counted from 1 by the user, from 0 in the state
        a.mic = std::move(mic);
        a.name = assign.name;
        l.state.samples.push_back(std::move(a));
    }

    const kit::Manifest after = kit::effective(*l.manifest, l.state.samples);
    const kit::PadDef* pad = pad_with(after, *note);
    json layers = nullptr;
    if (pad) {
        layers = json::array();
        for (const kit::LayerDef& layer : pad->layers) {
            json entry = json::object();
            entry["vel"] = json::array({std::uint64_t(layer.vel.first), std::uint64_t(layer.vel.second)});
            entry["round_robins"] = std::uint64_t(layer.rr.size());
            layers.push_back(std::move(entry));
        }
    }
    model.state = State::encode(l.state);
    json reply = json::object();
    reply["track"] = track;
    reply["pad"] = pad ? json(pad->name) : json(nullptr);
    reply["note"] = std::uint64_t(*note);
    reply["layers"] = std::move(layers);
    return reply;
}

}  // namespace

Reply mix(const nlohmann::json& args, model::Plugin& model, std::string_view track) {
    core::Result<Loaded> loaded = load(model);
    if (!loaded) return core::error(loaded.error());
    State& st = loaded->state;
    const kit::Manifest& manifest = *loaded->manifest;

    if (const std::optional<std::string> wanted = os(args, "mix")) {
        const std::string& sent = *wanted;
        const std::string_view name = core::trim(sent);
        const auto found = std::find_if(manifest.mixes.begin(), manifest.mixes.end(), [&](const kit::MixDef& m) {
            return core::equals_ignoring_ascii_case(m.name, name);
        });
        if (found == manifest.mixes.end()) {
            const std::string kit_name = core::shown_text(manifest.name, false);
            if (manifest.mixes.empty()) return core::error(fmt::format("{} has no mixes", kit_name));
            return core::error(fmt::format("{} has no mix '{}'. Mixes: {}", kit_name, core::shown_text(sent, false),
                                           joined(manifest.mixes, [](const kit::MixDef& m) {
                                               return core::shown_text(m.name, false);
                                           })));
        }
        // The first mix is the kit's default: selecting it keeps no name in the state.
        st.mix = found->name == manifest.mixes.front().name ? std::nullopt : std::optional<std::string>(found->name);
        st.raw = false;
    }
    if (const std::optional<bool> raw = ob(args, "raw")) st.raw = *raw;

    // The command table has checked that every control sent in the bus map is a kit bus control.
    const auto rows = state::kit_rows();
    if (const json* bus = given(args, "bus")) {
        const Base b = dsp::gravlok::base(st, manifest);
        // Every value is checked before any is written, so that a refused one leaves the model as it was.
        dsp::ParamMap params = model.params;
        for (const auto& [key, value] : given_entries(*bus)) {
            const auto row = std::find_if(rows.begin(), rows.end(), [&](const dsp::ParamSpec& r) { return r.name == key; });
            const std::size_t i = std::size_t(row - rows.begin());
            // The values the host parameter can give under the mix's bus: its row's range, moved by the bus.
            dsp::ParamSpec reach = *row;
            dsp::ParamMap ends = params;
            ends.insert_or_assign(std::string(key), row->min);
            reach.min = b.param(ends, i);
            ends.insert_or_assign(std::string(key), row->max);
            reach.max = b.param(ends, i);
            core::Result<double> v = setting(*value, reach, b.param(params, i));
            if (!v) return core::error(v.error());
            params.insert_or_assign(std::string(key), b.user_for(i, *v));
        }
        model.params = std::move(params);
    }

    model.state = State::encode(st);
    const Base b = dsp::gravlok::base(st, manifest);
    json mixes = json::array();
    for (const kit::MixDef& m : manifest.mixes) {
        json entry = json::object();
        entry["name"] = m.name;
        entry["about"] = m.about;
        mixes.push_back(std::move(entry));
    }
    json settings = json::object();
    for (std::size_t i = 0; i < rows.size(); ++i) settings[std::string(rows[i].name)] = round2(b.param(model.params, i));
    json reply = json::object();
    reply["track"] = track;
    reply["mix"] = b.mix ? json(*b.mix) : json(nullptr);
    reply["raw"] = st.raw;
    reply["mixes"] = std::move(mixes);
    reply["kit_settings"] = std::move(settings);
    return reply;
}

Reply edit(std::string_view name, const nlohmann::json& args, model::Plugin& model, std::string_view track) {
    core::Result<Loaded> loaded = load(model);
    if (!loaded) return core::error(loaded.error());
    if (name == "gravlok_pad_set") return pad_set(args, model, track, *loaded);
    return mic_set(args, model, track, *loaded);
}

AssignArgs assign_args(const nlohmann::json& args) {
    // The command table has checked the mode, that a velocity range is two whole numbers from 1 to 127 with the
    // low one first, and that a layer is a whole number from 1.
    AssignArgs a;
    a.remove = ob(args, "remove").value_or(false);
    a.mode = os(args, "mode").value_or("replace");
    if (const json* vel = given(args, "vel")) {
        a.vel = std::pair{std::uint8_t(*whole_number((*vel)[0])), std::uint8_t(*whole_number((*vel)[1]))};
    }
    a.layer = ou(args, "layer");
    a.mic = os(args, "mic");
    a.name = os(args, "name");
    return a;
}

Reply assign_sample(const nlohmann::json& args, const AssignArgs& assign, model::Plugin& model,
                    std::string_view track) {
    core::Result<Loaded> loaded = load(model);
    if (!loaded) return core::error(loaded.error());
    return sample_assign(args, assign, model, track, *loaded);
}

}  // namespace commands::gravlok

// Reading and writing the sampler's state document.
#include "dsp/gravlok/state/state.h"

#include <algorithm>
#include <cmath>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_number.h"
#include "core/json_strict.h"
#include "core/json_write.h"
#include "core/number_read.h"
#include "core/utf8.h"

namespace dsp::gravlok::state {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Converts the sampler's state between JSON text and a plain value, and edits and applies the
// user's pad and mic values. Reading hands each entry to one reader, chosen by its position in the
// key list, and gathers notes on what will not play as written. A refusal anywhere throws, which
// discards all that was read and gives the default state with the reason. Writing builds the
// document in a fixed order. The setters drop a value equal to its base, and the overlay functions
// lay the stored values over a full set of table values, clamped.
constexpr std::string_view kKeys[] = {"kit", "kit_id", "pads", "mics", "samples", "mix", "raw", "kit_kind"};
constexpr std::string_view kPack = "pack", kUser = "user";

// Why a text is refused whole: the field at fault and what is wrong with it.
struct Refused {
    std::string why;
};

[[noreturn]] void refuse(std::string_view field, const json& v, std::string_view expected) {
    // Always throws, so the callers go on to use the value without an else branch.
    throw Refused{core::json_strict::field_invalid_type(field, v, expected)};
}

std::optional<std::string> opt_text(std::string_view field, const json& v) {
    // An explicit null reads the same as a missing key.
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) refuse(field, v, "a string or null");
    return v.get<std::string>();
}

Values numbers(const std::string& field, const json& v) {
    if (!v.is_object()) refuse(field, v, "a map of numbers");
    Values out;
    for (const auto& [k, x] : v.items()) {
        if (!x.is_number()) refuse(field + "." + k, x, "a number");
        // Stored as written, even outside its row's range: the limit is applied when the value is
        // laid over, so writing the state again keeps the user's number.
        out[k] = x.get<double>();
    }
    return out;
}

// Field keys a pad or mic map holds that no row of its table has: kept, and told, since none of them plays.
void note_unknown_keys(std::vector<std::string>& notes, const std::string& field, const Values& values,
                       std::span<const Field> rows, std::string_view which) {
    for (const auto& [k, v] : values) {
        // Only a note is made; the entry stays in the map and is written out again.
        if (std::none_of(rows.begin(), rows.end(), [&](const Field& row) { return row.name == k; })) {
            notes.push_back(fmt::format("{}: no {} field has that name, so it is not used",
                                        core::shown_text(field + "." + k), which));
        }
    }
}

std::uint8_t note_key(const std::string& k) {
    // As written: digits only, no sign, at most three.
    const std::optional<std::uint64_t> n =
        k.size() > 3 || k.starts_with('+') ? std::nullopt : core::whole_number(k, 255);
    if (!n) throw Refused{fmt::format("\"pads\": the key {} is not a note from 0 to 255", json(k).dump())};
    return std::uint8_t(*n);
}

void read_value(State& s, std::vector<std::string>& notes, std::size_t which, const json& v) {
    // The case numbers are positions in kKeys, and an array document relies on the same order, so
    // a new key belongs at the end of both.
    switch (which) {
        case 0: s.kit = opt_text("kit", v); break;
        case 1: s.kit_id = opt_text("kit_id", v); break;
        case 2:
            if (!v.is_object()) refuse("pads", v, "a map of notes");
            for (const auto& [k, x] : v.items()) {
                const std::uint8_t note = note_key(k);
                // Notes from 128 to 255 are stored too, so they survive a round trip although no
                // pad plays them.
                s.pads[note] = numbers("pads." + k, x);
                if (note > 127) {
                    notes.push_back(fmt::format("{}: there is no pad above note 127, so its values are not used",
                                                core::shown_text("pads." + k)));
                } else {
                    note_unknown_keys(notes, "pads." + k, s.pads[note], pad_fields(), "pad");
                }
            }
            break;
        case 3:
            if (!v.is_object()) refuse("mics", v, "a map of mics");
            for (const auto& [k, x] : v.items()) {
                s.mics[k] = numbers("mics." + k, x);
                note_unknown_keys(notes, "mics." + k, s.mics[k], mic_fields(), "mic");
            }
            break;
        case 4: {
            if (!v.is_array()) refuse("samples", v, "a sequence of assignments");
            // The assignment reader takes text, so this part is turned back into JSON first. Its
            // error refuses the whole state, not just the samples.
            auto list = kit::read_assigns(v.dump());
            if (!list) throw Refused{"\"samples\": " + list.error()};
            // Every per-note table has 128 entries: an assignment beyond them cannot play.
            for (std::size_t i = 0; i < list->size(); ++i) {
                kit::Assign& a = (*list)[i];
                if (a.note <= 127) {
                    s.samples.push_back(std::move(a));
                } else {
                    // The index told is the place in the document, which differs from the place in
                    // the kept list once an entry has been dropped.
                    notes.push_back(fmt::format("\"samples[{}]\": note {} is above the pads' 0 to 127, so that sample "
                                                "is not used",
                                                i, int(a.note)));
                }
            }
            break;
        }
        case 5: s.mix = opt_text("mix", v); break;
        case 6:
            // Null is refused here, unlike in the text fields; a missing key is what leaves the
            // switch off.
            if (!v.is_boolean()) refuse("raw", v, "true or false");
            s.raw = v.get<bool>();
            break;
        case 7:
            // Where the kit is looked for, and nothing else: a kind that cannot be used is left unknown (the kit
            // is then found as in a state that kept none) and said; the rest of the state stands.
            if (v.is_null()) break;
            // Comparing a JSON value of another type with a string gives false rather than
            // throwing, so a number or list ends in the note below.
            if (v == kPack) {
                s.kit_kind = library::Kind::pack;
            } else if (v == kUser) {
                s.kit_kind = library::Kind::user;
            } else {
                notes.push_back(core::json_strict::field_invalid_type("kit_kind", v, "\"pack\" or \"user\"") +
                                ", so the kit is looked for as in a state that kept no kind");
            }
            break;
    }
}

// The user's values beyond their rows' ranges play held to the nearer end (pad_over, mic_over): each is told,
// naming the field, what it asked for and what plays.
void note_held(std::vector<std::string>& notes, const std::string& where, const Values& values,
               std::span<const Field> rows) {
    for (const auto& [k, v] : values) {
        for (const Field& row : rows) {
            // A value inside its range, ends included, gives no note. On a row from 0 to 24, a
            // value of 30 is told as playing at 24.
            if (row.name != k || (v >= row.min && v <= row.max)) continue;
            const bool measure = row.unit == "dB" || row.unit == "Hz" || row.unit == "ms" || row.unit == "st";
            // Five units are shown beside the numbers; for any other the text stays without one.
            const std::string_view unit = measure || row.unit == "ct" ? std::string_view(row.unit) : "";
            notes.push_back(core::outside_range(where + "." + k, v, row.min, row.max, clamp_row(row, v), unit));
        }
    }
}

ojson values_json(const Values& values) {
    ojson o = ojson::object();
    // The map is sorted by name, so equal values give the same text whatever order they were set
    // in.
    for (const auto& [k, v] : values) o[k] = v;
    return o;
}

}  // namespace

double clamp_row(const Field& row, double v) noexcept {
    // Both comparisons inside std::clamp are false for NaN, which would pass through unchanged
    // without this test.
    if (std::isnan(v)) return row.min;
    return std::clamp(v, row.min, row.max);
}

State State::parse(const std::optional<std::string>& text) {
    // No text is what encode gives for the default state, so the two undo each other.
    if (!text) return {};
    return parse(std::string_view(*text));
}

// Drops the reason and the notes; callers that want to tell the user need read.
State State::parse(std::string_view text) { return read(text).state; }

State::Reading State::read(std::string_view text) {
    // Text that is not acceptable JSON ends here, before any field is looked at.
    auto tree = core::json_strict::read(text);
    if (!tree) return {{}, core::json_strict::unreadable(tree.error()), {}};
    Reading r;
    try {
        const json& doc = *tree;
        if (doc.is_object()) {
            for (const auto& [k, v] : doc.items()) {
                // The position found is the case number that read_value switches on.
                const auto known = std::find(std::begin(kKeys), std::end(kKeys), k);
                if (known != std::end(kKeys)) {
                    read_value(r.state, r.notes, std::size_t(known - std::begin(kKeys)), v);
                } else {
                    r.notes.push_back(fmt::format("{}: the state has no such field, so it is not used",
                                                  core::shown_text(k)));
                }
            }
        } else if (doc.is_array()) {
            // A shorter array is accepted and leaves the later fields at their defaults; a longer
            // one has values with no field to go to.
            if (doc.size() > std::size(kKeys)) {
                throw Refused{fmt::format("it is a sequence of {} values, more than the {} it holds", doc.size(),
                                          std::size(kKeys))};
            }
            for (std::size_t i = 0; i < doc.size(); ++i) read_value(r.state, r.notes, i, doc[i]);
        } else {
            throw Refused{core::json_strict::invalid_type(doc, "a map")};
        }
        // Runs after all fields are read, so the range notes come behind the others, ordered by
        // pad and then by mic.
        for (const auto& [note, values] : r.state.pads) {
            note_held(r.notes, "pads." + std::to_string(note), values, pad_fields());
        }
        for (const auto& [mic, values] : r.state.mics) note_held(r.notes, "mics." + mic, values, mic_fields());
    } catch (const Refused& refused) {
        // Returns a fresh state rather than the half-filled one, and no notes, since they would
        // speak of values that are no longer there.
        return {{}, refused.why, {}};
    } catch (const std::exception& e) {
        return {{}, core::json_strict::without_tag(e.what()), {}};
    }
    return r;
}

std::optional<std::string> State::encode(const State& s) {
    // A state equal to the default needs no document.
    if (s == State{}) return std::nullopt;
    ojson o = ojson::object();
    // These two are written even when unset, as null; the mix, the raw switch and the kind are
    // left out instead.
    o["kit"] = s.kit ? ojson(*s.kit) : ojson(nullptr);
    o["kit_id"] = s.kit_id ? ojson(*s.kit_id) : ojson(nullptr);
    ojson pads = ojson::object();
    // The pads come in numeric order, 36 before 100, because the map is keyed by number and the
    // ordered JSON type keeps the order of insertion.
    for (const auto& [note, values] : s.pads) pads[std::to_string(note)] = values_json(values);
    o["pads"] = std::move(pads);
    ojson mics = ojson::object();
    for (const auto& [name, values] : s.mics) mics[name] = values_json(values);
    o["mics"] = std::move(mics);
    // The assignments arrive as text and are parsed into the ordered type, so that their own keys
    // keep their order too.
    o["samples"] = ojson::parse(kit::write_assigns(s.samples));
    if (s.mix) o["mix"] = *s.mix;
    if (s.raw) o["raw"] = true;
    if (s.kit_kind) o["kit_kind"] = std::string(*s.kit_kind == library::Kind::user ? kUser : kPack);
    return core::json_text(std::move(o));
}

void State::set_pad_on(std::uint8_t note, std::size_t field, double value, double base) {
    // The index is not checked, so it must lie within the table.
    const Field& row = pad_fields()[field];
    value = clamp_row(row, value);
    if (stepped(row)) value = std::round(value);
    // Creates the pad's map if it is missing; the last line removes it again if nothing was
    // stored.
    Values& map = pads[note];
    // Compared after clamping and rounding: on a stepped row with base 12, a value of 12.3 becomes
    // 12 and the entry is removed.
    if (std::abs(value - base) < 1e-9) map.erase(std::string(row.name));
    else map[std::string(row.name)] = value;
    // An empty map would make the state differ from the default, and encode would then write a
    // document for a pad without values.
    if (map.empty()) pads.erase(note);
}

void State::set_mic_on(const std::string& mic, std::size_t field, double value, double base) {
    const Field& row = mic_fields()[field];
    value = clamp_row(row, value);
    if (stepped(row)) value = std::round(value);
    // The name is not checked against any kit, so a value can be kept for a mic that the current
    // kit lacks.
    Values& map = mics[mic];
    if (std::abs(value - base) < 1e-9) map.erase(std::string(row.name));
    else map[std::string(row.name)] = value;
    if (map.empty()) mics.erase(mic);
}

PadValues State::pad_over(std::uint8_t note, PadValues values) const {
    const auto it = pads.find(note);
    if (it == pads.end()) return values;
    const auto rows = pad_fields();
    // Names that match no row change nothing, and rows the user did not set keep the value passed
    // in.
    for (const auto& [k, v] : it->second) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].name == k) {
                values[i] = clamp_row(rows[i], v);
                break;
            }
        }
    }
    return values;
}

MicValues State::mic_over(std::string_view mic, MicValues values) const {
    // The map compares std::string keys only, so the view is copied into a string for the lookup.
    const auto it = mics.find(std::string(mic));
    if (it == mics.end()) return values;
    const auto rows = mic_fields();
    for (const auto& [k, v] : it->second) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Clamped here because a value read from a document is stored as written, while one
            // from the setter is already in range.
            if (rows[i].name == k) values[i] = clamp_row(rows[i], v);
        }
    }
    return values;
}

}  // namespace dsp::gravlok::state

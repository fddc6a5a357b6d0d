#include "dsp/pruv/state.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_number.h"
#include "core/json_strict.h"
#include "core/paths.h"

namespace dsp::pruv {
namespace {

using nlohmann::json;

// A number field: none when the value is not a JSON number.
std::optional<double> number(const json& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

// Times: finite and not below 0, so that they never reach the processor's pending marks (below 0).
double time_value(double v) { return std::isfinite(v) ? std::max(v, 0.0) : 0.0; }

// A 32-bit field held to its range: a value outside the range reads as the nearer end, however far out (a saved
// state cannot ask for more than the cut editor can set). The range is applied before the value is narrowed to
// 32 bits, which past the 32-bit range would be undefined. A JSON number is never NaN nor infinite.
float float_value(double v, float lo, float hi) { return float(std::clamp(v, double(lo), double(hi))); }

// Where the values held to their ranges are told: the field, what it asked for and what plays.
using Held = std::vector<std::string>;

float ranged(double v, float lo, float hi, const std::string& field, Held* held) {
    const float plays = float_value(v, lo, hi);
    if (held && (v < double(lo) || v > double(hi))) {
        held->push_back(core::outside_range(field, v, lo, hi, plays));
    }
    return plays;
}

constexpr std::string_view kStateKeys[] = {"source", "from", "how", "slices"};

// Each reader answers what the value should have been when it is not of its field's type; none when it reads.
using Expected = std::optional<std::string_view>;

Expected read_slice_field(Slice& slice, std::size_t index, const json& v, const std::string& field, Held* held) {
    switch (index) {
        case 0:
        case 1: {
            const std::optional<double> n = number(v);
            if (!n) return "a number";
            (index == 0 ? slice.s : slice.e) = time_value(*n);
            if (held && *n < 0.0) {
                held->push_back(fmt::format("\"{}\": {} lies before the recording's start, so it plays as 0", field,
                                            core::number_text(*n)));
            }
            return std::nullopt;
        }
        case 2: {
            if (v.is_null()) {
                slice.pitch.reset();
                return std::nullopt;
            }
            const std::optional<double> n = number(v);
            if (!n) return "a number or null";
            slice.pitch = ranged(*n, kSlicePitchMin, kSlicePitchMax, field, held);
            return std::nullopt;
        }
        case 3:
        case 4: {
            const std::optional<double> n = number(v);
            if (!n) return "a number";
            if (index == 3) slice.gain_db = ranged(*n, kSliceGainMinDb, kSliceGainMaxDb, field, held);
            else slice.tune = ranged(*n, kSliceTuneMin, kSliceTuneMax, field, held);
            return std::nullopt;
        }
        case 5:
            if (!v.is_boolean()) return "true or false";
            slice.rev = v.get<bool>();
            return std::nullopt;
        default:
            if (!v.is_string()) return "a string";
            slice.name = v.get<std::string>();
            return std::nullopt;
    }
}

constexpr std::string_view kSliceKeys[] = {"s", "e", "pitch", "gain_db", "tune", "rev", "name"};

// Why a text is refused: the field at fault and what it takes.
struct Refused {
    std::string why;
};

void check(Expected expected, const std::string& field, const json& v) {
    if (expected) throw Refused{core::json_strict::field_invalid_type(field, v, *expected)};
}

// A cut that ends where it starts, or before, plays nothing: told once its bounds are read.
void tell_empty(const Slice& slice, const std::string& field, Held* held) {
    if (held && slice.e <= slice.s) {
        held->push_back(fmt::format("\"{0}.e\": {1} is not after \"{0}.s\" ({2}), so the cut plays nothing", field,
                                    core::number_text(slice.e), core::number_text(slice.s)));
    }
}

Slice read_slice(const std::string& field, const json& v, Held* held) {
    Slice slice;
    if (v.is_array()) {
        if (v.size() < 2 || v.size() > std::size(kSliceKeys)) {
            throw Refused{fmt::format("\"{}\": a sequence of {} values, where a cut holds 2 to {}", field, v.size(),
                                      std::size(kSliceKeys))};
        }
        for (std::size_t i = 0; i < v.size(); ++i) {
            const std::string name = field + "." + std::string(kSliceKeys[i]);
            check(read_slice_field(slice, i, v[i], name, held), name, v[i]);
        }
        tell_empty(slice, field, held);
        return slice;
    }
    if (!v.is_object()) check("a map or a sequence", field, v);
    bool has_s = false, has_e = false;
    for (const auto& [key, value] : v.items()) {
        for (std::size_t i = 0; i < std::size(kSliceKeys); ++i) {
            if (key != kSliceKeys[i]) continue;
            check(read_slice_field(slice, i, value, field + "." + key, held), field + "." + key, value);
            has_s |= i == 0;
            has_e |= i == 1;
        }
    }
    if (!has_s || !has_e) throw Refused{fmt::format("\"{}.{}\": missing, where a cut takes a number", field, has_s ? "e" : "s")};
    tell_empty(slice, field, held);
    return slice;
}

void read_state_field(State& state, std::size_t index, const json& v, Held* held) {
    const std::string field(kStateKeys[index]);
    switch (index) {
        case 0:
            if (v.is_null()) {
                state.source.reset();
                return;
            }
            if (!v.is_string()) check("a string or null", field, v);
            state.source = v.get<std::string>();
            return;
        case 1:
        case 2:
            if (!v.is_string()) check("a string", field, v);
            (index == 1 ? state.from : state.how) = v.get<std::string>();
            return;
        default:
            if (!v.is_array()) check("a sequence of cuts", field, v);
            for (std::size_t i = 0; i < v.size(); ++i) {
                state.slices.push_back(read_slice(fmt::format("{}[{}]", field, i), v[i], held));
            }
            // The keys reach the first kMaxSlices cuts: the rest are kept for the next save and told.
            if (held && v.size() > kMaxSlices) {
                held->push_back(fmt::format("\"{}[{}]\": a Pruv plays at most {} cuts, so {} not used", field,
                                            kMaxSlices, kMaxSlices,
                                            v.size() == kMaxSlices + 1
                                                ? std::string("it is")
                                                : fmt::format("it and the {} after it are", v.size() - kMaxSlices - 1)));
            }
            return;
    }
}

void put_string(std::string& out, const std::string& text) {
    out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The shortest text that reads back to the value; a whole number keeps ".0".
template <class T>
void put_number(std::string& out, T value) {
    const std::string text = fmt::format("{}", core::written(value));
    out += text;
    if (text.find_first_of(".eE") == std::string::npos) out += ".0";
}

}  // namespace

std::optional<State> State::read(std::string_view text) { return read(text, nullptr); }

std::optional<State> State::read(std::string_view text, std::string* why) { return read(text, why, nullptr); }

std::optional<State> State::read(std::string_view text, std::string* why, std::vector<std::string>* held) {
    const auto refuse = [why](std::string reason) -> std::optional<State> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    auto doc = core::json_strict::read(text);
    if (!doc) return refuse(core::json_strict::unreadable(doc.error()));
    const json& v = *doc;
    State state;
    try {
        if (v.is_array()) {
            if (v.size() > std::size(kStateKeys)) {
                return refuse(fmt::format("it is a sequence of {} values, more than the {} it holds", v.size(),
                                          std::size(kStateKeys)));
            }
            for (std::size_t i = 0; i < v.size(); ++i) read_state_field(state, i, v[i], held);
            return state;
        }
        if (!v.is_object()) return refuse(core::json_strict::invalid_type(v, "a map"));
        for (const auto& [key, value] : v.items()) {
            for (std::size_t i = 0; i < std::size(kStateKeys); ++i) {
                if (key == kStateKeys[i]) read_state_field(state, i, value, held);
            }
        }
    } catch (const Refused& refused) {
        return refuse(refused.why);
    }
    return state;
}

State State::parse(const std::optional<std::string>& text) { return parse(text, nullptr); }

State State::parse(const std::optional<std::string>& text, std::string* why) {
    if (!text) return {};
    return read(*text, why).value_or(State{});
}

std::string State::encode() const {
    std::string out = "{\"source\":";
    if (source) {
        put_string(out, *source);
    } else {
        out += "null";
    }
    out += ",\"from\":";
    put_string(out, from);
    out += ",\"how\":";
    put_string(out, how);
    out += ",\"slices\":[";
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const Slice& c = slices[i];
        if (i > 0) out += ',';
        out += "{\"s\":";
        put_number(out, time_value(c.s));
        out += ",\"e\":";
        put_number(out, time_value(c.e));
        if (c.pitch && std::isfinite(*c.pitch)) {
            out += ",\"pitch\":";
            put_number(out, *c.pitch);
        }
        if (c.gain_db != 0.0f && std::isfinite(c.gain_db)) {
            out += ",\"gain_db\":";
            put_number(out, c.gain_db);
        }
        if (c.tune != 0.0f && std::isfinite(c.tune)) {
            out += ",\"tune\":";
            put_number(out, c.tune);
        }
        if (c.rev) out += ",\"rev\":true";
        if (!c.name.empty()) {
            out += ",\"name\":";
            put_string(out, c.name);
        }
        out += '}';
    }
    out += "]}";
    return out;
}

std::vector<std::string> past_the_end(std::span<const Slice> slices, double seconds) {
    std::vector<std::string> out;
    // The end as a reply shows seconds: to the millisecond.
    const std::string end = core::number_text(std::round(seconds * 1000.0) / 1000.0);
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const Slice& c = slices[i];
        if (c.e <= c.s) continue;  // plays nothing wherever it lies, and was told so when read
        if (c.s >= seconds) {
            out.push_back(fmt::format("\"slices[{}].s\": {} lies past its end at {} s, so the cut plays nothing", i,
                                      core::number_text(c.s), end));
        } else if (c.e > seconds) {
            out.push_back(fmt::format("\"slices[{}].e\": {} lies past its end at {} s, so it plays as {}", i,
                                      core::number_text(c.e), end, end));
        }
    }
    return out;
}

std::filesystem::path pruvs_root() {
    if (std::optional<std::string> dir = core::env_value("KORVANE_PRUVS_DIR")) return std::filesystem::path(*dir);
    if (std::optional<std::filesystem::path> home = core::home_folder()) return *home / "Music" / "Korvane" / "Pruvs";
    return core::temp_folder() / "Korvane" / "Pruvs";
}

}  // namespace dsp::pruv

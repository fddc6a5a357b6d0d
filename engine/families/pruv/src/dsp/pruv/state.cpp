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

bool read_slice_field(Slice& slice, std::size_t index, const json& v) {
    switch (index) {
        case 0:
        case 1: {
            const std::optional<double> n = number(v);
            if (!n) return false;
            (index == 0 ? slice.s : slice.e) = time_value(*n);
            return true;
        }
        case 2: {
            if (v.is_null()) {
                slice.pitch.reset();
                return true;
            }
            const std::optional<double> n = number(v);
            if (!n) return false;
            slice.pitch = float_value(*n, kSlicePitchMin, kSlicePitchMax);
            return true;
        }
        case 3:
        case 4: {
            const std::optional<double> n = number(v);
            if (!n) return false;
            if (index == 3) slice.gain_db = float_value(*n, kSliceGainMinDb, kSliceGainMaxDb);
            else slice.tune = float_value(*n, kSliceTuneMin, kSliceTuneMax);
            return true;
        }
        case 5:
            if (!v.is_boolean()) return false;
            slice.rev = v.get<bool>();
            return true;
        case 6:
            if (!v.is_string()) return false;
            slice.name = v.get<std::string>();
            return true;
        default: return false;
    }
}

constexpr std::string_view kSliceKeys[] = {"s", "e", "pitch", "gain_db", "tune", "rev", "name"};

std::optional<Slice> read_slice(const json& v) {
    Slice slice;
    if (v.is_array()) {
        if (v.size() < 2 || v.size() > std::size(kSliceKeys)) return std::nullopt;
        for (std::size_t i = 0; i < v.size(); ++i)
            if (!read_slice_field(slice, i, v[i])) return std::nullopt;
        return slice;
    }
    if (!v.is_object()) return std::nullopt;
    bool has_s = false, has_e = false;
    for (const auto& [key, value] : v.items()) {
        for (std::size_t i = 0; i < std::size(kSliceKeys); ++i) {
            if (key != kSliceKeys[i]) continue;
            if (!read_slice_field(slice, i, value)) return std::nullopt;
            has_s |= i == 0;
            has_e |= i == 1;
        }
    }
    if (!has_s || !has_e) return std::nullopt;
    return slice;
}

bool read_state_field(State& state, std::size_t index, const json& v) {
    switch (index) {
        case 0:
            if (v.is_null()) {
                state.source.reset();
                return true;
            }
            if (!v.is_string()) return false;
            state.source = v.get<std::string>();
            return true;
        case 1:
        case 2:
            if (!v.is_string()) return false;
            (index == 1 ? state.from : state.how) = v.get<std::string>();
            return true;
        case 3:
            if (!v.is_array()) return false;
            for (const json& item : v) {
                std::optional<Slice> slice = read_slice(item);
                if (!slice) return false;
                state.slices.push_back(std::move(*slice));
            }
            return true;
        default: return false;
    }
}

constexpr std::string_view kStateKeys[] = {"source", "from", "how", "slices"};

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

std::optional<State> State::read(std::string_view text) {
    auto doc = core::json_strict::read(text);
    if (!doc) return std::nullopt;
    const json& v = *doc;
    State state;
    if (v.is_array()) {
        if (v.size() > std::size(kStateKeys)) return std::nullopt;
        for (std::size_t i = 0; i < v.size(); ++i)
            if (!read_state_field(state, i, v[i])) return std::nullopt;
        return state;
    }
    if (!v.is_object()) return std::nullopt;
    for (const auto& [key, value] : v.items()) {
        for (std::size_t i = 0; i < std::size(kStateKeys); ++i) {
            if (key == kStateKeys[i] && !read_state_field(state, i, value)) return std::nullopt;
        }
    }
    return state;
}

State State::parse(const std::optional<std::string>& text) {
    if (!text) return {};
    return read(*text).value_or(State{});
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

std::filesystem::path pruvs_root() {
    if (std::optional<std::string> dir = core::env_value("KORVANE_PRUVS_DIR")) return std::filesystem::path(*dir);
    if (std::optional<std::filesystem::path> home = core::home_folder()) return *home / "Music" / "Korvane" / "Pruvs";
    return core::temp_folder() / "Korvane" / "Pruvs";
}

}  // namespace dsp::pruv

/*
 * Turns a user wavetable document into a checked record, and the record into spectra.
 * read_user_table brings both JSON forms to one array of field pointers, then checks types and
 * leaves the ranges and the base64 text alone. UserTable::spectra later clamps the counts and
 * decodes the text, so an odd count or a short text still yields spectra.
 */
#include "dsp/nimb/user_table.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/json_strict.h"

namespace dsp::nimb::recipes {
namespace {

using nlohmann::json;
namespace js = core::json_strict;

constexpr const char* kExpected = "a user table (a map, or a sequence of its 5 values)";

core::Result<std::string> read_string(const json& v) {
    if (!v.is_string()) return core::error(js::invalid_type(v, "a string"));
    return v.get<std::string>();
}

core::Result<std::uint64_t> read_count(const json& v) {
    // The unsigned test comes first because nlohmann's is_number_integer also accepts unsigned
    // numbers. A parsed number that gets past it is negative and is named in the error.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        return core::error(fmt::format("invalid value: integer `{}`, expected a whole number from 0", v.get<std::int64_t>()));
    }
    return core::error(js::invalid_type(v, "a whole number from 0"));
}

// Low byte first. The caller has checked that both bytes exist.
std::uint16_t u16_at(const std::vector<std::uint8_t>& bytes, std::size_t o) {
    return static_cast<std::uint16_t>(bytes[o] | bytes[o + 1] << 8);
}

}  // namespace

std::vector<tables::Spectrum> UserTable::spectra() const {
    const std::vector<std::uint8_t> bytes =
        core::base64::decode(data, core::base64::Padding::required).value_or(std::vector<std::uint8_t>{});
    const std::size_t frame_count = std::clamp<std::uint64_t>(frames, 1, kMaxUserFrames);
    const std::size_t harmonics = std::clamp<std::uint64_t>(harm, 1, kMaxUserHarmonics);
    std::vector<tables::Spectrum> out(frame_count, tables::Spectrum(tables::kBins));
    for (std::size_t f = 0; f < frame_count; ++f) {
        for (std::size_t h = 1; h <= harmonics; ++h) {
            // The clamped harmonic count is also the stride between frames: with 3 harmonics,
            // harmonic 2 of frame 1 starts at byte 4 * (3 + 2 - 1) = 16.
            const std::size_t o = 4 * (f * harmonics + h - 1);
            if (o + 4 > bytes.size()) break;
            // The divisors differ on purpose: 65535 gives a magnitude of exactly 1, while a phase
            // of 65535 stays just short of a full turn, which would equal 0.
            const double amp = u16_at(bytes, o) / 65535.0;
            const double phase = u16_at(bytes, o + 2) / 65536.0 * 2.0 * std::numbers::pi;
            out[f][h] =
                tables::Bin(static_cast<float>(amp * std::cos(phase)), static_cast<float>(amp * std::sin(phase)));
        }
    }
    return out;
}

core::Result<UserTable> read_user_table(const json& value) {
    // Both forms fill this in the order of kKeys, so the checks below need not know which one
    // came. The pointers refer into `value`.
    const json* fields[5] = {};
    constexpr const char* kKeys[5] = {"name", "about", "frames", "harm", "data"};
    if (value.is_array()) {
        if (value.size() != 5) {
            return core::error(
                fmt::format("invalid length {}, expected a sequence of 5 values", value.size()));
        }
        for (std::size_t i = 0; i < 5; ++i) fields[i] = &value[i];
    } else if (value.is_object()) {
        for (std::size_t i = 0; i < 5; ++i) {
            fields[i] = js::member(value, kKeys[i]);
            if (!fields[i]) return core::error(fmt::format("missing field `{}`", kKeys[i]));
        }
    } else {
        return core::error(js::invalid_type(value, kExpected));
    }
    UserTable table;
    std::string* texts[3] = {&table.name, &table.about, &table.data};
    // Positions in kKeys of the three strings; texts[i] receives the field text_fields[i].
    const std::size_t text_fields[3] = {0, 1, 4};
    for (std::size_t i = 0; i < 3; ++i) {
        auto s = read_string(*fields[text_fields[i]]);
        if (!s) return core::error(fmt::format("{}: {}", kKeys[text_fields[i]], s.error()));
        *texts[i] = std::move(s.value());
    }
    auto frames = read_count(*fields[2]);
    if (!frames) return core::error(fmt::format("frames: {}", frames.error()));
    auto harm = read_count(*fields[3]);
    if (!harm) return core::error(fmt::format("harm: {}", harm.error()));
    table.frames = frames.value();
    table.harm = harm.value();
    return table;
}

}  // namespace dsp::nimb::recipes

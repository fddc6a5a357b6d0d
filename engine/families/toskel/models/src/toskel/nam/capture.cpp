// Queries on a capture record: its one-line description, the cabinet test, the weight decoder and equality.
#include "toskel/nam/capture.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "toskel/nam/base64.h"
#include "toskel/nam/config_read.h"

namespace toskel::nam {
namespace {

using nlohmann::json;

// A member that is a non-negative integer, else 0.
std::uint64_t count_of(const json& v, std::string_view key) { return size_member(v, key).value_or(0); }

// The leading space lets the word follow the architecture name directly; an unlisted width adds
// nothing.
std::string size_word(std::uint64_t channels) {
    switch (channels) {
    case 4: return " (nano)";
    case 8: return " (feather)";
    case 12: return " (lite)";
    case 16: return " (standard)";
    default: return "";
    }
}

}  // namespace

// Sizes that are absent or not non-negative integers show as 0 instead of failing, so a record can
// be described even when its config does not describe a network.
std::string Capture::about() const {
    if (architecture == "WaveNet") {
        const json config = config_value(this->config);
        // Points into the local config document, so it must not outlive this block.
        const json* layers = nullptr;
        if (config.is_object()) {
            const auto it = config.find("layers");
            if (it != config.end() && it->is_array()) layers = &*it;
        }
        std::uint64_t channels = 0;
        std::string counts;
        if (layers) {
            // The width is taken from the first layer array alone, while the layer counts below
            // cover every array.
            if (!layers->empty()) channels = count_of(layers->front(), "channels");
            bool first = true;
            for (const json& a : *layers) {
                // An entry without a dilations array still counts, as 0: arrays of 10 and none
                // read "10 + 0".
                std::size_t n = 0;
                if (a.is_object()) {
                    const auto it = a.find("dilations");
                    if (it != a.end() && it->is_array()) n = it->size();
                }
                counts += fmt::format("{}{}", first ? "" : " + ", n);
                first = false;
            }
        }
        return fmt::format("WaveNet{}, {} channels, {} layers", size_word(channels), channels, counts);
    }
    if (architecture == "LSTM") {
        const json config = config_value(this->config);
        return fmt::format("LSTM, {} x {} hidden", count_of(config, "num_layers"), count_of(config, "hidden_size"));
    }
    if (architecture == "Linear") {
        const json config = config_value(this->config);
        return fmt::format("Linear, {} taps", count_of(config, "receptive_field"));
    }
    return architecture;
}

bool Capture::has_cab() const {
    std::string t = gear_type;
    // Lowers ASCII letters only, independent of the locale.
    std::transform(t.begin(), t.end(), t.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    // "cab" matches anywhere, as in "amp_cab"; the other two must be the whole gear type.
    return t.find("cab") != std::string::npos || t == "full_rig" || t == "studio";
}

std::optional<std::vector<float>> Capture::weight_list() const {
    // The decoder refuses padding, so trailing "=" signs are dropped from this view first; the
    // stored text stays as it is.
    std::string_view text = weights;
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    const auto bytes = base64_decode(text);
    if (!bytes) return std::nullopt;
    // Up to three bytes beyond the last whole float are ignored: 10 bytes give 2 floats.
    std::vector<float> out(bytes->size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t* b = bytes->data() + 4 * i;
        // Assembling by shifts reads little-endian on any host: bytes 00 00 80 3F give 0x3F800000,
        // which is 1.0.
        const std::uint32_t u = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                                std::uint32_t(b[3]) << 24;
        std::memcpy(&out[i], &u, 4);
    }
    return out;
}

// Weights and config are compared as text, so padded and unpadded weights differ even when they
// decode alike. A NaN sample rate or loudness makes a record unequal to itself.
bool operator==(const Capture& a, const Capture& b) {
    return a.name == b.name && a.file == b.file && a.architecture == b.architecture && a.config == b.config &&
           a.weights == b.weights && a.sample_rate == b.sample_rate && a.version == b.version &&
           a.gear_type == b.gear_type && a.gear == b.gear && a.tone_type == b.tone_type &&
           a.modeled_by == b.modeled_by && a.loudness == b.loudness;
}

}  // namespace toskel::nam

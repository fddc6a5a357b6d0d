// The kit as the user hears it (the user's sample assignments applied to its document), what a sampler asks the
// kit loader for, and the hashes by which the sampler compares requests and mic names. Plain functions; any
// thread. Depends on kit/manifest and kit/cache (file times), core/siphash and the Unicode lower case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dsp/gravlok/kit/manifest.h"

namespace dsp::gravlok::kit {

// The velocities of a layer that "add_layer" makes when its assignment gives none.
inline constexpr std::pair<std::uint8_t, std::uint8_t> kAddedLayerVel{100, 127};

// [any thread] A copy of `kit` with each assignment applied in order, then normalised. The kit must have at
// least one mic (every kit from Manifest::read has). An assignment's round robin holds its file for its mic
// (when that is one of the kit's, bytes compared) or the kit's first mic, at 0 dB. By mode: "rr" appends it to
// a layer (the given one, else the top one), "layer" makes it a layer's only round robin, "add_layer" cuts a
// velocity range ("vel", else [100, 127]) out of the pad's layers and gives it to the sample; any other mode
// replaces the pad's layers by one [1, 127] holding it. A missing pad is added (group "perc").
Manifest effective(const Manifest& kit, const std::vector<Assign>& samples);

// [any thread] The pad name a sample file gives: its file name without its last extension ("Sample" when the
// path names no file).
std::string stem_of(std::string_view file);

// What one sampler asks the kit loader for.
struct LoadSpec {
    std::filesystem::path dir;
    std::vector<Assign> samples;
    std::vector<std::string> muted;  // the kit's mics whose samples are left out
    double rate = 48000;

    // [any thread] The identity of the request, never 0: equal for the same folder (by components), the same
    // assignments in order, rates that round to the same whole hertz and the same muted mics (order and case
    // ignored), while kit.json keeps its modification time. Queries the file system for that time.
    std::uint64_t key() const;
};

// [any thread] A mic name's hash, equal for names that differ only in letter case (Unicode lower case).
std::uint64_t name_hash(std::string_view name);

}  // namespace dsp::gravlok::kit

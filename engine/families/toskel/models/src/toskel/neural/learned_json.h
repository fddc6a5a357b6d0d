// JSON forms of the learned amp network record and its architecture, as the rig document holds them.
// Depends on neural/learned and nlohmann-json (forward declarations only here).
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"
#include "toskel/neural/learned.h"

namespace toskel::neural {

// [any thread] Reads an architecture: an object (keys in any order, unknown keys skipped, "kind", "inputs" and
// "width" required, "kernel" 0 and "dilations" empty when absent) or an array in field order (three to five
// elements). "kind" is the text "tcn" or "gru", or an object whose single key is that text with a null value.
// Sizes are non-negative integers that fit 64 bits. A parsed document has already lost duplicate keys: use
// parse_learned or a strict reading of the enclosing document (core/json_strict) to refuse them.
core::Result<net::Arch> arch_from_json(const nlohmann::json& j);

// [any thread] Reads a learned record: an object ("arch", "in_gain", "cab_taps" and "weights" required, "solo"
// false when absent) or an array in field order (four or five elements). Playability is not checked here
// (Model::unpack does that).
core::Result<Learned> learned_from_json(const nlohmann::json& j);

// [any thread] Parses a learned record from its JSON text, refusing any object that repeats a key
// ("duplicate field `{key}`") and text that is not JSON ("not a JSON document").
core::Result<Learned> parse_learned(std::string_view text);

// [any thread] The record's JSON object: "arch" (kind, inputs, width, kernel, dilations), "in_gain",
// "cab_taps", "weights", then "solo" only when true. Each gain is written in the shortest form that reads
// back to the same 32-bit float.
nlohmann::ordered_json learned_to_json(const Learned& learned);

}  // namespace toskel::neural

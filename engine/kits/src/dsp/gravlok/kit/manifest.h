// The drum kit as a document ("kit.json" in the kit's folder) and its records in memory: the strict reader
// (defaults, folder-dependent defaults, normal form), the writer of the pretty document, and the user's sample
// assignments with their compact list form. Plain values and functions on them: any thread, no shared state.
// Depends on core (results, strict JSON, UTF-8).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace dsp::gravlok::kit {

// Parameter values by key; ordered maps iterate (and are written) in ascending byte order of their keys.
using Params = std::map<std::string, double>;
using ParamsByName = std::map<std::string, Params>;

struct RrDef {
    std::map<std::string, std::string> files;  // mic name -> sample path (relative to the kit folder, or absolute)
    float gain_db = 0;

    bool operator==(const RrDef&) const = default;
};

struct LayerDef {
    std::pair<std::uint8_t, std::uint8_t> vel{1, 127};  // [low, high], both inclusive
    std::vector<RrDef> rr;

    bool operator==(const LayerDef&) const = default;
};

struct PadDef {
    std::uint8_t note = 0;
    std::string name;
    std::string group;
    std::optional<std::int64_t> choke;  // the kit's choke group; none when the kit gives none
    std::vector<LayerDef> layers;
    Params settings;  // the sampler's pad parameter keys

    bool operator==(const PadDef&) const = default;
};

struct MixDef {
    std::string name;
    std::string about;
    ParamsByName pads;  // pad reference ("all", "group:<word>", a note or a pad name) -> pad parameters
    ParamsByName mics;  // mic name -> mic parameters
    Params bus;         // kit parameters

    bool operator==(const MixDef&) const = default;
};

// [any thread] The default mic list, ["main"].
std::vector<std::string> main_mic();

// [any thread] The default assignment mode, "replace".
std::string replace();

struct Manifest {
    std::uint32_t format = 1;
    std::string id;
    std::string name;
    std::string category;
    std::vector<std::string> tags;
    std::string about;
    std::string license;
    std::string credit;
    std::string source;
    std::vector<std::string> mics = main_mic();
    float level_db = 0;
    std::vector<PadDef> pads;
    ParamsByName mix;  // mic name -> mic parameters, the kit's default mixer
    std::vector<MixDef> mixes;

    bool operator==(const Manifest&) const = default;

    // [any thread] Reads <dir>/kit.json: strict JSON by the records above, then the folder-dependent defaults
    // (id from the folder name, name from the id, at least one and at most 8 mics) and the normal form. Errors:
    // "cannot read <path>: <reason>" and "<path> is not a valid kit: <message> at line <l> column <c>".
    static core::Result<Manifest> read(const std::filesystem::path& dir);

    // [any thread] The normal form: pads with notes below 128, sorted by note, the first of equal notes kept;
    // velocity bounds within 1..127 and ordered; layers with round robins only, sorted by low velocity; every
    // pad named. Idempotent; never fails.
    void normalise();

    // [any thread] The first pad playing `note`, or none.
    const PadDef* pad(std::uint8_t note) const;
};

// One of the user's sample assignments, kept in the sampler's state; the effective kit applies them.
struct Assign {
    std::uint8_t note = 0;
    std::string file;
    std::string mode = replace();  // "replace", "layer", "rr" or "add_layer"; any other text acts as "replace"
    std::optional<std::uint64_t> layer;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> vel;
    std::optional<std::string> mic;
    std::optional<std::string> name;

    bool operator==(const Assign&) const = default;
};

// [any thread] The document text of a kit (text only, no folder defaults and no normal form); errors are the
// JSON reader's message followed by " at line <l> column <c>". Manifest::read is this plus the file and folder.
core::Result<Manifest> parse_manifest(std::string_view text);

// [any thread] The kit as its document: two-space indentation, keys in record order, "level_db", "mix",
// "mixes" and empty pad "settings" left out, shortest numbers, no line break after the closing brace.
std::string write_manifest(const Manifest& kit);

// [any thread] The compact JSON array of assignments, every key present (null for an absent option).
std::string write_assigns(const std::vector<Assign>& samples);

// [any thread] A JSON array of assignments; errors as for parse_manifest.
core::Result<std::vector<Assign>> read_assigns(std::string_view text);

}  // namespace dsp::gravlok::kit

// Instrument packages: a folder holding "instrument.json" and the sample files it names. The manifest's records,
// the strict reader (an object or an array in key order for every record), the clean-up after reading and the
// consistency report. Depends on core/result (nlohmann only inside the sources).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/manifest_file.h"
#include "core/result.h"

namespace dsp::sampled::format {

using U8Pair = std::pair<std::uint8_t, std::uint8_t>;

// Manifests larger than this are refused before they are parsed.
inline constexpr std::uintmax_t kMaxManifestBytes = core::kMaxManifestBytes;

struct Art {
    std::string hero;
    std::string thumb;
    std::string backdrop;
    std::string accent;
    std::vector<std::string> palette;
    std::string credit;
    std::string about;

    // [any thread] The package folder joined with a file text of the package; none for an empty text and for
    // one that would leave the package (an absolute path or a ".." component).
    static std::optional<std::filesystem::path> path(const std::filesystem::path& dir, std::string_view file);
};

struct StringDef {
    std::string name;
    std::uint8_t open = 0;  // MIDI note of the open string
};

struct Fretted {
    std::vector<StringDef> strings;  // index 0 first
    std::uint8_t frets = 24;
};

struct Position {
    std::uint8_t string = 0;
    std::uint8_t fret = 0;
};

struct Sample {
    std::map<std::string, std::string> files;  // output name -> file text, relative to the package folder
    float gain_db = 0;
    float tune_cents = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> loop_frames;
    std::optional<float> peak_db;
    std::optional<std::uint8_t> heard_vel;
    std::optional<std::uint8_t> root;
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> end;
};

struct Layer {
    U8Pair vel{0, 0};
    std::vector<Sample> rr;
};

struct Zone {
    std::uint8_t root = 0;
    std::optional<U8Pair> keys;
    std::optional<Position> position;
    std::optional<std::string> pedal;
    std::optional<std::uint8_t> from;
    std::vector<Layer> layers;
};

struct Articulation {
    std::string id;
    std::string name;
    std::string kind;
    std::string mode = "switch";
    std::optional<std::uint8_t> keyswitch;
    std::optional<std::string> for_;  // "for"
    std::optional<std::string> on;
    std::optional<std::string> via;
    std::vector<Zone> zones;
};

struct Manifest {
    std::uint32_t format = 1;
    std::string id;
    std::string name;
    std::string profile = "generic";
    std::string family;
    std::vector<std::string> tags;
    std::string about;
    std::string license;
    std::string credit;
    std::string source;
    std::vector<std::string> outputs{"main"};
    U8Pair range{0, 127};
    float level_db = 0;
    std::optional<Fretted> fretted;
    std::vector<Articulation> articulations;
    std::map<std::string, double> play;
    std::map<std::string, std::string> made;
    std::optional<Art> art;

    // [any thread] The package's manifest, filled in (id from the folder name, name from the id, outputs) and
    // normalised. Errors: "cannot read {file}: {reason}" and "{file} is not a valid instrument: {message} at
    // line L column C". A stop given is asked while the manifest is read; when it answers true the message is
    // "stopped by the reader" (or "the read was stopped").
    static core::Result<Manifest> read(const std::filesystem::path& dir, const std::function<bool()>& stop = {});
    // [any thread] What is inconsistent in the manifest, in the order found; with a folder also the sample
    // files that are missing. Never rejects anything.
    static std::vector<std::string> problems(const Manifest& m, const std::optional<std::filesystem::path>& dir);
    // Empty round-robin lists and zones left without layers go; layers sorted by their lowest velocity, zones
    // by root and then string (zones without a position first). Both sorts are stable.
    void normalise();
};

// The defaults of "profile", "mode" and "outputs".
std::string generic();
std::string switch_mode();
std::vector<std::string> main_out();

// [any thread] The manifest text read into the records, without filling in or normalising; errors carry
// " at line L column C". The stop as for Manifest::read.
core::Result<Manifest> parse(std::string_view text, const std::function<bool()>& stop = {});

// [any thread] A sample or picture file text that stays inside its package: not empty, not absolute, no ".."
// component and no NUL byte.
bool inside_package(std::string_view file);

}  // namespace dsp::sampled::format

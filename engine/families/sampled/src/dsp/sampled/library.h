// The instruments folder and the packages in it: where it is, the sorted catalogue, finding one package from a
// saved reference, and the player's first instrument. Reads the disk afresh on every call. Depends on
// dsp/sampled/format and dsp/sampled/state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/sampled/format.h"
#include "dsp/sampled/state.h"

namespace dsp::sampled {

namespace format {
// [main thread] KORVANE_INSTRUMENTS_DIR when set and not empty, as it is; else ~/Music/Korvane/Instruments;
// with no home folder, the temporary folder's Korvane/Instruments. Not created.
std::filesystem::path instruments_root();
}  // namespace format

namespace library {

struct Info {
    std::string id;
    std::string name;
    std::string family;
    std::string profile;
    std::string about;
    std::vector<std::string> tags;
    std::string license;
    std::string credit;
    std::vector<std::string> outputs;
    std::vector<std::string> articulations;  // sustain and one-shot articulations not stacked
    std::vector<std::string> strings;        // names of the fretted strings
    std::optional<std::filesystem::path> thumb;
    std::filesystem::path dir;
    std::uint64_t samples = 0;
    std::uint64_t bytes = 0;  // every non-folder entry below the package, links counted as themselves
    std::uint64_t problems = 0;
    format::U8Pair range{0, 127};
};

// [main thread] Packages directly in root and one group folder down, sorted by lower-cased name (stable);
// unreadable folders and packages whose manifest does not read are left out silently.
std::vector<Info> installed(const std::filesystem::path& root);

// [main thread] The catalogue record of a package read from dir.
Info info(const std::filesystem::path& dir, const format::Manifest& m);

// [main thread] A package folder given as the query, else the library's package whose id or name (lower case,
// letters and numbers only) equals the query so normalised, else the only one that contains it.
std::optional<Info> find(const std::filesystem::path& root, std::string_view query);

// [any thread] The text lower-cased (full Unicode mapping) with only letters and numbers kept.
std::string search_key(std::string_view text);

}  // namespace library

// [main thread] The package folder a player state names: its folder when that holds a package, else the
// library's package found by its id or by the folder's last name; none when nothing is found.
std::optional<std::filesystem::path> resolve_dir(const state::State& s);

// [main thread] The state text naming the first installed instrument; none for an empty library.
std::optional<std::string> default_state();

// [main thread] Why the instruments folder at root offers nothing to play: "it is not there", "cannot open it:
// <the system's reason>", "it holds no instrument package (...)", or that none of its packages' documents reads;
// none when one of them reads.
std::optional<std::string> nothing_to_play(const std::filesystem::path& root);

// [main thread] Where the instrument a state names was looked for, for a state resolve_dir finds nothing for:
// its folder (when the state gives one) and the instruments folder, each with what it lacks.
std::string not_found_reason(const state::State& s);

}  // namespace dsp::sampled

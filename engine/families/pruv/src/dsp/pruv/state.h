// The vocal slice instrument's state text: which recording it plays, where that came from, how it was cut and
// its slices; and the folder that holds the recordings. Depends on dsp/pruv/slicer.h.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/pruv/slicer.h"

namespace dsp::pruv {

struct State {
    std::optional<std::string> source;  // path of the recording; none before one is made
    std::string from;                   // where the recording came from, shown only
    std::string how;                    // "notes", "transients" or "grid"
    std::vector<Slice> slices;          // slot 0 first

    friend bool operator==(const State&, const State&) = default;

    // [any thread] The state of a text, or none when the text does not read: one JSON value (an object with any of
    // the keys, or an array [source, from, how, slices]; a slice an object with "s" and "e" or an array [s, e,
    // pitch, gain_db, tune, rev, name]), no key twice, every value of its type. Times below 0 read as 0, and
    // gain_db, tune and pitch outside their ranges (slicer.h) as the nearer end, however far out (past the
    // 32-bit float range too), so that what is read is what is written back.
    static std::optional<State> read(std::string_view text);
    // [any thread] As read; a text that does not read puts why in `why` (when given): "not JSON at line L column
    // C", or the field at fault and what it takes ("\"slices[0].gain_db\": invalid type: string \"loud\", expected a
    // number").
    static std::optional<State> read(std::string_view text, std::string* why);
    // [any thread] As read; each value held to its range is also told in `held` (when given): the field, what it
    // asked for and what plays ("\"slices[0].gain_db\": 40 lies outside -24 to 12, so it plays as 12"), and so are
    // a time below 0 (it plays as 0), a cut that ends where it starts or before (it plays nothing) and the cuts
    // past the 48 the keys reach (read and kept, never played).
    static std::optional<State> read(std::string_view text, std::string* why, std::vector<std::string>* held);
    // [any thread] The state of an optional text; the empty state for none and for a text that does not read
    // (saying why in `why`, when given).
    static State parse(const std::optional<std::string>& text);
    static State parse(const std::optional<std::string>& text, std::string* why);
    // [any thread] Compact JSON, keys in a fixed order, numbers in the shortest form that reads back to the same
    // value of their type (a whole number keeps ".0"); a slice writes only the fields that differ from their
    // defaults besides "s" and "e".
    std::string encode() const;
};

// [any thread] The cuts that reach past the end of a recording `seconds` long, each as the field, its value and
// what plays: a cut that starts there plays nothing, one that ends there plays to the end ("\"slices[2].e\": 30
// lies past its end at 10.5 s, so it plays as 10.5"). A cut that ends before it starts is left out (State::read
// tells it).
std::vector<std::string> past_the_end(std::span<const Slice> slices, double seconds);

// [any thread] The folder of the source recordings: KORVANE_PRUVS_DIR when set and not empty, else
// Music/Korvane/Pruvs under the home folder, else Korvane/Pruvs under the temporary folder. Never created here.
std::filesystem::path pruvs_root();

}  // namespace dsp::pruv

// The host-facing parameter list of each plug-in: stable 32-bit ids, display names, groups, ranges, kinds and
// text forms, derived once per process from the plug-in's built-in rows. Depends on the descriptor rows, the
// engine's built-in records, with the row models and stepped values those records carry.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desc.h"
#include "dsp/processor.h"

namespace params {

// ParamDef::kind.
inline constexpr std::uint8_t kContinuous = 0;
inline constexpr std::uint8_t kStepped = 1;  // whole numbers
inline constexpr std::uint8_t kSwitch = 2;   // 0 or 1
inline constexpr std::uint8_t kChoice = 3;   // whole numbers, usually named

// One host parameter.
struct ParamDef {
    std::optional<std::size_t> dsp_index;  // the built-in row it drives; none for the sidechain switch
    std::string name;                      // display name
    std::string module;                    // group path; empty for plug-ins with fewer than 41 rows
    std::optional<std::vector<std::string>> enum_names;  // index 0 names `min`
    std::string_view key;   // the row name: key of the parameter map and of the saved document
    std::string_view unit;  // the row's unit word
    double min = 0.0;
    double max = 0.0;
    double def = 0.0;  // the row default clamped into [min, max]
    std::uint32_t id = 0;
    bool structural = false;  // a change needs the main thread
    std::uint8_t kind = kContinuous;
};

// One plug-in's parameters. Immutable once built.
struct Table {
    std::vector<ParamDef> defs;  // the built-in rows in order, then the sidechain switch where there is one
    std::string plugin;          // the plug-in id
    std::unordered_map<std::uint32_t, std::size_t> by_id;
    // The stepped values of the plug-ins whose record gives them (opto, fet, buscomp, clipper); null for others.
    double (*snap)(std::string_view key, double value) noexcept = nullptr;

    // [any thread] The table of one descriptor row. Constant data that breaks an invariant (a row without a
    // built-in record, two keys with the same id) stops the program with a message.
    static Table build(const desc::Def& row);

    // [any thread] Position of the parameter with that host id.
    std::optional<std::size_t> index_of(std::uint32_t id) const noexcept;
    // [any thread] Position of the first row whose key equals the text byte for byte.
    std::optional<std::size_t> index_by_name(std::string_view key) const noexcept;

    // [any thread] The one rule for every value that enters from outside: a value that is not finite becomes the
    // default, then it is clamped into the range, rounded (halves away from zero) unless the row is continuous,
    // and snapped when the table snaps. Never allocates. position < defs.size().
    double clean(std::size_t position, double value) const noexcept;

    // [main thread] The value as the host shows it ("1.50 s", "+1.50 st", "On", a value name).
    std::string value_to_text(std::size_t position, double value) const;
    // [main thread] The value a text stands for, cleaned as above: a switch word, a value name, or a number in
    // the row's unit (core::typed_number: "2k" is 2000 on a Hz row); none for any other text ("2 MHz", "500 garbage",
    // "200 ms" on a Hz row, "+-6"). On a row whose value names begin with numbers ("2x", "4/1"), a number is the one
    // name whose leading number it is ("2" is "2x"), never a position in the list; none when several or none are.
    std::optional<double> text_to_value(std::size_t position, std::string_view text) const;
    // [main thread] What a text stands for, or why it stands for nothing where the reason helps the user: a number
    // typed on a row whose value names begin with numbers names the values it could be ("lfo1_sync: '1' begins more
    // than one of its values (1/1, 1/2, ...): type the whole name"); empty for every other refusal.
    struct TextRead {
        std::optional<double> value;
        std::string refused;
    };
    TextRead read_text(std::size_t position, std::string_view text) const;

    // [any thread] The (key, value) of every row in table order, the sidechain switch included: what the saved
    // document lists. values holds one word per row in table order.
    std::vector<std::pair<std::string, double>> saved_list(std::span<const std::atomic<double>> values) const;
    // [any thread] The (key, value) of the rows that drive the processor: its parameter map.
    dsp::ParamMap param_map(std::span<const std::atomic<double>> values) const;
};

// [any thread] The table of the descriptor row at that position (< desc::row_count()). The first call builds all
// tables (one caller builds while simultaneous callers wait); they are never freed.
const Table& table(std::size_t position);

// a row model of its own (the two big synthesizers), that model's key index.
void warm(std::string_view plugin_id);

// The pieces of a table row, exposed for the instance and the tests.

// [any thread] Host id of a key: FNV-1a 32-bit over its bytes, top bit cleared.
std::uint32_t param_id(std::string_view key) noexcept;
// [any thread] Display name of a key: "lfo1_rate" reads "LFO1 Rate", "threshold_db" reads "Threshold".
std::string pretty_name(std::string_view key);
// [any thread] Group of a key in a large plug-in: its first piece, or "fx/<unit>" for effect-rack keys.
std::string module_of(std::string_view key);
// [any thread] Value names listed in a help text as "0 soft, 1 warm, 2 hard clip"; none unless exactly
// round(max) + 1 names are found for a range starting at 0 and ending between 1 and 64.
std::optional<std::vector<std::string>> names_from_help(std::string_view help, double min, double max);

}  // namespace params

// The argument readers every command handler uses, so that all commands share one set of rules and one error
// wording. args is the command's JSON arguments (an object in every use); anything else holds no keys. A key
// holding null counts as absent, at the top level and inside a map of controls (gravlok's "set" and "bus") alike:
// `given` and `given_entries` are where that rule lives, and every reader and check goes through them. A key
// present with a value of another kind is the command's error, which names the key and what it takes: the optional
// readers throw WrongArgument, and the router (around every family's handler) turns it into the reply, so no
// command ever goes on with the value ignored. A number past what its key can honour is refused the same way, by
// outside and lands_outside (Bounds), naming the key, the number and the range: never clamped into it.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commands/reply.h"
#include "core/number_read.h"
#include "core/result.h"

namespace commands {

// What the optional readers throw for a present key of the wrong kind; what() is the reply's error text.
class WrongArgument : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// [any thread] The value at key; none when args is not an object, has no such key or holds null there.
const nlohmann::json* given(const nlohmann::json& args, std::string_view key);

// [any thread] The entries of a map of controls that are sent, in the map's order: its keys holding null are left
// out. Empty for anything but an object. The names point into the map.
std::vector<std::pair<std::string_view, const nlohmann::json*>> given_entries(const nlohmann::json& map);

// [any thread] The text at key: "missing '{key}'" when args is not an object or has no such key (or null there),
// "{key}: give a text" when it holds another kind.
core::Result<std::string> s(const nlohmann::json& args, std::string_view key);

// What a key takes, as the command tables check it before a command runs: none for a value the key takes, else
// the error, which names the key. A checker is never given null (a key holding null counts as not sent). The
// readers below refuse what these refuse, with the same words.
using Takes = std::optional<std::string> (*)(std::string_view key, const nlohmann::json& value);

// [any thread] "{key}: give a text" for anything but a text.
std::optional<std::string> takes_text(std::string_view key, const nlohmann::json& value);
// [any thread] "{key}: true or false" for anything but a boolean.
std::optional<std::string> takes_flag(std::string_view key, const nlohmann::json& value);
// [any thread] amount_of's errors in `unit`: a JSON number or a text that reads as one in that unit.
std::optional<std::string> takes_amount(std::string_view key, const nlohmann::json& value, core::Unit unit);
// [any thread] A plain number: no unit after a typed one.
std::optional<std::string> takes_number(std::string_view key, const nlohmann::json& value);
// [any thread] A number in a kind of unit ("-6 dB" for takes_in<core::UnitKind::db>).
template <core::UnitKind Kind>
std::optional<std::string> takes_in(std::string_view key, const nlohmann::json& value) {
    return takes_amount(key, value, core::Unit{Kind});
}
// [any thread] "{key}: give a whole number from 0" for anything but a JSON integer from 0.
std::optional<std::string> takes_whole(std::string_view key, const nlohmann::json& value);

// [any thread] The whole number from 0 a value holds (a JSON integer; a document made in code keeps a
// non-negative integer as signed); none for any other kind or value.
std::optional<std::uint64_t> whole_number(const nlohmann::json& value);

// [any thread] "a, b, c": what `name` gives for each item, in order.
template <class Range, class Name>
std::string joined(const Range& items, Name name) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += name(item);
    }
    return out;
}

// [any thread] The boolean at key; none when absent. Throws "{key}: true or false" for any other kind.
std::optional<bool> ob(const nlohmann::json& args, std::string_view key);

// A number as sent: a JSON number, or a typed text ("-6 dB", "+2", "120Hz") whose leading sign makes it a move
// from the present value (so an absolute negative value is sent as a JSON number).
struct Amount {
    double value = 0.0;
    bool relative = false;
    double from(double present) const { return relative ? present + value : value; }
};

// [any thread] The amount a JSON value gives in `unit` (a plain number by default), with the errors "{key}: give
// a number" (another kind) and core::typed_number_error's for a text core::typed_number refuses in that unit
// ("3 dB" on a dB key, "2k" on a Hz key, "+2", "-1.5", "1e3"; never "nan()", "inf", "1e400", "+-6", "6ee" or a unit
// of another kind).
core::Result<Amount> amount_of(const nlohmann::json& value, std::string_view key, core::Unit unit = {});

// The numbers a key can honour: from `min` to `max`, both taken unless `above_min` (a step or a tempo must be
// more than its least). An infinite `max` is no upper end. `unit` is the row's unit word ("dB", "Hz", "bool";
// core::unit_named reads it), shown after the numbers where it is a unit. With `whole`, only the whole numbers
// of the range: a switch (unit "bool") takes 0 and 1, a choice or a count its steps, never a fraction between.
struct Bounds {
    double min = 0.0;
    double max = 0.0;
    std::string_view unit = {};
    bool above_min = false;
    bool whole = false;
};

// [any thread] The bounds as a message shows them: "-48 to 12 dB", "0.0625 beats or more", "more than 0 s", "1"
// (one value alone).
std::string range_text(const Bounds& bounds);

// [any thread] "{key}: {value} is out of range ({range_text})" for a value past the bounds (a value that is not
// a number too); for a fraction where the bounds are whole, "{key}: {value} is not a whole number ({range_text})"
// or, for a switch, "{key}: {value} is not a switch's value: true or false (1 or 0)". None for a value within
// them, or a rounding step (a billionth of the larger end) past a closed end or a whole number.
std::optional<std::string> outside(std::string_view key, double value, const Bounds& bounds);

// [any thread] The error for an amount that lands past the bounds (or between whole ones): outside's for an
// absolute one; for a move, "{key}: {sent} from {present} is {landing}, out of range ({range_text})" (", not a
// whole number" in place of ", out of range" for a fraction). None when it lands within them.
std::optional<std::string> lands_outside(std::string_view key, const Amount& amount, double present,
                                         const Bounds& bounds);

// Whether a key reads a signed text ("+2", "-6 dB") as a move from the present value, or as the number it is.
enum class Sign : bool { its_own, moves };

// [any thread] What a number key with bounds takes: takes_amount's errors in the bounds' unit, and outside's for
// the number, unless the key takes a signed text as a move (checked where the present value is known).
std::optional<std::string> takes_within(std::string_view key, const nlohmann::json& value, const Bounds& bounds,
                                        Sign sign = Sign::moves);

// [any thread] A JSON integer within the bounds: outside's error for one past them (a negative one too), "{key}:
// give a whole number from {min}" (" to {max}" with a finite end) for any other kind or value.
std::optional<std::string> takes_whole_within(std::string_view key, const nlohmann::json& value,
                                              const Bounds& bounds);

// [any thread] The amount at key (a number, or a typed text relative to the present value); none when absent.
// Throws amount_of's errors.
std::optional<Amount> oa(const nlohmann::json& args, std::string_view key, core::Unit unit = {});

// [any thread] The number at key: a JSON number, or a typed text read as `oa` reads it, its sign its own
// ("-6 dB" is -6); none when absent. Throws amount_of's errors.
std::optional<double> of(const nlohmann::json& args, std::string_view key, core::Unit unit = {});

// [any thread] The whole number from 0 at key (a JSON integer); none when absent. Throws "{key}: give a whole
// number from 0" for any other kind or value.
std::optional<std::uint64_t> ou(const nlohmann::json& args, std::string_view key);

// [any thread] The text at key; none when absent. Throws "{key}: give a text" for any other kind.
std::optional<std::string> os(const nlohmann::json& args, std::string_view key);

}  // namespace commands

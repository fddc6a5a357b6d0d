/*
 * Reads and checks the values of JSON command arguments. The readers look a key up through given
 * and judge its value by the same functions as the takes_ checks, so a check before the command
 * and a read inside it refuse alike. JSON numbers and typed texts meet in amount_of, which yields
 * an Amount; fit then decides where a number falls, and outside and lands_outside word the
 * refusal. No state is kept between calls.
 */
#include "commands/args.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_number.h"
#include "core/json_strict.h"
#include "core/number_read.h"
#include "core/utf8.h"

namespace commands {

using core::json_strict::member;

const nlohmann::json* given(const nlohmann::json& args, std::string_view key) {
    const nlohmann::json* v = member(args, key);
    return v && !v->is_null() ? v : nullptr;
}

std::vector<std::pair<std::string_view, const nlohmann::json*>> given_entries(const nlohmann::json& map) {
    std::vector<std::pair<std::string_view, const nlohmann::json*>> out;
    if (!map.is_object()) return out;
    // get_ref reaches the map's own object instead of a copy, so the names and pointers handed out
    // stay good only while the map lives unchanged.
    for (const auto& [key, value] : map.get_ref<const nlohmann::json::object_t&>()) {
        if (!value.is_null()) out.emplace_back(key, &value);
    }
    return out;
}

std::optional<std::uint64_t> whole_number(const nlohmann::json& value) {
    // Unsigned is asked first because is_number_integer holds for unsigned values too: one above
    // the int64 maximum would turn negative in the signed read below and be refused. A float such
    // as 5.0 passes neither test and gives none.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return std::uint64_t(value.get<std::int64_t>());
    return std::nullopt;
}

core::Result<std::string> s(const nlohmann::json& args, std::string_view key) {
    const nlohmann::json* v = given(args, key);
    if (!v) return core::error(fmt::format("missing '{}'", key));
    if (std::optional<std::string> wrong = takes_text(key, *v)) return core::error(std::move(*wrong));
    return v->get<std::string>();
}

std::optional<std::string> takes_text(std::string_view key, const nlohmann::json& value) {
    if (value.is_string()) return std::nullopt;
    return fmt::format("{}: give a text", key);
}

std::optional<std::string> takes_flag(std::string_view key, const nlohmann::json& value) {
    if (value.is_boolean()) return std::nullopt;
    return fmt::format("{}: true or false", key);
}

std::optional<std::string> takes_amount(std::string_view key, const nlohmann::json& value, core::Unit unit) {
    // Only the error is kept; a reader that needs the number parses the value again.
    if (core::Result<Amount> a = amount_of(value, key, unit); !a) return a.error();
    return std::nullopt;
}

std::optional<std::string> takes_number(std::string_view key, const nlohmann::json& value) {
    return takes_amount(key, value, core::Unit{});
}

std::optional<std::string> takes_whole(std::string_view key, const nlohmann::json& value) {
    if (whole_number(value)) return std::nullopt;
    return fmt::format("{}: give a whole number from 0", key);
}

std::optional<std::string> takes_whole_within(std::string_view key, const nlohmann::json& value, const Bounds& b) {
    // As in whole_number, unsigned goes first so that a huge value isn't read as a negative one.
    // Any integer gets outside's range error, while a float, even 2.0, falls through to the
    // wording about whole numbers.
    if (value.is_number_unsigned()) return outside(key, double(value.get<std::uint64_t>()), b);
    if (value.is_number_integer()) return outside(key, double(value.get<std::int64_t>()), b);
    if (std::isinf(b.max)) return fmt::format("{}: give a whole number from {}", key, core::number_text(b.min));
    return fmt::format("{}: give a whole number from {} to {}", key, core::number_text(b.min),
                       core::number_text(b.max));
}

std::optional<bool> ob(const nlohmann::json& args, std::string_view key) {
    const nlohmann::json* v = given(args, key);
    if (!v) return std::nullopt;
    if (std::optional<std::string> wrong = takes_flag(key, *v)) throw WrongArgument(*wrong);
    return v->get<bool>();
}

core::Result<Amount> amount_of(const nlohmann::json& value, std::string_view key, core::Unit unit) {
    // A document never holds a number that is not finite; a value made in code might.
    if (value.is_number() && std::isfinite(value.get<double>())) return Amount{value.get<double>(), false};
    // A number that is not finite also ends here: it failed the test above and is no string, so it
    // gets the same error as a boolean or a list.
    if (!value.is_string()) return core::error(fmt::format("{}: give a number", key));
    const std::string& sent = value.get_ref<const std::string&>();
    const core::TypedRead read = core::typed_number(sent, unit);
    if (!read.number) return core::error(core::typed_number_error(key, sent, read, unit));
    // The sign written in the text, not the value's own, makes an amount relative: a JSON -6 is
    // absolute, the text "-6 dB" is a move by -6.
    return Amount{read.number->value, read.number->signed_text};
}

namespace {

// A number with the unit's base spelling: "12 dB", "4:1", "0.5" for a plain number or a unit word of its own
// ("bool", "Q"), whose values read as plain numbers.
std::string with_unit(double value, std::string_view unit_word) {
    const core::Unit unit = core::unit_named(unit_word);
    const std::string number = core::number_text(value);
    if (unit.kind == core::UnitKind::none || unit.kind == core::UnitKind::word) return number;
    const std::string_view spelling = core::unit_spellings(unit.kind).front().text;
    // A ratio's spelling follows the number with no space, as in "4:1"; other units get one, as in
    // "12 dB".
    if (unit.kind == core::UnitKind::ratio) return number + std::string(spelling);
    return fmt::format("{} {}", number, spelling);
}

}  // namespace

std::string range_text(const Bounds& b) {
    if (std::isinf(b.max)) {
        return b.above_min ? fmt::format("more than {}", with_unit(b.min, b.unit))
                           : fmt::format("{} or more", with_unit(b.min, b.unit));
    }
    // With above_min set, equal ends must not collapse to one value, since the least itself is
    // refused.
    if (b.min == b.max && !b.above_min) return with_unit(b.min, b.unit);
    const std::string low = core::number_text(b.min);
    return b.above_min ? fmt::format("more than {}, up to {}", low, with_unit(b.max, b.unit))
                       : fmt::format("{} to {}", low, with_unit(b.max, b.unit));
}

namespace {

enum class Fit { within, past, between };

// Where a value falls: within the bounds, past them, or between two of their whole numbers.
Fit fit(double value, const Bounds& b) {
    // A value a rounding step past an end is that end (a panel's knob at its end computes 500.00000000000006 for
    // 500 on a logarithmic law); the model holds it to the range as it stores it. A step off a whole number is
    // that number, which the model rounds to.
    const double slack = std::isinf(b.max) ? 0.0 : 1e-9 * std::max({1.0, std::abs(b.min), std::abs(b.max)});
    // NaN fails these comparisons and so counts as past. For 0 to 500 the slack is 5e-7, so
    // 500.0000004 is within and 500.001 is not. An open least gets no slack: with "more than 0", 0
    // itself is refused. An infinite max sets the slack to 0, because scaling by it would make the
    // slack infinite too and let any value through.
    const bool within = (b.above_min ? value > b.min : value >= b.min - slack) && value <= b.max + slack;
    if (!within) return Fit::past;
    // Reached only inside the range, so a fraction past an end is reported as out of range: for
    // whole bounds 0 to 4, 2.5 is between and 4.5 is past.
    if (b.whole && std::abs(value - std::round(value)) > slack) return Fit::between;
    return Fit::within;
}

bool is_switch(const Bounds& b) { return b.whole && b.unit == "bool"; }

}  // namespace

// The switch has no default and each case but past returns, which leaves the last line to the out
// of range message.
std::optional<std::string> outside(std::string_view key, double value, const Bounds& b) {
    switch (fit(value, b)) {
        case Fit::within: return std::nullopt;
        case Fit::between:
            if (is_switch(b)) {
                return fmt::format("{}: {} is not a switch's value: true or false (1 or 0)", key,
                                   core::number_text(value));
            }
            return fmt::format("{}: {} is not a whole number ({})", key, with_unit(value, b.unit), range_text(b));
        case Fit::past: break;
    }
    return fmt::format("{}: {} is out of range ({})", key, with_unit(value, b.unit), range_text(b));
}

std::optional<std::string> lands_outside(std::string_view key, const Amount& amount, double present,
                                         const Bounds& b) {
    if (!amount.relative) return outside(key, amount.value, b);
    // The bounds apply to the landing, not to the move: +5 dB from 10 dB lands on 15 and is
    // refused for -48 to 12 dB, though 5 alone would fit. The "+" is added by hand below, as a
    // negative amount brings its own sign.
    const double landing = amount.from(present);
    const Fit where = fit(landing, b);
    if (where == Fit::within) return std::nullopt;
    return fmt::format("{}: {}{} from {} is {}, {} ({})", key, amount.value < 0 ? "" : "+",
                       with_unit(amount.value, b.unit), with_unit(present, b.unit), with_unit(landing, b.unit),
                       where == Fit::past ? "out of range" : "not a whole number", range_text(b));
}

std::optional<std::string> takes_within(std::string_view key, const nlohmann::json& value, const Bounds& b,
                                        Sign sign) {
    core::Result<Amount> a = amount_of(value, key, core::unit_named(b.unit));
    if (!a) return a.error();
    // A move can't be judged without the present value, so it passes here and is left to
    // lands_outside. With Sign::its_own, "-6 dB" is checked as plain -6.
    if (a->relative && sign == Sign::moves) return std::nullopt;
    return outside(key, a->value, b);
}

std::optional<Amount> oa(const nlohmann::json& args, std::string_view key, core::Unit unit) {
    const nlohmann::json* v = given(args, key);
    if (!v) return std::nullopt;
    core::Result<Amount> a = amount_of(*v, key, unit);
    if (!a) throw WrongArgument(a.error());
    return *a;
}

std::optional<double> of(const nlohmann::json& args, std::string_view key, core::Unit unit) {
    // Drops the relative flag, so a caller can't tell "+2" from 2; one that must honour moves
    // needs oa.
    if (const std::optional<Amount> a = oa(args, key, unit)) return a->value;
    return std::nullopt;
}

std::optional<std::uint64_t> ou(const nlohmann::json& args, std::string_view key) {
    const nlohmann::json* v = given(args, key);
    if (!v) return std::nullopt;
    if (std::optional<std::uint64_t> n = whole_number(*v)) return n;
    // takes_whole refuses exactly the values for which whole_number gives none, so there is always
    // a text to dereference here. Keep the two in step.
    throw WrongArgument(*takes_whole(key, *v));
}

// Unlike s, an absent key is no error here, and a wrong kind throws instead of coming back as a
// Result.
std::optional<std::string> os(const nlohmann::json& args, std::string_view key) {
    const nlohmann::json* v = given(args, key);
    if (!v) return std::nullopt;
    if (std::optional<std::string> wrong = takes_text(key, *v)) throw WrongArgument(*wrong);
    return v->get<std::string>();
}

}  // namespace commands

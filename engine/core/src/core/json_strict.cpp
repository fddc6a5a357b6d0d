/*
 * Reads JSON text by running nlohmann's event parser with a checker placed between it and whatever
 * takes the events. `run` joins the three: the parser pulls bytes through an iterator that records
 * its position, the checker tests depth and repeated keys before it passes an event on, and the
 * first fault is kept with its byte offset. `read` puts the library's tree builder behind the
 * checker and `read_events` the caller's handler, so both apply the same rules. Line and column
 * are counted only once a fault is known. The remaining functions inspect finished trees and word
 * the error texts.
 */
#include "core/json_strict.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace core::json_strict {
namespace {

using nlohmann::json;

// The parser reads through this iterator, which leaves where it stands in a shared slot: the checker's events
// then know how far the parser has read (just past the token that raised them).
class Tracked {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Tracked(const char* p, const char** at) : p_(p), at_(at) {}
    reference operator*() const { return *p_; }
    // The slot moves with each byte taken. The end iterator shares the slot but is only compared
    // against, so it does not disturb the position.
    Tracked& operator++() {
        *at_ = ++p_;
        return *this;
    }
    Tracked operator++(int) {
        Tracked old = *this;
        ++*this;
        return old;
    }
    friend bool operator==(const Tracked& a, const Tracked& b) { return a.p_ == b.p_; }

private:
    const char* p_;
    // Shared by all copies of the iterator, so the position holds however the parser copies or
    // moves it. The slot must outlive the parse.
    const char** at_;
};

// Passes every event on to `Inner` after the checks; the first fault stops the parse.
template <class Inner>
class Checker {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    Checker(Inner& inner, const Options& options, const char* begin, const char* const* at)
        : inner_(inner), options_(options), begin_(begin), at_(at) {}

    bool null() { return value(inner_.null()); }
    bool boolean(bool v) { return value(inner_.boolean(v)); }
    bool number_integer(number_integer_t v) { return value(inner_.number_integer(v)); }
    bool number_unsigned(number_unsigned_t v) { return value(inner_.number_unsigned(v)); }
    bool number_float(number_float_t v, const string_t& s) { return value(inner_.number_float(v, s)); }
    bool string(string_t& v) { return value(inner_.string(v)); }
    bool binary(binary_t& v) { return value(inner_.binary(v)); }

    // The depth test comes first, so a refused object adds no key set and end_object has exactly
    // one set to drop for each object opened.
    bool start_object(std::size_t n) {
        if (!open()) return false;
        keys_.emplace_back();
        return passed(inner_.start_object(n));
    }
    bool key(string_t& k) {
        // Only the keys the rule counts are kept, so a reader that lets repeats through keeps no key sets unless
        // it asks for them to be listed.
        const bool counts = options_.refuse_repeat == nullptr || options_.refuse_repeat(depth_, k);
        // The insert both records the key and tells whether it was there already. With
        // keep_last_repeat and a list given, {"a":1,"a":2,"a":3} lists `a` twice.
        if ((counts || options_.kept_repeats) && !keys_.back().insert(k).second) {
            if (!counts) {
                // Copied before the handler sees the key, because a handler may move its text out.
                options_.kept_repeats->push_back(Repeat{depth_, k});
                return passed(inner_.key(k));
            }
            // The parser has just read the closing quote, so one byte back is that quote: in
            // {"a":1,"a":2} it has read 10 bytes and the offset is 9.
            failure_ = Failure{Fault::repeated_key, k, fmt::format("duplicate field `{}`", k), read_so_far() - 1};
            return false;
        }
        return passed(inner_.key(k));
    }
    bool end_object() {
        keys_.pop_back();
        return close(inner_.end_object());
    }
    bool start_array(std::size_t n) { return open() && passed(inner_.start_array(n)); }
    bool end_array() { return close(inner_.end_array()); }

    // The parser's position counts the bytes read, the offending one included, so one less is that
    // byte's offset: `[1] x` gives position 5 and offset 4. A position of 0 is kept from wrapping
    // around.
    bool parse_error(std::size_t position, const std::string&, const std::exception& e) {
        // After a complete value the only fault the parser can find is more text.
        failure_ = Failure{complete_ ? Fault::trailing : Fault::syntax, {}, without_tag(e.what()),
                           position > 0 ? position - 1 : 0};
        return false;
    }

    std::optional<Failure>& failure() { return failure_; }

private:
    // After a number this includes the byte that follows it, since the parser must look one byte
    // ahead to see where a number ends.
    std::size_t read_so_far() const { return std::size_t(*at_ - begin_); }

    // With max_depth 2, `[[` opens and a third bracket finds depth_ at 2 and is refused. A bound
    // of 0 still lets a lone scalar through, as scalars do not come here.
    bool open() {
        if (depth_ >= options_.max_depth) {
            failure_ = Failure{Fault::too_deep, {}, fmt::format("nesting deeper than {} levels", options_.max_depth),
                               read_so_far() - 1};
            return false;
        }
        ++depth_;
        return true;
    }
    // Back at depth 0 the outermost container is shut, so what parse_error reports from then on is
    // trailing text.
    bool close(bool handled) {
        if (--depth_ == 0) complete_ = true;
        return passed(handled);
    }
    // A scalar outside any container is the whole document.
    bool value(bool handled) {
        if (depth_ == 0) complete_ = true;
        return passed(handled);
    }
    // The offset here lies just past the token, with no byte taken off; core::json_tree::place
    // counts on this.
    bool passed(bool handled) {
        if (!handled) failure_ = Failure{Fault::stopped, {}, "stopped by the reader", read_so_far()};
        return handled;
    }

    Inner& inner_;
    const Options& options_;
    const char* begin_;
    // Points to the slot and not to a position, because the parser moves on after the checker is
    // built.
    const char* const* at_;
    std::size_t depth_ = 0;
    bool complete_ = false;
    std::vector<std::set<std::string, std::less<>>> keys_;  // one per open object
    std::optional<Failure> failure_;
};

// Runs the parser over the text through a checker in front of `inner`; none when the text reads.
template <class Inner>
std::optional<Failure> run(std::string_view text, Inner& inner, const Options& options) {
    const char* at = text.data();
    Checker<Inner> checker(inner, options, text.data(), &at);
    std::optional<Failure> found;
    if (json::sax_parse(Tracked(text.data(), &at), Tracked(text.data() + text.size(), &at), &checker,
                        json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false)) {
        // The parser takes a NUL byte for the end of its input: a value followed by a NUL and anything else would
        // read as whole. Outside a string (where the parser refuses it) a NUL can only stand after the value.
        const std::size_t nul = text.find('\0');
        if (nul == std::string_view::npos) return std::nullopt;
        found = Failure{Fault::trailing, {}, {}, nul};
    }
    // In the NUL case the parser succeeded, so the checker holds no failure. The last fallback
    // covers a parse that fails without one being recorded.
    Failure f = found ? *found : checker.failure().value_or(Failure{Fault::syntax, {}, "not JSON", 0});
    f.offset = std::min(f.offset, text.size());
    for (std::size_t i = 0; i < f.offset; ++i) {
        if (text[i] == '\n') {
            ++f.line;
            f.column = 1;
        } else {
            ++f.column;
        }
    }
    // Worded only now because the place is known after the count. It opens like the parser's own
    // messages, so core::json_tree can strip that lead from it too.
    if (found) {
        f.detail = fmt::format("parse error at line {}, column {}: syntax error while parsing value - a NUL byte "
                               "after the value; expected end of input",
                               f.line, f.column);
    }
    return f;
}

}  // namespace

bool refuse_every_repeat(std::size_t, std::string_view) { return true; }
bool keep_last_repeat(std::size_t, std::string_view) { return false; }

// On a fault the half-built tree is dropped. A repeat the rule lets through is written over in the
// tree: {"a":1,"a":2} under keep_last_repeat gives 2.
Result<json, Failure> read(std::string_view text, const Options& options) {
    json value;
    nlohmann::detail::json_sax_dom_parser<json> tree(value, /*allow_exceptions=*/false);
    if (std::optional<Failure> f = run(text, tree, options)) return std::move(*f);
    return value;
}

// Events before the fault have already reached the handler, so what it gathered is incomplete when
// this answers with a Failure.
Result<Ok, Failure> read_events(std::string_view text, nlohmann::json_sax<json>& handler, const Options& options) {
    if (std::optional<Failure> f = run(text, handler, options)) return std::move(*f);
    return Ok{};
}

// The pointer leads into `value` and is good only while that tree lives and is not changed.
const json* member(const json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// Each entry pairs a value with the number of containers around it. With limit 1, [1] passes and
// [[1]] does not: the inner array stands at depth 1, and 1 + 1 exceeds 1. The checker's `open`
// draws the same bound.
bool nests_deeper(const json& value, std::size_t limit) {
    std::vector<std::pair<const json*, std::size_t>> stack{{&value, 0}};
    while (!stack.empty()) {
        const auto [v, depth] = stack.back();
        stack.pop_back();
        if (!v->is_structured()) continue;
        if (depth + 1 > limit) return true;
        for (const json& child : *v) stack.emplace_back(&child, depth + 1);
    }
    return false;
}

// A text without a leading bracket, or without a closing one followed by a space, comes back
// whole.
std::string without_tag(std::string_view what) {
    if (!what.empty() && what.front() == '[') {
        if (const auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
        case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
        case json::value_t::string:
            return fmt::format("string {}", shown_text(v.get_ref<const std::string&>()));
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

std::string invalid_type(const json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// The details of syntax faults already hold a line and column of their own, so short words replace
// them; the other details carry no place.
std::string unreadable(const Failure& failure) {
    const bool syntax = failure.fault == Fault::syntax || failure.fault == Fault::trailing;
    return fmt::format("{} at line {} column {}", syntax ? std::string("not JSON") : failure.detail, failure.line,
                       failure.column);
}

std::string field_invalid_type(std::string_view field, const json& value, std::string_view expected) {
    return fmt::format("{}: {}", shown_text(field), invalid_type(value, expected));
}

}  // namespace core::json_strict

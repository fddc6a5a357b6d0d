// A strictly read JSON document kept as a small tree in document order, for readers that turn a document into
// records and must say where a value they refuse stands. Each value (and each object key) carries the number of
// the reader event that made it; a refusal thrown as a `Fault` names its value by that number, and `place` reads
// the text again up to that event so that the strict reader gives its line and column.
// Include it only from the .cpp of such a reader: it brings nlohmann/json.hpp with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_strict.h"
#include "core/result.h"

namespace core::json_tree {

struct Member;

struct Node {
    enum class Kind { scalar, array, object };
    Kind kind = Kind::scalar;
    nlohmann::json scalar;        // the value of a scalar
    std::vector<Node> items;      // an array's values
    std::vector<Member> members;  // an object's members, in document order, repeats included
    std::size_t event = 0;        // the event that completed the value
};

struct Member {
    std::string key;
    std::size_t key_event = 0;  // the event of the key itself
    Node value;
};

// A value refused by a reader: the message and the event of the value (or key) it is about.
struct Fault {
    std::string message;
    std::size_t event = 0;
    bool number = false;  // the value is a number, which the parser reads one byte past
};

struct Options {
    json_strict::Options strict;
    // The text given for something other than white space after the value: the parser's own words when
    // empty.
    std::string trailing;
    // Asked every few thousand values; when it answers true the reading ends with "stopped by the reader at
    // line L column C". None: never asked.
    std::function<bool()> stop;
};

// [any thread] The tree of `text`; else "{what went wrong} at line {l} column {c}". A byte-order mark at the
// start is refused as "expected value at line 1 column 1" (the JSON library would pass over it).
Result<Node> read(std::string_view text, const Options& options = {});

// [any thread] "{fault.message} at line {l} column {c}", the place being the last byte of the value the fault
// names, as the strict reader finds it in `text` read with the same options.
std::string place(std::string_view text, const Fault& fault, const Options& options = {});

// [any thread] "sequence", "map", else the strict reader's description of the scalar.
std::string describe(const Node& n);
bool is_number(const Node& n);
bool is_null(const Node& n);

// [any thread] Throw "invalid type: {describe(n)}, expected {expected}" and "invalid value: ...".
[[noreturn]] void invalid_type(const Node& n, std::string_view expected);
[[noreturn]] void invalid_value(const Node& n, std::string_view expected);

// [any thread] The typed values; each throws a Fault naming `n` when it does not fit.
double f64(const Node& n);
float f32(const Node& n);  // finite in 32 bits: a larger value would be written back as no number at all
std::string text(const Node& n);

// An integer that fits T; a float, or a value outside T's range, is refused with `expected` (e.g. "u8").
template <class T>
T whole(const Node& n, std::string_view expected) {
    const nlohmann::json& v = n.scalar;
    if (n.kind != Node::Kind::scalar || !v.is_number() || v.is_number_float()) invalid_type(n, expected);
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<T>::max())) invalid_value(n, expected);
        return T(u);
    }
    const auto i = v.get<std::int64_t>();
    if (i < std::int64_t(std::numeric_limits<T>::min())) invalid_value(n, expected);
    return T(i);
}

// Null as nothing, anything else through `value`.
template <class T>
std::optional<T> optional(const Node& n, T (*value)(const Node&)) {
    if (is_null(n)) return std::nullopt;
    return value(n);
}

template <class F>
auto list(const Node& n, F&& element) {
    if (n.kind != Node::Kind::array) invalid_type(n, "a sequence");
    std::vector<decltype(element(n))> out;
    out.reserve(n.items.size());
    for (const Node& item : n.items) out.push_back(element(item));
    return out;
}

// A map whose repeated keys keep their last value.
template <class F>
auto map(const Node& n, F&& value) {
    if (n.kind != Node::Kind::object) invalid_type(n, "a map");
    std::map<std::string, decltype(value(n))> out;
    for (const Member& m : n.members) out.insert_or_assign(m.key, value(m.value));
    return out;
}

// Whether the object `n` has a member `key`.
bool has(const Node& n, std::string_view key);

}  // namespace core::json_tree

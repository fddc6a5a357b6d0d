// Strict JSON reading for every document the engine and the runtime read: one value, no key given twice in one
// object, nesting bounded, nothing but white space (space, tab, line feed, carriage return) after the value, and
// well-formed UTF-8 in every string. It answers what went wrong and where; each reader words that in its own
// error text. Depends on core/result.h and nlohmann's forward declarations (nlohmann/json.hpp only in .cpp files).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

NLOHMANN_JSON_NAMESPACE_BEGIN
template <typename BasicJsonType>
struct json_sax;
NLOHMANN_JSON_NAMESPACE_END

namespace core::json_strict {

// Arrays and objects nested deeper than this are refused by default: deep nesting would otherwise recurse
// through the stack when a document is written out or compared.
inline constexpr std::size_t kMaxDepth = 128;

enum class Fault {
    syntax,        // not JSON, ill-formed UTF-8 in a string included; `detail` is the parser's description
    trailing,      // something other than white space after the value; `detail` as for syntax
    repeated_key,  // `key` given twice in one object
    too_deep,      // an array or object opened beyond the depth bound
    stopped,       // the handler given to read_events refused an event; the reason is the handler's to give
};

struct Failure {
    Fault fault = Fault::syntax;
    std::string key;         // repeated_key: the key given twice
    std::string detail;      // what went wrong in the usual words: the parser's own (with its line and column)
                             // for syntax and trailing, "duplicate field `{key}`", "nesting deeper than {max}
                             // levels" and "stopped by the reader" for the others
    std::size_t offset = 0;  // the byte where it was found: the repeated key's closing quote, the bracket
                             // beyond the bound, the byte the parser stopped at
    std::size_t line = 1;    // the line of `offset`, counted from 1
    std::size_t column = 1;  // the byte of `offset` within its line, counted from 1
};

// Decides whether a key given twice in one object is refused; a repeat that is not refused keeps its last value.
// `depth` is the level of the object that holds the key: 1 for a top-level object. A null rule refuses them all.
using RepeatRule = bool (*)(std::size_t depth, std::string_view key);

// [any thread] The two common rules: every repeat refused, or none (the last value counts).
bool refuse_every_repeat(std::size_t depth, std::string_view key);
bool keep_last_repeat(std::size_t depth, std::string_view key);

// A key given again in one object that the rule let through: the level of its object (1 for the top) and the key.
struct Repeat {
    std::size_t depth = 1;
    std::string key;
};

struct Options {
    std::size_t max_depth = kMaxDepth;
    RepeatRule refuse_repeat = refuse_every_repeat;
    // Where the repeats the rule lets through are listed, once for each time a key comes again; none when null.
    std::vector<Repeat>* kept_repeats = nullptr;
};

// [any thread] The document tree of `text`.
Result<nlohmann::json, Failure> read(std::string_view text, const Options& options = {});

// [any thread] The events of `text`, checked as `read` checks them, handed to `handler` as they come: for
// readers that keep only part of a large document. The handler's parse_error is never called; a fault (or a
// refused event, Fault::stopped) ends the reading and is the answer.
Result<Ok, Failure> read_events(std::string_view text, nlohmann::json_sax<nlohmann::json>& handler,
                                const Options& options = {});

// [any thread] The member `key` of `value` when `value` is an object that has it; null otherwise.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key);

// [any thread] Whether a document tree nests deeper than `limit`, checked without recursion: for trees that
// were not made by `read`.
bool nests_deeper(const nlohmann::json& value, std::size_t limit = kMaxDepth);

// [any thread] How a value that a reader did not expect shows in its error text: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"a\"" (as core::shown_text shows a text: escaped, a long one
// cut), "sequence" or "map".
std::string describe(const nlohmann::json& value);

// [any thread] A message of the JSON library without its own "[json.exception.type_error.316] " tag.
std::string without_tag(std::string_view what);

// [any thread] "invalid type: {describe(value)}, expected {expected}".
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// The words every reader of a saved state uses for a text it cannot read, so that each plug-in's line in the
// host's log and each tool's answer say it alike.
// [any thread] "not JSON at line {l} column {c}" for a text that is not JSON (or goes on after its value), else
// "{detail} at line {l} column {c}" (a key given twice, nesting too deep).
std::string unreadable(const Failure& failure);
// [any thread] A field holding a value of a type it does not take: "\"{field}\": {invalid_type(value, expected)}",
// the field named by its path ("slices[0].gain_db", "pads.36.level_db"), quoted as core::shown_text quotes it.
std::string field_invalid_type(std::string_view field, const nlohmann::json& value, std::string_view expected);

}  // namespace core::json_strict
// The sampled player's state text: which instrument package (folder and id) and which articulation. Depends on
// the standard library (the JSON reader inside the source only).
#pragma once

#include <optional>
#include <string>

namespace dsp::sampled::state {

struct State {
    std::optional<std::string> instrument;    // the package folder, as a path text
    std::optional<std::string> id;            // the instrument's id
    std::optional<std::string> articulation;  // the chosen articulation's id

    bool empty() const { return !instrument && !id && !articulation; }
    friend bool operator==(const State&, const State&) = default;

    // [any thread] An object with the three keys (text or null each; other keys skipped) or an array of up to
    // three such values; anything else, a repeated key included, gives the empty state.
    static State parse(const std::optional<std::string>& text);
    // [any thread] As parse; a text that gives the empty state for a fault says why in `why` (when given): where
    // it is not JSON, or the field and what it takes.
    static State parse(const std::optional<std::string>& text, std::string* why);
    // [any thread] A compact JSON object of the present fields in the order above; none for the empty state.
    static std::optional<std::string> encode(const State& s);
};

}  // namespace dsp::sampled::state

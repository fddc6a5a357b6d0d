// One user preset and its JSON file form. Depends on the parameter map type (dsp/processor.h) and the
// shared result type.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "dsp/processor.h"

namespace fx_presets {

struct UserPreset {
    std::string name;  // stored exactly as the user gave it; only the file name is derived from it
    std::string type;  // the kind: a plug-in id such as "toskel" or "sorva"
    std::string category;
    std::string about;
    std::vector<std::string> tags;
    dsp::ParamMap params;
    std::optional<std::string> state;  // the processor's state text

    // [any thread] Reads the JSON text of a preset file: an object (keys in any order, unknown keys skipped, a
    // key given twice refused) or an array of the fields in order, of which category, about, tags and state
    // may be left off from the end. "name", "type" and "params" are required; a null "state" is absent.
    static core::Result<UserPreset> parse(std::string_view text);

    // [any thread] The file form: all seven keys in field order, indented by two spaces, the params keys in
    // byte order and an absent state written as null. Fails only for text that is not valid UTF-8.
    core::Result<std::string> to_json() const;

    friend bool operator==(const UserPreset&, const UserPreset&) = default;
};

}  // namespace fx_presets

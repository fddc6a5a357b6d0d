// The engine's model of one plug-in slot, which every text command works on (always on a copy), and short
// random ids for new objects. Depends on the parameter map type (dsp/processor.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dsp/processor.h"

namespace commands::model {

struct Plugin {
    std::string id;    // the slot's id; the plug-in editor uses "plugin"
    std::string kind;  // the plug-in id: gravlok, toskel, pruv, ...
    std::string name;  // the slot's name; the plug-in editor uses the plug-in id
    std::optional<std::string> state;  // the processor state text
    dsp::ParamMap params;              // in the editor: the present value of every parameter with a DSP index

    friend bool operator==(const Plugin&, const Plugin&) = default;
};

// [any thread] prefix, "_" and six characters drawn uniformly from "abcdefghjkmnpqrstuvwxyz23456789" (no i, l,
// o, 0 or 1), from one process-wide generator seeded once from the system's random source.
std::string new_id(std::string_view prefix);

}  // namespace commands::model
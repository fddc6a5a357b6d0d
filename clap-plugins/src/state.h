// The saved-state document every plug-in writes into the host's stream: the full plug-in id, every
// parameter value by key and the processor's own state text. Depends on the engine's parameter map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "dsp/processor.h"

namespace state {

inline constexpr std::string_view kFormat = "korvane-plugin";
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::string_view kEngine = "1.0.0";

struct Saved {
    std::string format;
    std::uint32_t version = kVersion;
    std::string plugin;  // "com.korvane." + plug-in id
    std::string engine;
    dsp::ParamMap params;  // a value written as null reads back as not-a-number
    std::optional<std::string> state;

    // [any thread] A document of this engine.
    static Saved make(std::string plugin, dsp::ParamMap params, std::optional<std::string> state);

    // [any thread] Compact JSON: format, version, plugin, engine, params (keys in byte order), state.
    std::string encode() const;

    // [any thread] Reads a document: keys in any order, unknown keys skipped, duplicates refused.
    static core::Result<Saved> decode(std::string_view bytes);
};

}  // namespace state

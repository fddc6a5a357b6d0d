// The target sections of the A/B switch: the song sections rigs were captured from, kept in one process-wide
// registry by name and shared read-only. Depends on the standard library only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toskel::rig_runtime {

// A target section for A/B listening. Immutable once shared, so the audio thread reads it without a lock.
struct TargetAudio {
    std::vector<float> samples;  // mono
    float rms = 0.0f;            // linear RMS level of the samples
};

// [any thread] The registry entry of exactly that name (case-sensitive), or none. Takes the registry's lock for
// the lookup only; never call it on the audio thread.
std::shared_ptr<const TargetAudio> target_get(std::string_view name);

// [any thread] Registers (or replaces) the target section of a name. Rigs prepared afterwards find it; a
// processor already holding the old section keeps playing it until its next state load.
void target_put(std::string name, std::vector<float> samples, float rms);

// [any thread] Removes a name; false when it was not registered.
bool target_remove(std::string_view name);

}  // namespace toskel::rig_runtime
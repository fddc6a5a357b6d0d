// What the amp-capture player's host tests share: the NAM fixtures, the state text the player's own load
// command makes of a capture, and the saved-state document a host keeps for a rig.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/router.h"
#include "state.h"
#include "support/fixtures.h"
#include "dsp/registry.h"

namespace toskel_test {

inline std::filesystem::path fixtures() {
    return testing_support::fixtures_dir() / "nam";
}

// What toskel_load makes of a capture: the model's state text, as the editor would apply it.
inline std::string load_capture(const std::filesystem::path& file) {
    commands::model::Plugin m;
    m.id = "plugin";
    m.kind = "toskel";
    m.name = "toskel";
    m.params = dsp::default_params("toskel");
    auto reply = commands::plugin_command(m, "toskel_load", {{"file", file.string()}, {"instrument", "guitar"}});
    EXPECT_TRUE(reply && reply->ok()) << (reply ? reply->error() : "not mine");
    return m.state.value_or("");
}

// The document a host saves for a rig (none: the player's starter rig) with every knob at its default.
inline std::string saved_document(const std::optional<std::string>& rig_state) {
    return state::Saved::make("com.korvane.toskel", dsp::default_params("toskel"), rig_state).encode();
}

}  // namespace toskel_test

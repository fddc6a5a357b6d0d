// toskel_save: the present rig as a user rig (a user preset of kind toskel).
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/toskel_parts.h"
#include "fx_presets/files.h"
#include "fx_presets/presets.h"
#include "core/text.h"

namespace commands::toskel {

Reply save(const model::Plugin& model, const nlohmann::json& args) {
    core::Result<std::string> sent = s(args, "name");
    if (!sent) return core::error(sent.error());
    const std::string name(core::trim(*sent));

    ::toskel::rig::Rig rig = model_rig(model);
    rig.name = name;
    // A target section belongs to the project it was captured in, never to a saved rig.
    rig.target.reset();
    rig.target_rms = 0.0;

    fx_presets::UserPreset preset;
    preset.name = name;
    preset.type = std::string(kKind);
    preset.category = std::string(::toskel::rig::instrument_name(rig.instrument));
    if (rig.nam) {
        preset.about = fmt::format("NAM capture ({})", rig.nam->about());
    } else {
        preset.about = fmt::format("{} voicing", rig.voicing_row().name);
        if (rig.report) preset.about += fmt::format(", captured from {}", rig.report->source);
    }
    preset.tags = {preset.category, rig.nam ? std::string("nam") : rig.voicing};
    preset.params = model.params;
    preset.params.erase("ab");
    preset.state = rig.to_state();

    core::Result<std::filesystem::path> file = fx_presets::save(preset);
    if (!file) return core::error(file.error());
    return nlohmann::json{{"saved", name}, {"file", fx_presets::files::shown(*file)}};
}

}  // namespace commands::toskel

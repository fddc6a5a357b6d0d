// toskel_rigs: the starting rigs and the user's saved rigs, each as a list entry, the files of the user rig folder
// that hold no rig it can load (with the reason), and the folder.
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/toskel_parts.h"
#include "fx_presets/files.h"
#include "fx_presets/folders.h"
#include "fx_presets/presets.h"

namespace commands::toskel {
namespace {

using ::toskel::rig::Instrument;
using ::toskel::rig::Rig;

// nlohmann's objects keep their keys in byte order, as the entries list them.
nlohmann::json starting_rig_entry(const Rig& rig) {
    return {
        {"name", rig.name},
        {"instrument", ::toskel::rig::instrument_name(rig.instrument)},
        {"voicing", rig.voicing},
        {"about", rig.voicing_row().about},
    };
}

// The name comes from the preset and not from the rig text; it is also the name toskel_load
// matches and gives the loaded rig.
nlohmann::json user_rig_entry(const fx_presets::UserPreset& preset, const Rig& rig) {
    const auto& report = rig.report;
    nlohmann::json score = nullptr;
    // The score stays null for a rig with no report, an unscored one, or a score that is NaN or
    // infinite, which JSON cannot carry.
    if (report && report->scored && std::isfinite(report->score)) score = report->score;
    return {
        {"name", preset.name},
        {"instrument", ::toskel::rig::instrument_name(rig.instrument)},
        {"voicing", rig.nam ? std::string("nam") : rig.voicing},
        {"captured", report.has_value()},
        {"score", score},
        {"source", report ? nlohmann::json(report->source) : nlohmann::json(nullptr)},
        {"nam", rig.nam ? nlohmann::json(rig.nam->about()) : nlohmann::json(nullptr)},
    };
}

}  // namespace

// Shared with toskel_load, so listing and loading agree on which files hold a rig and on the
// reason given when one does not.
core::Result<Rig> user_rig(const fx_presets::UserPreset& preset) {
    if (!preset.state) return core::error("it holds no rig (its state is null)");
    std::string why;
    std::optional<Rig> rig = Rig::parse(std::string_view(*preset.state), &why);
    // The fixed text stands in when parse fails without filling why, so the reason does not end at
    // the colon.
    if (!rig) return core::error(fmt::format("its rig does not read: {}", why.empty() ? "not a rig" : why));
    return std::move(*rig);
}

Reply rigs(const nlohmann::json& args) {
    std::optional<Instrument> only;
    // A word that parse_instrument gives nothing for leaves the filter empty, and then every rig
    // passes.
    if (const std::optional<std::string> word = os(args, "instrument")) only = ::toskel::rig::parse_instrument(*word);
    const auto passes = [&](const Rig& rig) { return !only || rig.instrument == *only; };

    nlohmann::json starting = nlohmann::json::array();
    for (const Rig& rig : ::toskel::rig::factory()) {
        if (passes(rig)) starting.push_back(starting_rig_entry(rig));
    }
    nlohmann::json user = nlohmann::json::array();
    nlohmann::json unreadable = nlohmann::json::array();
    const fx_presets::Listing listed = fx_presets::listing(kKind);
    // Walked by index because presets and files run in parallel: files[i] is the file that belongs
    // to presets[i].
    for (std::size_t i = 0; i < listed.presets.size(); ++i) {
        const fx_presets::UserPreset& preset = listed.presets[i];
        core::Result<Rig> rig = user_rig(preset);
        // Reading is tested before the instrument: with instrument "bass", a readable guitar rig
        // lands in neither list, while a preset whose rig does not read is reported whatever
        // filter was asked, as its instrument is not known.
        if (!rig) {
            unreadable.push_back({{"file", fx_presets::files::shown(listed.files[i])},
                                  {"name", preset.name},
                                  {"reason", rig.error()}});
        } else if (passes(*rig)) {
            user.push_back(user_rig_entry(preset, *rig));
        }
    }
    // These files gave no preset at all, so there is no name to show and the filter does not
    // apply.
    for (const fx_presets::Unlisted& file : listed.unlisted) {
        unreadable.push_back({{"file", fx_presets::files::shown(file.file)}, {"name", nullptr}, {"reason", file.why}});
    }
    return nlohmann::json{
        {"starting_rigs", std::move(starting)},
        {"user_rigs", std::move(user)},
        {"unreadable", std::move(unreadable)},
        {"folder", fx_presets::files::shown(fx_presets::dir(kKind))},
    };
}

}  // namespace commands::toskel

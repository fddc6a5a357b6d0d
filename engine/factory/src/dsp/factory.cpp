#include "dsp/factory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "dsp/builtin/compressor.h"
#include "dsp/builtin/deesser.h"
#include "dsp/builtin/gate.h"
#include "dsp/builtin/limiter.h"
#include "dsp/classic/buscomp.h"
#include "dsp/classic/clipper.h"
#include "dsp/classic/fet.h"
#include "dsp/classic/opto.h"
#include "dsp/classic/snap.h"
#include "dsp/click/click.h"
#include "dsp/color/saturator/saturator.h"
#include "dsp/drums/drums.h"
#include "dsp/echo/echo.h"
#include "dsp/eq/eq.h"
#include "dsp/eq/merge.h"
#include "dsp/modfx/flanger.h"
#include "dsp/modfx/phaser.h"
#include "dsp/modfx/tremolo.h"
#include "dsp/more/amp.h"
#include "dsp/more/chorus.h"
#include "dsp/more/imager.h"
#include "dsp/more/multiband.h"
#include "dsp/more/transient.h"
#include "dsp/nimb/merge.h"
#include "dsp/nimb/synth/nimb.h"
#include "dsp/nimb/tables.h"
#include "dsp/sorva/param_model.h"
#include "dsp/sorva/synth.h"
#include "dsp/space/reverb.h"
#include "dsp/stages.h"
#include "dsp/synth/synth.h"
#include "toskel/proc/toskel.h"

namespace dsp {
namespace {

using Make = std::unique_ptr<Processor> (*)();

template <class T>
std::unique_ptr<Processor> make() {
    return std::make_unique<T>();
}

// Ids with a processor of their own, compared byte for byte. A plug-in whose processor is not part of the
// engine yet has no entry: creating it answers none and the instance refuses to activate.
constexpr std::pair<std::string_view, Make> kTable[] = {
    {"toskel", make<toskel::proc::Toskel>},
    {"compressor", make<builtin::Compressor>},
    {"gate", make<builtin::Gate>},
    {"deesser", make<builtin::DeEsser>},
    {"limiter", make<builtin::Limiter>},
    {"fet", make<classic::Fet>},
    {"opto", make<classic::Opto>},
    {"buscomp", make<classic::BusComp>},
    {"clipper", make<classic::Clipper>},
    {"multiband", make<more::Multiband>},
    {"transient", make<more::Transient>},
    {"imager", make<more::Imager>},
    {"synth", make<synth::Synth>},
    {"drums", make<drums::Drums>},
    {"click", make<click::Click>},
    {"phaser", make<modfx::Phaser>},
    {"flanger", make<modfx::Flanger>},
    {"tremolo", make<modfx::Tremolo>},
    {"chorus", make<more::Chorus>},
    {"reverb", make<space::Reverb>},
    {"delay", make<echo::Echo>},
    {"eq", make<eq::Eq>},
    {"saturator", make<color::saturator::Saturator>},
    {"amp", make<more::Amp>},
    {"sorva", make<sorva::synth::Sorva>},
    {"floomar", make<sorva::synth::Sorva>},  // the legacy id of sorva
    {"nimb", make<nimb::synth::Nimb>},
};

}  // namespace

std::unique_ptr<Processor> create(std::string_view id) {
    for (const auto& [known, fn] : kTable) {
        if (known == id) return fn();
    }
    if (auto p = color::create(id)) return p;
    if (auto p = vocal_rhythm::create(id)) return p;
    if (auto p = nimb::standalone::create(id)) return p;
    return nullptr;
}

std::unique_ptr<Prebuilt> prebuild(std::string_view id, const ParamMap& params, const std::optional<std::string>& state) {
    // Only the chord generator prebuilds (its key map); its processor is not part of the engine yet.
    (void)id;
    (void)params;
    (void)state;
    return nullptr;
}

std::vector<std::shared_ptr<const void>> keep_alive(std::string_view id, const ParamMap& params) {
    std::vector<std::shared_ptr<const void>> kept;
    if (id != "nimb") return kept;
    for (const char* key : {"osc1_table", "osc2_table", "osc3_table"}) {
        const double t = get(params, key, 0.0);
        // The processor truncates the value the same way; user slots (160 and up) are built from the state.
        if (t >= 0.0 && t < double(nimb::tables::kNumFactoryTables)) {
            kept.push_back(nimb::tables::get(std::size_t(t)));
        }
    }
    return kept;
}

core::Status merge_params(std::string_view id, ParamMap& values, const ParamMap& edits) {
    const BuiltinInfo* info = builtin_info(id);
    if (!info) return core::error(fmt::format("unknown builtin '{}'", id));
    if (info->id == "sorva") return sorva::merge(values, edits);
    if (info->id == "eq") return eq::merge(values, edits);
    if (info->id == "nimb") return nimb::merge(values, edits);
    for (const auto& [key, value] : edits) {  // ascending key order
        auto row = std::find_if(info->params.begin(), info->params.end(),
                                [&](const ParamSpec& r) { return r.name == key; });
        if (row == info->params.end()) {
            std::string valid;
            for (const ParamSpec& r : info->params) {
                if (!valid.empty()) valid += ", ";
                valid += r.name;
            }
            return core::error(fmt::format("'{}' has no parameter '{}'. Valid: {}", id, key, valid));
        }
        double v = std::isfinite(value) ? std::clamp(value, row->min, row->max) : row->def;
        values.insert_or_assign(key, classic::snap(id, key, v));
    }
    return core::Ok{};
}

}  // namespace dsp

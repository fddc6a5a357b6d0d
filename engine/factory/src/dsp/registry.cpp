#include "dsp/registry.h"

#include <algorithm>
#include <iterator>

#include "dsp/builtin/compressor.h"
#include "dsp/builtin/deesser.h"
#include "dsp/builtin/gate.h"
#include "dsp/builtin/limiter.h"
#include "dsp/classic/buscomp.h"
#include "dsp/classic/clipper.h"
#include "dsp/classic/fet.h"
#include "dsp/classic/opto.h"
#include "dsp/click/click.h"
#include "dsp/color/bassenh/bassenh.h"
#include "dsp/color/retro/retro.h"
#include "dsp/color/saturator/saturator.h"
#include "dsp/color/tubeeq/tubeeq.h"
#include "dsp/drums/drums.h"
#include "dsp/echo/echo.h"
#include "dsp/gravlok/mod/base.h"
#include "dsp/gravlok/sampler/gravlok.h"
#include "dsp/eq/eq.h"
#include "dsp/eq/merge.h"
#include "dsp/factory.h"
#include "dsp/modfx/flanger.h"
#include "dsp/modfx/phaser.h"
#include "dsp/modfx/tremolo.h"
#include "dsp/more/amp.h"
#include "dsp/more/chorus.h"
#include "dsp/more/imager.h"
#include "dsp/more/multiband.h"
#include "dsp/more/transient.h"
#include "dsp/nimb/fx/dist.h"
#include "dsp/nimb/fx/ott.h"
#include "dsp/nimb/fx/rhythm.h"
#include "dsp/nimb/fx/shifter.h"
#include "dsp/nimb/fx/shimmer.h"
#include "dsp/nimb/fx/standalone.h"
#include "dsp/nimb/fx/wah.h"
#include "dsp/nimb/merge.h"
#include "dsp/nimb/synth/nimb.h"
#include "dsp/nimb/tables.h"
#include "dsp/pruv/engine.h"
#include "dsp/records.h"
#include "dsp/sampled/library.h"
#include "dsp/sampled/player.h"
#include "dsp/sorva/param_model.h"
#include "dsp/sorva/synth.h"
#include "dsp/space/reverb.h"
#include "dsp/synth/synth.h"
#include "dsp/tune/tune.h"
#include "dsp/vocal_rhythm/halftime.h"
#include "dsp/vocal_rhythm/resonance.h"
#include "dsp/vocal_rhythm/rider.h"
#include "dsp/vocal_rhythm/voice.h"
#include "dsp/vocoder/vocoder.h"
#include "marlune/proc.h"
#include "toskel/proc/toskel.h"

namespace dsp {
namespace {

template <class T>
std::unique_ptr<Processor> make() {
    return std::make_unique<T>();
}

namespace fx = nimb::fx;

// The chord generator's new instance starts from its default set and tonic.
std::optional<std::string> marlune_state() { return marlune::default_state(); }
// The drum sampler's new instance names an installed kit, or the starter pack (whose download it starts).
std::optional<std::string> gravlok_state() { return gravlok::default_state(); }
// The vocal slice instrument builds its embedded effects through the factory.
std::unique_ptr<Processor> make_pruv() { return std::make_unique<pruv::engine::Pruv>(&create); }

// The flagship synthesizer's factory wavetables named by its oscillators; user slots (from the factory-table
// count up) are built from the state.
std::vector<std::shared_ptr<const void>> nimb_tables(const ParamMap& params) {
    std::vector<std::shared_ptr<const void>> kept;
    for (const char* key : {"osc1_table", "osc2_table", "osc3_table"}) {
        const double t = get(params, key, 0.0);
        // The processor truncates the value the same way.
        if (t >= 0.0 && t < double(nimb::tables::kNumFactoryTables)) {
            kept.push_back(nimb::tables::get(std::size_t(t)));
        }
    }
    return kept;
}

using F = std::string_view;
constexpr F f_synthesizer[] = {"synthesizer", "stereo"};
constexpr F f_sorva[] = {"synthesizer", "mono", "stereo"};
constexpr F f_gravlok[] = {"drum-machine", "sampler", "drum", "stereo"};
constexpr F f_sampler[] = {"sampler", "stereo"};
constexpr F f_drums[] = {"drum-machine", "drum", "stereo"};
constexpr F f_vocoder[] = {"vocoder", "filter", "stereo"};
constexpr F f_marlune[] = {"chords", "utility"};
constexpr F f_tune[] = {"pitch-correction", "pitch-shifter", "stereo"};
constexpr F f_distortion[] = {"distortion", "stereo"};
constexpr F f_pitch_shifter[] = {"pitch-shifter", "stereo"};
constexpr F f_eq_mixing[] = {"equalizer", "mixing", "stereo"};
constexpr F f_rider[] = {"mixing", "utility", "stereo"};
constexpr F f_glitch[] = {"glitch", "stereo"};
constexpr F f_comp_mixing[] = {"compressor", "mixing", "stereo"};
constexpr F f_gate[] = {"gate", "expander", "stereo"};
constexpr F f_deesser[] = {"de-esser", "mixing", "stereo"};
constexpr F f_limiter[] = {"limiter", "mastering", "stereo"};
constexpr F f_comp_mastering[] = {"compressor", "mastering", "stereo"};
constexpr F f_clipper[] = {"limiter", "distortion", "stereo"};
constexpr F f_transient[] = {"transient-shaper", "stereo"};
constexpr F f_imager[] = {"utility", "mixing", "stereo"};
constexpr F f_bassenh[] = {"mixing", "stereo"};
constexpr F f_retro[] = {"distortion", "lo-fi", "stereo"};
constexpr F f_delay[] = {"delay", "stereo"};
constexpr F f_reverb[] = {"reverb", "stereo"};
constexpr F f_chorus[] = {"chorus", "stereo"};
constexpr F f_phaser[] = {"phaser", "stereo"};
constexpr F f_flanger[] = {"flanger", "stereo"};
constexpr F f_tremolo[] = {"tremolo", "stereo"};
constexpr F f_shimmer[] = {"reverb", "pitch-shifter", "stereo"};
constexpr F f_compressor[] = {"compressor", "stereo"};
constexpr F f_shifter[] = {"frequency-shifter", "stereo"};
constexpr F f_autowah[] = {"filter", "stereo"};

constexpr PluginKind I = PluginKind::instrument;
constexpr PluginKind A = PluginKind::audio_effect;
constexpr PluginKind N = PluginKind::note_effect;

// Listed rows in the order hosts list them, then the processors no row lists.
const Registration kRows[] = {
    {"nimb", records::nimb, make<nimb::synth::Nimb>, Listing{"Nimb", I, f_synthesizer, "Instrument|Synth"},
     nimb::merge, nimb_tables, nullptr, true, nullptr, true},
    {"sorva", records::sorva, make<sorva::synth::Sorva>, Listing{"Srva", I, f_sorva, "Instrument|Synth"},
     sorva::merge},
    {"gravlok", records::gravlok, make<gravlok::sampler::Gravlok>, Listing{"Grvk", I, f_gravlok, "Instrument|Drum"},
     nullptr, nullptr, nullptr, false, gravlok_state, true},
    {"pruv", records::pruv, make_pruv, Listing{"Pruv", I, f_sampler, "Instrument|Sampler"}, nullptr, nullptr, nullptr,
     false, nullptr, true},
    {"sampled", records::sampled, make<sampled::player::Sampler>, Listing{"Smpl", I, f_sampler, "Instrument|Sampler"},
     nullptr, nullptr, nullptr, false, sampled::default_state, true},
    {"synth", records::synth, make<synth::Synth>, Listing{"Bsyn", I, f_synthesizer, "Instrument|Synth"}},
    {"drums", records::drums, make<drums::Drums>, Listing{"Drum", I, f_drums, "Instrument|Drum"}},
    {"vocoder", records::vocoder, make<vocoder::Vocoder>, Listing{"Drav", A, f_vocoder, "Fx|Modulation"}},
    {"marlune", records::marlune, make<marlune::proc::Marlune>, Listing{"Mrln", N, f_marlune, "Fx|Tools"}, nullptr,
     nullptr, marlune::proc::prebuild, false, marlune_state, true},
    {"tune", records::tune, make<tune::Tune>, Listing{"Tune", A, f_tune, "Fx|Pitch Shift"}},
    {"toskel", records::toskel, make<toskel::proc::Toskel>, Listing{"TSkl", A, f_distortion, "Fx|Distortion"},
     nullptr, nullptr, nullptr, false, nullptr, true},
    {"voice", records::voice, make<vocal_rhythm::voice::Voice>,
     Listing{"Voic", A, f_pitch_shifter, "Fx|Pitch Shift"}},
    {"resonance", records::resonance, make<vocal_rhythm::resonance::Resonance>,
     Listing{"Rsnc", A, f_eq_mixing, "Fx|EQ"}},
    {"rider", records::rider, make<vocal_rhythm::rider::Rider>, Listing{"Ridr", A, f_rider, "Fx|Dynamics"}},
    {"halftime", records::halftime, make<vocal_rhythm::halftime::Halftime>,
     Listing{"HTim", A, f_glitch, "Fx|Modulation"}},
    {"eq", records::eq, make<eq::Eq>, Listing{"Pequ", A, f_eq_mixing, "Fx|EQ"}, eq::merge},
    {"compressor", records::compressor, make<builtin::Compressor>, Listing{"Comp", A, f_comp_mixing, "Fx|Dynamics"}},
    {"gate", records::gate, make<builtin::Gate>, Listing{"Gate", A, f_gate, "Fx|Dynamics"}},
    {"deesser", records::deesser, make<builtin::DeEsser>, Listing{"DeEs", A, f_deesser, "Fx|Dynamics"}},
    {"limiter", records::limiter, make<builtin::Limiter>, Listing{"Limt", A, f_limiter, "Fx|Dynamics"}},
    {"multiband", records::multiband, make<more::Multiband>, Listing{"MbCp", A, f_comp_mastering, "Fx|Dynamics"}},
    {"fet", records::fet, make<classic::Fet>, Listing{"FetC", A, f_comp_mixing, "Fx|Dynamics"}},
    {"opto", records::opto, make<classic::Opto>, Listing{"Opto", A, f_comp_mixing, "Fx|Dynamics"}},
    {"buscomp", records::buscomp, make<classic::BusComp>, Listing{"BusC", A, f_comp_mastering, "Fx|Dynamics"}},
    {"clipper", records::clipper, make<classic::Clipper>, Listing{"Clip", A, f_clipper, "Fx|Dynamics"}},
    {"transient", records::transient, make<more::Transient>, Listing{"Trns", A, f_transient, "Fx|Dynamics"}},
    {"imager", records::imager, make<more::Imager>, Listing{"Imgr", A, f_imager, "Fx|Spatial"}},
    {"tubeeq", records::tubeeq, make<color::tubeeq::TubeEq>, Listing{"TbEQ", A, f_eq_mixing, "Fx|EQ"}},
    {"bassenh", records::bassenh, make<color::bassenh::BassEnh>, Listing{"BsEn", A, f_bassenh, "Fx|Restoration"}},
    {"saturator", records::saturator, make<color::saturator::Saturator>,
     Listing{"Satu", A, f_distortion, "Fx|Distortion"}},
    {"retro", records::retro, make<color::retro::Retro>, Listing{"Retr", A, f_retro, "Fx|Distortion"}},
    {"amp", records::amp, make<more::Amp>, Listing{"Ampl", A, f_distortion, "Fx|Distortion"}},
    {"delay", records::delay, make<echo::Echo>, Listing{"Dlay", A, f_delay, "Fx|Delay"}},
    {"reverb", records::reverb, make<space::Reverb>, Listing{"Rvrb", A, f_reverb, "Fx|Reverb"}},
    {"chorus", records::chorus, make<more::Chorus>, Listing{"Chrs", A, f_chorus, "Fx|Modulation"}},
    {"phaser", records::phaser, make<modfx::Phaser>, Listing{"Phsr", A, f_phaser, "Fx|Modulation"}},
    {"flanger", records::flanger, make<modfx::Flanger>, Listing{"Flng", A, f_flanger, "Fx|Modulation"}},
    {"tremolo", records::tremolo, make<modfx::Tremolo>, Listing{"Trem", A, f_tremolo, "Fx|Modulation"}},
    {"shimmer", records::shimmer, fx::make_standalone<fx::Shimmer, records::shimmer>,
     Listing{"Shmr", A, f_shimmer, "Fx|Reverb"}},
    {"ott", records::ott, fx::make_standalone<fx::OttUnit, records::ott>,
     Listing{"MbSq", A, f_compressor, "Fx|Dynamics"}},
    {"distortion", records::distortion, fx::make_standalone<fx::Dist, records::distortion>,
     Listing{"Dist", A, f_distortion, "Fx|Distortion"}},
    {"shifter", records::shifter, fx::make_standalone<fx::Shifter, records::shifter>,
     Listing{"FShf", A, f_shifter, "Fx|Modulation"}},
    {"gater", records::gater, fx::make_standalone<fx::Gate, records::gater>,
     Listing{"Gatr", A, f_glitch, "Fx|Modulation"}},
    {"autowah", records::autowah, fx::make_standalone<fx::Wah, records::autowah>,
     Listing{"AWah", A, f_autowah, "Fx|Filter"}},
    {"pump", records::pump, fx::make_standalone<fx::Pump, records::pump>,
     Listing{"Pump", A, f_compressor, "Fx|Dynamics"}},
    // The metronome click: built for the hosts that place it.
    {"click", records::click, make<click::Click>},
};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The row whose record names `id` as its legacy id. Only ids that match no row get here, so a lookup of a
// current id never builds a generated record it does not return.
const Registration* legacy_row(std::string_view id, bool any_case) noexcept {
    for (const Registration& row : kRows) {
        const std::string_view legacy = row.record().legacy_id;
        if (legacy.empty()) continue;
        if (any_case ? equals_ignoring_case(legacy, id) : legacy == id) return &row;
    }
    return nullptr;
}

const Registration* exact_row(std::string_view id) noexcept {
    for (const Registration& row : kRows) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

}  // namespace

std::span<const Registration> registry() noexcept { return kRows; }

const Registration* registration(std::string_view id) noexcept {
    if (const Registration* row = exact_row(id)) return row;
    return legacy_row(id, false);
}

const BuiltinInfo* builtin_info(std::string_view id) noexcept {
    const Registration* row = exact_row(id);
    if (!row) row = legacy_row(id, true);
    return row ? &row->record() : nullptr;
}

ParamMap default_params(std::string_view id) {
    const Registration* row = exact_row(id);
    if (!row) row = legacy_row(id, true);
    if (!row || row->model_defaults) return {};
    return default_params(row->record());
}

}  // namespace dsp

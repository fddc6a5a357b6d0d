/*
 * Holds the fixed table of plug-in rows and the lookups that read it. Each row ties an id to plain
 * function pointers: its record, its maker, its tail rule and optional hooks for merging,
 * defaults, state faults and objects to keep alive. Callers find a row by id and then call through
 * it. A lookup compares the current ids first and walks the records for a legacy id only when none
 * matches, since asking for a record may build it. The rows are constant with static storage, so
 * pointers and spans to them stay valid while the code is loaded.
 */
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
#include "dsp/gravlok/state/state.h"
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
#include "dsp/nimb/patch.h"
#include "dsp/nimb/synth/nimb.h"
#include "dsp/nimb/tables.h"
#include "dsp/pruv/engine.h"
#include "dsp/pruv/state.h"
#include "dsp/records.h"
#include "dsp/sampled/library.h"
#include "dsp/sampled/player.h"
#include "dsp/sampled/state.h"
#include "dsp/sorva/param_model.h"
#include "dsp/sorva/synth.h"
#include "dsp/space/reverb.h"
#include "dsp/synth/synth.h"
#include "dsp/tails.h"
#include "dsp/tune/tune.h"
#include "dsp/vocal_rhythm/halftime.h"
#include "dsp/vocal_rhythm/resonance.h"
#include "dsp/vocal_rhythm/rider.h"
#include "dsp/vocal_rhythm/voice.h"
#include "dsp/vocoder/vocoder.h"
#include "marlune/mod.h"
#include "marlune/proc.h"
#include "toskel/proc/toskel.h"
#include "toskel/rig/bound.h"
#include "toskel/rig/played.h"
#include "toskel/rig/voicings.h"

namespace dsp {
namespace {

// Gives a row its maker as a plain function pointer, one instantiation for each processor type. T
// needs a constructor without arguments and must derive from Processor for the returned pointer to
// convert. A processor that needs something passed in gets its own function instead, as make_pruv
// does.
template <class T>
std::unique_ptr<Processor> make() {
    return std::make_unique<T>();
}

namespace fx = nimb::fx;

// Why each plug-in with a state text cannot read one: its own reader's words.
std::optional<StateFault> fault_of(std::string why, bool whole = true) {
    // An empty reason means the text read without complaint, so the callers can hand over whatever
    // string their reader left without testing it first. The whole flag then has no effect.
    if (why.empty()) return std::nullopt;
    return StateFault{std::move(why), whole};
}
// A text the slot reader refuses gives a fault for the whole text, with the reader's error as the
// reason. A text it accepts can still leave notes from three sources: the reader itself, the held
// counts and the undecodable tables. They are joined in that order into one partial fault, and
// without notes the result is none.
std::optional<StateFault> nimb_fault(std::string_view text) {
    std::vector<std::string> notes;
    auto read = nimb::patch::read_user_slots(text, &notes);
    if (!read) return fault_of(read.error());
    // This check and the next one work on the slots that were read, so they have to come after the
    // refusal test above.
    for (std::string& n : nimb::patch::held_counts(read.value())) notes.push_back(std::move(n));
    if (auto empty = nimb::patch::undecodable_tables(*read)) notes.push_back(std::move(*empty));
    std::string told;
    // The separator goes in front of every note but the first: notes "a" and "b" become "a; b",
    // and a lone note stays as it is.
    for (const std::string& n : notes) told += (told.empty() ? "" : "; ") + n;
    return fault_of(std::move(told), false);
}
// The reader reports a refusal apart from its notes. A refusal returns at once as a fault of the
// whole text, and any notes beside it are not told.
std::optional<StateFault> gravlok_fault(std::string_view text) {
    const gravlok::state::State::Reading read = gravlok::state::State::read(text);
    if (read.refused) return fault_of(*read.refused);
    std::string notes;
    for (const std::string& n : read.notes) notes += (notes.empty() ? "" : "; ") + n;
    // False tells the caller that the rest of the text is used. When there were no notes the
    // string is empty, and fault_of turns it into none.
    return fault_of(std::move(notes), false);
}
// The reader fills two outputs, and which one counts depends on its result: why is used only when
// no state comes back, held only when one does. The first gives a fault of the whole text, the
// second a partial one.
std::optional<StateFault> pruv_fault(std::string_view text) {
    std::string why;
    std::vector<std::string> held;
    if (!pruv::State::read(text, &why, &held)) return fault_of(std::move(why));
    std::string notes;
    for (const std::string& h : held) notes += (notes.empty() ? "" : "; ") + h;
    return fault_of(std::move(notes), false);
}
// Runs the full parse just for the reason it leaves in why; the state it returns is discarded.
// fault_of keeps its default flag here, so a reason counts against the whole text and no partial
// fault comes from this function.
std::optional<StateFault> sampled_fault(std::string_view text) {
    std::string why;
    (void)sampled::state::State::parse(std::string(text), &why);
    return fault_of(std::move(why));
}
// The parser returns a state whether or not it leaves a reason, so there is no refusal to test
// for. How much of the text was used is judged from the state itself.
std::optional<StateFault> marlune_fault(std::string_view text) {
    std::string why;
    const marlune::State read = marlune::State::parse(std::string(text), &why);
    // A state equal to a default-built one is taken to mean that nothing of the text was kept, and
    // the fault covers the whole text. If it differs, part of the text was used and the fault is
    // partial. The comparison does not matter when why is empty.
    return fault_of(std::move(why), read == marlune::State{});
}
// Gathers up to three remarks on a rig that parses, in a fixed order: the unknown voicing, what
// held_reason tells, then the bound on the rig as a whole. Each can be absent, and a separator is
// added only between two that are present. With none of them the text is empty and the result is
// none.
std::optional<StateFault> toskel_fault(std::string_view text) {
    std::string why;
    if (const auto rig = toskel::rig::Rig::parse(text, &why)) {
        std::string told = toskel::rig::played::held_reason(*rig);
        if (const auto unknown = toskel::rig::unknown_voicing(rig->instrument, rig->voicing)) {
            // Put in front although it is found second: with "b" already told and "a" as the
            // voicing remark, the text becomes "a; b".
            told = told.empty() ? *unknown : *unknown + "; " + told;
        }
        // The rig as a whole, as the processor holds it when the state is loaded.
        if (const std::string bound = toskel::rig::bound::held(*rig).told; !bound.empty()) {
            told = told.empty() ? bound : told + "; " + bound;
        }
        return fault_of(std::move(told), false);
    }
    // The words around why keep the reason from being empty, so a rig that does not parse gives a
    // fault even when the parser leaves why blank.
    return fault_of("the rig does not read (" + why + ")");
}

// The chord generator's new instance starts from its default set and tonic.
std::optional<std::string> marlune_state() { return marlune::default_state(); }
// The drum sampler's new instance names an installed kit, or the starter pack (whose download it starts).
std::optional<std::string> gravlok_state() { return gravlok::default_state(); }
// The vocal slice instrument builds its embedded effects through the factory.
std::unique_ptr<Processor> make_pruv() { return std::make_unique<pruv::engine::Pruv>(&create); }

// The flagship synthesizer's factory wavetables named by its oscillators; user slots (from the factory-table
// count up) are built from the state.
std::vector<std::shared_ptr<const void>> nimb_tables(const ParamMap& params) {
    // Ends up with at most three entries, one for each oscillator key whose value names a factory
    // table. Two oscillators on the same table are not merged into one entry.
    std::vector<std::shared_ptr<const void>> kept;
    for (const char* key : {"osc1_table", "osc2_table", "osc3_table"}) {
        const double t = row_value(params, records::nimb().params, key);
        // The processor truncates the value the same way.
        if (t >= 0.0 && t < double(nimb::tables::kNumFactoryTables)) {
            // The range test has to come before this cast, because converting an out-of-range or
            // NaN double to an unsigned index is undefined behaviour. NaN fails the comparisons
            // and is skipped. The cast drops the fraction, so 2.7 takes table 2.
            kept.push_back(nimb::tables::get(std::size_t(t)));
        }
    }
    return kept;
}

using F = std::string_view;
// A listing stores only a span over one of these arrays, so they need static storage, which
// constexpr at namespace scope gives them. Rows can share an array: this one serves both nimb and
// synth, and an edit to it changes how both are listed.
constexpr F f_synthesizer[] = {"synthesizer", "stereo"};
// Kept apart from f_synthesizer for the word "mono", which no other array here has.
constexpr F f_sorva[] = {"synthesizer", "mono", "stereo"};
// The words of f_drums plus "sampler", so a change to the drum words usually belongs in both
// arrays.
constexpr F f_gravlok[] = {"drum-machine", "sampler", "drum", "stereo"};
constexpr F f_sampler[] = {"sampler", "stereo"};
constexpr F f_drums[] = {"drum-machine", "drum", "stereo"};
constexpr F f_vocoder[] = {"vocoder", "filter", "stereo"};
// Used by the one note effect row, and the only array here without "stereo".
constexpr F f_marlune[] = {"chords", "utility"};
constexpr F f_tune[] = {"pitch-correction", "pitch-shifter", "stereo"};
// Shared by the toskel, saturator, amp and distortion rows, so an edit here changes four listings.
constexpr F f_distortion[] = {"distortion", "stereo"};
constexpr F f_pitch_shifter[] = {"pitch-shifter", "stereo"};
// Shared by the resonance, eq and tubeeq rows.
constexpr F f_eq_mixing[] = {"equalizer", "mixing", "stereo"};
constexpr F f_rider[] = {"mixing", "utility", "stereo"};
constexpr F f_glitch[] = {"glitch", "stereo"};
// Compressors are spread over three arrays: compressor, fet and opto use this one, multiband and
// buscomp use f_comp_mastering, and ott and pump use the plain f_compressor.
constexpr F f_comp_mixing[] = {"compressor", "mixing", "stereo"};
constexpr F f_gate[] = {"gate", "expander", "stereo"};
constexpr F f_deesser[] = {"de-esser", "mixing", "stereo"};
constexpr F f_limiter[] = {"limiter", "mastering", "stereo"};
constexpr F f_comp_mastering[] = {"compressor", "mastering", "stereo"};
// Feature words and category are set independently: these name a limiter and a distortion, while
// the clipper's row puts it under "Fx|Dynamics".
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

// Short names for the kind field of the rows below. The rows use designated initializers, which
// must follow the order in which Registration declares its fields, so a new hook in a row goes
// where the struct has it. A hook that is left out keeps its null or false default.
constexpr PluginKind I = PluginKind::instrument;
constexpr PluginKind A = PluginKind::audio_effect;
constexpr PluginKind N = PluginKind::note_effect;

// Listed rows in the order hosts list them, then the processors no row lists.
const Registration kRows[] = {
    {.id = "nimb", .record = records::nimb, .make = make<nimb::synth::Nimb>, .tail = tails::instrument,
     .listing = Listing{.code = "Nimb", .kind = I, .features = f_synthesizer, .category = "Instrument|Synth"},
     .merge = nimb::merge, .keep_alive = nimb_tables, .model_defaults = true, .state_text = true,
     .state_fault = nimb_fault},
    {.id = "sorva", .record = records::sorva, .make = make<sorva::synth::Sorva>, .tail = tails::instrument,
     .listing = Listing{.code = "Srva", .kind = I, .features = f_sorva, .category = "Instrument|Synth"},
     .merge = sorva::merge},
    {.id = "gravlok", .record = records::gravlok, .make = make<gravlok::sampler::Gravlok>, .tail = tails::instrument,
     .listing = Listing{.code = "Grvk", .kind = I, .features = f_gravlok, .category = "Instrument|Drum"},
     .default_state = gravlok_state, .state_text = true, .state_fault = gravlok_fault},
    {.id = "pruv", .record = records::pruv, .make = make_pruv, .tail = tails::instrument,
     .listing = Listing{.code = "Pruv", .kind = I, .features = f_sampler, .category = "Instrument|Sampler"},
     .state_text = true, .state_fault = pruv_fault},
    {.id = "sampled", .record = records::sampled, .make = make<sampled::player::Sampler>, .tail = tails::instrument,
     .listing = Listing{.code = "Smpl", .kind = I, .features = f_sampler, .category = "Instrument|Sampler"},
     .default_state = sampled::default_state, .default_state_on_demand = true, .state_text = true,
     .state_fault = sampled_fault},
    {.id = "synth", .record = records::synth, .make = make<synth::Synth>, .tail = tails::instrument,
     .listing = Listing{.code = "Bsyn", .kind = I, .features = f_synthesizer, .category = "Instrument|Synth"}},
    {.id = "drums", .record = records::drums, .make = make<drums::Drums>, .tail = tails::instrument,
     .listing = Listing{.code = "Drum", .kind = I, .features = f_drums, .category = "Instrument|Drum"}},
    {.id = "vocoder", .record = records::vocoder, .make = make<vocoder::Vocoder>, .tail = tails::vocoder,
     .listing = Listing{.code = "Drav", .kind = A, .features = f_vocoder, .category = "Fx|Modulation"}},
    {.id = "marlune", .record = records::marlune, .make = make<marlune::proc::Marlune>, .tail = tails::notes_only,
     .listing = Listing{.code = "Mrln", .kind = N, .features = f_marlune, .category = "Fx|Tools"},
     .prebuild = marlune::proc::prebuild, .default_state = marlune_state, .state_text = true,
     .state_fault = marlune_fault},
    {.id = "tune", .record = records::tune, .make = make<tune::Tune>, .tail = tails::pitch_grains,
     .listing = Listing{.code = "Tune", .kind = A, .features = f_tune, .category = "Fx|Pitch Shift"}},
    {.id = "toskel", .record = records::toskel, .make = make<toskel::proc::Toskel>, .tail = tails::low_filters,
     .listing = Listing{.code = "TSkl", .kind = A, .features = f_distortion, .category = "Fx|Distortion"},
     .state_text = true, .state_fault = toskel_fault},
    {.id = "voice", .record = records::voice, .make = make<vocal_rhythm::voice::Voice>, .tail = tails::pitch_grains,
     .listing = Listing{.code = "Voic", .kind = A, .features = f_pitch_shifter, .category = "Fx|Pitch Shift"}},
    {.id = "resonance", .record = records::resonance, .make = make<vocal_rhythm::resonance::Resonance>,
     .tail = tails::resonance,
     .listing = Listing{.code = "Rsnc", .kind = A, .features = f_eq_mixing, .category = "Fx|EQ"}},
    {.id = "rider", .record = records::rider, .make = make<vocal_rhythm::rider::Rider>, .tail = tails::gain_only,
     .listing = Listing{.code = "Ridr", .kind = A, .features = f_rider, .category = "Fx|Dynamics"}},
    {.id = "halftime", .record = records::halftime, .make = make<vocal_rhythm::halftime::Halftime>,
     .tail = tails::halftime, .tail_follows_tempo = true,
     .listing = Listing{.code = "HTim", .kind = A, .features = f_glitch, .category = "Fx|Modulation"}},
    {.id = "eq", .record = records::eq, .make = make<eq::Eq>, .tail = tails::eq,
     .listing = Listing{.code = "Pequ", .kind = A, .features = f_eq_mixing, .category = "Fx|EQ"}, .merge = eq::merge},
    {.id = "compressor", .record = records::compressor, .make = make<builtin::Compressor>, .tail = tails::compressor,
     .listing = Listing{.code = "Comp", .kind = A, .features = f_comp_mixing, .category = "Fx|Dynamics"}},
    {.id = "gate", .record = records::gate, .make = make<builtin::Gate>, .tail = tails::filters_only,
     .listing = Listing{.code = "Gate", .kind = A, .features = f_gate, .category = "Fx|Dynamics"}},
    {.id = "deesser", .record = records::deesser, .make = make<builtin::DeEsser>, .tail = tails::filters_only,
     .listing = Listing{.code = "DeEs", .kind = A, .features = f_deesser, .category = "Fx|Dynamics"}},
    {.id = "limiter", .record = records::limiter, .make = make<builtin::Limiter>, .tail = tails::filters_only,
     .listing = Listing{.code = "Limt", .kind = A, .features = f_limiter, .category = "Fx|Dynamics"}},
    {.id = "multiband", .record = records::multiband, .make = make<more::Multiband>, .tail = tails::low_filters,
     .listing = Listing{.code = "MbCp", .kind = A, .features = f_comp_mastering, .category = "Fx|Dynamics"}},
    {.id = "fet", .record = records::fet, .make = make<classic::Fet>, .tail = tails::fet,
     .listing = Listing{.code = "FetC", .kind = A, .features = f_comp_mixing, .category = "Fx|Dynamics"}},
    {.id = "opto", .record = records::opto, .make = make<classic::Opto>, .tail = tails::opto,
     .listing = Listing{.code = "Opto", .kind = A, .features = f_comp_mixing, .category = "Fx|Dynamics"}},
    {.id = "buscomp", .record = records::buscomp, .make = make<classic::BusComp>, .tail = tails::filters_only,
     .listing = Listing{.code = "BusC", .kind = A, .features = f_comp_mastering, .category = "Fx|Dynamics"}},
    {.id = "clipper", .record = records::clipper, .make = make<classic::Clipper>, .tail = tails::filters_only,
     .listing = Listing{.code = "Clip", .kind = A, .features = f_clipper, .category = "Fx|Dynamics"}},
    {.id = "transient", .record = records::transient, .make = make<more::Transient>, .tail = tails::filters_only,
     .listing = Listing{.code = "Trns", .kind = A, .features = f_transient, .category = "Fx|Dynamics"}},
    {.id = "imager", .record = records::imager, .make = make<more::Imager>, .tail = tails::imager,
     .listing = Listing{.code = "Imgr", .kind = A, .features = f_imager, .category = "Fx|Spatial"}},
    {.id = "tubeeq", .record = records::tubeeq, .make = make<color::tubeeq::TubeEq>, .tail = tails::tube_eq,
     .listing = Listing{.code = "TbEQ", .kind = A, .features = f_eq_mixing, .category = "Fx|EQ"}},
    {.id = "bassenh", .record = records::bassenh, .make = make<color::bassenh::BassEnh>,
     .tail = tails::bass_enhancer,
     .listing = Listing{.code = "BsEn", .kind = A, .features = f_bassenh, .category = "Fx|Restoration"}},
    {.id = "saturator", .record = records::saturator, .make = make<color::saturator::Saturator>,
     .tail = tails::saturator,
     .listing = Listing{.code = "Satu", .kind = A, .features = f_distortion, .category = "Fx|Distortion"}},
    {.id = "retro", .record = records::retro, .make = make<color::retro::Retro>, .tail = tails::retro,
     .listing = Listing{.code = "Retr", .kind = A, .features = f_retro, .category = "Fx|Distortion"}},
    {.id = "amp", .record = records::amp, .make = make<more::Amp>, .tail = tails::low_filters,
     .listing = Listing{.code = "Ampl", .kind = A, .features = f_distortion, .category = "Fx|Distortion"}},
    {.id = "delay", .record = records::delay, .make = make<echo::Echo>, .tail = tails::delay,
     .tail_follows_tempo = true,
     .listing = Listing{.code = "Dlay", .kind = A, .features = f_delay, .category = "Fx|Delay"}},
    {.id = "reverb", .record = records::reverb, .make = make<space::Reverb>, .tail = tails::reverb,
     .tail_follows_tempo = true,
     .listing = Listing{.code = "Rvrb", .kind = A, .features = f_reverb, .category = "Fx|Reverb"}},
    {.id = "chorus", .record = records::chorus, .make = make<more::Chorus>, .tail = tails::chorus,
     .listing = Listing{.code = "Chrs", .kind = A, .features = f_chorus, .category = "Fx|Modulation"}},
    {.id = "phaser", .record = records::phaser, .make = make<modfx::Phaser>, .tail = tails::phaser,
     .listing = Listing{.code = "Phsr", .kind = A, .features = f_phaser, .category = "Fx|Modulation"}},
    {.id = "flanger", .record = records::flanger, .make = make<modfx::Flanger>, .tail = tails::flanger,
     .listing = Listing{.code = "Flng", .kind = A, .features = f_flanger, .category = "Fx|Modulation"}},
    {.id = "tremolo", .record = records::tremolo, .make = make<modfx::Tremolo>, .tail = tails::filters_only,
     .listing = Listing{.code = "Trem", .kind = A, .features = f_tremolo, .category = "Fx|Modulation"}},
    {.id = "shimmer", .record = records::shimmer, .make = fx::make_standalone<fx::Shimmer, records::shimmer>,
     .tail = tails::shimmer,
     .listing = Listing{.code = "Shmr", .kind = A, .features = f_shimmer, .category = "Fx|Reverb"}},
    {.id = "ott", .record = records::ott, .make = fx::make_standalone<fx::OttUnit, records::ott>,
     .tail = tails::filters_only,
     .listing = Listing{.code = "MbSq", .kind = A, .features = f_compressor, .category = "Fx|Dynamics"}},
    {.id = "distortion", .record = records::distortion, .make = fx::make_standalone<fx::Dist, records::distortion>,
     .tail = tails::low_filters,
     .listing = Listing{.code = "Dist", .kind = A, .features = f_distortion, .category = "Fx|Distortion"}},
    {.id = "shifter", .record = records::shifter, .make = fx::make_standalone<fx::Shifter, records::shifter>,
     .tail = tails::shifter,
     .listing = Listing{.code = "FShf", .kind = A, .features = f_shifter, .category = "Fx|Modulation"}},
    {.id = "gater", .record = records::gater, .make = fx::make_standalone<fx::Gate, records::gater>,
     .tail = tails::filters_only,
     .listing = Listing{.code = "Gatr", .kind = A, .features = f_glitch, .category = "Fx|Modulation"}},
    {.id = "autowah", .record = records::autowah, .make = fx::make_standalone<fx::Wah, records::autowah>,
     .tail = tails::autowah,
     .listing = Listing{.code = "AWah", .kind = A, .features = f_autowah, .category = "Fx|Filter"}},
    {.id = "pump", .record = records::pump, .make = fx::make_standalone<fx::Pump, records::pump>,
     .tail = tails::filters_only,
     .listing = Listing{.code = "Pump", .kind = A, .features = f_compressor, .category = "Fx|Dynamics"}},
    // The metronome click: built for the hosts that place it.
    {.id = "click", .record = records::click, .make = make<click::Click>, .tail = tails::instrument},
};

// Folds ASCII letters only, whatever the locale: 'F' is 70, and 70 - 65 + 97 gives 102, which is
// 'f'. Every other byte has to match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal gets no end for b and would read past it if
    // it were shorter.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The row whose record names `id` as its legacy id. Only ids that match no row get here, so a lookup of a
// current id never builds a generated record it does not return.
const Registration* legacy_row(std::string_view id, bool any_case) noexcept {
    // An id that matches nothing walks the whole table and asks every row for its record, which
    // makes an unknown id the costliest lookup. Since the function is noexcept, an exception
    // thrown while a record is built would end the program.
    for (const Registration& row : kRows) {
        const std::string_view legacy = row.record().legacy_id;
        // Without this skip an empty id would equal the first empty legacy id and return an
        // unrelated row. With it, an empty id finds nothing.
        if (legacy.empty()) continue;
        // With the legacy id "floomar", the id "Floomar" matches only when any_case is true.
        if (any_case ? equals_ignoring_case(legacy, id) : legacy == id) return &row;
    }
    return nullptr;
}

// Walks the table in order and compares only the id field, so it calls none of the rows'
// functions. Ids have to be unique: of two equal ids the later row could not be found. Case
// counts, so "EQ" does not find "eq".
const Registration* exact_row(std::string_view id) noexcept {
    for (const Registration& row : kRows) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

}  // namespace

// The span covers the unlisted rows too, such as click at the end, so a caller that builds a
// host's list has to check that a row's listing is present before reading it.
std::span<const Registration> registry() noexcept { return kRows; }

// Current ids are tried first, so a current id wins over the same word used as another row's
// legacy id.
const Registration* registration(std::string_view id) noexcept {
    if (const Registration* row = exact_row(id)) return row;
    // Case counts here, unlike in builtin_info: "Floomar" gives null from this function but a
    // record from that one. A record found for an id therefore does not promise that a row is
    // found for it.
    return legacy_row(id, false);
}

const BuiltinInfo* builtin_info(std::string_view id) noexcept {
    const Registration* row = exact_row(id);
    // Only the legacy comparison ignores case: "FLOOMAR" finds sorva's record, while "SORVA" finds
    // none.
    if (!row) row = legacy_row(id, true);
    // The address of the record is handed out, so a row's record function must return a reference
    // to an object that outlives the call, never to a local one.
    return row ? &row->record() : nullptr;
}

// An empty map can mean an unknown id or a plug-in whose own model builds its defaults. A caller
// that has to tell them apart needs the row as well.
ParamMap default_params(std::string_view id) {
    const Registration* row = exact_row(id);
    if (!row) row = legacy_row(id, true);
    // The flag is read from the row before the record is asked for, so the id "nimb" returns here
    // without its record being built for nothing.
    if (!row || row->model_defaults) return {};
    // The argument is a record, so this picks the overload that takes one and does not call this
    // function again.
    return default_params(row->record());
}

}  // namespace dsp

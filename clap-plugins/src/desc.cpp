#include "desc.h"

#include "core/text.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#ifndef KORVANE_MAKER_URL
#define KORVANE_MAKER_URL "https://korvane.com"
#endif

namespace desc {
namespace {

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

constexpr Kind I = Kind::instrument;
constexpr Kind A = Kind::audio_effect;
constexpr Kind N = Kind::note_effect;

constexpr std::array<Def, kRowCount> kRows = {{
    {"nimb", "Nimb", f_synthesizer, "Instrument|Synth", I},
    {"sorva", "Srva", f_sorva, "Instrument|Synth", I},
    {"gravlok", "Grvk", f_gravlok, "Instrument|Drum", I, true},
    {"pruv", "Pruv", f_sampler, "Instrument|Sampler", I, true},
    {"sampled", "Smpl", f_sampler, "Instrument|Sampler", I},
    {"synth", "Bsyn", f_synthesizer, "Instrument|Synth", I},
    {"drums", "Drum", f_drums, "Instrument|Drum", I},
    {"vocoder", "Drav", f_vocoder, "Fx|Modulation", A, true},
    {"marlune", "Mrln", f_marlune, "Fx|Tools", N},
    {"tune", "Tune", f_tune, "Fx|Pitch Shift", A},
    {"toskel", "TSkl", f_distortion, "Fx|Distortion", A, true},
    {"voice", "Voic", f_pitch_shifter, "Fx|Pitch Shift", A},
    {"resonance", "Rsnc", f_eq_mixing, "Fx|EQ", A},
    {"rider", "Ridr", f_rider, "Fx|Dynamics", A},
    {"halftime", "HTim", f_glitch, "Fx|Modulation", A},
    {"eq", "Pequ", f_eq_mixing, "Fx|EQ", A},
    {"compressor", "Comp", f_comp_mixing, "Fx|Dynamics", A},
    {"gate", "Gate", f_gate, "Fx|Dynamics", A},
    {"deesser", "DeEs", f_deesser, "Fx|Dynamics", A},
    {"limiter", "Limt", f_limiter, "Fx|Dynamics", A},
    {"multiband", "MbCp", f_comp_mastering, "Fx|Dynamics", A},
    {"fet", "FetC", f_comp_mixing, "Fx|Dynamics", A},
    {"opto", "Opto", f_comp_mixing, "Fx|Dynamics", A},
    {"buscomp", "BusC", f_comp_mastering, "Fx|Dynamics", A},
    {"clipper", "Clip", f_clipper, "Fx|Dynamics", A},
    {"transient", "Trns", f_transient, "Fx|Dynamics", A},
    {"imager", "Imgr", f_imager, "Fx|Spatial", A},
    {"tubeeq", "TbEQ", f_eq_mixing, "Fx|EQ", A},
    {"bassenh", "BsEn", f_bassenh, "Fx|Restoration", A},
    {"saturator", "Satu", f_distortion, "Fx|Distortion", A},
    {"retro", "Retr", f_retro, "Fx|Distortion", A},
    {"amp", "Ampl", f_distortion, "Fx|Distortion", A},
    {"delay", "Dlay", f_delay, "Fx|Delay", A},
    {"reverb", "Rvrb", f_reverb, "Fx|Reverb", A},
    {"chorus", "Chrs", f_chorus, "Fx|Modulation", A},
    {"phaser", "Phsr", f_phaser, "Fx|Modulation", A},
    {"flanger", "Flng", f_flanger, "Fx|Modulation", A},
    {"tremolo", "Trem", f_tremolo, "Fx|Modulation", A},
    {"shimmer", "Shmr", f_shimmer, "Fx|Reverb", A},
    {"ott", "MbSq", f_compressor, "Fx|Dynamics", A},
    {"distortion", "Dist", f_distortion, "Fx|Distortion", A},
    {"shifter", "FShf", f_shifter, "Fx|Modulation", A},
    {"gater", "Gatr", f_glitch, "Fx|Modulation", A},
    {"autowah", "AWah", f_autowah, "Fx|Filter", A},
    {"pump", "Pump", f_compressor, "Fx|Dynamics", A},
}};

std::string_view kind_word(Kind kind) {
    switch (kind) {
        case Kind::instrument: return "instrument";
        case Kind::audio_effect: return "audio-effect";
        case Kind::note_effect: return "note-effect";
    }
    return "audio-effect";
}

// Every text a descriptor points to, owned here as a NUL-terminated string. A text with a NUL byte inside
// is stored empty, so a host never sees a silently shortened text.
class TextPool {
public:
    const char* add(std::string_view text) {
        if (text.find('\0') != std::string_view::npos) text = {};
        return texts_.emplace_back(text).c_str();
    }

private:
    std::deque<std::string> texts_;  // a deque never moves what it holds
};

struct DescStore {
    TextPool texts;
    std::vector<std::vector<const char*>> features;
    std::array<clap_plugin_descriptor_t, kRowCount> descriptors{};

    DescStore() {
        const char* vendor = texts.add(kVendor);
        const char* url = texts.add(maker_url());
        const char* version = texts.add(kVersion);
        features.reserve(kRowCount);
        for (std::size_t i = 0; i < kRowCount; ++i) {
            const Def& row = kRows[i];
            auto& list = features.emplace_back();
            list.push_back(texts.add(kind_word(row.kind)));
            for (std::string_view word : row.features) list.push_back(texts.add(word));
            list.push_back(nullptr);
            clap_plugin_descriptor_t& d = descriptors[i];
            d.clap_version = CLAP_VERSION_INIT;
            d.id = texts.add(row.id());
            d.name = texts.add(row.info().name);
            d.vendor = vendor;
            d.url = url;
            d.manual_url = url;
            d.support_url = url;
            d.version = version;
            d.description = texts.add(row.description());
            d.features = list.data();
        }
    }
};

struct Vst3Store {
    TextPool texts;
    std::array<clap_plugin_info_as_vst3_t, kRowCount> infos{};

    Vst3Store() {
        const char* vendor = texts.add(kVendor);
        for (std::size_t i = 0; i < kRowCount; ++i) {
            infos[i].vendor = vendor;
            infos[i].componentId = nullptr;  // the bridge derives the class id from the CLAP id
            infos[i].features = texts.add(kRows[i].category);
        }
    }
};

}  // namespace

std::string Def::id() const { return std::string(kIdPrefix) + std::string(id_word); }

const dsp::BuiltinInfo& Def::info() const {
    const dsp::BuiltinInfo* info = dsp::builtin_info(id_word);
    if (!info) {
        std::fputs("every plugin row names a built-in\n", stderr);
        std::abort();
    }
    return *info;
}

std::string first_sentence(std::string_view help) {
    std::size_t stop = help.find(". ");
    return std::string(core::trim_ascii(stop == std::string_view::npos ? help : help.substr(0, stop + 1)));
}

std::string Def::description() const { return first_sentence(info().help); }

bool Def::sidechain() const {
    return kind == Kind::audio_effect && info().sidechain != dsp::SidechainPort::none;
}

bool Def::sidechain_switch() const {
    return kind == Kind::audio_effect && info().sidechain == dsp::SidechainPort::switchable;
}

bool Def::carrier() const {
    return kind == Kind::audio_effect && info().sidechain == dsp::SidechainPort::carrier;
}

std::span<const Def> rows() { return kRows; }

std::optional<std::pair<std::size_t, const Def*>> find(std::string_view full_id) {
    if (full_id.size() < kIdPrefix.size() || full_id.substr(0, kIdPrefix.size()) != kIdPrefix) return std::nullopt;
    std::string_view rest = full_id.substr(kIdPrefix.size());
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (kRows[i].id_word == rest) return std::pair{i, &kRows[i]};
    }
    return std::nullopt;
}

const clap_plugin_descriptor_t* descriptors() {
    static const DescStore store;  // built once; lives as long as the bundle stays loaded
    return store.descriptors.data();
}

const clap_plugin_info_as_vst3_t* vst3_infos() {
    static const Vst3Store store;
    return store.infos.data();
}

std::string_view maker_url() { return KORVANE_MAKER_URL; }

}  // namespace desc

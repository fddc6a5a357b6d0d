// Lookup of the built-in records: 38 in one ordered table, then eight single records.
#include <array>

#include "dsp/records.h"

namespace dsp {
namespace {

using RecordFn = const BuiltinInfo& (*)();

// Paired with kTableIds by position: entry 5 is the limiter in both, so a record has to be added,
// moved or removed in both at the same index. Raise both sizes as well; a size larger than its
// list still compiles and leaves a null function pointer at the end.
constexpr std::array<RecordFn, 38> kTable = {
    records::eq,        records::compressor, records::gate,      records::deesser,   records::saturator,
    records::limiter,   records::delay,      records::reverb,    records::amp,       records::toskel,
    records::multiband, records::imager,     records::transient, records::chorus,    records::tune,
    records::synth,     records::nimb,       records::drums,     records::gravlok,   records::pruv,
    records::sampled,   records::sorva,      records::click,     records::fet,       records::opto,
    records::buscomp,   records::clipper,    records::tubeeq,    records::retro,     records::bassenh,
    records::voice,     records::resonance,  records::rider,     records::halftime,  records::vocoder,
    records::phaser,    records::flanger,    records::tremolo,
};

// Matched by id only, after the table.
constexpr std::array<std::pair<std::string_view, RecordFn>, 8> kSingles = {{
    {"ott", records::ott},
    {"pump", records::pump},
    {"gater", records::gater},
    {"shimmer", records::shimmer},
    {"shifter", records::shifter},
    {"autowah", records::autowah},
    {"marlune", records::marlune},
    {"distortion", records::distortion},
}};

// Table ids in table order, so a lookup never builds a generated record it does not return.
constexpr std::array<std::string_view, 38> kTableIds = {
    "eq",      "compressor", "gate",     "deesser", "saturator", "limiter",   "delay",    "reverb",
    "amp",     "toskel",     "multiband", "imager", "transient", "chorus",    "tune",     "synth",
    "nimb",    "drums",      "gravlok",  "pruv",    "sampled",   "sorva",     "click",    "fet",
    "opto",    "buscomp",    "clipper",  "tubeeq",  "retro",     "bassenh",   "voice",    "resonance",
    "rider",   "halftime",   "vocoder",  "phaser",  "flanger",   "tremolo",
};

// Ignores case for ASCII letters only, without regard to the locale, so "FLOOMAR" matches too. The
// length check comes first and keeps legacy[i] in range.
bool is_legacy_sorva(std::string_view id) {
    constexpr std::string_view legacy = "floomar";
    if (id.size() != legacy.size()) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != legacy[i]) return false;
    }
    return true;
}

}  // namespace

// Searches linearly and calls a record function only once its id has matched. Apart from the older
// name handled first, ids match exactly, including case. Being noexcept, it ends the program if a
// record function throws.
const BuiltinInfo* builtin_info(std::string_view id) noexcept {
    if (is_legacy_sorva(id)) id = "sorva";
    for (std::size_t i = 0; i < kTableIds.size(); ++i) {
        // Takes the address of the reference returned, so each record function must return an
        // object that outlives the call.
        if (kTableIds[i] == id) return &kTable[i]();
    }
    for (const auto& [single_id, fn] : kSingles) {
        if (single_id == id) return &fn();
    }
    // An unknown or empty id ends here, so callers must check for null.
    return nullptr;
}

}  // namespace dsp

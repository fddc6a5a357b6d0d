// The starter rigs and the factory list: each voicing row with amp settings that suit it and the instrument's
// prior cabinet.
#include <fmt/format.h>

#include "toskel/cab/filters.h"
#include "toskel/rig/rig.h"
#include "toskel/rig/voicings.h"

namespace toskel::rig {
namespace {

struct Settings {
    double gain_db, tight_hz, push_db, sag, low_clean, level_db;
};

// The linear row borrows the settings of the guitar's fuzz and the bass's driven rig.
Settings settings_for(Instrument instrument, std::string_view id) {
    if (instrument == Instrument::bass) {
        if (id == "clean") return {8, 30, 0, 0.3, 0, 6};
        if (id == "grit") return {18, 35, 2, 0.3, 0.5, 0};
        return {28, 40, 3, 0.25, 0.5, -4};
    }
    if (id == "clean") return {10, 70, 1, 0.15, 0, 6};
    if (id == "edge") return {18, 80, 3, 0.3, 0, 0};
    if (id == "crunch") return {30, 95, 5, 0.3, 0, -4};
    if (id == "high_gain") return {46, 130, 7, 0.2, 0, -4};
    return {40, 60, 2, 0.1, 0, -4};
}

}  // namespace

Rig Rig::starter(Instrument instrument, std::string_view voicing_id) {
    const Voicing& row = find_voicing(instrument, voicing_id);
    const Settings s = settings_for(instrument, row.id);
    Rig rig;
    rig.format = 1;
    rig.name = fmt::format("{} {}", row.name, instrument_name(instrument));
    rig.instrument = instrument;
    rig.voicing = std::string(row.id);
    rig.gain_db = s.gain_db;
    rig.tight_hz = s.tight_hz;
    rig.push_db = s.push_db;
    rig.sag = s.sag;
    rig.low_clean = s.low_clean;
    rig.cab_db = cab::prior(instrument == Instrument::bass);
    rig.level_db = s.level_db;
    rig.target_rms = 0.0;
    return rig;
}

Rig Rig::fallback() { return starter(Instrument::guitar, "crunch"); }

const Voicing& Rig::voicing_row() const noexcept { return find_voicing(instrument, voicing); }

std::vector<Rig> factory() {
    std::vector<Rig> rigs;
    for (const Instrument instrument : {Instrument::guitar, Instrument::bass}) {
        for (const Voicing& row : voicing_rows(instrument)) rigs.push_back(Rig::starter(instrument, row.id));
    }
    return rigs;
}

}  // namespace toskel::rig
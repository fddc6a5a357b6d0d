/*
 * Keeps the voicings in one constant table and finds rows in it by instrument and id. The
 * instrument groups are fixed index ranges of that table, so adding, removing or moving a row
 * means checking the ranges in voicing_rows and the fallback index too. Lookups hand out
 * references and spans into the table itself, which stay valid for the whole run.
 */
#include "toskel/rig/voicings.h"

#include "core/utf8.h"

namespace toskel::rig {
namespace {

// id, name, about, stages, share, bias, hardness, low_hz, high_hz, clip
constexpr Voicing kTable[] = {
    {"linear", "EQ only", "no gain stages", 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 20, 20000, 0},

    {"clean", "Clean", "one soft stage; headroom, a little warmth when hit", 1, {1, 0, 0}, {0.1f, 0, 0},
     {0, 0, 0}, 30, 12000, 0.5f},
    {"edge", "Edge", "one stage on the edge of breakup; cleans up when played softly", 1, {1, 0, 0},
     {0.22f, 0, 0}, {0.2f, 0, 0}, 40, 10000, 1},
    {"crunch", "Crunch", "two stages; chords stay readable, single notes sing", 2, {0.6f, 0.4f, 0},
     {0.15f, -0.1f, 0}, {0.1f, 0.25f, 0}, 120, 7500, 1},
    {"high_gain", "High gain", "three cascaded stages with tight coupling; saturated and compressed", 3,
     {0.4f, 0.35f, 0.25f}, {0.1f, -0.1f, 0.05f}, {0.1f, 0.3f, 0.5f}, 180, 6500, 0.8f},
    {"fuzz", "Fuzz", "two hard, lopsided stages; squared-off and buzzy", 2, {0.55f, 0.45f, 0},
     {0.35f, 0.3f, 0}, {0.6f, 0.9f, 0}, 40, 9000, 0.6f},

    {"clean", "Clean", "one soft stage; full lows, gentle levelling", 1, {1, 0, 0}, {0.08f, 0, 0}, {0, 0, 0},
     20, 9000, 0.6f},
    {"grit", "Grit", "one stage breaking up; growl on the attack", 1, {1, 0, 0}, {0.2f, 0, 0},
     {0.25f, 0, 0}, 25, 7000, 1},
    {"driven", "Driven", "two stages; sustained, harmonically dense", 2, {0.6f, 0.4f, 0}, {0.15f, -0.12f, 0},
     {0.15f, 0.4f, 0}, 60, 6000, 1},
};

constexpr std::span<const Voicing> kAll{kTable};
// Counted inside the group, not the table: 1 + 2 = 3 is Crunch for guitar, 6 + 2 = 8 is Driven for
// bass.
constexpr std::size_t kFallback = 2;  // the third row of each instrument's group

}  // namespace

std::span<const Voicing> voicing_table() noexcept { return kAll; }

const Voicing& linear_voicing() noexcept { return kTable[0]; }

std::span<const Voicing> voicing_rows(Instrument instrument) noexcept {
    // Row 0, the linear one, is in neither range; guitar takes rows 1 to 5 and bass rows 6 to 8.
    return instrument == Instrument::bass ? kAll.subspan(6, 3) : kAll.subspan(1, 5);
}

const Voicing& find_voicing(Instrument instrument, std::string_view id) noexcept {
    // Tested first because the group search below can't reach the linear row.
    if (id == linear_voicing().id) return linear_voicing();
    const std::span<const Voicing> rows = voicing_rows(instrument);
    // Searching one group matters because "clean" is an id in both, with different values.
    for (const Voicing& v : rows) {
        if (v.id == id) return v;
    }
    // A bass rig asking for "fuzz" ends here and plays Driven, since that id is only in the guitar
    // group.
    return rows[kFallback];
}

std::optional<std::string> unknown_voicing(Instrument instrument, std::string_view id) {
    const Voicing& row = find_voicing(instrument, id);
    // The fallback shows itself by its id: "crunch" on guitar gets its own row and no message,
    // while "fuzz" on bass gets "driven" and so a message.
    if (row.id == id) return std::nullopt;
    return "\"voicing\": the " + std::string(instrument_name(instrument)) + " has no voicing " +
           core::shown_text(id) + ", so " + std::string(row.name) + " plays";
}

}  // namespace toskel::rig

// Built-in record of the drum-kit sampler.
#include "dsp/rows/gravlok_rows.h"
#include "dsp/gravlok/library/generation.h"
#include "dsp/records.h"

namespace dsp::records {
namespace {

// The rows come from a separate header, so a parameter changed there must also be changed in this
// help text. `library_generation` holds the counter's address and not its value, so that a reader
// sees later increases; the counter is an inline variable, so every source file refers to the same
// one. The preferred editor size, 1280 by 800, must not fall below the minimum of 1240 by 760.
constexpr BuiltinInfo kGravlokInfo{
    .id = "gravlok",
    .name = "Gravlok",
    .help =
        "Signature drum sampler: plays sampled drum kits (acoustic, electronic, percussion, lo-fi) from the kit "
        "library. Pads on General MIDI notes (36 kick, 38 snare, 42/46 hats ...), velocity layers, round robins, "
        "multi-mic kits with a mic mixer. Load a kit with gravlok_kit_load, shape pads "
        "with gravlok_pad_set (level, tune, decay, filter, drive, choke ...), mics with gravlok_mic_set. Kit-wide "
        "parameters: level_db, glue, room, humanize, and the kit bus (bus_low_db, bus_mid_db, "
        "bus_presence_db, bus_air_db, parallel, bus_drive). Kits come with produced mixes (gravlok_mix picks one, or "
        "raw: the samples as recorded); kit-wide values set while a mix is on move relative to that mix.",
    .params = rows::kGravlokParams,
    .instrument = true,
    .library_generation = &::dsp::gravlok::library::GENERATION,
    .editor = {.panel = Panel::gravlok, .preferred = {1280, 800}, .minimum = {1240, 760}},
};

}  // namespace

const BuiltinInfo& gravlok() { return kGravlokInfo; }

}  // namespace dsp::records

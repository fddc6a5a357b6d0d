// The rig record: everything the amp-capture player plays apart from its knobs, and its JSON state document.
// Depends on rig/instrument, rig/report, toskel/voicing, nam/capture and neural/learned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toskel/nam/capture.h"
#include "toskel/neural/learned.h"
#include "toskel/rig/instrument.h"
#include "toskel/rig/report.h"
#include "toskel/voicing.h"

namespace toskel::rig {

// Fields in document order. A plain value: every operation below allocates, so none of them runs on the audio
// thread; any other thread may call them.
struct Rig {
    std::uint32_t format = 1;  // carried through; no reader looks at it
    std::string name;
    Instrument instrument = Instrument::guitar;
    std::string voicing;       // id of a row of the voicing table
    double gain_db = 0.0;      // drive of the gain stages
    double tight_hz = 0.0;     // high-pass ahead of the stages
    double push_db = 0.0;      // mid boost ahead of the stages (800 Hz guitar, 600 Hz bass)
    double sag = 0.0;          // supply sag compression after the stages
    double low_clean = 0.0;    // clean low end blended back into the output
    std::vector<float> cab_db;  // 60 band levels, band i at 25 x 2^(i / 6) Hz
    double level_db = 0.0;
    std::optional<Report> report;
    std::optional<std::string> target;  // captured song section the rig was fitted to
    double target_rms = 0.0;
    std::optional<neural::Learned> learned;
    std::optional<nam::Capture> nam;

    // The starter rig of a voicing: the named row of the instrument (or "linear"), the group's third row for
    // an unknown id; named after the row and the instrument ("Crunch guitar"); the instrument's prior cabinet.
    // [any thread]
    static Rig starter(Instrument instrument, std::string_view voicing_id);

    // The rig every reader falls back to when a text gives none: the "Crunch guitar" starter.  [any thread]
    static Rig fallback();

    // Reads a rig document; none for no text or for any text that does not read as a rig (no reason kept).
    // Keys in any order, unknown keys skipped; a key given twice anywhere, a missing required key, a value of
    // the wrong type or a cabinet of other than 60 bands refuse the text. Values are not range-checked, but a
    // cabinet or report list value beyond the 32-bit float range refuses the text (naming the field): it would
    // be written back as null. Null
    // stands for an unknown measure in the report and in target_rms (read as NaN); the rig's own numbers
    // refuse it.  [any thread]
    static std::optional<Rig> parse(std::optional<std::string_view> text);
    // The same; a refusal writes its reason to `why` when given (for the host's log; callers still fall back).
    static std::optional<Rig> parse(std::optional<std::string_view> text, std::string* why);

    // The compact JSON document, keys in document order, absent optional records left out; floats in their
    // shortest form at their own width, numbers that are not finite as null.  [any thread]
    std::string to_state() const;

    // The voicing row this rig plays (see find_voicing).  [any thread]
    const Voicing& voicing_row() const noexcept;

    // Field by field; cabinet values as floats, so a NaN never equals itself.
    friend bool operator==(const Rig&, const Rig&) = default;
};

// The eight factory rigs: a starter rig per guitar row, then per bass row, in table order.  [any thread]
std::vector<Rig> factory();

}  // namespace toskel::rig
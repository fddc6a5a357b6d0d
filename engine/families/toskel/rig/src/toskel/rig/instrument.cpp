/*
 * Turns an instrument into its written name and a user's word back into an instrument, accepting
 * more spellings than it writes.
 */
#include "toskel/rig/instrument.h"

#include <string>

#include "core/text.h"

namespace toskel::rig {

std::string_view instrument_name(Instrument instrument) noexcept {
    return instrument == Instrument::bass ? "bass" : "guitar";
}

std::optional<Instrument> parse_instrument(std::string_view text) {
    std::string word(core::trim(text));
    for (char& c : word) {
        // Folds ASCII letters only, whatever the locale; other bytes stay as they are.
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    if (word == "guitar" || word == "gtr" || word == "electric guitar") return Instrument::guitar;
    if (word == "bass" || word == "bass guitar") return Instrument::bass;
    return std::nullopt;
}

}  // namespace toskel::rig

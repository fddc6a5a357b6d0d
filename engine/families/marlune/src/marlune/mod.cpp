/*
 * Turns parameters and state text into the playable chord slots. setup() picks the set, resolves
 * the key, lays the state's custom chords over the set's own, expands them into four banks and
 * gives each slot a voicing style. State::parse keeps what it can read and describes the rest,
 * while the later steps fall back without a message. Those fallbacks and the messages in
 * State::parse describe the same behaviour, so they have to change together.
 */
#include "marlune/mod.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_strict.h"
#include "core/json_write.h"
#include "core/text.h"
#include "core/utf8.h"
#include "dsp/records.h"

namespace marlune {
namespace {

std::optional<std::string> text_of(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

// The custom chords a state holds: the seven main slots, then the five colour slots.
constexpr std::size_t kCustomSlots = 12;

// The clamp keeps the value within a 32-bit long, and NaN and infinities become 0, because
// converting any of these directly would be undefined. 2.5 gives 3 and -2.5 gives -3.
long rounded(double v) noexcept { return std::isfinite(v) ? long(std::round(std::clamp(v, -1e6, 1e6))) : 0; }

}  // namespace

// Close and shell go to open; open, drop2 and drop4 go to spread. Spread and quartal stay as they
// are, so a rich slot in those styles is laid out like its plain slot. The bound protects the
// seven-entry table.
std::uint8_t alternative(std::uint8_t style) noexcept {
    static constexpr std::uint8_t kAlt[] = {1, 2, 2, 2, 2, 1, 6};
    return style < 7 ? kAlt[style] : style;
}

State State::parse(const std::optional<std::string>& text) { return parse(text, nullptr); }

// Faults are gathered as the fields are read, so one bad field does not stop the others. With no
// text at all it returns before `why` is written.
State State::parse(const std::optional<std::string>& text, std::string* why) {
    namespace js = core::json_strict;
    State s;
    if (!text) return s;
    std::string faults;
    const auto fault = [&](std::string reason) {
        if (!faults.empty()) faults += "; ";
        faults += reason;
    };
    // A key given twice keeps its last value, as it always has; a field of the state given more than once is said.
    std::vector<js::Repeat> repeats;
    const auto doc = js::read(*text, {.refuse_repeat = js::keep_last_repeat, .kept_repeats = &repeats});
    if (!doc) {
        fault(js::unreadable(doc.error()));
    } else if (!doc->is_object()) {
        fault(js::invalid_type(*doc, "a map"));
    } else {
        for (const char* key : {"set", "tonic", "custom"}) {
            // Depth 1 holds the members of the state object itself. Each repeat is one occurrence
            // beyond the first, so two repeats are reported as given 3 times.
            const auto times = std::count_if(repeats.begin(), repeats.end(),
                                             [&](const js::Repeat& r) { return r.depth == 1 && r.key == key; });
            if (times > 0) {
                fault(fmt::format("\"{}\": duplicate field, given {} times, so only the last is used", key,
                                  times + 1));
            }
        }
        // A field of another type is left out (as absent) and said; the rest is used.
        const auto field = [&](const char* key, std::optional<std::string>& out) {
            // An explicit null reads as absent and is no fault, which lets the null that encode()
            // writes for a missing set come back unchanged.
            const nlohmann::json* v = js::member(*doc, key);
            if (!v || v->is_null()) return;
            if (v->is_string()) out = v->get<std::string>();
            else fault(js::field_invalid_type(key, *v, "a string or null"));
        };
        field("set", s.set);
        field("tonic", s.tonic);
        if (const nlohmann::json* custom = js::member(*doc, "custom"); custom && !custom->is_null()) {
            if (!custom->is_array()) {
                fault(js::field_invalid_type("custom", *custom, "a sequence of chords"));
            } else {
                for (std::size_t i = 0; i < custom->size(); ++i) {
                    const nlohmann::json& v = (*custom)[i];
                    // Every entry is stored, a wrong type as an empty one, so that later entries
                    // keep their slot numbers. Entries past the last slot are stored too but
                    // chords_of ignores them.
                    s.custom.push_back(text_of(v));
                    if (!v.is_null() && !v.is_string()) {
                        fault(js::field_invalid_type(fmt::format("custom[{}]", i), v, "a chord (a string) or null"));
                    } else if (v.is_string() && i >= kCustomSlots) {
                        fault(fmt::format("\"custom[{}]\": there are {} chord slots, so it is not used", i,
                                          kCustomSlots));
                    } else if (v.is_string() && !chord_arg(v.get_ref<const std::string&>(), theory::Key{})) {
                        // The playing key comes from the parameters and is not known here, so a
                        // default key stands in: the check is only whether the text reads as a
                        // chord.
                        fault(fmt::format("\"custom[{}]\": {} is not a chord, so the set's own chord plays in that "
                                          "slot",
                                          i, core::shown_text(v.get_ref<const std::string&>())));
                    }
                }
            }
        }
        // Names the text gives that nothing here has: what plays instead is said.
        if (s.set && !library::find_set(*s.set)) {
            // The front set is the one set_of falls back to, so the message names what will play.
            fault(fmt::format("\"set\": there is no chord set named {}, so {} plays", core::shown_text(*s.set),
                              core::shown_text(library::sets().front().name)));
        }
        if (s.tonic) {
            const std::string_view t = core::trim(*s.tonic);
            const auto p = theory::Pitch::parse_prefix(t);
            // The note name must use up the whole trimmed text: "Eb" passes, while "Eb major"
            // leaves a rest and is a fault.
            if (!p || p->second != t.size()) {
                fault(fmt::format("\"tonic\": {} is not a note name, so the key's notes are spelt as usual",
                                  core::shown_text(*s.tonic)));
            }
        }
    }
    if (why) *why = std::move(faults);
    return s;
}

std::string State::encode() const {
    // The ordered type writes keys in insertion order, so equal states give equal text with "set"
    // first.
    nlohmann::ordered_json doc;
    doc["set"] = set ? nlohmann::ordered_json(*set) : nlohmann::ordered_json(nullptr);
    if (tonic) doc["tonic"] = *tonic;
    if (!custom.empty()) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        // Empty slots are written as null to hold the positions of the chords after them.
        for (const auto& c : custom) list.push_back(c ? nlohmann::ordered_json(*c) : nlohmann::ordered_json(nullptr));
        doc["custom"] = std::move(list);
    }
    return core::json_text(std::move(doc));
}

std::string default_state() { return State{"deep-house", "A", {}}.encode(); }

double param(const dsp::ParamMap& params, std::size_t index) noexcept {
    const auto rows = dsp::records::marlune().params;
    if (index >= rows.size()) {
        std::fputs("a chord generator row index is below 27\n", stderr);
        std::abort();
    }
    const auto it = params.find(rows[index].name);
    // The map's value is passed on unclamped, so callers limit it to their own range.
    return it == params.end() ? rows[index].def : it->second;
}

long param_int(const dsp::ParamMap& params, std::size_t index) noexcept { return rounded(param(params, index)); }

long param_int(const Values& values, std::size_t index) noexcept { return rounded(values[index]); }

Values values_of(const dsp::ParamMap& params) noexcept {
    Values v{};
    // Rows are copied in record order, which lets a Row constant index the array. The record needs
    // at least kParamCount rows, or param() aborts.
    for (std::size_t i = 0; i < kParamCount; ++i) v[i] = param(params, i);
    return v;
}

theory::Key key_of(const dsp::ParamMap& params, const State& state) {
    return key_of(param_int(params, kKey), param_int(params, kScale), state);
}

theory::Key key_of(long key_value, long scale_value, const State& state) {
    const int k = int(std::clamp<long>(key_value, 0, 11));
    const auto s = std::size_t(std::clamp<long>(scale_value, 0, 11));
    theory::Key key;
    key.scale = std::uint8_t(s);
    if (state.tonic) {
        const std::string_view t = core::trim(*state.tonic);
        // The wanted spelling counts only when it names the same pitch class as the key value.
        // "Eb" is used when k is 3; when k is 4 it is passed over and the usual spelling below
        // applies.
        if (auto p = theory::Pitch::parse_prefix(t); p && p->second == t.size() && p->first.pc() == k) {
            key.tonic = p->first;
            return key;
        }
    }
    const auto steps = theory::scales()[s].steps;
    // A scale with a minor third is spelt like its relative major, three semitones up. For k = 0
    // that is 3, a flat key. For k = 1 it is 4, so the tonic is C sharp, while in a major scale k
    // = 1 is itself a flat key and gives D flat.
    const bool minorish = std::find(steps.begin(), steps.end(), 3) != steps.end();
    const int ref = minorish ? (k + 3) % 12 : k;
    const bool flats = ref == 1 || ref == 3 || ref == 5 || ref == 6 || ref == 8 || ref == 10;
    // Each pair is a letter counted from C and its alteration, so {0, 1} is C sharp and {1, -1} is
    // D flat.
    static constexpr theory::Pitch kSharps[12] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {3, 0},
                                                  {3, 1}, {4, 0}, {4, 1}, {5, 0}, {5, 1}, {6, 0}};
    static constexpr theory::Pitch kFlats[12] = {{0, 0}, {1, -1}, {1, 0}, {2, -1}, {2, 0}, {3, 0},
                                                 {4, -1}, {4, 0}, {5, -1}, {5, 0}, {6, -1}, {6, 0}};
    key.tonic = flats ? kFlats[k] : kSharps[k];
    return key;
}

VoiceCfg voice_cfg(const dsp::ParamMap& params, const library::SetDef& set) {
    return voice_cfg(values_of(params), set);
}

// Starts from the producer's row and lets each parameter override it in turn; values below a
// parameter's working range leave the row's choice. The order matters: register moves the range,
// explicit limits then replace it, and the last steps make the result consistent.
VoiceCfg voice_cfg(const Values& params, const library::SetDef& set) noexcept {
    // The set must have a producer. parse_sets gives one to every set it returns.
    const library::ProducerDef& row = *set.producer;
    VoiceCfg c;
    c.rootless = row.rootless;
    c.style = row.style;
    c.voices = row.voices;
    c.range_lo = row.range_lo;
    c.range_hi = row.range_hi;
    c.register_ = row.register_;
    c.bass = row.bass;
    c.lead = 1;
    c.top = 0;

    const long v = param_int(params, kVoicing);
    if (v >= 1 && v <= 7) {
        // Parameter values are one above the style numbers, so 4 is drop2 and 6 is shell. Those
        // two keep the row's rootless setting and the other styles put the root back.
        c.style = std::uint8_t(v - 1);
        if (v != 4 && v != 6) c.rootless = 0;
    }
    if (const long n = param_int(params, kVoices); n >= 3) c.voices = std::uint8_t(std::min<long>(n, 6));
    // Unlike the voice count, 0 is a real choice here and means no bass; only negative values keep
    // the row's.
    if (const long b = param_int(params, kBass); b >= 0) c.bass = std::uint8_t(std::min<long>(b, 2));
    c.top = std::uint8_t(std::clamp<long>(param_int(params, kTop), 0, 9));
    if (const long r = param_int(params, kRegister); r >= 36) {
        // The range moves with the register so that the chord keeps its room on both sides. For
        // the piano row (64, 52 to 84) a register of 70 gives d = 6 and a range of 58 to 90.
        const long d = r - row.register_;
        c.range_lo = std::uint8_t(std::clamp<long>(row.range_lo + d, 24, 96));
        c.range_hi = std::uint8_t(std::clamp<long>(row.range_hi + d, 36, 115));
        c.register_ = std::uint8_t(std::min<long>(r, 127));
    }
    if (const long lo = param_int(params, kRangeLo); lo >= 24) c.range_lo = std::uint8_t(std::min<long>(lo, 127));
    if (const long hi = param_int(params, kRangeHi); hi >= 36) c.range_hi = std::uint8_t(std::min<long>(hi, 127));
    // Keeps at least an octave between the limits: 80 to 84 becomes 80 to 92. Near the top the cap
    // of 127 can make it narrower, but the upper limit never falls below the lower, which
    // std::clamp on the next line requires.
    c.range_hi = std::uint8_t(std::min(std::max<int>(c.range_hi, c.range_lo + 12), 127));
    c.register_ = std::clamp(c.register_, c.range_lo, c.range_hi);
    c.lead = params[kLead] > 0.5 ? 1 : 0;
    return c;
}

core::Result<theory::ChordSym> chord_arg(std::string_view text, const theory::Key& key) {
    // Text that reads both ways is taken as a chord symbol, because that form is tried first.
    auto symbol = theory::ChordSym::parse(text);
    if (symbol) return symbol;
    auto roman = theory::parse_roman(text, key);
    if (roman) return roman;
    return symbol;
}

// The reference points into the library's list, not into the state, so it may outlive the state.
const library::SetDef& set_of(const State& state) {
    const library::SetDef* set = state.set ? library::find_set(*state.set) : nullptr;
    return set ? *set : library::sets().front();
}

library::SetChords chords_of(const library::SetDef& set, const State& state, const theory::Key& key) {
    library::SetChords chords = library::chords(set, key);
    for (std::size_t i = 0; i < kCustomSlots && i < state.custom.size(); ++i) {
        // An empty entry, or one that does not read in this key, leaves the set's own chord in
        // place.
        if (!state.custom[i]) continue;
        auto c = chord_arg(*state.custom[i], key);
        if (!c) continue;
        if (i <= 6) {
            // The rich partner is rebuilt from the custom chord, so both banks follow it. This
            // comes before the next line moves the chord away.
            chords.rich[i] = theory::enrich(*c, key, 1);
            chords.main[i] = std::move(c.value());
        } else {
            // Entries 7 to 11 are the colour slots, so custom[9] replaces colour[2].
            chords.colour[i - 7] = std::move(c.value());
        }
    }
    return chords;
}

// Slots 0 to 6 are main, 7 to 13 rich, 14 to 18 colour and 19 to 23 rich colour.
SlotChords slot_chords(const library::SetChords& chords, const theory::Key& key, int level) {
    SlotChords out;
    out.chords.reserve(kSlots);
    // A rich slot that sounds the same pitch classes as its plain slot is laid out in the alternative style.
    auto add = [&](const theory::ChordSym& chord, std::optional<std::size_t> plain) {
        theory::ChordSym c = theory::complexity(chord, key, level);
        // The comparison uses chords already brought to the complexity level, since these are what
        // sounds. `plain` indexes slots added earlier, so each plain bank must be added before its
        // rich one. The bit is the new chord's own slot, read before the push: rich slot 9
        // matching main slot 2 sets bit 9.
        if (plain && c.pc_mask() == out.chords[*plain].pc_mask()) out.same |= 1u << out.chords.size();
        out.chords.push_back(std::move(c));
    };
    for (std::size_t j = 0; j < 7; ++j) add(chords.main[j], std::nullopt);
    for (std::size_t j = 0; j < 7; ++j) add(chords.rich[j], j);
    for (std::size_t k = 0; k < 5; ++k) add(chords.colour[k], std::nullopt);
    for (std::size_t k = 0; k < 5; ++k) add(theory::enrich(chords.colour[k], key, 1), 14 + k);
    return out;
}

Setup setup(const dsp::ParamMap& params, const State& state) {
    Setup out;
    out.set = &set_of(state);
    out.key = key_of(params, state);
    const int level = int(std::clamp<long>(param_int(params, kComplexity), 0, 4));
    SlotChords slots = slot_chords(chords_of(*out.set, state, out.key), out.key, level);
    out.cfg = voice_cfg(params, *out.set);
    const std::uint8_t o = out.cfg.style;
    const std::uint8_t a = alternative(o);
    static constexpr const char* kBanks[] = {"main", "rich", "colour", "rich colour"};
    for (std::size_t s = 0; s < kSlots; ++s) {
        // The number shown restarts in each bank: slot 16 is in the colour bank, which begins at
        // 14, so it is number 3.
        const std::size_t bank = s < 7 ? 0 : s < 14 ? 1 : s < 19 ? 2 : 3;
        static constexpr std::size_t kFirst[] = {0, 7, 14, 19};
        // Only rich and rich colour slots can have this bit set, so main and colour slots keep the
        // configured style.
        const bool same = (slots.same >> s) & 1u;
        out.slots.push_back({std::move(slots.chords[s]), kBanks[bank], s, s - kFirst[bank] + 1, same ? a : o});
    }
    return out;
}

}  // namespace marlune

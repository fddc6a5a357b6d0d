// Naming a tone list, thinning a chord to a level and enriching it with tones that fit the key.
#include <algorithm>

#include "marlune/theory.h"

namespace marlune::theory {
namespace {

// C++ lets % keep the sign, so a second step lifts negatives: -1 stays -1, then becomes 11.
int pitch_class(int v) noexcept { return ((v % 12) + 12) % 12; }

bool in(std::uint16_t mask, int pc) noexcept { return (mask >> pitch_class(pc)) & 1u; }

// The scale enrich chooses from: the key's own when it holds the chord, else a scale on the tonic that does,
// else one on the chord's root that suits its quality.
std::uint16_t choosing_scale(const ChordSym& c, const Key& key) {
    const std::uint16_t chord = c.pc_mask();
    if ((chord & ~key.mask()) == 0) return key.mask();
    // The order is a preference: the first scale that holds the whole chord wins, so reordering
    // the list changes which tones enrich adds.
    static constexpr std::size_t kTried[] = {7, 1, 4, 6, 5, 2, 3, 0};
    for (std::size_t s : kTried) {
        const std::uint16_t m = scale_mask(s, key.tonic.pc());
        if ((chord & ~m) == 0) return m;
    }
    // Nothing tried holds the chord, and these fallbacks need not hold it either. The major third
    // with a flat seventh is tested first, so it decides even when a minor third is present too.
    const int root = c.root.pc();
    if (has(c.tones, 3, 0) && has(c.tones, 7, -1)) return scale_mask(7, root);
    if (c.is_diminished()) return scale_mask(11, root);
    if (has(c.tones, 3, -1)) return scale_mask(4, root);
    return scale_mask(0, root);
}

}  // namespace

// Turns the tones into flags, takes the head from the first branch that matches, then appends
// suspensions, alterations and additions in that order.
std::string canonical_suffix(const Tones& t) {
    if (is_power(t)) return "5";
    const bool min3 = has(t, 3, -1), maj3 = has(t, 3, 0);
    const bool sus2 = has_degree(t, 2) && !has_degree(t, 3);
    const bool sus4 = has_degree(t, 4) && !has_degree(t, 3);
    const bool flat5 = has(t, 5, -1), sharp5 = has(t, 5, 1);
    const bool dim7 = has(t, 7, -2), min7 = has(t, 7, -1), maj7 = has(t, 7, 0);
    const bool sixth = has(t, 6, 0), nine = has(t, 9, 0), eleven = has(t, 11, 0), thirteen = has(t, 13, 0);
    const bool seventh = dim7 || min7 || maj7;

    // A natural eleventh over a major third alone does not raise the number: 1 3 5 b7 9 11 keeps n
    // at 9, and major_branch names the eleventh, giving 9add11.
    int n = 7;
    if (seventh && thirteen) {
        n = 13;
    } else if (seventh && eleven && (!maj3 || min3)) {
        n = 11;
    } else if (seventh && nine) {
        n = 9;
    }

    std::vector<std::string> alts;
    if (has(t, 9, -1)) alts.push_back("b9");
    if (has(t, 9, 1)) alts.push_back("#9");
    if (has(t, 11, 1)) alts.push_back("#11");
    if (has(t, 13, -1)) alts.push_back("b13");
    std::vector<std::string> adds;

    std::string head;
    bool dim_seventh_head = false;
    // Shared by the minor and the general heads; it appends to head, alts and adds by reference.
    // True tells the caller to discard them and return 7alt.
    auto major_branch = [&](bool after_m) -> bool {
        if (maj7) {
            head += after_m ? "Maj" : "maj";
            head += std::to_string(n);
        } else if (min7) {
            if (maj3 && has(t, 9, -1) && has(t, 9, 1) && has(t, 13, -1)) return true;
            head += std::to_string(n);
        } else if (sixth) {
            head += "6";
            if (nine) head += "/9";
        }
        // Altered fifths go to the front so that they are named before the ninths: 1 3 b5 b7 b9
        // gives 7b5b9.
        if (seventh && sharp5) alts.insert(alts.begin(), "#5");
        if (flat5 && !min3) alts.insert(alts.begin(), "b5");
        if (nine && !sixth && !seventh) adds.push_back("add9");
        if (eleven && !seventh) adds.push_back("add11");
        if (maj3 && !min3 && seventh && eleven && n < 11) adds.push_back("add11");
        return false;
    };

    // The diminished heads must be tested before plain minor, which would match the same tones and
    // leave the flat fifth unnamed.
    if (min3 && flat5 && dim7) {
        // The literal is split because a hex escape would otherwise take the 7 as one more digit.
        head = "\xC2\xB0" "7";
        dim_seventh_head = true;
    } else if (min3 && flat5 && min7) {
        head = "m";
        head += std::to_string(eleven ? 11 : nine ? 9 : 7);
        head += "b5";
    } else if (min3 && flat5 && !seventh) {
        head = "\xC2\xB0";
    } else if (min3 && sharp5 && maj3 && !seventh) {
        head = "+";
    } else if (min3) {
        head = "m";
        if (major_branch(true)) return "7alt";
    } else if (sharp5 && maj3 && !seventh) {
        head = "+";
    } else {
        if (major_branch(false)) return "7alt";
    }

    std::string out = head;
    if (sus2) out += "sus2";
    if (sus4) out += "sus4";
    if (dim_seventh_head) {
        if (nine) adds.push_back("add9");
        if (eleven) adds.push_back("add11");
    }
    for (const std::string& a : alts) out += a;
    for (const std::string& a : adds) out += a;
    // An empty suffix stays empty, so a root with just a major third is named like the full chord,
    // while one with just a minor third becomes mno5.
    if (!has_degree(t, 5) && !out.empty()) {
        if ((!min3 && maj3 && !seventh) || (min3 && !flat5 && !seventh)) out += "no5";
    }
    return out;
}

// Levels above 2 add tones through enrich, level 2 changes nothing, and lower levels keep degrees
// up to 7 or 5, so sus2 and sus4 survive even at level 0.
ChordSym complexity(const ChordSym& chord, const Key& key, int level) {
    if (level >= 4) return enrich(chord, key, 2);
    if (level == 3) return enrich(chord, key, 1);
    if (level == 2) return chord;
    if (level <= 0 && is_power(chord.tones)) return chord;
    Tones kept;
    const int top = level <= 0 ? 5 : 7;
    for (const Tone& t : chord.tones) {
        if (t.degree >= 1 && t.degree <= top) kept.push_back(t);
    }
    if (level == 1 && has_degree(kept, 6) && has_degree(kept, 7)) {
        std::erase_if(kept, [](const Tone& t) { return t.degree == 6; });
    }
    if (kept == chord.tones) return chord;
    return chord.with_tones(std::move(kept));
}

// Adds up to extra tones, a seventh before the tensions. A power chord instead gains a third,
// whatever extra says.
ChordSym enrich(const ChordSym& chord, const Key& key, int extra) {
    const int root = chord.root.pc();
    if (is_power(chord.tones)) {
        Tones t = chord.tones;
        t.push_back(in(key.mask(), root + 4) ? Tone{3, 0} : Tone{3, -1});
        return chord.with_tones(std::move(t));
    }
    const bool maj3 = has(chord.tones, 3, 0);
    if (has(chord.tones, 7, -2) || (has(chord.tones, 5, 1) && maj3 && !has(chord.tones, 7, -1))) return chord;

    const std::uint16_t scale = choosing_scale(chord, key);
    // Judged on the chord as given: a flat seventh added below does not make it dominant.
    const bool dominant = maj3 && has(chord.tones, 7, -1);
    Tones t = chord.tones;
    int added = 0;
    if (extra > 0 && !has_degree(t, 6) && !has_degree(t, 7)) {
        const bool dim = chord.is_diminished();
        // The flat seventh is tried first. For G in C major, 7 + 10 folds to 5, which is in the
        // key, so G becomes G7.
        if (in(scale, root + 10)) {
            t.push_back({7, -1});
            ++added;
        } else if (in(scale, root + (dim ? 9 : 11))) {
            t.push_back({7, std::int8_t(dim ? -2 : 0)});
            ++added;
        }
    }
    struct Tension {
        std::uint8_t degree;
        int semis;
    };
    static constexpr Tension kTensions[] = {{9, 2}, {11, 5}, {13, 9}};
    for (const Tension& x : kTensions) {
        if (added >= extra) break;
        if (has_degree(chord.tones, x.degree)) continue;
        if (x.degree == 9 && has_degree(chord.tones, 2)) continue;
        if (x.degree == 11 && has_degree(chord.tones, 4)) continue;
        if (x.degree == 11) {
            const bool other_third = std::any_of(chord.tones.begin(), chord.tones.end(),
                                                 [](const Tone& u) { return u.degree == 3 && u.alt != -1; });
            if (other_third) {
                // Over a major third only the raised eleventh is considered. Fmaj9 in C major with
                // extra 1 gets it, as 5 + 6 = 11 is in the key.
                if (in(scale, root + 6) && has_degree(t, 7)) {
                    t.push_back({11, 1});
                    ++added;
                }
                continue;
            }
        }
        if (in(scale, root + x.semis)) {
            t.push_back({x.degree, 0});
            // A dominant takes the lowered ninth or thirteenth without a test against the scale.
            ++added;
        } else if (dominant && x.degree != 11) {
            t.push_back({x.degree, -1});
            ++added;
        }
    }
    if (added == 0) return chord;
    return chord.with_tones(std::move(t));
}

}  // namespace marlune::theory

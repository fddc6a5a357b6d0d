// Typed number texts drawn for the unit sweeps: a number with a sign or none (one ASCII sign, two, another
// script's), then nothing, a spelling of any unit kind (maybe in upper case) or a misspelling, after no space, an
// ASCII one, another script's or a character that is no space; with what the reader must make of it in a unit.
#pragma once

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "core/number_read.h"
#include "core/text.h"

namespace korvane_test {

struct UnitText {
    std::string text;
    // When the text must be taken: the same number written plainly in the unit's base unit, with the same sign
    // ("+0.5e3" for "+0.5 s" in ms); none when it must be refused.
    std::optional<std::string> plain;
    // A unit the text gives that the reader refuses as a unit (and names): a spelling of another kind or a
    // misspelling, after a sign taken and a space taken, holding no digit; empty otherwise.
    std::string refused_unit;
};

inline UnitText draw_unit_text(std::mt19937& random, core::Unit unit) {
    const auto pick = [&](const auto& from) { return from[random() % std::size(from)]; };
    const std::pair<const char*, bool> signs[] = {{"", true},    {"+", true},       {"-", true},      {"+-", false},
                                                  {"--", false}, {"++", false},     {"\u2212", false}, {"\uff0b", false}};
    const std::pair<const char*, bool> spaces[] = {{"", true},       {" ", true},       {"\u00a0", true},
                                                   {"\u2009", true}, {"\u3000", true},  {"\u202f", true},
                                                   {"\t", true},     {"\u200b", false}, {"_", false},
                                                   {"\u00b7", false}};
    const char* const numbers[] = {"0", "1", "2", "0.5", "1.25", "0.3", "12", "0.001", "150"};
    const char* const misspelled[] = {"dBB", "Hzz",  "kkHz", "mss",     "secs",           "%%", "stt", "centz",
                                      "beatss", "bpmm", ":one", "octt", "degg",           "MHz", "mHz", "min",
                                      "garbage", "\u0434\u0411", "e", "ee", "x"};
    const core::UnitKind kinds[] = {core::UnitKind::db,      core::UnitKind::hz,      core::UnitKind::ms,
                                    core::UnitKind::seconds, core::UnitKind::percent, core::UnitKind::semitones,
                                    core::UnitKind::cents,   core::UnitKind::beats,   core::UnitKind::bpm,
                                    core::UnitKind::ratio,   core::UnitKind::octaves, core::UnitKind::degrees};
    const auto [sign, sign_taken] = pick(signs);
    const auto [space, space_taken] = pick(spaces);
    const std::string number = pick(numbers);
    std::string spelled;
    bool unit_taken = true;
    int power = 0;
    switch (random() % 4) {
        case 0: break;
        case 1:
        case 2: {
            const auto spellings = core::unit_spellings(pick(kinds));
            const core::UnitSpelling& s = spellings[random() % spellings.size()];
            spelled = std::string(s.text);
            if (random() % 2) {
                for (char& ch : spelled) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            }
            const auto own = core::unit_spellings(unit.kind);
            const auto match = std::find_if(own.begin(), own.end(), [&](const core::UnitSpelling& o) {
                return core::equals_ignoring_ascii_case(o.text, s.text);
            });
            unit_taken = match != own.end();
            if (unit_taken) power = match->power;
            break;
        }
        default:
            spelled = pick(misspelled);
            unit_taken = unit.kind == core::UnitKind::word && core::equals_ignoring_ascii_case(unit.word, spelled);
            break;
    }
    UnitText out;
    out.text = std::string(sign) + number + (spelled.empty() ? "" : space + spelled);
    if (sign_taken && unit_taken && (spelled.empty() || space_taken)) {
        out.plain = std::string(sign) + number + "e" + std::to_string(power);
    }
    const bool digits = std::any_of(spelled.begin(), spelled.end(), [](char ch) { return std::isdigit(ch); });
    if (!out.plain && sign_taken && space_taken && !spelled.empty() && !digits) out.refused_unit = spelled;
    return out;
}

}  // namespace korvane_test

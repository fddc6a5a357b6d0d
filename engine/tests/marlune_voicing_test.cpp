// Voicing: the tones chosen, the inversion and octave that win, the bass, and the properties every voicing
// keeps (ascending, unique, at most 12 notes, inside 0..127, nothing allocated).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "marlune/voicing.h"
#include "marlune_support.h"
#include "support/alloc_count.h"

namespace {

using namespace marlune;
using marlune_test::chord;

VoiceCfg cfg(std::uint8_t style, std::uint8_t voices, std::uint8_t lo, std::uint8_t hi, std::uint8_t reg,
             std::uint8_t bass, std::uint8_t rootless = 0, std::uint8_t top = 0) {
    return VoiceCfg{rootless, 1, style, voices, lo, hi, reg, bass, top};
}

std::vector<int> notes(const voicing::Voiced& v) { return {v.notes.begin(), v.notes.begin() + v.count}; }
std::vector<int> pcs(const voicing::Voiced& v, int root) {
    std::vector<int> out;
    for (int n : notes(v)) out.push_back(((n - root) % 12 + 12) % 12);
    return out;
}

TEST(MarluneVoicing, ACloseTriadTakesThirdFifthAndRootNearTheRegister) {
    const auto v = voicing::voice(chord("C").rt(), cfg(0, 4, 52, 84, 64, 0), {});
    // Three voices (no fourth is added to a close triad); the candidates around 64: C4 E4 G4 (mean 63.67) is
    // nearest, and its thirds above 60 pay nothing.
    EXPECT_EQ(notes(v), (std::vector<int>{60, 64, 67}));
    EXPECT_EQ(v.bass, 0);
}

TEST(MarluneVoicing, RootlessThirteenthKeepsThirdSeventhThirteenthAndNinth) {
    const auto v = voicing::voice(chord("C13").rt(), cfg(0, 4, 52, 84, 64, 0, 1), {});
    auto p = pcs(v, 0);
    std::sort(p.begin(), p.end());
    EXPECT_EQ(p, (std::vector<int>{2, 4, 9, 10}));  // 9, 3, 13, b7: no root, no fifth
}

TEST(MarluneVoicing, ThePianoBassPlaysTheRootAnOctaveOrTwoBelow) {
    // The piano producer: 4 voices, close, bass an octave down.
    for (const auto& [mode, bass] : {std::pair{1, 48}, std::pair{2, 36}}) {
        const auto v = voicing::voice(chord("C7").rt(), cfg(0, 4, 57, 84, 64, std::uint8_t(mode)), {});
        auto p = pcs(v, 0);
        std::sort(p.begin(), p.end());
        EXPECT_EQ(p, (std::vector<int>{4, 7, 10})) << mode;  // third, fifth, b7: the bass has the root
        ASSERT_GE(v.notes[0], 57) << mode;
        EXPECT_EQ(v.bass, bass) << mode;
        const auto all = v.all();
        EXPECT_EQ(all.notes[0], bass) << mode;
        EXPECT_EQ(all.count, v.count + 1) << mode;
    }
}

TEST(MarluneVoicing, ADiminishedSeventhKeepsItsRoot) {
    const auto v = voicing::voice(chord("Cdim7").rt(), cfg(0, 4, 52, 84, 64, 1, 1), {});
    auto p = pcs(v, 0);
    std::sort(p.begin(), p.end());
    EXPECT_EQ(p, (std::vector<int>{0, 3, 6, 9}));
}

TEST(MarluneVoicing, ASlashChordWithoutBassGainsItsBassNoteBelow) {
    // Close C/E, no bass mode: with C at the bottom an E is added below it.
    const auto v = voicing::voice(chord("C/E").rt(), cfg(0, 4, 52, 84, 62, 0), {});
    ASSERT_GT(v.count, 0);
    EXPECT_EQ(v.notes[0] % 12, 4);
    EXPECT_EQ(v.bass, 0);
}

TEST(MarluneVoicing, TopToneAndRangeAreHonoured) {
    // top 3 on a sus4 chord: the 4 on top satisfies it.
    const auto sus = voicing::voice(chord("Csus4").rt(), cfg(0, 4, 52, 84, 64, 0, 0, 3), {});
    EXPECT_EQ(sus.notes[sus.count - 1] % 12, 5);
    // range 70..82 with register 76 after a low chord: the winner lies inside the range.
    voicing::Voiced low;
    low.notes = {40, 44, 47};
    low.count = 3;
    const auto v = voicing::voice(chord("Am").rt(), cfg(0, 4, 70, 82, 76, 0), low);
    EXPECT_GE(v.notes[0], 70);
    EXPECT_LE(v.notes[v.count - 1], 82);
}

TEST(MarluneVoicing, VoiceLeadingMovesLittle) {
    const VoiceCfg c = cfg(0, 4, 52, 84, 64, 0);
    const auto first = voicing::voice(chord("C").rt(), c, {});
    const auto second = voicing::voice(chord("F").rt(), c, first);
    int moved = 0;
    for (std::size_t i = 0; i < 3; ++i) moved += std::abs(int(second.notes[i]) - int(first.notes[i]));
    EXPECT_LE(moved, 3);  // C E G -> C F A: two voices move by a tone and a semitone
}

TEST(MarluneVoicing, EveryStyleGivesAscendingUniqueNotesInRangeWithoutAllocating) {
    std::mt19937 rng(5);
    const char* symbols[] = {"C", "Am9", "F#m7b5/C", "Bb13#11", "E7alt", "D5", "Gsus2", "Ebdim7", "Ab6/9", "C/E",
                             "Fmaj9#11", "B+7"};
    std::vector<voicing::Chord> chords;
    for (const char* s : symbols) chords.push_back(chord(s).rt());
    std::size_t checked = 0;
    voicing::Voiced prev;
    korvane_test::AllocScope scope;
    for (int i = 0; i < 4000; ++i) {
        VoiceCfg c;
        c.rootless = std::uint8_t(rng() % 2);
        c.lead = std::uint8_t(rng() % 2);
        c.style = std::uint8_t(rng() % 7);
        c.voices = std::uint8_t(rng() % 7);
        c.range_lo = std::uint8_t(24 + rng() % 73);
        c.range_hi = std::uint8_t(std::min<int>(c.range_lo + 12 + int(rng() % 40), 127));
        c.register_ = std::uint8_t(c.range_lo + rng() % (c.range_hi - c.range_lo + 1));
        c.bass = std::uint8_t(rng() % 3);
        c.top = std::uint8_t(rng() % 10);
        const auto v = voicing::voice(chords[rng() % chords.size()], c, prev);
        prev = v;
        const auto all = v.all();
        bool ok = v.count > 0 && v.count <= 12 && all.count <= 12;
        for (std::size_t k = 1; k < v.count; ++k) ok = ok && v.notes[k] > v.notes[k - 1];
        for (std::size_t k = 1; k < all.count; ++k) ok = ok && all.notes[k] > all.notes[k - 1];
        for (std::size_t k = 0; k < all.count; ++k) ok = ok && all.notes[k] <= 127;
        if (!ok) break;
        ++checked;
    }
    const std::size_t allocations = scope.count();
    EXPECT_EQ(checked, 4000u);
    EXPECT_EQ(allocations, 0u);
}

}  // namespace

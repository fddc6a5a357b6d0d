// The mono/duo synthesizer's arpeggiator and step sequencer, as tables of the events they schedule.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dsp/sorva/params.h"
#include "dsp/sorva/rows.h"
#include "dsp/sorva/seq.h"
#include "tempo/tempo_map.h"

namespace dsp::sorva::seq {
void PrintTo(const SeqEvent& e, std::ostream* os) {
    *os << "{t " << e.time << " kind " << int(e.kind) << " note " << int(e.note) << " vel " << int(e.velocity)
        << (e.slide ? " slide" : "") << (e.accent ? " accent" : "") << "}";
}
}  // namespace dsp::sorva::seq

namespace {

namespace row = dsp::sorva::row;
using dsp::sorva::seq::Gen;
using dsp::sorva::seq::SeqEvent;

constexpr std::uint8_t C4 = 60, E4 = 64, G4 = 67;

std::vector<float> params(std::initializer_list<std::pair<std::size_t, float>> set) {
    std::vector<float> p;
    for (const auto& spec : dsp::sorva::rows()) p.push_back(float(spec.def));
    for (const auto& [r, v] : set) p[r] = v;
    return p;
}

std::size_t step_row(int step, std::size_t field) { return row::step1 + std::size_t(step) * dsp::sorva::kStepStride + field; }

// A generator configured at 120 bpm and 48 kHz (1/16 steps of 6000 samples), host stopped.
Gen configured(const std::vector<float>& p) {
    Gen g;
    g.configure(p);
    g.align(120.0, 48000.0f, false, false, 0, 0, nullptr);
    return g;
}

// Every event due before `end`, asked for block by block as the processor does.
std::vector<SeqEvent> drain(Gen& g, std::uint64_t from, std::uint64_t end, std::uint64_t block = 512) {
    std::vector<SeqEvent> out;
    for (std::uint64_t until = from + block; until <= end; until += block) {
        while (auto e = g.pop_due(until)) out.push_back(*e);
    }
    return out;
}

std::vector<std::uint8_t> notes_on(const std::vector<SeqEvent>& events) {
    std::vector<std::uint8_t> notes;
    for (const SeqEvent& e : events) {
        if (e.kind != SeqEvent::note_off) notes.push_back(e.note);
    }
    return notes;
}

SeqEvent on(std::uint64_t t, std::uint8_t note, std::uint8_t kind = SeqEvent::note_on, bool slide = false,
            std::uint8_t vel = 100, bool accent = false) {
    return SeqEvent{t, kind, slide, accent, note, vel};
}
SeqEvent off(std::uint64_t t, std::uint8_t note) { return SeqEvent{t, SeqEvent::note_off, false, false, note, 0}; }

TEST(SorvaArp, ModesAndOctaves) {
    struct Case {
        const char* name;
        float mode, octaves;
        std::vector<std::uint8_t> keys;  // in press order
        std::vector<std::uint8_t> want;
    };
    const Case cases[] = {
        {"up", 0, 2, {E4, C4, G4}, {60, 64, 67, 72, 76, 79, 60, 64}},
        {"down", 1, 2, {E4, C4, G4}, {79, 76, 72, 67, 64, 60, 79, 76}},
        {"up_down", 2, 1, {E4, C4, G4}, {60, 64, 67, 64, 60, 64, 67, 64}},
        {"up_down one key", 2, 1, {E4}, {64, 64, 64, 64}},
        {"order", 3, 1, {G4, C4, E4}, {67, 60, 64, 67, 60, 64}},
        {"up, four octaves cap at 127", 0, 4, {G4 + 36}, {103, 115, 127, 127}},
    };
    for (const Case& c : cases) {
        Gen g = configured(params({{row::arp_on, 1}, {row::arp_mode, c.mode}, {row::arp_octaves, c.octaves}}));
        for (std::uint8_t k : c.keys) g.note_on(k, 100, 0, false);
        const auto events = drain(g, 0, 6000 * c.want.size());
        EXPECT_EQ(notes_on(events), c.want) << c.name;
    }
}

TEST(SorvaArp, RandomModeRepeatsAfterAFreshStart) {
    auto run = [] {
        Gen g = configured(params({{row::arp_on, 1}, {row::arp_mode, 4}, {row::arp_octaves, 3}}));
        for (std::uint8_t k : {C4, E4, G4}) g.note_on(k, 100, 0, false);
        return notes_on(drain(g, 0, 6000 * 16));
    };
    const auto first = run();
    EXPECT_EQ(first, run());
    ASSERT_EQ(first.size(), 16u);
    EXPECT_NE(std::count(first.begin(), first.end(), first[0]), 16);  // it does move around
}

TEST(SorvaArp, StepTimesGateAndSwing) {
    struct Case {
        const char* name;
        float gate, swing;
        std::vector<SeqEvent> want;  // for the single held key C4 pressed at 0, over three steps
    };
    const Case cases[] = {
        {"gate 0.5: notes end halfway", 0.5f, 0.0f,
         {on(0, C4), off(3000, C4), on(6000, C4), off(9000, C4), on(12000, C4), off(15000, C4)}},
        {"swing 0.5: odd steps half a step late", 0.5f, 0.5f,
         {on(0, C4), off(3000, C4), on(9000, C4), off(12000, C4), on(12000, C4), off(15000, C4)}},
        {"gate 0.75 with swing: the odd note still sounds at the even step", 0.75f, 0.5f,
         {on(0, C4), off(4500, C4), on(9000, C4), off(12000, C4), on(12000, C4), off(16500, C4)}},
        {"gate 1: legato slides, no note-offs", 1.0f, 0.0f,
         {on(0, C4), on(6000, C4, SeqEvent::legato_on, true), on(12000, C4, SeqEvent::legato_on, true)}},
    };
    for (const Case& c : cases) {
        Gen g = configured(params({{row::arp_on, 1}, {row::arp_gate, c.gate}, {row::arp_swing, c.swing}}));
        EXPECT_EQ(g.step_length(), 6000.0);
        g.note_on(C4, 100, 0, false);
        EXPECT_EQ(drain(g, 0, 17000, 250), c.want) << c.name;
    }
}

TEST(SorvaArp, LatchAndRelease) {
    // Without the latch, letting go of the last key stops at once with the sounding note's end.
    Gen plain = configured(params({{row::arp_on, 1}}));
    plain.note_on(C4, 100, 0, false);
    EXPECT_EQ(drain(plain, 0, 1000), std::vector<SeqEvent>{on(0, C4)});
    const auto ended = plain.key_off(C4);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->kind, SeqEvent::note_off);
    EXPECT_EQ(ended->note, C4);
    EXPECT_FALSE(plain.running());

    // With it, the pattern plays on; the next key after all were let go replaces the chord.
    Gen latched = configured(params({{row::arp_on, 1}, {row::arp_latch, 1}}));
    latched.note_on(C4, 100, 0, false);
    latched.note_on(E4, 100, 0, false);
    EXPECT_FALSE(latched.key_off(C4));
    EXPECT_FALSE(latched.key_off(E4));
    EXPECT_EQ(notes_on(drain(latched, 0, 24000)), (std::vector<std::uint8_t>{60, 64, 60, 64}));
    latched.note_on(G4, 100, 24000, false);
    EXPECT_EQ(notes_on(drain(latched, 24000, 48000)), (std::vector<std::uint8_t>{67, 67, 67, 67}));
}

TEST(SorvaArp, StartsOnTheHostGridWhilePlaying) {
    struct Case {
        std::uint64_t key_at;
        std::uint64_t first;
    };
    for (const Case c : {Case{7000, 12000}, Case{12000, 12000}, Case{0, 0}, Case{12001, 18000}}) {
        Gen g = configured(params({{row::arp_on, 1}}));
        g.align(120.0, 48000.0f, true, false, c.key_at, 0, nullptr);
        g.note_on(C4, 100, c.key_at, true);
        const auto events = drain(g, c.key_at, c.key_at + 20000);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].time, c.first) << c.key_at;
    }
    // Halving the tempo keeps the next step where it was and spaces the later ones twice as far.
    Gen g = configured(params({{row::arp_on, 1}, {row::arp_gate, 1}}));
    g.note_on(C4, 100, 0, false);
    EXPECT_EQ(drain(g, 0, 7000, 7000).size(), 2u);  // steps 0 and 1
    g.align(60.0, 48000.0f, false, false, 0, 7000, nullptr);
    std::vector<std::uint64_t> times;
    for (const SeqEvent& e : drain(g, 7000, 40000, 1000)) times.push_back(e.time);
    EXPECT_EQ(times, (std::vector<std::uint64_t>{12000, 24000, 36000}));
}

TEST(SorvaSeq, TieGlideRestAndAccent) {
    // Steps 1..6: plain, tie, plain (after the tie), glide, rest after a tied step, plain; length 6.
    auto p = params({{row::seq_on, 1}, {row::seq_length, 6}, {row::seq_gate, 0.5f}});
    p[step_row(0, 0)] = 0;
    p[step_row(1, 0)] = 2;
    p[step_row(1, 2)] = 1;  // tie into step 3
    p[step_row(2, 0)] = 4;
    p[step_row(2, 3)] = 1;  // accent
    p[step_row(2, 4)] = 1;  // glide into step 4
    p[step_row(2, 2)] = 0;
    p[step_row(3, 0)] = 5;
    p[step_row(3, 2)] = 1;  // tie into the rest
    p[step_row(4, 1)] = 0;  // rest
    p[step_row(5, 0)] = 7;
    Gen g = configured(p);
    g.note_on(C4, 110, 0, false);
    const std::vector<SeqEvent> want = {
        on(0, 60),                                           // step 1
        off(3000, 60),                                       // its gate
        on(6000, 62),                                        // step 2, tied: no gate-off
        on(12000, 64, SeqEvent::legato_on, false, 127, true),  // step 3: legato after the tie, accented
        on(18000, 65, SeqEvent::legato_on, true),            // step 4: slides in after the glide
        off(30000, 65),                                      // step 5 rests on through the tie; step 6 ends it
        on(30000, 67),                                       //
        off(33000, 67),                                      //
        on(36000, 60),                                       // the pattern starts over
    };
    EXPECT_EQ(drain(g, 0, 36500, 250), want);
}

TEST(SorvaSeq, LatchTransposesAndRestsEndNotes) {
    auto p = params({{row::seq_on, 1}, {row::seq_length, 2}, {row::seq_latch, 1}});
    p[step_row(1, 1)] = 0;  // step 2 rests
    Gen g = configured(p);
    g.note_on(C4, 100, 0, false);
    EXPECT_EQ(drain(g, 0, 1000, 1000), std::vector<SeqEvent>{on(0, C4)});
    EXPECT_FALSE(g.key_off(C4));
    g.note_on(E4, 100, 1000, false);  // a new key transposes the running pattern
    const std::vector<SeqEvent> want = {off(3000, 60), on(12000, 64), off(15000, 64)};
    EXPECT_EQ(drain(g, 1000, 23000, 250), want);
    EXPECT_TRUE(g.running());
}

// With the host's tempo map, a change of meter restarts the pattern at its first step.
TEST(SorvaSeq, PatternRestartsAtAMeterChange) {
    tempo::TempoMap map;
    map.tempo = {{0.0, 0.0, 120.0, 120.0, std::numeric_limits<double>::infinity()}};
    map.meter = {{0.0, 0.0, 4, 4}, {1.0, 2.0, 3, 4}};  // 3/4 from beat 2, the 9th 1/16 step
    auto p = params({{row::seq_on, 1}, {row::seq_length, 3}});
    for (int i = 0; i < 3; ++i) p[step_row(i, 0)] = float(i);
    Gen g;
    g.configure(p);
    std::vector<std::uint8_t> heard;
    for (std::uint64_t block = 0; block < 12; ++block) {
        const std::uint64_t pos = block * 6000;
        g.align(120.0, 48000.0f, true, block > 0, pos, 0, &map);
        if (block == 0) g.note_on(C4, 100, 0, true);
        while (auto e = g.pop_due(pos + 6000)) {
            if (e->kind != SeqEvent::note_off) heard.push_back(e->note);
        }
    }
    EXPECT_EQ(heard, (std::vector<std::uint8_t>{60, 61, 62, 60, 61, 62, 60, 61, 60, 61, 62, 60}));
}

}  // namespace

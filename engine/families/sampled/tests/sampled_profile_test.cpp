// The playing profiles: the keyboard-like Generic and the Fretted string player.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/sampled/profile.h"
#include "sampled_inst.h"

namespace {

using namespace sampled_test;
namespace pf = dsp::sampled::profile;
using dsp::sampled::voice::Voice;
using dsp::sampled::voice::Voices;

// A long looped level sample, so voices ring until released.
ld::Layer ringing_layer(std::uint16_t id, float level = 0.5f) {
    return layer(1, 127, {smp(level_pcm(level, 96000), std::make_pair(1000.0, 90000.0))}, id);
}

struct Rig {
    ld::Inst inst;
    Voices voices;
    pf::Settings settings;
    std::uint32_t rng = 625341585u;
    std::uint64_t now = 0;
    std::size_t art = 0;

    pf::Cx cx() { return pf::Cx{inst, voices, settings, rng, art, now}; }
    // Moves time on by ms and renders the voices over it (fades and releases move).
    void advance(double ms) {
        const std::size_t n = std::size_t(ms * 48);
        std::vector<float> l(n), r(n);
        for (std::size_t i = 0; i < Voices::kVoices; ++i) {
            if (voices.voice[i].active) voices.render(i, inst, {1, 0}, l.data(), r.data(), n);
        }
        now += n;
    }
    std::vector<const Voice*> sounding(int tag) const {
        std::vector<const Voice*> out;
        for (const Voice& v : voices.voice) {
            if (v.active && v.tag == tag && v.fade_step == 0) out.push_back(&v);
        }
        return out;
    }
    const Voice* newest() const {
        const Voice* best = nullptr;
        for (const Voice& v : voices.voice) {
            if (v.active && (!best || v.stamp > best->stamp)) best = &v;
        }
        return best;
    }
};

TEST(SampledGeneric, ARepeatedKeyChokesAndEachNoteOffSoundsOneReleaseNoise) {
    Rig rig;
    rig.inst.arts.push_back(art(ld::Kind::sustain, {zone(60, 0, 127, {ringing_layer(0)})}));
    rig.inst.arts.push_back(art(ld::Kind::release, {zone(60, 0, 127, {ringing_layer(1, 0.1f)})}));
    finish(rig.inst);
    pf::Generic g;
    auto cx = rig.cx();
    g.note_on(cx, 0, 60, 100);
    const Voice* first = rig.newest();
    g.note_on(cx, 0, 60, 100);
    EXPECT_NEAR(first->fade_step, 1.0f / (0.025f * 48000), 1e-9);
    EXPECT_EQ(rig.sounding(60).size(), 1u);
    // Two voices of the key (the choked one is no longer held): one release noise.
    g.note_on(cx, 0, 60, 100);
    rig.voices.voice[1].held = true;
    rig.voices.voice[1].fade_step = 0;
    g.note_off(cx, 0, 60);
    int noises = 0;
    for (const Voice& v : rig.voices.voice) {
        if (v.active && v.tag == 0xff) {
            ++noises;
            EXPECT_EQ(v.art, 1);
            EXPECT_NEAR(v.gain, 0.5f, 1e-6);
        }
    }
    EXPECT_EQ(noises, 1);
    EXPECT_TRUE(rig.voices.voice[1].releasing);
    EXPECT_TRUE(rig.voices.voice[2].releasing);
    EXPECT_FALSE(rig.voices.voice[0].releasing);  // choked: fading, not released
    // Note voice values: velocity 127 plays at full level, 0 humanize adds no delay.
    EXPECT_NEAR(rig.voices.voice[2].gain, 100.0f / 127 * 0.45f + 0.55f, 1e-5);
    EXPECT_EQ(rig.voices.voice[2].delay, 0u);
}

TEST(SampledGeneric, VelocityCurveAndHumanize) {
    Rig rig;
    rig.inst.arts.push_back(art(ld::Kind::sustain, {zone(60, 0, 127, {ringing_layer(0)})}));
    finish(rig.inst);
    auto cx = rig.cx();
    EXPECT_NEAR(cx.vel(64), 64.0f, 1e-4);
    rig.settings.vel_curve = 1;
    EXPECT_NEAR(cx.vel(64), std::sqrt(64.0f / 127) * 127, 1e-3);
    rig.settings.vel_curve = -1;
    EXPECT_NEAR(cx.vel(64), 64.0f * 64 / 127, 1e-3);
    EXPECT_EQ(cx.vel(0), 1.0f);
    rig.settings.vel_curve = 0;
    rig.settings.humanize = 1;
    float lo = 127, hi = 0;
    std::uint32_t most_delay = 0;
    for (int k = 0; k < 200; ++k) {
        const auto r = cx.note_req(0, 0, 60, 64, -1);
        lo = std::min(lo, r.vel);
        hi = std::max(hi, r.vel);
        most_delay = std::max(most_delay, r.delay);
        EXPECT_LE(std::abs(r.cents), 3.0f);
    }
    EXPECT_GE(lo, 54.0f);
    EXPECT_LE(hi, 74.0f);
    EXPECT_GT(hi - lo, 10.0f);
    EXPECT_LE(most_delay, 288u);
    EXPECT_GT(most_delay, 200u);
}

// Six strings tuned 40 45 50 55 59 64, one sustain articulation; optionally a legato with a "via" and the
// noise articulations answering shift and slide.
Rig guitar(int frets = 20, bool transitions = false) {
    Rig rig;
    rig.inst.arts.push_back(art(ld::Kind::sustain, {zone(60, 0, 127, {ringing_layer(0)})}));
    rig.inst.arts.push_back(art(ld::Kind::noise, {zone(60, 0, 127, {ringing_layer(1, 0.1f)})}, ld::On::shift));
    rig.inst.arts.push_back(art(ld::Kind::noise, {zone(60, 0, 127, {ringing_layer(2, 0.1f)})}, ld::On::slide));
    if (transitions) {
        rig.inst.arts.push_back(art(ld::Kind::legato, {zone(60, 0, 127, {ringing_layer(3)})}, ld::On::none,
                                    ld::Via::hammer));
    }
    finish(rig.inst);
    rig.inst.strings = 6;
    const std::uint8_t open[] = {40, 45, 50, 55, 59, 64};
    std::copy(std::begin(open), std::end(open), rig.inst.open.begin());
    rig.inst.frets = std::uint8_t(frets);
    return rig;
}

std::vector<const Voice*> noises(const Rig& rig, int art) {
    std::vector<const Voice*> out;
    for (const Voice& v : rig.voices.voice) {
        if (v.active && v.tag == 0xff && v.art == art) out.push_back(&v);
    }
    return out;
}

TEST(SampledFretted, PicksStringsLikeAPlayer) {
    Rig rig = guitar();
    pf::Fretted f;
    auto cx = rig.cx();
    f.note_on(cx, 0, 64, 100);
    EXPECT_EQ(rig.newest()->string, 5);  // the open string beats fret 5 and fret 9
    EXPECT_EQ(f.hand(), 3.0f);

    Rig b = guitar();
    pf::Fretted g;
    auto bx = b.cx();
    g.note_on(bx, 0, 60, 100);
    EXPECT_EQ(b.newest()->string, 4);  // fret 1: 2.12 against 2.6
    EXPECT_EQ(g.hand(), 1.0f);
    // 62 within 30 ms is a chord: the held string scores 52.36, so fret 7 on the string below.
    b.advance(10);
    bx.now = b.now;
    g.note_on(bx, 0, 62, 100);
    EXPECT_EQ(b.newest()->string, 3);
    EXPECT_EQ(b.sounding(60).size(), 1u);
}

TEST(SampledFretted, HammerOnAndPullOffWithoutRecordedTransitions) {
    Rig rig = guitar();
    pf::Fretted f;
    auto cx = rig.cx();
    f.note_on(cx, 0, 60, 100);
    const std::uint64_t first_stamp = rig.newest()->stamp;
    rig.advance(100);
    cx.now = rig.now;
    f.note_on(cx, 0, 62, 90);  // more than 30 ms later: legato on the same string
    const Voice* hammer = rig.newest();
    EXPECT_EQ(hammer->string, 4);
    EXPECT_EQ(hammer->note, 62);
    EXPECT_GT(hammer->attack, 0.0f);  // 8 ms fade-in
    EXPECT_NEAR(hammer->attack, 1.0f / (0.008f * 48000), 1e-7);
    EXPECT_NEAR(hammer->pos, 0.025 * 48000, 1e-9);  // 25 ms into the sample
    EXPECT_NEAR(hammer->gain, (90.0f / 127 * 0.45f + 0.55f) * 0.8f, 1e-5);
    EXPECT_EQ(f.string(4).stack_len, 1);
    for (const Voice& v : rig.voices.voice) {
        if (v.stamp == first_stamp) {
            EXPECT_NEAR(v.fade_step, 1.0f / (0.010f * 48000), 1e-9);
        }
    }
    // Letting 62 go while 60 is held pulls off back to 60 on the same string.
    rig.advance(100);
    cx.now = rig.now;
    f.note_off(cx, 0, 62);
    const Voice* pull = rig.newest();
    EXPECT_EQ(pull->string, 4);
    EXPECT_EQ(pull->note, 60);
    EXPECT_EQ(f.string(4).stack_len, 0);
    EXPECT_TRUE(f.string(4).held);
}

TEST(SampledFretted, RecordedTransitionsAndSlides) {
    Rig rig = guitar(20, true);
    pf::Fretted f;
    auto cx = rig.cx();
    f.note_on(cx, 0, 60, 100);
    rig.advance(100);
    cx.now = rig.now;
    f.note_on(cx, 0, 62, 100);
    const Voice* hammer = rig.newest();
    EXPECT_EQ(hammer->art, 3);  // the recorded hammer-on
    EXPECT_NEAR(hammer->attack, 1.0f / (0.002f * 48000), 1e-6);
    EXPECT_TRUE(noises(rig, 2).empty());  // an interval of 2 makes no slide noise

    // Without transitions, slide_ms glides the ringing voice; a jump above 2 semitones adds the slide noise.
    Rig s = guitar();
    s.settings.slide_ms = 120;
    pf::Fretted g;
    auto sx = s.cx();
    g.note_on(sx, 0, 60, 100);
    const Voice* v = s.newest();
    const double rate = v->rate;
    s.advance(100);
    sx.now = s.now;
    g.note_on(sx, 0, 63, 100);  // fret 4 on the same string: a slide of three semitones
    EXPECT_EQ(v->note, 63);
    EXPECT_EQ(v->tag, 63);
    EXPECT_NEAR(v->target, rate * std::exp2(3.0 / 12), 1e-9);
    EXPECT_NEAR(std::pow(v->glide, 0.120 * 48000), std::exp2(3.0 / 12), 1e-6);
    EXPECT_EQ(noises(s, 2).size(), 1u);
    EXPECT_NEAR(noises(s, 2)[0]->gain, 0.4f * 0.5f, 1e-6);
    s.advance(130);
    EXPECT_NEAR(v->rate, v->target, 1e-12);
    EXPECT_EQ(v->glide, 1.0);
}

TEST(SampledFretted, FretNoisesFollowTheHand) {
    // Shifts measured from fret 3: 2 frets (none), 3 frets, 10 frets.
    const std::pair<int, float> shifts[] = {{5, 0.0f}, {6, 0.4f * 0.6f * 3 / 7}, {13, 0.4f * 0.6f}};
    for (const auto& [fret, gain] : shifts) {
        Rig rig = guitar();
        rig.settings.string_lock = 2;  // string index 4, open 59
        pf::Fretted f;
        auto cx = rig.cx();
        f.note_on(cx, 0, 59 + fret, 100);
        const auto n = noises(rig, 1);
        if (gain == 0) {
            EXPECT_TRUE(n.empty()) << fret;
        } else {
            ASSERT_EQ(n.size(), 1u) << fret;
            EXPECT_NEAR(n[0]->gain, gain, 1e-6) << fret;
            EXPECT_EQ(n[0]->string, 4);
        }
        EXPECT_EQ(f.hand(), float(fret));
    }
}

TEST(SampledFretted, ForcedStrings) {
    Rig rig = guitar();
    rig.inst.strings = 4;
    rig.settings.chan_strings = true;
    struct Case {
        int channel;
        int note;
        int string;
    };
    // Channel 1 takes the last string, channel 4 the first; channel 5 is beyond the strings, and a forced
    // string that cannot play the note leaves the choice to the player.
    for (const Case c : {Case{0, 57, 3}, Case{3, 57, 0}, Case{4, 57, 3}, Case{0, 50, 2}, Case{3, 50, 0}}) {
        pf::Fretted f;
        auto cx = rig.cx();
        f.note_on(cx, c.channel, c.note, 100);
        EXPECT_EQ(rig.newest()->string, c.string) << c.channel << " " << c.note;
        rig.voices.clear();
    }
    Rig lock = guitar();
    lock.settings.string_lock = 2;
    pf::Fretted f;
    auto cx = lock.cx();
    f.note_on(cx, 0, 64, 100);
    EXPECT_EQ(lock.newest()->string, 4);
    f.note_on(cx, 0, 50, 100);  // index 4 cannot play 50: the player picks
    EXPECT_NE(lock.newest()->string, 4);
}

TEST(SampledFretted, AFifthLegatoNoteDropsTheOldestHeldKey) {
    Rig rig = guitar();
    pf::Fretted f;
    auto cx = rig.cx();
    const int notes[] = {60, 61, 62, 63, 64, 65};
    for (int n : notes) {
        rig.advance(50);
        cx.now = rig.now;
        f.note_on(cx, 0, n, 100);
        EXPECT_EQ(rig.newest()->string, 4) << n;
    }
    const auto& r = f.string(4);
    EXPECT_EQ(r.stack_len, 4);
    EXPECT_EQ(r.stack[0].first, 61);
    EXPECT_EQ(r.stack[3].first, 64);
    // A key in the stack lets go silently.
    f.note_off(cx, 0, 62);
    EXPECT_EQ(r.stack_len, 3);
    EXPECT_EQ(r.key, 65);
}

// A key struck again while another is held waits on the string twice; its one note-off ends it: the pull-off goes
// to the key still held, and that key's own note-off leaves the string, never pulling off to the ended key.
TEST(SampledFretted, AKeyStruckAgainEndsAtItsOneNoteOff) {
    Rig rig = guitar();
    pf::Fretted f;
    auto cx = rig.cx();
    const auto at = [&](std::uint64_t ms) {
        rig.advance(ms);
        cx.now = rig.now;
    };
    f.note_on(cx, 0, 60, 100);
    at(100);
    f.note_on(cx, 0, 62, 100);  // hammer-on
    at(100);
    f.note_on(cx, 0, 60, 100);  // pull-off, 62 waits
    at(100);
    f.note_off(cx, 0, 60);
    const auto& r = f.string(4);
    EXPECT_EQ(r.key, 62);
    EXPECT_TRUE(r.held);
    EXPECT_EQ(r.stack_len, 0);
    at(100);
    f.note_off(cx, 0, 62);
    EXPECT_FALSE(r.held);
    for (const Voice& v : rig.voices.voice) EXPECT_FALSE(v.active && v.held) << int(v.note);
}

}  // namespace

// The vocoder: its band layout and gains, the chord and scale functions, the follow and harmony decisions, its
// MIDI voices and unison, and what it does to real speech: gated to the voice, every band following the voice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "assets/decode.h"
#include "dsp/biquad.h"
#include "dsp/records.h"
#include "dsp/tap/fx_tap.h"
#include "dsp/tune/scale.h"
#include "dsp/vocoder/notes.h"
#include "dsp/vocoder/vocoder.h"
#include "support/fixtures.h"
#include "support/signal.h"
#include "voice_signals.h"

namespace {

using dsp::vocoder::Vocoder;

std::unique_ptr<Vocoder> vocoder(const dsp::ParamMap& edits = {}, float rate = 48000.0f) {
    auto v = std::make_unique<Vocoder>();
    dsp::ParamMap params = dsp::default_params(dsp::records::vocoder());
    params["_pkey"] = -1.0;
    params["_pscale"] = 2.0;
    for (const auto& [k, x] : edits) params[k] = x;
    v->set_params(params);
    v->prepare(1024, rate);
    v->set_params(params);
    return v;
}

struct Timed {
    std::size_t frame;
    dsp::MidiEvent event;
};

// Plays mono in on both channels in blocks; events at absolute frames; an optional sidechain.
std::pair<std::vector<float>, std::vector<float>> play(Vocoder& v, const std::vector<float>& in, std::size_t block,
                                                       const std::vector<Timed>& events = {},
                                                       const std::vector<float>* sidechain = nullptr) {
    std::vector<float> l = in, r = in;
    std::vector<dsp::MidiEvent> mine;
    for (std::size_t at = 0; at < in.size(); at += block) {
        const std::size_t n = std::min(block, in.size() - at);
        mine.clear();
        for (const Timed& e : events) {
            if (e.frame >= at && e.frame < at + n) mine.push_back(e.event.with_offset(std::uint32_t(e.frame - at)));
        }
        dsp::ProcessCtx ctx;
        ctx.events = mine;
        if (sidechain) {
            ctx.sidechain = dsp::Sidechain{std::span(*sidechain).subspan(at, n), std::span(*sidechain).subspan(at, n)};
        }
        v.process(std::span(l).subspan(at, n), std::span(r).subspan(at, n), ctx);
    }
    return {l, r};
}

TEST(VocoderBank, LayoutGainsAndSpread) {
    auto v = vocoder();
    const auto& b = v->bank();
    ASSERT_EQ(b.bands(), 20u);
    EXPECT_NEAR(b.centre(0), 101.0f, 0.5f);
    EXPECT_NEAR(b.centre(19), 8021.0f, 2.0f);
    EXPECT_NEAR(b.centre(1) / b.centre(0), 1.2589f, 1e-3f);
    EXPECT_NEAR(b.q(), 2.209f, 2e-3f);
    EXPECT_NEAR(b.make_up(), 0.870f, 2e-3f);
    for (std::size_t k : {0u, 1u}) {  // below 150 Hz: centred
        EXPECT_EQ(b.left_gain(k), 1.0f);
        EXPECT_EQ(b.right_gain(k), 1.0f);
    }
    EXPECT_NEAR(b.left_gain(2), 1.0075f, 2e-4f);
    EXPECT_NEAR(b.right_gain(2), 0.9925f, 2e-4f);
    EXPECT_GT(b.right_gain(3), 1.0f);  // odd bands lean right

    struct Case {
        dsp::ParamMap edits;
        float make_up;
    };
    const Case cases[] = {{{{"bands", 8}, {"sharpness", 0}}, 0.540f}, {{{"bands", 32}, {"sharpness", 1}}, 1.867f}};
    for (const Case& c : cases) EXPECT_NEAR(vocoder(c.edits)->bank().make_up(), c.make_up, 2e-3f);

    auto tilt = vocoder({{"tilt_db", 12.0}});
    EXPECT_NEAR(tilt->bank().tilt_gain(0), 0.269f, 1e-3f);
    EXPECT_NEAR(tilt->bank().tilt_gain(19), 3.715f, 2e-3f);

    // Two octaves at least, and below 0.45 x rate.
    auto narrow = vocoder({{"low_hz", 500}, {"high_hz", 2000}});
    EXPECT_NEAR(narrow->bank().centre(19), 500.0f * std::pow(4.0f, 19.5f / 20.0f), 0.5f);
    auto low_rate = vocoder({}, 8000.0f);
    EXPECT_NEAR(low_rate->bank().centre(19), 90.0f * std::pow(3600.0f / 90.0f, 19.5f / 20.0f), 0.5f);
    // A formant shift that pushes carrier bands past 0.45 x rate silences them.
    auto high = vocoder({{"formant", 12}, {"high_hz", 16000}}, 44100.0f);
    for (std::size_t k = 0; k < high->bank().bands(); ++k) {
        const bool out = 2.0f * high->bank().centre(k) >= 19845.0f;
        EXPECT_EQ(high->bank().tilt_gain(k) == 0.0f, out) << k;
    }
}

TEST(VocoderBank, BandEnvelopesRiseAtTheAttackAndFallAtTheRelease) {
    constexpr float kRate = 48000.0f;
    const dsp::ParamMap times{{"attack_ms", 3}, {"release_ms", 60}};
    auto tone = [&](const Vocoder& v, std::size_t frames) {
        const float hz = v.bank().centre(10);
        std::vector<float> x(frames);
        for (std::size_t i = 0; i < frames; ++i) x[i] = 0.3f * float(std::sin(2 * std::numbers::pi * hz * double(i) / kRate));
        return x;
    };
    // The band's level on a held tone, then 10 ms of silence: the 60 ms release keeps most of it.
    auto held = vocoder(times);
    play(*held, tone(*held, 24000), 256);
    const float level = held->bank().envelope(10);
    ASSERT_GT(level, 0.01f);
    play(*held, std::vector<float>(480, 0.0f), 256);
    EXPECT_GT(held->bank().envelope(10), 0.6f * level);
    // 20 ms into a tone the 3 ms attack has reached more than half of it.
    auto fresh = vocoder(times);
    play(*fresh, tone(*fresh, 960), 256);
    EXPECT_GT(fresh->bank().envelope(10), 0.5f * level);
}

TEST(VocoderBank, TheVoiceGateOpensFastAndClosesSlowly) {
    dsp::vocoder::Bank bank;
    bank.prepare(48000.0f);
    // Frames the gate takes to cross from one level to the other, feeding x each frame; -1 when it never does.
    auto crossing = [&](float x, float from, float to) {
        bool started = false;
        for (int n = 0, at = 0; n < 48000; ++n) {
            bank.analyse(x * float(std::sin(0.1 * n)));
            const float g = bank.gate();
            if (!started && (to > from ? g >= from : g <= from)) {
                started = true;
                at = n;
            }
            if (started && (to > from ? g >= to : g <= to)) return n - at;
        }
        return -1;
    };
    const int opens = crossing(0.3f, 0.1f, 0.9f);
    EXPECT_GE(opens, 0);
    EXPECT_LT(opens, 480);  // 10 ms; the gate opens in about 2 ms
    EXPECT_GT(crossing(0.0f, 0.9f, 0.1f), 4800);  // 100 ms; it closes in about 80 ms, falling to 0.1 in 175
}

TEST(VocoderNotes, ChordTonesAndNearestInScale) {
    const auto major = dsp::tune::allowed_notes(0, 0);
    const auto pentatonic = dsp::tune::allowed_notes(0, 8);
    const auto chromatic = dsp::tune::allowed_notes(0, 2);
    struct Case {
        std::int32_t root;
        std::uint32_t kind;
        const dsp::tune::NoteMask* mask;
        std::vector<std::int32_t> notes;
    };
    const Case cases[] = {
        {50, 3, &major, {50, 53, 57}},          {59, 3, &major, {59, 62, 65}},     {48, 5, &major, {48, 55, 64}},
        {48, 3, &pentatonic, {48, 52, 57}},     {48, 4, &pentatonic, {48, 52, 57, 62}},
        {48, 4, &chromatic, {48, 52, 55, 59}},  {48, 5, &chromatic, {48, 55, 64}}, {60, 0, &major, {60}},
        {60, 1, &major, {60, 72}},              {60, 2, &major, {60, 67, 72}},     {60, 9, &major, {60}},
        {48, 4, &major, {48, 52, 55, 59}},
    };
    for (const Case& c : cases) {
        const auto t = dsp::vocoder::chord_tones(c.root, c.kind, *c.mask);
        EXPECT_EQ(std::vector<std::int32_t>(t.notes.begin(), t.notes.begin() + t.count), c.notes) << c.root << " " << c.kind;
        for (std::uint32_t i = t.count; i < 4; ++i) EXPECT_EQ(t.notes[i], 0);
    }
    const dsp::tune::NoteMask none{};
    struct Near {
        const dsp::tune::NoteMask* mask;
        float x;
        std::int32_t note;
    };
    const Near near[] = {{&major, 61.0f, 60}, {&major, 61.6f, 62}, {&major, 59.5f, 59}, {&major, 66.0f, 65},
                         {&none, 61.3f, 61},  {&major, 60.4f, 60}};
    for (const Near& n : near) EXPECT_EQ(dsp::vocoder::nearest_in_scale(*n.mask, n.x), n.note) << n.x;
}

TEST(VocoderNotes, HarmonyMovesOnlyWhenTheMelodyLeavesTheChord) {
    const auto mask = dsp::tune::allowed_notes(0, 0);
    const float sr = 48000.0f;
    dsp::vocoder::NoteSources s;
    auto ms = [&](double t) { return std::uint64_t(t * sr / 1000.0); };
    // E4 sung: C major at once.
    s.last_snapped = 64;
    s.change_time = 0;
    s.harmony(64, 0, sr, 0, mask, 48);
    EXPECT_TRUE(s.has_note);
    EXPECT_EQ(s.followed, 48);
    // F sung from 500 ms: kept while it is younger than 140 ms, then F major (root 53).
    s.change_time = ms(500);
    s.harmony(65, ms(600), sr, 0, mask, 48);
    EXPECT_EQ(s.followed, 48);
    s.harmony(65, ms(641), sr, 0, mask, 48);
    EXPECT_EQ(s.followed, 53);
    // G from 700 ms: not in F major, but the last switch is younger than 450 ms, so the chord stays; after that
    // C major (I, sharing C with F major) beats E minor and G major.
    s.change_time = ms(700);
    s.harmony(67, ms(900), sr, 0, mask, 48);
    EXPECT_EQ(s.followed, 53);
    s.harmony(67, ms(1100), sr, 0, mask, 48);
    EXPECT_EQ(s.followed, 48);
}

TEST(VocoderNotes, FollowSwitchesAfterTheNoteHasHeld) {
    const float sr = 48000.0f;
    auto ms = [&](double t) { return std::uint64_t(t * sr / 1000.0); };
    struct Case {
        std::int32_t to;
        double needed_ms;
    };
    for (const Case c : {Case{59, 45.0}, Case{72, 120.0}}) {
        dsp::vocoder::NoteSources s;
        s.follow(57.1f, 57, 0, sr, 1.0f);
        EXPECT_EQ(s.followed, 57);
        EXPECT_EQ(s.offset, 0.0f);
        s.change_time = ms(100);
        s.follow(float(c.to), c.to, ms(100 + c.needed_ms - 1), sr, 1.0f);
        EXPECT_EQ(s.followed, 57) << c.to;
        s.follow(float(c.to), c.to, ms(100 + c.needed_ms), sr, 1.0f);
        EXPECT_EQ(s.followed, c.to) << c.to;
        // With snap 0 the singer's own intonation rides on top.
        s.follow(float(c.to) + 0.3f, c.to, ms(400), sr, 0.0f);
        EXPECT_NEAR(s.offset, 0.3f, 1e-5f);
    }
}

TEST(VocoderVoices, MidiGatesStealingAndUnison) {
    auto v = vocoder({{"notes", 2}});
    std::vector<Timed> ev = {{0, dsp::MidiEvent::make(0, 0x90, 60, 127)}, {0, dsp::MidiEvent::make(0, 0x90, 62, 1)}};
    play(*v, std::vector<float>(64, 0.0f), 64, ev);
    EXPECT_EQ(v->voice(0).gate, 1.0f);
    EXPECT_NEAR(v->voice(1).gate, 0.504f, 1e-3f);
    // Nine notes: the ninth takes the voice of the oldest note-on.
    ev.clear();
    for (int k = 0; k < 6; ++k) ev.push_back({std::size_t(k), dsp::MidiEvent::make(0, 0x90, std::uint8_t(64 + k), 100)});
    play(*v, std::vector<float>(64, 0.0f), 64, ev);
    EXPECT_EQ(v->voice(0).held, 60);
    play(*v, std::vector<float>(64, 0.0f), 64, {{0, dsp::MidiEvent::make(0, 0x90, 80, 100)}});
    EXPECT_EQ(v->voice(0).held, 80);
    // A note-off releases over 30 ms; all notes off clears every held note.
    play(*v, std::vector<float>(4800, 0.0f), 64, {{0, dsp::MidiEvent::make(0, 0x80, 62, 0)}});
    EXPECT_EQ(v->voice(1).held, 255);
    EXPECT_LT(v->voice(1).envelope, 0.05f);
    EXPECT_NEAR(v->voice(2).envelope, 0.5f + 0.5f * 100.0f / 127.0f, 1e-3f);
    play(*v, std::vector<float>(64, 0.0f), 64, {{0, dsp::MidiEvent::make(0, 0xB0, 123, 0)}});
    for (std::size_t k = 0; k < Vocoder::kVoices; ++k) EXPECT_EQ(v->voice(k).held, 255);

    struct Case {
        double wave, detune;
        std::uint32_t n;
        float spread;
    };
    const Case cases[] = {{0, 0.005, 1, 0.11f}, {0, 0.02, 3, 0.44f}, {3, 0.0, 5, 6.0f}, {3, 1.0, 5, 50.0f}};
    for (const Case& c : cases) {
        auto w = vocoder({{"wave", c.wave}, {"detune", c.detune}});
        EXPECT_EQ(w->unison(), c.n) << c.wave << " " << c.detune;
        EXPECT_NEAR(w->spread_cents(), c.spread, 1e-4f);
    }
}

// A band's envelope measured independently of the bank: three band-pass sections at the band's centre and Q,
// a follower of the rectified band with the bank's default attack and release (3 and 60 ms), read every 10 ms.
std::vector<double> band_envelope(const std::vector<float>& x, float centre, float q, float rate) {
    dsp::Biquad s[3];
    for (dsp::Biquad& b : s) b.set(dsp::FilterKind::band_pass, rate, centre, q, 0.0f);
    const float attack = 1.0f - std::exp(-1.0f / (0.003f * rate)), release = 1.0f - std::exp(-1.0f / (0.060f * rate));
    const auto hop = std::size_t(0.01 * rate);
    std::vector<double> out;
    float env = 0.0f;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float y = std::abs(s[2].process(s[1].process(s[0].process(x[i]))));
        env += (y - env) * (y > env ? attack : release);
        if ((i + 1) % hop == 0) out.push_back(env);
    }
    return out;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(n);
    mb /= double(n);
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb + 1e-30);
}

TEST(VocoderSpeech, GatedToTheVoiceAndEveryBandFollowsIt) {
    auto decoded = assets::decode((testing_support::fixtures_dir() / "voice" / "speech.wav").string());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const std::vector<float>& speech = decoded->channels[0];
    const auto rate = float(decoded->rate);
    // A held chord as the carrier, so every band has something to speak with.
    auto v = vocoder({{"notes", 1}, {"root", 48}, {"chord", 4}}, rate);
    const auto [l, r] = play(*v, speech, 256);
    // Silent before the first word and after the gate has closed behind the last one.
    EXPECT_EQ(korvane_test::peak(std::span(l).first(std::size_t(0.15 * rate))), 0.0f);
    EXPECT_LT(korvane_test::peak(std::span(l).last(std::size_t(0.1 * rate))), 0.01f * korvane_test::peak(l));
    EXPECT_GT(korvane_test::rms(l), 0.01);
    std::vector<float> mid(l.size());
    for (std::size_t i = 0; i < l.size(); ++i) mid[i] = 0.5f * (l[i] + r[i]);
    // Every band's output envelope follows the voice's in that band. Below 250 Hz the voice (about 100 Hz) and
    // the chord have a partial or two per band, whose beating blurs the envelopes; and where several chord
    // partials share a band they beat too: so the bar is 0.8 for the typical band and 0.6 for every band above
    // 250 Hz.
    std::vector<double> r_all;
    for (std::size_t k = 0; k < v->bank().bands(); ++k) {
        const float c = v->bank().centre(k);
        const float q = v->bank().q();
        const double rho = correlation(band_envelope(speech, c, q, rate), band_envelope(mid, c, q, rate));
        r_all.push_back(rho);
        if (c > 250.0f) {
            EXPECT_GT(rho, 0.6) << "band " << k << " at " << c << " Hz";
        }
    }
    std::sort(r_all.begin(), r_all.end());
    EXPECT_GT(r_all[r_all.size() / 2], 0.8);
}

TEST(VocoderVoices, ASungEGivesTheCMajorChord) {
    // Harmony, C major: a steady E4 vowel chooses C major at once, the voices play C3 E3 G3.
    auto v = vocoder({{"follow_project", 0.0}});
    play(*v, korvane_test::steady_vowel(48000.0, 0.5, 329.63), 256);
    const auto tap = v->tap();
    EXPECT_EQ(tap->meter(dsp::vocoder::kMeterClasses), float(1 << 0 | 1 << 4 | 1 << 7));
    EXPECT_NEAR(tap->meter(dsp::vocoder::kMeterDetected), 64.0f, 0.1f);
    EXPECT_NEAR(tap->meter(dsp::vocoder::kMeterLowest), 48.0f, 0.01f);
    EXPECT_EQ(v->sources().followed, 48);
    EXPECT_EQ(tap->meter(dsp::vocoder::kMeterBands), 20.0f);
    EXPECT_GT(tap->meter(dsp::vocoder::kMeterGate), 0.9f);
}

TEST(VocoderCarrier, TheSidechainSpeaksWhenRouted) {
    const std::vector<float> voice = korvane_test::steady_vowel(48000.0, 0.5, 200.0);
    std::vector<float> pad(voice.size());
    for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = 0.3f * float(std::sin(2 * M_PI * 1000.0 * double(i) / 48000.0));
    auto v = vocoder({{"carrier", 1}});
    const auto routed = play(*v, voice, 256, {}, &pad);
    EXPECT_EQ(v->tap()->meter(dsp::vocoder::kMeterSidechain), 1.0f);
    // The output is the 1 kHz pad shaped by the vowel: strong at 1 kHz, not at the synth's notes.
    const auto steady = std::span(routed.first).subspan(12000, 9600);
    EXPECT_GT(korvane_test::amplitude_at(steady, 1000.0, 48000.0), 10.0 * korvane_test::amplitude_at(steady, 130.81, 48000.0));
    auto w = vocoder({{"carrier", 1}});
    play(*w, voice, 256);  // nothing routed: the synth plays
    EXPECT_EQ(w->tap()->meter(dsp::vocoder::kMeterSidechain), 0.0f);
    EXPECT_GT(w->tap()->meter(dsp::vocoder::kMeterOutputPeak), 0.01f);
}

TEST(VocoderProcessor, BlockSizeChangesNothing) {
    const std::vector<float> voice = korvane_test::vowel(48000.0, 1.0, [](double t) { return t < 0.5 ? 330.0 : 349.2; });
    for (double source : {0.0, 2.0, 3.0}) {
        const dsp::ParamMap edits = {{"notes", source}, {"bands", 24}};
        const std::vector<Timed> ev = {{1000, dsp::MidiEvent::make(0, 0x90, 60, 100)},
                                       {1003, dsp::MidiEvent::make(0, 0x90, 67, 90)},
                                       {30001, dsp::MidiEvent::make(0, 0x80, 60, 0)}};
        auto a = vocoder(edits), b = vocoder(edits), c = vocoder(edits);
        const auto one = play(*a, voice, 1, ev).first;
        EXPECT_EQ(one, play(*b, voice, 64, ev).first) << source;
        EXPECT_EQ(one, play(*c, voice, 1024, ev).first) << source;
    }
}

TEST(VocoderProcessor, ABandCountChangeDipsAndComesBack) {
    const std::vector<float> voice = korvane_test::steady_vowel(48000.0, 1.0, 220.0);
    auto v = vocoder({{"notes", 1}});
    std::vector<float> l = voice, r = voice;
    v->process(std::span(l).first(24000), std::span(r).first(24000), {});
    dsp::ParamMap params = dsp::default_params(dsp::records::vocoder());
    params["notes"] = 1;
    params["bands"] = 12;
    v->set_params(params);
    EXPECT_EQ(v->bank().bands(), 20u);  // not until the fade has fallen
    v->process(std::span(l).subspan(24000, 960), std::span(r).subspan(24000, 960), {});
    EXPECT_EQ(v->bank().bands(), 12u);
    // About 7-9 ms after the change the wet signal has faded to a few per cent; the rebuild follows below 0.001.
    EXPECT_LT(korvane_test::peak(std::span(l).subspan(24340, 120)), 0.05f * korvane_test::peak(std::span(l).subspan(12000, 12000)));
    v->process(std::span(l).subspan(24960), std::span(r).subspan(24960), {});
    EXPECT_GT(korvane_test::rms(l, 30000, 48000), 0.3 * korvane_test::rms(l, 12000, 24000));
}

TEST(VocoderProcessor, FreezeHoldsTheVowelThroughSilence) {
    std::vector<float> in = korvane_test::steady_vowel(48000.0, 0.5, 220.0);
    in.resize(in.size() - 2000);
    in.resize(48000, 0.0f);
    auto v = vocoder({{"notes", 1}});
    std::vector<float> l = in, r = in;
    v->process(std::span(l).first(12000), std::span(r).first(12000), {});
    dsp::ParamMap params = dsp::default_params(dsp::records::vocoder());
    params["notes"] = 1;
    params["freeze"] = 1;
    v->set_params(params);
    v->process(std::span(l).subspan(12000), std::span(r).subspan(12000), {});
    EXPECT_GT(korvane_test::rms(l, 36000, 48000), 0.3 * korvane_test::rms(l, 6000, 12000));
    // Without freeze the gate shuts in the silence.
    auto w = vocoder({{"notes", 1}});
    const auto plain = play(*w, in, 512).first;
    EXPECT_LT(korvane_test::peak(std::span(plain).subspan(36000)), 0.01f * korvane_test::peak(plain));
}

}  // namespace

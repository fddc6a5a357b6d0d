// The drum sampler's commands end to end: the model a command returns, applied to a processor as the editor
// applies it (state text and host parameters), is heard: a replaced sample, a muted mic, a moved kit bus.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "dsp/gravlok/sampler/gravlok.h"
#include "gravlok_kit_files.h"
#include "support/signal.h"

namespace {

using namespace gravlok_test;
using korvane_test::hann_amplitude;
using korvane_test::rms;

// One hit of a pad through a processor built from the model, left channel, 0.25 s.
std::vector<float> render(const commands::model::Plugin& m, std::uint8_t note, std::uint8_t velocity = 100) {
    dsp::gravlok::sampler::Gravlok g;
    g.prepare(1024, float(kRate));
    g.set_state(m.state);
    g.set_params(m.params);
    EXPECT_TRUE(g.wait_loaded(std::chrono::seconds(60)));
    std::vector<float> out, l(1024), r(1024);
    dsp::ProcessCtx ctx;
    const std::vector<dsp::MidiEvent> on{dsp::MidiEvent::make(0, 0x90, note, velocity)};
    for (std::size_t block = 0; block < 12; ++block) {
        ctx.events = block == 0 ? std::span<const dsp::MidiEvent>(on) : std::span<const dsp::MidiEvent>();
        g.process(l, r, ctx);
        out.insert(out.end(), l.begin(), l.end());
    }
    return out;
}

// The level of a tone in the steady part of the hit, in dB.
double level_at(const std::vector<float>& x, double hz) {
    return korvane_test::db_floored(hann_amplitude(std::span<const float>(x).subspan(2400, 7200), hz, kRate));
}

TEST_F(Studio, CommandsAreHeard) {
    // The kick plays its close mic (200 Hz) and the room (1300 Hz).
    const auto before = render(model, 36);
    ASSERT_GT(level_at(before, kKickHz), -30);
    ASSERT_GT(level_at(before, kRoomHz), -40);

    // A muted room mic is gone; the close mic is as it was.
    ok("gravlok_mic_set", {{"mic", "room"}, {"mute", true}});
    const auto muted = render(model, 36);
    EXPECT_LT(level_at(muted, kRoomHz), level_at(before, kRoomHz) - 60);
    EXPECT_NEAR(level_at(muted, kKickHz), level_at(before, kKickHz), 0.1);

    // The kit bus 6 dB down lowers the whole kit by 6 dB.
    ok("gravlok_mix", {{"bus", {{"level_db", "-6 dB"}}}});
    const auto quieter = render(model, 36);
    EXPECT_NEAR(korvane_test::db(rms(quieter) / rms(muted)), -6.0, 0.2);

    // A replaced sample is heard in place of the kick.
    const fs::path own = sandbox.root() / "own.wav";
    tone(own, 900);
    ok("gravlok_sample_assign", {{"pad", "kick"}, {"file", own.string()}});
    const auto replaced = render(model, 36);
    EXPECT_GT(level_at(replaced, 900), level_at(quieter, kKickHz) - 1);
    EXPECT_LT(level_at(replaced, kKickHz), level_at(quieter, kKickHz) - 60);

    // A pad tuned up by an octave through gravlok_pad_set plays its sample an octave higher.
    ok("gravlok_pad_set", {{"pad", 36}, {"set", {{"tune_st", "+12"}}}});
    const auto octave = render(model, 36);
    EXPECT_GT(level_at(octave, 1800), level_at(octave, 900) + 30);
}

TEST_F(Studio, AProducedMixMovesTheBus) {
    // No pad feeds the room, whose reverb Wet turns up: the tones are measured dry.
    ok("gravlok_pad_set", {{"pad", "all"}, {"set", {{"room", 0}}}});
    const auto dry = render(model, 38);
    ok("gravlok_mix", {{"mix", "Wet"}});
    // Wet: the kit level -2 dB against Dry's -3 dB (the host value stays at its default), every pad tuned to +1
    // semitone (the snare's own -1 is replaced).
    const auto wet = render(model, 38);
    const double snare_dry = kSnareHz * std::pow(2.0, -1.0 / 12.0), snare_wet = kSnareHz * std::pow(2.0, 1.0 / 12.0);
    EXPECT_NEAR(level_at(wet, snare_wet) - level_at(dry, snare_dry), 1.0, 0.3);
    ok("gravlok_mix", {{"raw", true}});
    const auto raw = render(model, 38);
    EXPECT_NEAR(level_at(raw, snare_dry), level_at(dry, snare_dry), 0.3);
}

// A new pad on the lowest and on the highest note, 0 and 127, made by gravlok_sample_assign, is heard when its
// note is played, and so is a value gravlok_pad_set keeps for it (its level at the bottom and top of its row);
// the note past the top makes no pad and is refused, changing nothing.
TEST_F(Studio, NewPadsOnTheLowestAndHighestNotesAreHeard) {
    const fs::path own = sandbox.root() / "own.wav";
    tone(own, 900);
    const struct {
        std::string pad;
        std::optional<std::uint8_t> note;  // none: refused
    } cases[] = {{"0", 0}, {"127", 127}, {"128", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pad);
        if (!c.note) {
            const std::optional<std::string> before = model.state;
            const auto reply = run("gravlok_sample_assign", {{"pad", c.pad}, {"file", own.string()}});
            ASSERT_TRUE(reply);
            ASSERT_FALSE(reply->ok());
            EXPECT_EQ(reply->error().rfind("no pad '" + c.pad + "' in ", 0), 0u) << reply->error();
            EXPECT_EQ(model.state, before);
            continue;
        }
        EXPECT_LT(level_at(render(model, *c.note), 900), -60) << "a pad plays there before one is made";
        const json made = ok("gravlok_sample_assign", {{"pad", c.pad}, {"file", own.string()}});
        EXPECT_EQ(made["note"], *c.note);
        const double plain = level_at(render(model, *c.note), 900);
        EXPECT_GT(plain, -30);
        for (const double level_db : {-48.0, 12.0}) {
            ok("gravlok_pad_set", {{"pad", *c.note}, {"set", {{"level_db", level_db}}}});
            EXPECT_NEAR(level_at(render(model, *c.note), 900) - plain, level_db, 0.2) << level_db;
        }
    }
}

}  // namespace

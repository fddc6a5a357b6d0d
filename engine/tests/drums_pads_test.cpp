// Drum names and note numbers to drum-synthesizer pads, as the drum-kit sampler resolves its pad references.
#include <gtest/gtest.h>

#include <optional>

#include "dsp/drums/pads.h"

namespace {

namespace pad = dsp::drums::pad;

TEST(DrumPads, PadNamed) {
    struct Case {
        const char* text;
        std::optional<std::size_t> pad;
    };
    const Case cases[] = {
        // Keys, display names (any case, spaces and dashes as underscores) and surrounding white space.
        {"kick", pad::kick},        {"  Closed-Hat ", pad::hat}, {"Open Hat", pad::open_hat},
        {"low tom", pad::tom_low},  {"HIGH_TOM", pad::tom_high}, {"\tride\n", pad::ride},
        {"tom_mid", pad::tom_mid},
        // Aliases.
        {"HH", pad::hat},           {"tom", pad::tom_low},       {"bd", pad::kick},
        {"Bass Drum", pad::kick},   {"sn", pad::snare},          {"claps", pad::clap},
        {"side-stick", pad::rim},   {"rimshot", pad::rim},       {"closed hi hat", pad::hat},
        {"open", pad::open_hat},    {"open-hi-hat", pad::open_hat}, {"floor tom", pad::tom_low},
        {"mt", pad::tom_mid},       {"hi tom", pad::tom_high},   {"cymbal", pad::crash},
        {"rd", pad::ride},          {"cowbell", pad::perc},      {"percussion", pad::perc},
        // Numbers go through the note map and nothing else.
        {"40", pad::snare},         {"+36", pad::kick},          {"036", pad::kick},
        {"52", std::nullopt},       {"255", std::nullopt},       {"300", std::nullopt},
        {"+", std::nullopt},        {"-36", std::nullopt},       {"3 6", std::nullopt},
        // Nothing, or nothing known.
        {"", std::nullopt},         {"   ", std::nullopt},       {"cowbells", std::nullopt},
        {"hat hat", std::nullopt},  {"ki ck", std::nullopt},
    };
    for (const Case& k : cases) EXPECT_EQ(dsp::drums::pad_named(k.text), k.pad) << '"' << k.text << '"';
}

TEST(DrumPads, EveryPadIsFoundByItsKeyNameAndNote) {
    for (std::size_t i = 0; i < dsp::drums::kPadCount; ++i) {
        const dsp::drums::Pad& p = dsp::drums::kPads[i];
        EXPECT_EQ(dsp::drums::pad_named(p.key), i) << p.key;
        EXPECT_EQ(dsp::drums::pad_named(p.name), i) << p.name;
        EXPECT_EQ(dsp::drums::pad_for_note(p.note), i) << p.key;
    }
}

}  // namespace

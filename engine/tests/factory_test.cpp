// The processor factory, the parameter merge and the in-place parameter maps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/factory.h"
#include "support/alloc_count.h"

namespace {

// Every row with a processor is made and checked by the processor contract; here the ids around them.
TEST(Factory, MakesTheLegacyIdAndNothingForOtherIds) {
    auto legacy = dsp::create("floomar");
    ASSERT_NE(legacy, nullptr);
    EXPECT_NE(legacy->tap(), nullptr);
    EXPECT_EQ(dsp::create("limiter")->latency(), 240u);  // before prepare: the look-ahead at 48 kHz
    // Unknown ids and ids in the wrong case give none.
    for (const char* id : {"Compressor", "nosuch", "", "FLOOMAR", "click "}) EXPECT_EQ(dsp::create(id), nullptr) << id;
    EXPECT_EQ(dsp::prebuild("compressor", {}, std::nullopt), nullptr);
}

// Two seconds of a chord in a 0.5 amplitude test signal through a fresh processor of the id, in 512-frame blocks.
std::vector<float> render(std::string_view id, const dsp::ParamMap& params) {
    auto p = dsp::create(id);
    p->prepare(512, 48000.0f);
    p->set_params(params);
    const dsp::MidiEvent notes[] = {dsp::MidiEvent::make(0, 0x90, 48, 100), dsp::MidiEvent::make(0, 0x90, 55, 90),
                                    dsp::MidiEvent::make(0, 0x90, 64, 80), dsp::MidiEvent::make(0, 0x90, 38, 100)};
    std::vector<float> out;
    std::uint32_t seed = 1;
    for (std::size_t start = 0; start < 96000; start += 512) {
        float left[512], right[512];
        for (std::size_t i = 0; i < 512; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = float(seed >> 8) * 0x1p-24f - 0.5f;
            left[i] = 0.4f * std::sin(0.0575f * float(start + i)) + 0.1f * noise;
            right[i] = 0.5f * noise;
        }
        dsp::ProcessCtx ctx;
        if (start == 0) ctx.events = notes;
        ctx.position = start;
        ctx.playing = true;
        p->process(left, right, ctx);
        out.insert(out.end(), left, left + 512);
        out.insert(out.end(), right, right + 512);
    }
    return out;
}

TEST(Factory, AMissingKeyPlaysAsItsRowDefault) {
    // Every id but nimb, whose default map its own model builds; a processor that read a key its record lacks
    // would abort here.
    const char* ids[] = {"eq",      "compressor", "gate",    "deesser",  "saturator", "limiter",   "delay",
                         "reverb",  "amp",        "toskel",  "multiband", "imager",   "transient", "chorus",
                         "tune",    "synth",      "drums",   "gravlok",  "pruv",      "sampled",   "sorva",
                         "click",   "fet",        "opto",    "buscomp",  "clipper",   "tubeeq",    "retro",
                         "bassenh", "voice",      "resonance", "rider",  "halftime",  "vocoder",   "phaser",
                         "flanger", "tremolo",    "ott",     "pump",     "gater",     "shimmer",   "shifter",
                         "autowah", "marlune",    "distortion"};
    for (const char* id : ids) {
        if (!dsp::create(id)) continue;
        SCOPED_TRACE(id);
        const std::vector<float> defaults = render(id, dsp::default_params(id));
        const std::vector<float> empty = render(id, {});
        ASSERT_EQ(defaults.size(), empty.size());
        std::size_t first_difference = 0;
        while (first_difference < empty.size() && std::memcmp(&defaults[first_difference], &empty[first_difference],
                                                              sizeof(float)) == 0) {
            ++first_difference;
        }
        EXPECT_EQ(first_difference, empty.size()) << "the renders part at sample " << first_difference;
    }
}

TEST(MergeParams, ClampsSnapsAndReportsUnknownKeys) {
    struct Case {
        const char* id;
        dsp::ParamMap edits;
        const char* key;
        double stored;
    };
    const Case cases[] = {
        {"buscomp", {{"ratio", 5.0}}, "ratio", 4.0},
        {"buscomp", {{"ratio", 50.0}}, "ratio", 10.0},
        {"compressor", {{"ratio", -3.0}}, "ratio", 1.0},
        {"compressor", {{"threshold_db", std::nan("")}}, "threshold_db", -18.0},
        {"FLOOMAR", {{"cutoff", 1e9}}, "cutoff", 20000.0},  // the legacy alias merges by the synthesizer's rules
    };
    for (const Case& c : cases) {
        dsp::ParamMap values;
        auto status = dsp::merge_params(c.id, values, c.edits);
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_EQ(values.at(c.key), c.stored) << c.id << " " << c.key;
    }

    dsp::ParamMap values{{"mix", 0.5}};
    auto status = dsp::merge_params("buscomp", values, {{"attack_ms", 10.0}, {"bogus", 1.0}, {"zzz", 2.0}});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(),
              "'buscomp' has no parameter 'bogus'. Valid: threshold_db, ratio, attack_ms, release_s, auto_release, "
              "makeup_db, mix, sc_hpf_hz");
    EXPECT_TRUE(values.count("attack_ms"));  // edits before the failing one stay applied
    EXPECT_FALSE(values.count("zzz"));

    dsp::ParamMap none;
    EXPECT_EQ(dsp::merge_params("nosuch", none, {}).error(), "unknown builtin 'nosuch'");
}

TEST(ParamMaps, RefillInPlaceWithoutAllocating) {
    dsp::ParamBuf buf;
    buf.fill({{"a", 1.0}, {"b", 2.0}, {"c", 3.0}, {"d", 4.0}});
    {
        korvane_test::AllocScope scope;
        buf.fill({{"d", 40.0}, {"c", 30.0}, {"b", 20.0}, {"a", 10.0}});
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(buf.map().at("a"), 10.0);
    {
        korvane_test::AllocScope scope;
        buf.fill({{"a", 1.0}, {"b", 2.0}, {"c", 3.0}, {"d", 4.0}, {"e", 5.0}});
        EXPECT_GT(scope.count(), 0u);  // one key more rebuilds the map
    }
    EXPECT_EQ(buf.map().size(), 5u);
    buf.fill({{"x", 1.0}, {"x", 2.0}});
    EXPECT_EQ(buf.map(), (dsp::ParamMap{{"x", 2.0}}));

    dsp::ParamMap target{{"a", 0.0}, {"b", 0.0}};
    const dsp::ParamMap source{{"a", 1.0}, {"b", 2.0}};
    {
        korvane_test::AllocScope scope;
        dsp::assign_params(target, source);
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(target, source);
    dsp::assign_params(target, {{"z", 9.0}});
    EXPECT_EQ(target, (dsp::ParamMap{{"z", 9.0}}));
}

}  // namespace

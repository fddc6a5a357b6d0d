// The instrument loader and cache: keys, building an instrument (rates, offsets, loops, gains, errors), the
// zone and layer lookups, the work of reading and loading as packages grow, the shared cache with its waiters
// and collection, and the slot.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "dsp/sampled/load.h"
#include "dsp/sampled/names.h"
#include "sampled_files.h"
#include "support/fixtures.h"
#include "support/sound_kit.h"

namespace {

namespace fs = std::filesystem;
namespace ld = dsp::sampled::load;
using ld::Status;
using namespace std::chrono_literals;

// Reads the manifest in dir and loads it under the fixed key 7. The checks are EXPECT_ ones
// because the ASSERT_ macros return void and so cannot stand in a function that returns a value.
ld::Inst build(const fs::path& dir, double rate) {
    auto m = dsp::sampled::format::Manifest::read(dir);
    EXPECT_TRUE(m.ok()) << (m ? "" : m.error());
    std::atomic<std::uint32_t> progress{0};
    auto inst = ld::load(7, dir, *m, progress, rate);
    EXPECT_TRUE(inst.ok()) << (inst ? "" : inst.error());
    // The loader reports progress as the bits of a float in a 32-bit integer atomic, so it is cast
    // back before comparing; a finished load leaves exactly 1.
    EXPECT_EQ(std::bit_cast<float>(progress.load()), 1.0f);
    return std::move(inst).value();
}

// A package of one articulation whose samples are given as manifest texts.
void package(const fs::path& dir, const std::string& samples, const std::string& head = "") {
    // The head text goes in front of the "articulations" key, so when it is not empty it must end
    // with its own comma. The zone's root of 60 applies to samples that name no root themselves.
    sampled_test::write_text(dir / "instrument.json",
                             "{" + head + R"("articulations":[{"id":"s","kind":"sustain","zones":[{"root":60,)"
                                          R"("layers":[{"vel":[1,127],"rr":[)" + samples + "]}]}]}]}");
}

TEST(SampledLoad, KeysFollowFolderRateAndManifestTime) {
    korvane_test::TempFolder tmp;
    sampled_test::write_text(tmp.path() / "p" / "instrument.json", "{}");
    const ld::LoadSpec a{tmp.path() / "p", 48000};
    EXPECT_EQ(a.key(), (ld::LoadSpec{tmp.path().string() + "/p/", 48000}).key());
    // Spelling differences in the path and a fraction of a hertz in the rate (48000.3 against
    // 48000) give the same key, so such requests would find the same cache entry.
    EXPECT_EQ(a.key(), (ld::LoadSpec{tmp.path().string() + "//p", 48000.3}).key());
    EXPECT_NE(a.key(), (ld::LoadSpec{tmp.path() / "p", 44100}).key());
    EXPECT_NE(a.key(), (ld::LoadSpec{tmp.path() / "q", 48000}).key());
    const auto before = a.key();
    // Only the manifest's time moves, by one second. The spec object is the same one, so key() has
    // to look at the file at each call; that is why the earlier key was kept in a variable.
    fs::last_write_time(tmp.path() / "p" / "instrument.json",
                        fs::last_write_time(tmp.path() / "p" / "instrument.json") + 1s);
    EXPECT_NE(a.key(), before);
    EXPECT_GT(a.key(), 1u);
}

// Each of the four samples takes a different path through the loader while all name the same file,
// so one build covers scaling, clamping, dropping, loop limits and sharing.
TEST(SampledLoad, ScalesToTheRateAndAppliesTheSampleValues) {
    korvane_test::TempFolder tmp;
    const fs::path dir = tmp.path() / "p";
    sampled_test::write_level(dir / "a.wav", 0.5f, 44100, 44100);
    package(dir,
            R"({"files":{"main":"a.wav"},"offset":4410,"end":22050,"loop_frames":[8820,44100],"tune_cents":150,"gain_db":-6},)"
            R"({"files":{"main":"a.wav"},"offset":30000,"end":30000},)"
            R"({"files":{"main":"a.wav"},"loop_frames":[100,150],"root":48},)"
            R"({"files":{"main":"a.wav"},"loop_frames":[100,164],"root":72})",
            R"("level_db":-60,)");
    const ld::Inst inst = build(dir, 48000);
    ASSERT_EQ(inst.arts.size(), 1u);
    const auto& rr = inst.arts[0].zones.at(0).layers.at(0).rr;
    ASSERT_EQ(rr.size(), 3u);  // the sample whose offset is its end was dropped
    // Manifest positions count frames of the file and the loaded ones count frames at the asked
    // rate. Here r is about 1.0884, so offset 4410 becomes 4800, end 22050 becomes 24000 and loop
    // start 8820 becomes 9600.
    const double r = 48000.0 / 44100.0;
    EXPECT_NEAR(rr[0].start, 4410 * r, 1e-9);
    EXPECT_NEAR(rr[0].end, 22050 * r, 1e-9);
    ASSERT_TRUE(rr[0].loop_range);
    EXPECT_NEAR(rr[0].loop_range->first, 8820 * r, 1e-9);
    // The loop end of 44100 would scale to 48000, past the sample's end at 24000, so it becomes
    // 23999.
    EXPECT_NEAR(rr[0].loop_range->second, 22050 * r - 1, 1e-9);  // pulled to the last frame
    // A sample tuned sharp is read more slowly to compensate: 100 cents gives a ratio of about
    // 0.944.
    EXPECT_NEAR(rr[0].ratio, std::exp2(-100.0 / 1200), 1e-12);  // 150 cents acts as 100
    // The sample's gain and the instrument's level add up in decibels before the conversion: -6
    // and -48 make -54 dB, a factor of about 0.002.
    EXPECT_NEAR(rr[0].gain, std::pow(10.0, (-6.0 - 48.0) / 20), 1e-6);  // level -60 acts as -48
    EXPECT_FALSE(rr[1].loop_range);  // 50 frames: too short
    // The sample's own root replaces the zone's. Root 48 lies 12 semitones below the zone's 60, so
    // reading at double speed brings it up to 60; root 72 below gives one half in the same way.
    EXPECT_NEAR(rr[1].ratio, 2.0, 1e-12);
    // This loop spans 64 file frames, enough to be kept, where the 50 of the sample before were
    // not.
    ASSERT_TRUE(rr[2].loop_range);
    EXPECT_NEAR(rr[2].ratio, 0.5, 1e-12);
    EXPECT_EQ(rr[0].pcm[0], rr[1].pcm[0]);  // one file, decoded once
    EXPECT_EQ(rr[0].pcm[0]->frames, 48000u);
    EXPECT_NEAR(rr[0].pcm[0]->read(0, 1000.0), 0.5f, 1e-3);
    // Three samples point at the one decoded store, yet its bytes are counted once.
    EXPECT_EQ(inst.bytes, ld::store_bytes(*rr[0].pcm[0]));
    EXPECT_EQ(inst.layers, 1u);
    // Dropping the empty sample is not reported as an error.
    EXPECT_TRUE(inst.errors.empty());
}

TEST(SampledLoad, FileErrorsAndPathsOutsideThePackage) {
    korvane_test::TempFolder tmp;
    const fs::path dir = tmp.path() / "p";
    sampled_test::write_level(dir / "ok.wav", 0.25f, 1000);
    // This file exists and holds the same kind of audio as ok.wav, so its refusal below can only
    // come from where it lies.
    sampled_test::write_level(tmp.path() / "secret.wav", 0.25f, 1000);
    sampled_test::write_text(dir / "bad.wav", "not audio");
    package(dir,
            fmt::format(R"({{"files":{{"main":"ok.wav","room":"bad.wav"}}}},)"
                        R"({{"files":{{"main":"{}"}}}},)"
                        R"({{"files":{{"main":"../secret.wav"}}}},)"
                        R"({{"files":{{"main":"gone.wav"}}}})",
                        (tmp.path() / "secret.wav").string()),
            R"("outputs":["main","room"],)");
    const ld::Inst inst = build(dir, 48000);
    const auto& rr = inst.arts[0].zones.at(0).layers.at(0).rr;
    // The first sample survives because its "main" file loaded; its failed "room" file just leaves
    // a null entry in pcm, which readers must check for. The other three have no loaded file at
    // all and are dropped.
    ASSERT_EQ(rr.size(), 1u);
    EXPECT_TRUE(rr[0].pcm[0]);
    EXPECT_FALSE(rr[0].pcm[1]);
    EXPECT_EQ(inst.outputs, 2);
    // One error per failed file, in manifest order, each starting with the path as the manifest
    // wrote it.
    ASSERT_EQ(inst.errors.size(), 4u);
    EXPECT_TRUE(inst.errors[0].starts_with("bad.wav: ")) << inst.errors[0];
    EXPECT_EQ(inst.errors[1], (tmp.path() / "secret.wav").string() + ": the path leaves the package");
    EXPECT_EQ(inst.errors[2], "../secret.wav: the path leaves the package");
    EXPECT_TRUE(inst.errors[3].starts_with("gone.wav: cannot open")) << inst.errors[3];
}

TEST(SampledLoad, TheDecodedAudioIsBounded) {
    korvane_test::TempFolder tmp;
    const fs::path dir = tmp.path() / "p";
    sampled_test::write_level(dir / "a.wav", 0.25f, 48000);
    package(dir, R"({"files":{"main":"a.wav"}})");
    // Calls the loader directly, since build() expects success.
    auto m = dsp::sampled::format::Manifest::read(dir);
    ASSERT_TRUE(m.ok());
    std::atomic<std::uint32_t> progress{0};
    ld::set_audio_limit(50000);
    auto inst = ld::load(1, dir, *m, progress, 48000);
    // The limit is not an argument of the load but a setting that outlives it, so it is raised
    // again before any ASSERT_ can leave the test early and hand 50000 to later tests. The cast
    // comes before the shift because 4 << 30 does not fit a 32-bit int.
    ld::set_audio_limit(std::uint64_t(4) << 30);
    ASSERT_FALSE(inst.ok());
    EXPECT_NE(inst.error().find("decoded audio needs more than"), std::string::npos) << inst.error();
}

TEST(SampledLoad, ArticulationListsAndKeyswitches) {
    korvane_test::TempFolder tmp;
    const fs::path dir = tmp.path() / "p";
    sampled_test::write_level(dir / "a.wav", 0.25f, 1000);
    // One zone text serves six of the articulations through {0}; literal braces in the format
    // string are doubled.
    const std::string zone = R"([{"root":60,"layers":[{"vel":[1,127],"rr":[{"files":{"main":"a.wav"}}]}]}])";
    sampled_test::write_text(dir / "instrument.json", fmt::format(R"({{"profile":"fretted",
        "fretted":{{"strings":[["E",40],["A",45]],"frets":19}},"articulations":[
        {{"id":"sus","kind":"sustain","keyswitch":24,"zones":{0}}},
        {{"id":"mute","kind":"oneshot","keyswitch":153,"zones":{0}}},
        {{"id":"empty","kind":"sustain","keyswitch":26}},
        {{"id":"leg","kind":"legato","via":"pull","for":"sus","zones":{0}}},
        {{"id":"rel","kind":"release","zones":{0}}},
        {{"id":"fx","kind":"noise","on":"shift","for":"nobody","zones":{0}}},
        {{"id":"odd","kind":"whatever","name":"Odd","mode":"stack","keyswitch":24,"zones":{0}}}]}})",
                                                                  zone));
    const ld::Inst inst = build(dir, 48000);
    // Indices are positions in the manifest. "empty" (2) has no zones, and "leg", "rel" and "fx"
    // (3 to 5) sound only on behalf of others, which leaves 0, 1 and 6 to be chosen directly.
    EXPECT_EQ(inst.main, (std::vector<std::size_t>{0, 1, 6}));
    // The legato names "sus" in "for", so it is listed under 0 and not under 1.
    EXPECT_EQ(inst.legato.list(0), std::vector<std::size_t>{3});
    EXPECT_TRUE(inst.legato.list(1).empty());
    // "rel" has no "for" and is therefore listed even for "mute", which it never mentions.
    EXPECT_EQ(inst.releases.list(1), std::vector<std::size_t>{4});
    EXPECT_TRUE(inst.noises.list(0).empty());  // serves an articulation that does not exist
    EXPECT_EQ(inst.keyswitch[24], 6);     // the later one wins
    EXPECT_EQ(inst.keyswitch[24], 6);
    // Keyswitch numbers wrap into the 128 MIDI keys: 153 lands on 25.
    EXPECT_EQ(inst.keyswitch[153 % 128], 1);
    EXPECT_EQ(inst.keyswitch[26], -1);  // no zones: not playable
    // An unknown kind falls back to sustain rather than failing the load.
    EXPECT_EQ(inst.arts[6].kind, ld::Kind::sustain);
    EXPECT_TRUE(inst.arts[6].stack);
    EXPECT_EQ(inst.arts[3].via, ld::Via::pull);
    EXPECT_EQ(inst.arts[5].on, ld::On::shift);
    EXPECT_EQ(inst.arts[3].for_index, 0u);
    // Without a "name" the id is used.
    EXPECT_EQ(inst.arts[0].name, "sus");
    EXPECT_EQ(inst.strings, 2);
    EXPECT_EQ(inst.open[1], 45);
    EXPECT_EQ(inst.frets, 19);
    // Six articulations with one layer each; "empty" adds none.
    EXPECT_EQ(inst.layers, 6u);
}

// A package of n articulations, each but the first serving the one before it ("for"), each with a zone whose
// velocity layers stop at 100 (a problem to report) and a sample file of its own that is missing; the manifest
// object also holds n keys it does not know.
std::string many_articulations(std::size_t n) {
    std::string arts, unknown;
    for (std::size_t i = 0; i < n; ++i) {
        // Article 0 is a sustain with no "for"; article i names a(i-1), so every later one needs a
        // lookup by id, and the file name s(i).wav is never repeated.
        arts += fmt::format(R"({}{{"id":"a{}","kind":"{}"{},"zones":[{{"root":60,"layers":[{{"vel":[1,100],)"
                            R"("rr":[{{"files":{{"main":"s{}.wav"}}}}]}}]}}]}})",
                            i ? "," : "", i, i ? "legato" : "sustain", i ? fmt::format(R"(,"for":"a{}")", i - 1) : "",
                            i);
        unknown += fmt::format(R"("x{}":0,)", i);
    }
    // Each unknown key ends with a comma, which joins it to the next one or to "articulations".
    return "{" + unknown + R"("articulations":[)" + arts + "]}";
}

// The names compared by each stage of reading and loading grow in step with the package (the manifest's
// articulations, its samples and its keys), not with their square: a package ten times larger costs about ten
// times the work, where comparing every articulation with every other (or every file with every other) would
// cost a hundred times.
TEST(SampledLoad, TheWorkGrowsInStepWithThePackage) {
    namespace fmt_ = dsp::sampled::format;
    // The folder stays empty, so a load does all its name and path work but decodes no audio.
    korvane_test::TempFolder tmp;
    struct Stage {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        std::uint64_t (*run)(const std::string& text, const fs::path& dir);  // the names it compared
    };
    // Being static, this helper can be used inside those lambdas without a capture.
    static const auto read = [](const std::string& text) {
        auto m = fmt_::parse(text);
        EXPECT_TRUE(m.ok()) << (m ? "" : m.error());
        return m ? std::move(m).value() : fmt_::Manifest{};
    };
    const Stage stages[] = {
        {"parse", [](const std::string& text, const fs::path&) {
             // The counter only accumulates, so each stage takes the difference around the call it
             // measures.
             const std::uint64_t before = dsp::sampled::names::compared();
             (void)read(text);
             return dsp::sampled::names::compared() - before;
         }},
        {"problems", [](const std::string& text, const fs::path&) {
             // The manifest is parsed before the counter is noted, which keeps the parser's
             // comparisons out of this stage's figure.
             const fmt_::Manifest m = read(text);
             const std::uint64_t before = dsp::sampled::names::compared();
             const auto problems = fmt_::Manifest::problems(m, std::nullopt);
             const std::uint64_t work = dsp::sampled::names::compared() - before;
             EXPECT_EQ(problems.size(), m.articulations.size());  // one "stop at 100" each
             return work;
         }},
        {"load", [](const std::string& text, const fs::path& dir) {
             const fmt_::Manifest m = read(text);
             std::atomic<std::uint32_t> progress{0};
             const std::uint64_t before = dsp::sampled::names::compared();
             auto inst = ld::load(1, dir, m, progress, 48000);
             const std::uint64_t work = dsp::sampled::names::compared() - before;
             // Missing files do not fail a load; they end up in its error list.
             EXPECT_TRUE(inst.ok());
             if (inst) {
                 EXPECT_EQ(inst->errors.size(), m.articulations.size());  // every file is missing
                 // The last articulation names the one before it: of 4000, index 3999 serves 3998.
                 // This shows that the lookups being counted also found the right target.
                 EXPECT_EQ(inst->arts.back().for_index, m.articulations.size() - 2);
             }
             return work;
         }},
    };
    constexpr std::size_t kSmall = 400, kLarge = 4000;
    const std::string small = many_articulations(kSmall), large = many_articulations(kLarge);
    for (const Stage& stage : stages) {
        const double per_small = double(stage.run(small, tmp.path())) / kSmall;
        const double per_large = double(stage.run(large, tmp.path())) / kLarge;
        EXPECT_GT(per_small, 0.0) << stage.name << ": nothing was counted";
        // Linear work keeps the figure per articulation level, and sorted lookups raise it by only
        // about 1.4 times from 400 to 4000 (log 4000 / log 400). Quadratic work would raise it
        // tenfold, so a bound of 2 tells them apart.
        EXPECT_LT(per_large, 2 * per_small) << stage.name << ": " << per_small << " names per articulation for "
                                            << kSmall << ", " << per_large << " for " << kLarge;
    }
}

TEST(SampledLoad, ZoneAndLayerLookups) {
    ld::Inst inst;
    inst.arts.resize(1);
    // A string or from of -1 means the zone does not specify one.
    auto zone = [](int root, int lo, int hi, int string = -1, int from = -1) {
        ld::Zone z;
        z.root = std::uint8_t(root);
        z.lo = std::uint8_t(lo);
        z.hi = std::uint8_t(hi);
        z.string = std::int8_t(string);
        z.from = std::int16_t(from);
        return z;
    };
    inst.arts[0].zones = {zone(60, 55, 65), zone(72, 72, 72)};
    EXPECT_EQ(inst.zone_for(0, 80, {}, {}), 1u);  // out of range, 8 away: 1000 + 80 + 8
    // Key 90 is 18 semitones from the nearest root, beyond the reach of zone_for, which then
    // returns nothing. zone_near, below, has no such cut-off here and still answers 1.
    EXPECT_FALSE(inst.zone_for(0, 90, {}, {}));
    EXPECT_EQ(inst.zone_for(0, 64, {}, {}), 0u);
    EXPECT_EQ(inst.zone_for(0, 66, {}, {}), 0u);  // 1066 for both: the earlier zone
    // An articulation index past the end gives no zone instead of reading out of bounds.
    EXPECT_FALSE(inst.zone_for(1, 60, {}, {}));
    EXPECT_EQ(inst.zone_near(0, 90, {}), 1u);

    // Key range and root are equal in all three, so only the string and the from note can decide.
    inst.arts[0].zones = {zone(60, 60, 60, 2, 58), zone(60, 60, 60, 3, 55), zone(60, 60, 60, -1, -1)};
    // A wrong string costs 300 and each semitone between the from notes costs 4: zone 0 has the
    // wrong string, zone 1 is three semitones off (55 against 58) and pays 12, and zone 2
    // specifies neither and pays nothing.
    EXPECT_EQ(inst.zone_for(0, 60, 3, 58), 2u);   // 300 + 0 / 12 / 0
    EXPECT_EQ(inst.zone_for(0, 60, 3, {}), 1u);   // ties with the zone without string: the earlier
    EXPECT_EQ(inst.zone_for(0, 60, {}, 58), 0u);  // 0 / 12 / 0: the earlier
    EXPECT_EQ(inst.zone_near(0, 60, 2), 0u);

    ld::Zone z;
    auto layer = [](int lo, int hi) {
        ld::Layer l;
        l.vel_lo = std::uint8_t(lo);
        l.vel_hi = std::uint8_t(hi);
        return l;
    };
    // Without layers the answer is still 0, so a caller must check that the list is not empty
    // before indexing with it.
    EXPECT_EQ(z.layer_for(64), 0u);
    z.layers = {layer(1, 63), layer(65, 127)};
    // Velocity 64 falls in the gap, one step from both layers, and the louder one wins the tie.
    EXPECT_EQ(z.layer_for(64), 1u);
    EXPECT_EQ(z.layer_for(63), 0u);
    z.layers = {layer(10, 127)};
    // A velocity below the lowest layer takes the nearest one, so every note finds a layer.
    EXPECT_EQ(z.layer_for(5), 0u);
}

// Packages whose loads take a while: many seconds of audio in several files.
void slow_package(const fs::path& dir, int files = 8) {
    std::string samples;
    for (int i = 0; i < files; ++i) {
        // Each file is 192000 frames, about 4.4 seconds at 44100 Hz. The callers ask for 48000 or
        // 96000, so every file must also be resampled, and separate files prevent the decoded
        // audio from being shared.
        sampled_test::write_tone(dir / fmt::format("t{}.wav", i), 220.0 + i, 48000 * 4, 44100);
        samples += fmt::format(R"({}{{"files":{{"main":"t{}.wav"}}}})", i ? "," : "", i);
    }
    package(dir, samples);
}

TEST(SampledCache, TwoSlotsShareOneLoadAndAChangedMindGetsNothing) {
    korvane_test::TempFolder tmp;
    slow_package(tmp.path() / "p");
    const ld::LoadSpec spec{tmp.path() / "p", 48000};
    auto a = std::make_shared<ld::Slot>(), b = std::make_shared<ld::Slot>(), c = std::make_shared<ld::Slot>();
    // The wanted key is set before the request because a finished load is delivered only to slots
    // that still want that key.
    for (auto* s : {&a, &b, &c}) (*s)->want = spec.key();
    const Status first = ld::request(spec, a);
    const Status second = ld::request(spec, b);
    const Status third = ld::request(spec, c);
    // This has to happen while the load is still running, which is what the slow package is for.
    c->want = 12345;  // asked, then changed its mind
    EXPECT_EQ(first.kind, Status::Kind::loading);
    EXPECT_EQ(second.kind, Status::Kind::loading);
    const Status done = ld::wait(spec.key(), 60s);
    ASSERT_EQ(done.kind, Status::Kind::ready) << done.message;
    // No polling is needed: by the time wait() returns ready, the waiting slots have been filled.
    EXPECT_EQ(a->held(), done.inst);
    EXPECT_EQ(b->held(), done.inst);
    EXPECT_FALSE(c->held());
    // A null slot asks without waiting for delivery; as the load is done, the answer carries the
    // same shared instrument.
    EXPECT_EQ(ld::request(spec, nullptr).inst, done.inst);
    EXPECT_EQ(done.inst->arts[0].zones[0].layers[0].rr.size(), 8u);
}

TEST(SampledCache, AWaitShorterThanTheLoadAnswersLoading) {
    korvane_test::TempFolder tmp;
    slow_package(tmp.path() / "p", 16);
    const ld::LoadSpec spec{tmp.path() / "p", 96000};
    EXPECT_EQ(ld::request(spec, nullptr).kind, Status::Kind::loading);
    // A zero timeout makes wait() a plain look at the state; the load carries on and the longer
    // wait below sees it finish.
    const Status s = ld::wait(spec.key(), 0ns);
    EXPECT_EQ(s.kind, Status::Kind::loading);
    EXPECT_EQ(s.progress, 0u);
    EXPECT_EQ(ld::wait(spec.key(), 120s).kind, Status::Kind::ready);
    // A key nobody requested is missing, which is distinct from failed.
    EXPECT_EQ(ld::status(12345).kind, Status::Kind::missing);
}

TEST(SampledCache, FailuresStayUntilCollected) {
    korvane_test::TempFolder tmp;
    sampled_test::write_text(tmp.path() / "bad" / "instrument.json", "{oops");
    const ld::LoadSpec spec{tmp.path() / "bad", 48000};
    auto slot = std::make_shared<ld::Slot>();
    slot->want = spec.key();
    ld::request(spec, slot);
    const Status s = ld::wait(spec.key(), 60s);
    ASSERT_EQ(s.kind, Status::Kind::failed);
    EXPECT_NE(s.message.find("is not a valid instrument"), std::string::npos) << s.message;
    EXPECT_FALSE(slot->held());
    // The failure is cached under its key. Since the key includes the manifest's time, saving a
    // corrected manifest gives a new key and with it a new load.
    EXPECT_EQ(ld::request(spec, slot).kind, Status::Kind::failed);  // not retried
}

TEST(SampledCache, KeepsTheTwoMostRecentlyUsedUnusedInstruments) {
    korvane_test::TempFolder tmp;
    std::vector<ld::LoadSpec> specs;
    for (int i = 0; i < 6; ++i) {
        const fs::path dir = tmp.path() / fmt::format("p{}", i);
        sampled_test::write_level(dir / "a.wav", 0.1f, 100);
        package(dir, R"({"files":{"main":"a.wav"}})");
        specs.push_back({dir, 48000});
    }
    // Waits for each load before the next begins, which fixes the order of use. The returned
    // status is dropped at once, so nothing here keeps the instrument in use.
    auto ready = [&](int i) {
        ld::request(specs[std::size_t(i)], nullptr);
        return ld::wait(specs[std::size_t(i)].key(), 60s).kind == Status::Kind::ready;
    };
    // Looking at the status does not count as use: package 2 is looked at after 3 was loaded, yet
    // it is collected before 3 further down.
    auto kind = [&](int i) { return ld::status(specs[std::size_t(i)].key()).kind; };
    sampled_test::write_text(tmp.path() / "bad" / "instrument.json", "[");
    const ld::LoadSpec bad{tmp.path() / "bad", 48000};
    ld::request(bad, nullptr);
    ld::wait(bad.key(), 60s);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ready(i));
    // Three loaded and unused: a fourth keeps the two most recent; the failure counts as the oldest.
    ASSERT_TRUE(ready(3));
    EXPECT_EQ(ld::status(bad.key()).kind, Status::Kind::missing);
    EXPECT_EQ(kind(0), Status::Kind::missing);
    // Collection leaves the newcomer out of its count, so 1 and 2 stay beside the fresh 3.
    EXPECT_EQ(kind(1), Status::Kind::ready);
    EXPECT_EQ(kind(2), Status::Kind::ready);
    // An instrument a player holds is never collected, however old.
    const auto held = ld::request(specs[1], nullptr).inst;
    // With 1 held, the unused ones are 2 and 3, and both survive the request for 4. The request
    // for 5 then finds 2, 3 and 4 unused and drops 2, the oldest.
    ASSERT_TRUE(ready(4));
    ASSERT_TRUE(ready(5));
    EXPECT_EQ(kind(1), Status::Kind::ready);
    EXPECT_EQ(kind(2), Status::Kind::missing);
    EXPECT_EQ(kind(3), Status::Kind::ready);
    EXPECT_EQ(kind(4), Status::Kind::ready);
}

TEST(SampledSlot, ReplacedInstrumentsLiveWhileTheAudioThreadAnnouncesThem) {
    auto slot = std::make_shared<ld::Slot>();
    auto one = std::make_shared<const ld::Inst>();
    // A weak pointer observes the instrument's lifetime without extending it.
    std::weak_ptr<const ld::Inst> watch = one;
    slot->store(one);
    // acquire() returns the current instrument and announces it in the given cell, which is what
    // protects the raw pointer.
    EXPECT_EQ(slot->acquire(0), one.get());
    // From here the slot is the only owner, so its own bookkeeping decides when the instrument
    // dies.
    one.reset();
    slot->store(std::make_shared<const ld::Inst>());
    EXPECT_FALSE(watch.expired());  // still announced in cell 0
    // The second cell is filled before the first moves on; the other order would leave a moment
    // with no announcement, in which a sweep could free the instrument.
    slot->announce(1, watch.lock().get());
    // Cell 0 now announces the new instrument, which leaves cell 1 as the old one's only
    // protection.
    EXPECT_EQ(slot->acquire(0), slot->held().get());
    slot->sweep();
    EXPECT_FALSE(watch.expired());  // now the old one, in cell 1
    slot->announce(1, nullptr);
    slot->sweep();
    EXPECT_TRUE(watch.expired());
}

// An audio thread that keeps taking the slot's instrument while another thread keeps replacing it only ever
// reads live instruments (the sanitizer build would report a freed one), and every replaced one is released
// once the reader has moved on.
TEST(SampledSlot, AReaderRacingReplacementsOnlySeesLiveInstruments) {
    auto slot = std::make_shared<ld::Slot>();
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> bad{0};
    std::thread audio([&] {
        while (!done.load()) {
            // Null until the first store, hence the checks before each read.
            const ld::Inst* now = slot->acquire(0);
            if (now && now->rate != 48000.0f) bad.fetch_add(1);
            // Passes the instrument to cell 1 while cell 0 still announces it, so the next
            // acquire(0) can replace cell 0 without exposing it.
            slot->announce(1, now);
            if (now && now->key != 7) bad.fetch_add(1);
        }
        // Both cells must be cleared before the thread ends, or whatever they last announced would
        // survive the final sweep.
        slot->announce(0, nullptr);
        slot->announce(1, nullptr);
    });
    std::vector<std::weak_ptr<const ld::Inst>> made;
    for (int i = 0; i < 3000; ++i) {
        auto inst = std::make_shared<ld::Inst>();
        // The fields are filled before the store publishes the instrument; a reader that finds
        // other values has read something that is not a live, complete instrument.
        inst->rate = 48000.0f;
        inst->key = 7;
        made.push_back(inst);
        // Moving the pointer in leaves the slot as sole owner, with only a weak pointer in the
        // list.
        slot->store(std::move(inst));
    }
    done.store(true);
    // The join comes before the last store and sweep, so no announcement can remain or appear
    // while they run. Storing null retires the final instrument, which the sweep then releases
    // with the others.
    audio.join();
    slot->store(nullptr);
    slot->sweep();
    EXPECT_EQ(bad.load(), 0u);
    std::size_t alive = 0;
    for (const auto& w : made) alive += w.expired() ? 0 : 1;
    EXPECT_EQ(alive, 0u);
}

TEST(SampledCache, TheFixturePianoLoads) {
    const fs::path dir = testing_support::fixtures_dir() / "instruments" / "fluid-grand";
    // The rate is part of the key, so the second round is a load of its own and not a cache hit.
    for (const double rate : {48000.0, 44100.0}) {
        const ld::LoadSpec spec{dir, rate};
        ld::request(spec, nullptr);
        const Status s = ld::wait(spec.key(), 120s);
        // Stops the test on failure, because the instrument is dereferenced next. The status s
        // keeps it alive for the rest of the round.
        ASSERT_EQ(s.kind, Status::Kind::ready) << s.message;
        const ld::Inst& inst = *s.inst;
        EXPECT_TRUE(inst.errors.empty());
        EXPECT_EQ(inst.main, std::vector<std::size_t>{0});
        EXPECT_EQ(inst.arts[0].zones.size(), 30u);
        // Thirty zones of three velocity layers each on average.
        EXPECT_EQ(inst.layers, 90u);
        EXPECT_EQ(inst.arts[0].zones[0].layers[0].rr[0].pcm[0]->channels, 2u);
        std::printf("fluid-grand at %.0f Hz: %.0f ms, %.1f MB\n", rate, inst.load_ms, double(inst.bytes) / 1e6);
    }
}

}  // namespace

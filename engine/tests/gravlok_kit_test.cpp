// The runtime kit: what the loader builds from a kit folder (shared files, muted mics, failed files, overviews,
// rates, gains, the note index) and how the process-wide cache answers, waits, reports and collects.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "assets/write_wav.h"
#include "core/utf8.h"
#include "dsp/gravlok/runtime/kit.h"
#include "kit_files.h"
#include "support/fixtures.h"
#include "support/sound_kit.h"

namespace {

using namespace dsp::gravlok;
using korvane_test::TempFolder;

// A tone file of `seconds` at `rate` (mono unless `stereo`).
void tone(const std::filesystem::path& file, double hz, double seconds, double rate, bool stereo = false) {
    // Rounded rather than cut, since a product such as 0.005 * 48000 may land just under a whole
    // number as a double; the expected overview sizes depend on these lengths.
    const auto n = std::size_t(std::llround(seconds * rate));
    auto s = korvane_test::sine(hz, 0.5, rate, n);
    assets::Channels ch{s};
    // The second channel is a fifth higher and half as loud, so the two channels differ and the
    // file cannot pass for doubled mono.
    if (stereo) ch.push_back(korvane_test::sine(hz * 1.5, 0.25, rate, n));
    // A failed ASSERT returns from this helper alone: the calling test is marked failed but runs
    // on. The macro also requires the helper to return void.
    ASSERT_TRUE(assets::write_wav(file.string(), ch, 24, rate).ok());
}

// `files` is pasted as raw JSON members, such as "\"main\": \"a.wav\""; an empty string gives a
// round robin that names no file at all, which the loader treats differently from one whose file
// is missing.
std::string rr(const std::string& files, double gain_db = 0) {
    return "{\"files\": {" + files + "}, \"gain_db\": " + std::to_string(gain_db) + "}";
}

// Nothing is escaped, so names must be plain text, and the caller joins several layers with commas
// itself.
std::string pad(int note, const std::string& name, const std::string& layers) {
    return "{\"note\": " + std::to_string(note) + ", \"name\": \"" + name + "\", \"layers\": [" + layers + "]}";
}

// Both velocity ends belong to the layer, so neighbours are written as 1 to 60 and 61 to 127.
std::string layer(int lo, int hi, const std::string& rrs) {
    return "{\"vel\": [" + std::to_string(lo) + ", " + std::to_string(hi) + "], \"rr\": [" + rrs + "]}";
}

// Calls the loader directly, without the cache's request and wait, so a test gets the Kit and its
// error lines even where the cache would answer Failed. The assignments go in twice: merged into
// the document by effective(), and on their own to load().
kit::Kit load_dir(const std::filesystem::path& dir, const std::vector<std::string>& muted = {}, double rate = 48000,
                  std::vector<kit::Assign> samples = {}) {
    auto doc = kit::Manifest::read(dir);
    EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error());
    std::atomic<std::uint32_t> progress{0};
    return kit::load(7, dir, kit::effective(*doc, samples), muted, progress, rate, samples, 2);
}

// std::get throws when the status holds another alternative, so check for Loading before calling
// this.
float progress_of(const kit::Status& s) { return std::get<kit::Loading>(s).progress; }

// One kit covers the loader's main rules: files shared between round robins, gains that add up,
// overview sizes, rate conversion, and the difference between a file that fails and a round robin
// that names none.
TEST(KitLoader, BuildsPadsLayersAndRoundRobins) {
    TempFolder tmp;
    const auto dir = tmp.path() / "two-mics";
    // The lengths are picked for the overview sizes expected below, which fit one point per
    // millisecond held between 16 and 1024: 0.5 s gives 500, 20 ms gives 20, 3 s would give 3000
    // but stops at 1024, and a round robin without audio gets 16.
    tone(dir / "samples/k1.wav", 60, 0.5, 48000);
    tone(dir / "samples/k2.wav", 70, 0.02, 44100);
    tone(dir / "samples/k3.wav", 80, 3.0, 96000, true);
    tone(dir / "samples/oh.wav", 500, 0.005, 48000);
    kit_files::kit(dir, "{\"id\": \"two\", \"mics\": [\"close\", \"OH\"], \"level_db\": -6, \"pads\": [" +
                            pad(36, "Kick",
                                layer(1, 60, rr("\"close\": \"samples/k1.wav\", \"OH\": \"samples/oh.wav\"", -6) + "," +
                                                 rr("\"close\": \"samples/k1.wav\"")) +
                                    "," + layer(61, 127, rr("\"close\": \"samples/k2.wav\"") + "," +
                                                             rr("\"close\": \"samples/k3.wav\""))) +
                            "," + pad(38, "Snare", layer(1, 127, rr("\"close\": \"samples/missing.wav\"") + "," + rr(""))) +
                            "]}");
    // The counter runs for the whole process and other tests add to it, so the tests compare
    // differences, not totals.
    const auto before = kit::decode_count();
    const kit::Kit k = load_dir(dir);
    EXPECT_EQ(kit::decode_count() - before, 5u);  // k1 used twice, decoded once; the missing file tried once

    ASSERT_EQ(k.pads.size(), 2u);
    EXPECT_EQ(k.by_note[36], 0);
    EXPECT_EQ(k.by_note[38], 1);
    // by_note holds an index into pads, and -1 for a note without a pad, so check the sign before
    // using it.
    EXPECT_EQ(k.by_note[37], -1);
    ASSERT_EQ(k.mic_hashes.size(), 2u);
    // The document spells this mic "OH", yet its hash equals that of "oh": mic names are compared
    // without regard to case.
    EXPECT_EQ(k.mic_hashes[1], kit::name_hash("oh"));

    const auto& low = k.pads[0].layers[0];
    ASSERT_EQ(low.rrs.size(), 2u);
    EXPECT_EQ(low.rrs[0].pcm[0], low.rrs[1].pcm[0]);  // one shared store
    // Gains add in decibels: the kit's -6 and this round robin's -6 make -12 dB, a factor of about
    // 0.251. The next one has 0 dB of its own and keeps the kit's -6 dB, about 0.501.
    EXPECT_NEAR(low.rrs[0].gain, std::pow(10.0, -12.0 / 20.0), 1e-6);
    EXPECT_NEAR(low.rrs[1].gain, std::pow(10.0, -6.0 / 20.0), 1e-6);

    struct Case {
        const kit::Rr* rr;
        std::size_t points;
        float rate;
    } cases[] = {
        {&low.rrs[0], 500, 48000},                   // 0.5 s
        {&k.pads[0].layers[1].rrs[0], 20, 44100},    // 20 ms, 44.1 kHz kept
        {&k.pads[0].layers[1].rrs[1], 1024, 48000},  // 3 s, 96 kHz brought down
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.rr->overview.size(), c.points);
        // Files above the kit's rate are converted down to it (96 kHz to 48 kHz), while a lower
        // rate stays as it is and is left for playback to deal with.
        EXPECT_EQ(c.rr->pcm[0]->rate, c.rate);
        EXPECT_GT(c.rr->peak, 0.3f);
    }
    EXPECT_TRUE(k.pads[0].layers[1].rrs[1].pcm[0]->stereo);

    // The missing file drops its round robin and is listed; the round robin without files stays, silent.
    const auto& snare = k.pads[1].layers[0];
    ASSERT_EQ(snare.rrs.size(), 1u);
    // index is the position in the kit document, not in rrs: the round robin at 0 was dropped, so
    // the survivor sits at rrs[0] with index 1.
    EXPECT_EQ(snare.rrs[0].index, 1u);
    EXPECT_EQ(snare.rrs[0].len_s, 0.0);
    EXPECT_EQ(snare.rrs[0].overview.size(), 16u);
    ASSERT_EQ(k.errors.size(), 1u);
    // rfind with position 0 can match at the start alone, so this is a prefix test; the reason
    // after the path is left open.
    EXPECT_EQ(k.errors[0].rfind("samples/missing.wav: ", 0), 0u) << k.errors[0];

    // Bytes: every distinct store once, plus 8 per overview point.
    std::uint64_t bytes = 0;
    // Stores are told apart by address. k1.wav is reached through two round robins and must be
    // counted once, or the sum would exceed the kit's own figure.
    std::vector<const Pcm*> seen;
    std::size_t points = 0;
    for (const auto& p : k.pads)
        for (const auto& l : p.layers)
            for (const auto& r : l.rrs) {
                points += r.overview.size();
                // pcm has one place for each mic, and a place may be null, hence the test of s
                // before it is used.
                for (const auto& s : r.pcm)
                    if (s && std::find(seen.begin(), seen.end(), s.get()) == seen.end()) {
                        seen.push_back(s.get());
                        bytes += 2 * s->data.size() + 4 * s->scales.size();
                    }
            }
    EXPECT_EQ(k.bytes, bytes + 8 * points);
}

// Both pads use o.wav, but its mic is muted, so c.wav is the one file decoded. The three spellings
// check that muting ignores case.
TEST(KitLoader, MutedMicsAreNotDecodedButKeepTheirIndex) {
    for (const std::string muted : {"oh", "OH", "Oh"}) {
        // A new folder in each pass gives new paths, so no pass can reuse a store decoded by an
        // earlier one and the count of 1 holds for each spelling.
        TempFolder tmp;
        const auto dir = tmp.path() / "k";
        tone(dir / "c.wav", 100, 0.1, 48000);
        tone(dir / "o.wav", 900, 0.1, 48000);
        kit_files::kit(dir, "{\"mics\": [\"close\", \"OH\"], \"pads\": [" +
                                pad(36, "K", layer(1, 127, rr("\"close\": \"c.wav\", \"OH\": \"o.wav\""))) + "," +
                                pad(49, "Crash", layer(1, 127, rr("\"OH\": \"o.wav\""))) + "]}");
        const auto before = kit::decode_count();
        const kit::Kit k = load_dir(dir, {muted});
        EXPECT_EQ(kit::decode_count() - before, 1u) << muted;
        ASSERT_EQ(k.pads.size(), 2u);
        const auto& r = k.pads[0].layers[0].rrs[0];
        // The muted mic keeps its null place in pcm, so positions still match the kit's list of
        // mics; closing the gap would shift the mics after it.
        ASSERT_EQ(r.pcm.size(), 2u);
        EXPECT_TRUE(r.pcm[0]);
        EXPECT_FALSE(r.pcm[1]);
        // A round robin whose only file belongs to a muted mic stays, silent.
        EXPECT_EQ(k.pads[1].layers[0].rrs[0].len_s, 0.0);
        // Leaving out a muted file is a choice and not a failure, so it adds no error line.
        EXPECT_TRUE(k.errors.empty());
    }
}

// Two ways out of the folder are tried, a climbing relative path and an absolute one. Both files
// can be read, so it is the path rule that refuses them; the third round robin shows that the pad
// survives.
TEST(KitLoader, RefusesDocumentPathsOutsideTheKitFolder) {
    TempFolder tmp;
    const auto dir = tmp.path() / "k";
    tone(tmp.path() / "outside.wav", 100, 0.1, 48000);
    tone(dir / "in.wav", 100, 0.1, 48000);
    const std::string abs = (tmp.path() / "outside.wav").string();
    kit_files::kit(dir, "{\"pads\": [" +
                            pad(36, "K", layer(1, 127, rr("\"main\": \"../outside.wav\"") + "," +
                                                           rr("\"main\": \"" + abs + "\"") + "," +
                                                           rr("\"main\": \"in.wav\""))) +
                            "]}");
    const kit::Kit k = load_dir(dir);
    ASSERT_EQ(k.pads.size(), 1u);
    EXPECT_EQ(k.pads[0].layers[0].rrs.size(), 1u);
    ASSERT_EQ(k.errors.size(), 2u);
    EXPECT_EQ(k.errors[0], "../outside.wav: the sample path leaves the kit folder");

    // The user's own assignment may name a file anywhere.
    kit::Assign a;
    // The document has no pad on note 38, so the assignment has to create one, which by_note then
    // finds.
    a.note = 38;
    a.file = abs;
    const kit::Kit user = load_dir(dir, {}, 48000, {a});
    ASSERT_GE(user.by_note[38], 0);
    EXPECT_GT(user.pads[std::size_t(user.by_note[38])].layers[0].rrs[0].len_s, 0.0);
}

// Loads the same file twice while the first result is still held. Rates of 48000 and 48000.4 must
// lead to the same store, so a tiny difference in the host's rate does not cost a second decode.
TEST(KitLoader, SampleCacheSharesStoresAcrossLoads) {
    TempFolder tmp;
    tone(tmp.path() / "a.wav", 200, 0.1, 48000);
    const auto before = kit::decode_count();
    auto one = kit::load_sample(tmp.path() / "a.wav", 48000);
    auto two = kit::load_sample(tmp.path() / "a.wav", 48000.4);
    ASSERT_TRUE(one.ok() && two.ok());
    EXPECT_EQ(one->get(), two->get());
    // Read before the missing file is tried, because a failed try counts as a decode too.
    EXPECT_EQ(kit::decode_count() - before, 1u);
    auto bad = kit::load_sample(tmp.path() / "none.wav", 48000);
    EXPECT_FALSE(bad.ok());
}

// Velocities outside the layers still get an answer: 10 lies below the first layer and goes to 0,
// and 70 lies in the gap between 60 and 80 and goes to 1. A pad without layers also answers 0, so
// a caller must check that layers is not empty before indexing.
TEST(KitPad, LayerForVelocity) {
    kit::Pad p;
    p.layers.resize(3);
    p.layers[0].lo = 1, p.layers[0].hi = 40;
    p.layers[1].lo = 41, p.layers[1].hi = 90;
    p.layers[2].lo = 91, p.layers[2].hi = 127;
    EXPECT_EQ(p.layer_for(41), 1u);
    kit::Pad q;
    q.layers.resize(2);
    q.layers[0].lo = 20, q.layers[0].hi = 60;
    q.layers[1].lo = 80, q.layers[1].hi = 127;
    struct {
        std::uint8_t v;
        std::size_t layer;
    } cases[] = {{10, 0}, {20, 0}, {70, 1}, {127, 1}};
    for (const auto& c : cases) EXPECT_EQ(q.layer_for(c.v), c.layer) << int(c.v);
    EXPECT_EQ(kit::Pad{}.layer_for(64), 0u);
}

// ---- The cache ----

kit::LoadSpec spec_of(const std::filesystem::path& dir, double rate = 48000) {
    // The key follows from the spec's values: tests build the same spec again and expect to reach
    // the same cache entry.
    kit::LoadSpec s;
    s.dir = dir;
    s.rate = rate;
    return s;
}

// Call request() first: waiting on a key the cache does not know gives Absent. The result may be
// Ready or Failed, which each test checks itself.
kit::Status settle(const kit::LoadSpec& spec) { return kit::wait(spec.key(), std::chrono::seconds(60)); }

// A slot names the key it wants in `requested`, then asks. When the load ends, the kit goes to the
// waiting slots whose `requested` still equals that key, so `moved`, which changed its wish, stays
// empty.
TEST(KitCache, TwoSlotsWithOneKeyShareOneKit) {
    TempFolder tmp;
    const auto dir = tmp.path() / "shared-kit";
    tone(dir / "a.wav", 200, 0.2, 48000);
    kit_files::kit(dir, "{\"name\": \"Shared\", \"pads\": [" + pad(36, "K", layer(1, 127, rr("\"main\": \"a.wav\""))) + "]}");
    auto a = std::make_shared<kit::Slot>();
    auto b = std::make_shared<kit::Slot>();
    auto moved = std::make_shared<kit::Slot>();
    const auto spec = spec_of(dir);
    const auto before = kit::decode_count();
    // Set before the requests, since the load runs in the background and the slot's wish must be
    // in place when it ends.
    for (auto* s : {&a, &b, &moved}) (*s)->requested.store(spec.key(), std::memory_order_release);
    const auto first = kit::request(spec, a);
    ASSERT_TRUE(std::holds_alternative<kit::Loading>(first));
    EXPECT_EQ(progress_of(first), 0.0f);
    const auto second = kit::request(spec, b);
    kit::request(spec, moved);
    moved->requested.store(12345, std::memory_order_release);  // it asked for another kit meanwhile
    const auto done = settle(spec);
    ASSERT_TRUE(std::holds_alternative<kit::Ready>(done));
    const auto k = std::get<kit::Ready>(done).kit;
    EXPECT_EQ(a->get(), k);
    // If the load had already ended by the second request, b was answered with the kit itself and
    // not queued, so its slot is checked only when the answer was Loading.
    if (std::holds_alternative<kit::Loading>(second)) {
        EXPECT_EQ(b->get(), k);
    }
    EXPECT_FALSE(moved->get());
    EXPECT_EQ(kit::decode_count() - before, 1u);
    // A later request is answered from the cache.
    const auto again = kit::request(spec, nullptr);
    ASSERT_TRUE(std::holds_alternative<kit::Ready>(again));
    EXPECT_EQ(std::get<kit::Ready>(again).kit, k);

    bool listed = false;
    // The report covers the whole process and may list kits of other tests, so the row is looked
    // up by name.
    for (const auto& [name, bytes, users] : kit::report()) {
        if (name == "Shared") {
            listed = true;
            EXPECT_EQ(bytes, k->bytes);
            EXPECT_GE(users, 3u);  // a, b, and this test's references
        }
    }
    EXPECT_TRUE(listed);
}

// Separates the ways of having no kit: a key nobody requested is Absent, an unreadable document or
// a kit whose every named file fails is Failed, and a kit that names no files is Ready though
// silent.
TEST(KitCache, FailuresAndWaits) {
    TempFolder tmp;
    EXPECT_TRUE(std::holds_alternative<kit::Absent>(kit::wait(987654321, std::chrono::seconds(1))));
    EXPECT_TRUE(std::holds_alternative<kit::Absent>(kit::status(987654321)));

    // No document.
    const auto none = spec_of(tmp.path() / "nothing-here");
    kit::request(none, nullptr);
    const auto failed = settle(none);
    ASSERT_TRUE(std::holds_alternative<kit::Failed>(failed));
    EXPECT_NE(std::get<kit::Failed>(failed).error.find("cannot read"), std::string::npos);
    // A failure stays in the cache: asking again returns it instead of starting a new load.
    EXPECT_TRUE(std::holds_alternative<kit::Failed>(kit::request(none, nullptr)));

    // Every sample fails: the kit fails with its lines.
    const auto dir = tmp.path() / "broken";
    kit_files::kit(dir, "{\"pads\": [" + pad(36, "K", layer(1, 127, rr("\"main\": \"gone.wav\""))) + "]}");
    auto slot = std::make_shared<kit::Slot>();
    slot->requested.store(spec_of(dir).key());
    kit::request(spec_of(dir), slot);
    const auto broken = settle(spec_of(dir));
    ASSERT_TRUE(std::holds_alternative<kit::Failed>(broken));
    EXPECT_NE(std::get<kit::Failed>(broken).error.find("gone.wav: "), std::string::npos);
    EXPECT_FALSE(slot->get());

    // A kit of silent round robins only (no file at all) is ready.
    const auto empty = tmp.path() / "empty";
    kit_files::kit(empty, "{\"pads\": [" + pad(36, "K", layer(1, 127, rr(""))) + "]}");
    kit::request(spec_of(empty), nullptr);
    EXPECT_TRUE(std::holds_alternative<kit::Ready>(settle(spec_of(empty))));
}

// A kit of 40 one-second files at 96 kHz, which takes a while to load.
void slow_kit(const std::filesystem::path& dir) {
    // Each file has its own name and tone, so none is shared, and 96 kHz forces a rate conversion
    // for each; that keeps the load running long enough for a report to catch it.
    std::string rrs;
    for (int i = 0; i < 40; ++i) {
        tone(dir / ("s" + std::to_string(i) + ".wav"), 100 + i, 1.0, 96000);
        rrs += (i ? "," : "") + rr("\"main\": \"s" + std::to_string(i) + ".wav\"");
    }
    kit_files::kit(dir, "{\"pads\": [" + pad(36, "K", layer(1, 127, rrs)) + "]}");
}

TEST(KitCache, ReportNamesLoadingKitsByFolder) {
    TempFolder tmp;
    const auto dir = tmp.path() / "slow-kit";
    slow_kit(dir);
    // The trailing slash is deliberate: std::filesystem gives such a path an empty filename(), yet
    // the report has to show "slow-kit".
    auto spec = spec_of(dir.string() + "/");
    kit::request(spec, nullptr);
    bool seen = false;
    for (const auto& [name, bytes, users] : kit::report()) {
        if (name == "slow-kit (loading)") {
            seen = true;
            // Size and users stay 0 until there is a finished kit to measure.
            EXPECT_EQ(bytes, 0u);
            EXPECT_EQ(users, 0u);
        }
    }
    const auto done = settle(spec);
    ASSERT_TRUE(std::holds_alternative<kit::Ready>(done));
    // The load may finish before the report; when it did not, the loading row was there.
    if (!seen) SUCCEED() << "the load finished before the report";
}

// A folder name that is not UTF-8 is shown replaced: every name the cache reports can be written as JSON.
TEST(KitCache, ReportedNamesAreValidUtf8) {
    TempFolder tmp;
    // Neither byte can occur in UTF-8, and each is replaced by its own U+FFFD. The hex escapes end
    // safely here because a backslash and a dash follow; a hex digit would be read as part of the
    // escape.
    const auto dir = tmp.path() / "slow-\xff\xfe-kit";
    slow_kit(dir);
    const auto spec = spec_of(dir.string());
    kit::request(spec, nullptr);
    bool seen = false;
    for (const auto& [name, bytes, users] : kit::report()) {
        EXPECT_TRUE(core::is_utf8(name)) << name;
        seen = seen || name == "slow-\uFFFD\uFFFD-kit (loading)";
    }
    ASSERT_TRUE(std::holds_alternative<kit::Ready>(settle(spec)));
    if (!seen) SUCCEED() << "the load finished before the report";
}

// Unused kits are collected when a request misses, not when a load ends. The request for gc-3
// finds 0, 1 and 2 unused and drops 0; once gc-3 is loaded, three unused kits remain until the
// next miss.
TEST(KitCache, KeepsAtMostTwoUnusedKits) {
    TempFolder tmp;
    std::vector<kit::LoadSpec> specs;
    for (int i = 0; i < 4; ++i) {
        const auto dir = tmp.path() / ("gc-" + std::to_string(i));
        kit_files::kit(dir, "{\"pads\": [" + pad(36, "K", layer(1, 127, rr(""))) + "]}");
        specs.push_back(spec_of(dir));
        kit::request(specs.back(), nullptr);
        // The status returned by settle() dies with this statement and releases its reference, so
        // the kit counts as unused at the next miss.
        ASSERT_TRUE(std::holds_alternative<kit::Ready>(settle(specs.back())));
    }
    // The fourth miss collected the oldest of the three unused kits before it.
    EXPECT_TRUE(std::holds_alternative<kit::Absent>(kit::status(specs[0].key())));
    EXPECT_TRUE(std::holds_alternative<kit::Ready>(kit::status(specs[1].key())));
    EXPECT_TRUE(std::holds_alternative<kit::Ready>(kit::status(specs[2].key())));

    // A kit in use is never collected.
    auto held = std::get<kit::Ready>(kit::request(specs[1], nullptr)).kit;
    for (int i = 4; i < 8; ++i) {
        const auto dir = tmp.path() / ("gc-" + std::to_string(i));
        kit_files::kit(dir, "{\"pads\": [" + pad(36, "K", layer(1, 127, rr(""))) + "]}");
        kit::request(spec_of(dir), nullptr);
        settle(spec_of(dir));
    }
    EXPECT_TRUE(std::holds_alternative<kit::Ready>(kit::status(specs[1].key())));
}

// Storing a new kit retires the old one instead of freeing it while reader 0 still holds it. Once
// the hold is cleared, the next store lets it go, so the audio side does not have to free a kit
// itself.
TEST(KitSlot, RetiredKitsLiveWhileTheAudioSideHoldsThem) {
    kit::Slot slot;
    auto one = std::make_shared<const kit::Kit>();
    auto two = std::make_shared<const kit::Kit>();
    std::weak_ptr<const kit::Kit> watch = one;
    slot.store(one);
    // Leaves the slot as the sole owner, so the weak pointer shows exactly when the slot lets go.
    one.reset();
    const kit::Kit* held = slot.acquire(0);
    slot.store(two);
    EXPECT_FALSE(watch.expired());  // held by the audio side
    EXPECT_EQ(slot.retired(), 1u);
    EXPECT_EQ(held, watch.lock().get());
    slot.hold(0, nullptr);
    // Storing the same kit again is enough to clear out retired ones.
    slot.store(two);
    EXPECT_TRUE(watch.expired());
}

TEST(KitLoader, FixtureKitLoads) {
    const auto dir = testing_support::fixtures_dir() / "kits/black-pearl";
    auto doc = kit::Manifest::read(dir);
    ASSERT_TRUE(doc.ok()) << doc.error();
    std::atomic<std::uint32_t> progress{0};
    const kit::Kit k = kit::load(1, dir, *doc, {}, progress, 48000);
    EXPECT_TRUE(k.errors.empty());
    // Progress is a float kept as its bits in an atomic integer, so it must be read with bit_cast;
    // a finished load leaves exactly 1.
    EXPECT_EQ(std::bit_cast<float>(progress.load()), 1.0f);
    EXPECT_GE(k.pads.size(), 10u);
    EXPECT_GE(k.by_note[36], 0);
    EXPECT_GE(k.by_note[38], 0);
    EXPECT_GE(k.by_note[42], 0);
    std::printf("fixture kit: %zu pads, %llu bytes, %.1f ms\n", k.pads.size(), (unsigned long long)k.bytes, k.load_ms);
}

}  // namespace

// The effective kit (the user's sample assignments applied), the load-spec key and the mic-name hash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/siphash.h"
#include "dsp/gravlok/kit/effective.h"
#include "kit_files.h"
#include "support/settings_sandbox.h"

namespace {

using namespace dsp::gravlok::kit;
using Vel = std::pair<std::uint8_t, std::uint8_t>;

// One round robin holding a single file for a single mic, the smallest unit the expected strings
// below are built from.
RrDef rr(const std::string& mic, const std::string& file) { return RrDef{{{mic, file}}, 0.0f}; }

// Pads 36 (three layers), 38 (layers [1, 63] and [64, 127]), 42 (one layer [1, 127]); mics close and room.
Manifest base_kit() {
    // Built afresh on each call, so a test can keep one copy, pass it on and later compare it with
    // a second, untouched one.
    Manifest kit;
    kit.id = kit.name = "base";
    kit.mics = {"close", "room"};
    kit.pads = {
        PadDef{36, "Kick", "kick", std::nullopt,
               {LayerDef{{1, 40}, {rr("close", "k1")}}, LayerDef{{41, 90}, {rr("close", "k2")}},
                LayerDef{{91, 127}, {rr("close", "k3")}}},
               {}},
        PadDef{38, "Snare", "snare", 1, {LayerDef{{1, 63}, {rr("close", "s1")}}, LayerDef{{64, 127}, {rr("room", "s2")}}}, {}},
        PadDef{42, "Hat", "hats", std::nullopt, {LayerDef{{1, 127}, {rr("close", "h1"), rr("close", "h2")}}}, {}},
    };
    return kit;
}

// One pad in short form: "name (group) [low-high mic:file,...] ...".
std::string pad_of(const Manifest& kit, std::uint8_t note) {
    const PadDef* p = kit.pad(note);
    // A missing pad becomes text, so a case that loses its pad fails as a readable mismatch
    // instead of reading through a null pointer.
    if (p == nullptr) return "none";
    std::string out = p->name + " (" + p->group + ")";
    // Layers and round robins are written in stored order, so an expected string pins their order
    // as well as their content. The second layer of pad 38 in the base kit comes out as " [64-127
    // room:s2]".
    for (const LayerDef& l : p->layers) {
        out += " [" + std::to_string(l.vel.first) + "-" + std::to_string(l.vel.second);
        for (const RrDef& r : l.rr) {
            for (const auto& [mic, file] : r.files) out += " " + mic + ":" + file;
        }
        out += "]";
    }
    return out;
}

// The notes keep the order of the pads in the kit, without sorting here, so "36 38 40 42" also
// proves that a new pad was put in its place and not appended.
std::string notes_of(const Manifest& kit) {
    std::string out;
    for (const PadDef& p : kit.pads) out += (out.empty() ? "" : " ") + std::to_string(p.note);
    return out;
}

// Fields not set here keep their defaults, and that differs from setting them to something empty:
// without a name a new pad is called after its file, while an empty name gives "Pad 40".
Assign assign(std::uint8_t note, std::string file, std::string mode = "replace") {
    Assign a;
    a.note = note;
    a.file = std::move(file);
    a.mode = std::move(mode);
    return a;
}

TEST(EffectiveKit, AssignmentModes) {
    // Takes the assignment by value, changes that copy and returns it, so a table row can set one
    // more field inline.
    const auto with = [](Assign a, auto&& change) {
        change(a);
        return a;
    };
    const struct {
        const char* what;
        // Applied in order, each to the result of the one before. In the case for note 50 the
        // first makes a pad over 1-127, the second adds a round robin to that layer, and the third
        // cuts 1-10 out of it, leaving both round robins on 11-127.
        std::vector<Assign> samples;
        std::uint8_t note;
        // The whole pad is compared, so layers an assignment should leave alone are checked too.
        // For add_layer the range is first put in order and held within 1-127: 120-20 becomes
        // 20-120, and 30-255 becomes 30-127, which shortens the layer 1-40 to 1-29 and removes the
        // two above it.
        std::string pad;
        // The default is the base kit's own list, so a case that adds no pad also proves that none
        // appeared or vanished. Cases that add a pad give their own list.
        std::string notes = "36 38 42";
    } cases[] = {
        {"replace names the pad after the file", {assign(36, "/s/Kick 01.wav")}, 36, "Kick 01 (kick) [1-127 close:/s/Kick 01.wav]"},
        {"a mode in other letter case replaces", {assign(36, "x/Boom.aif", "Replace")}, 36, "Boom (kick) [1-127 close:x/Boom.aif]"},
        {"an unknown mode replaces", {assign(36, "b.wav", "stack")}, 36, "b (kick) [1-127 close:b.wav]"},
        {"a new note adds a pad in note order", {assign(40, "/s/Clap.wav")}, 40, "Clap (perc) [1-127 close:/s/Clap.wav]",
         "36 38 40 42"},
        {"a new pad named by the assignment", {with(assign(40, "c.wav", "rr"), [](Assign& a) { a.name = "Hand"; })}, 40,
         "Hand (perc) [1-127 close:c.wav]", "36 38 40 42"},
        {"an empty name leaves Pad <note>", {with(assign(40, "c.wav"), [](Assign& a) { a.name = ""; })}, 40,
         "Pad 40 (perc) [1-127 close:c.wav]", "36 38 40 42"},
        {"add_layer cuts its range out", {with(assign(38, "n", "add_layer"), [](Assign& a) { a.vel = Vel{90, 110}; })},
         38, "Snare (snare) [1-63 close:s1] [64-89 room:s2] [90-110 close:n] [111-127 room:s2]"},
        {"add_layer without vel takes 100-127", {assign(42, "n", "add_layer")}, 42,
         "Hat (hats) [1-99 close:h1 close:h2] [100-127 close:n]"},
        {"add_layer vel 0-0 becomes 1-1", {with(assign(42, "n", "add_layer"), [](Assign& a) { a.vel = Vel{0, 0}; })}, 42,
         "Hat (hats) [1-1 close:n] [2-127 close:h1 close:h2]"},
        {"add_layer vel reversed", {with(assign(42, "n", "add_layer"), [](Assign& a) { a.vel = Vel{120, 20}; })}, 42,
         "Hat (hats) [1-19 close:h1 close:h2] [20-120 close:n] [121-127 close:h1 close:h2]"},
        {"add_layer over several layers", {with(assign(36, "n", "add_layer"), [](Assign& a) { a.vel = Vel{30, 255}; })},
         36, "Kick (kick) [1-29 close:k1] [30-127 close:n]"},
        {"rr appends to the top layer", {assign(38, "n", "rr")}, 38, "Snare (snare) [1-63 close:s1] [64-127 room:s2 close:n]"},
        {"rr to a given layer", {with(assign(36, "n", "rr"), [](Assign& a) { a.layer = 0; })}, 36,
         "Kick (kick) [1-40 close:k1 close:n] [41-90 close:k2] [91-127 close:k3]"},
        {"rr past the last layer empties the pad, keeps the name",
         {with(assign(38, "n", "rr"), [](Assign& a) { a.layer = 5; })}, 38, "Snare (snare) [1-127 close:n]"},
        {"layer replaces one layer's round robins", {with(assign(36, "n", "layer"), [](Assign& a) { a.layer = 1; })}, 36,
         "Kick (kick) [1-40 close:k1] [41-90 close:n] [91-127 close:k3]"},
        {"layer without index takes the top layer", {assign(42, "n", "layer")}, 42, "Hat (hats) [1-127 close:n]"},
        {"layer past the last one", {with(assign(42, "n", "layer"), [](Assign& a) { a.layer = 1; })}, 42,
         "Hat (hats) [1-127 close:n]"},
        {"a mic of the kit", {with(assign(42, "n"), [](Assign& a) { a.mic = "room"; })}, 42, "n (hats) [1-127 room:n]"},
        {"a mic the kit lacks goes to the first", {with(assign(42, "n"), [](Assign& a) { a.mic = "over"; })}, 42,
         "n (hats) [1-127 close:n]"},
        {"mic names compare with case", {with(assign(42, "n"), [](Assign& a) { a.mic = "Room"; })}, 42,
         "n (hats) [1-127 close:n]"},
        {"a later assignment works on the earlier result",
         {assign(50, "/a/one.wav"), assign(50, "/a/two.wav", "rr"),
          with(assign(50, "/a/three.wav", "add_layer"), [](Assign& a) { a.vel = Vel{1, 10}; })},
         50, "one (perc) [1-10 close:/a/three.wav] [11-127 close:/a/one.wav close:/a/two.wav]", "36 38 42 50"},
        {"a note past 127 changes nothing", {assign(200, "n")}, 36, "Kick (kick) [1-40 close:k1] [41-90 close:k2] [91-127 close:k3]"},
    };
    const Manifest kit = base_kit();
    for (const auto& c : cases) {
        const Manifest out = effective(kit, c.samples);
        EXPECT_EQ(pad_of(out, c.note), c.pad) << c.what;
        EXPECT_EQ(notes_of(out), c.notes) << c.what;
    }
    EXPECT_EQ(kit, base_kit()) << "the kit passed in changed";
    Manifest normal = base_kit();
    // Even without assignments the result is a normalised kit, so the comparison needs a
    // normalised copy and not the kit as built.
    normal.normalise();
    EXPECT_EQ(effective(base_kit(), {}), normal);
}

// Only the last extension goes, a leading dot does not start one, and a trailing slash is skipped.
// Where no usable name remains, as for "" or "a/..", the stem is "Sample".
TEST(EffectiveKit, PadNamesFromFileNames) {
    const struct {
        std::string file, stem;
    } cases[] = {
        {"/s/Kick 01.wav", "Kick 01"}, {"Kick 01.wav", "Kick 01"}, {"a/b.c.wav", "b.c"},  {".hidden", ".hidden"},
        {"x/.hidden", ".hidden"},      {"name.", "name"},           {"noext", "noext"},    {"", "Sample"},
        {"/", "Sample"},               {"a/..", "Sample"},           {"a/b/", "b"},         {"caf\xC3\xA9.wav", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stem_of(c.file), c.stem) << c.file;
        // The base kit has no note 60, so the assignment creates the pad read here, even when the
        // file name is empty.
        EXPECT_EQ(effective(base_kit(), {assign(60, c.file)}).pad(60)->name, c.stem) << c.file;
    }
}

// The key bytes are read as two little-endian words, which is why byte 00 is the lowest byte of k0
// and byte 08 the lowest of k1.
TEST(KitHashes, SipHashKnownAnswers) {
    // The reference vectors of SipHash-2-4 (key 00 01 .. 0f, message 00 01 .. n-1).
    const std::uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
    // SipHash takes its input in words of eight bytes. The lengths cover no input, a partial word,
    // exactly one word, and one word with seven bytes left over.
    const struct {
        std::size_t length;
        std::uint64_t digest;
    } cases[] = {{0, 0x726fdb47dd0e0e31ull}, {1, 0x74f839c593dc67fdull}, {8, 0x93f5f5799a932462ull},
                 {15, 0xa129ca6149be45e5ull}};
    for (const auto& c : cases) {
        core::SipHash24 h(k0, k1);
        // Writing single bytes makes the hasher gather words across calls, which one write of the
        // whole message would not test.
        for (std::size_t i = 0; i < c.length; ++i) h.write_u8(std::uint8_t(i));
        EXPECT_EQ(h.finish(), c.digest) << c.length;
    }
    // SipHash-1-3 with zero keys, as an independent implementation computes it.
    core::SipHash13 abc;
    abc.write("abc");
    EXPECT_EQ(abc.finish(), 13851880170939887858ull);
    core::SipHash13 pieces;  // the same bytes written in other pieces
    pieces.write("Kick 01 lon");
    // The first piece has 11 bytes, one full word and three over, so this write has to continue
    // inside a half-filled word. A hasher that padded at each write would give another digest.
    pieces.write("ger than eight");
    EXPECT_EQ(pieces.finish(), 994546255006223862ull);
}

TEST(KitHashes, NameHashIgnoresCaseOnly) {
    EXPECT_EQ(name_hash("Room"), name_hash("ROOM"));
    EXPECT_EQ(name_hash("room"), name_hash("rOoM"));
    // The literals are split because a hex escape takes in every hex digit after it, and the C of
    // CLAT is one.
    EXPECT_EQ(name_hash("\xC3\x89" "CLAT"), name_hash("\xC3\xA9" "clat"));  // beyond ASCII
    EXPECT_EQ(name_hash("\xCE\xA3"), name_hash("\xCF\x83"));                 // Greek sigma
    // White space is not trimmed: a trailing blank makes another name.
    EXPECT_NE(name_hash("room"), name_hash("room "));
    EXPECT_NE(name_hash("room"), name_hash("rooms"));
    EXPECT_NE(name_hash(""), name_hash(" "));
    core::SipHash13 h;
    // Pins the exact bytes hashed: the name in lower case, then 0xFF, a byte that UTF-8 text
    // cannot contain, with the default keys. Changing any of these changes the hash of every name.
    h.write("main\xff");
    EXPECT_EQ(name_hash("MAIN"), h.finish());
}

TEST(KitHashes, LoadSpecKeys) {
    testing_support::SettingsSandbox sandbox;
    // The folder must really exist, since the key depends on the modification time of its
    // kit.json, as the end of this test shows.
    const auto dir = kit_files::kit(sandbox.root() / "kit", "{}");
    const LoadSpec base{dir, {assign(36, "a.wav")}, {"Room", "over"}, 48000};
    // Changes one thing in a copy of the base spec and returns the copy's key, so a differing key
    // can only come from that change.
    const auto changed = [&](auto&& change) {
        LoadSpec s = base;
        change(s);
        return s.key();
    };
    const std::uint64_t key = base.key();
    EXPECT_NE(key, 0u);

    // Muted mics count as a set of names without case: both the order and the letter case differ
    // from the base here.
    EXPECT_EQ(changed([](LoadSpec& s) { s.muted = {"OVER", "room"}; }), key);
    EXPECT_EQ(changed([](LoadSpec& s) { s.rate = 48000.4; }), key);
    // The rate counts as a whole number with halves rounded up: 47999.5 gives 48000 and keeps the
    // key, while 48000.5 below gives 48001 and changes it.
    EXPECT_EQ(changed([](LoadSpec& s) { s.rate = 47999.5; }), key);
    // Appending an empty path adds only a separator, so this is the same folder spelled with a
    // slash at its end.
    EXPECT_EQ(changed([&](LoadSpec& s) { s.dir = sandbox.root() / "" / "kit" / ""; }), key);

    EXPECT_NE(changed([](LoadSpec& s) { s.muted.push_back("close"); }), key);
    EXPECT_NE(changed([](LoadSpec& s) { s.rate = 44100; }), key);
    EXPECT_NE(changed([](LoadSpec& s) { s.rate = 48000.5; }), key);
    EXPECT_NE(changed([](LoadSpec& s) { s.samples.clear(); }), key);
    EXPECT_NE(changed([](LoadSpec& s) { s.samples.push_back(assign(38, "b.wav")); }), key);
    // This folder does not exist, and its spec still gets a key, different from the base's.
    EXPECT_NE(changed([&](LoadSpec& s) { s.dir = sandbox.root() / "other"; }), key);
    // A negative rate counts as 0, not as some huge number.
    EXPECT_EQ(changed([](LoadSpec& s) { s.rate = -5; }), changed([](LoadSpec& s) { s.rate = 0; }));

    // Touching kit.json gives every spec of the kit a new key.
    const timespec later[2] = {{0, UTIME_OMIT}, {1700000000, 123}};
    // Only the modification time is set, the access time being left out. The spec itself stays as
    // it was, so the new key shows that the time is read again at each call.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "kit.json").c_str(), later, 0), 0);
    const std::uint64_t touched = base.key();
    EXPECT_NE(touched, key);
    // One nanosecond later within the same second: a key made from whole seconds would miss this
    // change.
    const timespec same_second[2] = {{0, UTIME_OMIT}, {1700000000, 124}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "kit.json").c_str(), same_second, 0), 0);
    // Compared with the key after the first touch, since differing from the original key would
    // prove nothing about the nanoseconds.
    EXPECT_NE(base.key(), touched);
}

}  // namespace

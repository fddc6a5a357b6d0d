// The kit document: exact writing, reading back, the normal form, defaults from the folder, and every refusal
// with its words and place. Also the compact list of the user's sample assignments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsp/gravlok/kit/manifest.h"
#include "kit_files.h"
#include "support/settings_sandbox.h"

namespace {

using namespace dsp::gravlok::kit;

// A document in the writer's own layout, using every record and key.
constexpr std::string_view kFullDocument = R"({
  "format": 2,
  "id": "studio-a",
  "name": "Studio A",
  "category": "acoustic",
  "tags": [
    "rock",
    "live"
  ],
  "about": "Two lines\nwith \"quotes\", a \\ and\ta tab \u0001 café",
  "license": "CC0",
  "credit": "",
  "source": "",
  "mics": [
    "close",
    "room"
  ],
  "level_db": -3.5,
  "pads": [
    {
      "note": 36,
      "name": "Kick",
      "group": "kick",
      "choke": null,
      "layers": [
        {
          "vel": [
            1,
            63
          ],
          "rr": [
            {
              "files": {
                "close": "samples/kick_soft.wav",
                "room": "samples/kick_soft_room.wav"
              },
              "gain_db": 0.1
            },
            {
              "files": {},
              "gain_db": -1.5
            }
          ]
        },
        {
          "vel": [
            64,
            127
          ],
          "rr": [
            {
              "files": {
                "close": "/abs/kick_hard.wav"
              },
              "gain_db": 0.0
            }
          ]
        }
      ],
      "settings": {
        "level_db": -1.25,
        "tune_st": 0.3
      }
    },
    {
      "note": 42,
      "name": "Hat",
      "group": "hats",
      "choke": 3,
      "layers": []
    }
  ],
  "mix": {
    "close": {
      "level_db": 0.0,
      "pan": -0.25
    },
    "room": {
      "mute": 1.0
    }
  },
  "mixes": [
    {
      "name": "Punchy",
      "about": "",
      "pads": {
        "36": {
          "level_db": 2.0
        },
        "all": {},
        "group:hats": {
          "pan": 0.5
        }
      },
      "mics": {},
      "bus": {
        "glue": 0.75
      }
    }
  ]
})";

// The kit is written straight after it is parsed, without normalise, so the comparison also fixes
// the layout: the order of keys, the indent of two spaces, and which escapes are used. The
// accented letter stays as it is, while the control character is written as an escape.
TEST(KitDocument, WritesWhatItReadsByteForByte) {
    const std::string_view documents[] = {
        kFullDocument,
        // The smallest document the writer makes: "level_db", "mix" and "mixes" left out.
        "{\n  \"format\": 1,\n  \"id\": \"x\",\n  \"name\": \"x\",\n  \"category\": \"\",\n  \"tags\": [],\n"
        "  \"about\": \"\",\n  \"license\": \"\",\n  \"credit\": \"\",\n  \"source\": \"\",\n  \"mics\": [\n"
        "    \"main\"\n  ],\n  \"pads\": []\n}",
    };
    for (std::string_view doc : documents) {
        const auto kit = parse_manifest(doc);
        ASSERT_TRUE(kit) << kit.error();
        EXPECT_EQ(write_manifest(*kit), doc);
    }
}

// The model is built from values at the edges of their types, so that a digit lost in writing or a
// type too narrow in reading shows up as a difference in the final comparison.
TEST(KitDocument, WrittenKitsReadBackAsTheSameModel) {
    Manifest kit;
    kit.id = "id \xF0\x9F\xA5\x81";  // a drum emoji: written as itself
    kit.name = "N";
    kit.level_db = 1e-45f;     // the smallest 32-bit subnormal
    kit.mics = {"a", "b"};
    PadDef pad;
    pad.note = 40;
    pad.name = "Snare";
    pad.choke = -7;
    // The gain is the largest finite float. Rounded up when written, it would no longer fit in 32
    // bits and would be refused when read back.
    pad.layers = {LayerDef{{5, 9}, {RrDef{{{"a", "s.wav"}}, 3.4028235e38f}}}};
    // Pad settings are 64-bit: neither value would survive a pass through a float, since 1/3 would
    // lose digits and 1e300 is out of range.
    pad.settings = {{"cents", 1.0 / 3.0}, {"hit", 1e300}};
    kit.pads = {pad};
    kit.mixes = {MixDef{"m", "about", {{"all", {{"x", -0.1}}}}, {}, {{"room", 0.1f}}}};

    const std::string text = write_manifest(kit);
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\"id\": \"id \xF0\x9F\xA5\x81\""), std::string::npos) << text;
    // Widened to a double first, this value would print as 1.401298464324817e-45. The short form
    // is enough to read the same float back.
    EXPECT_NE(text.find("\"level_db\": 1e-45"), std::string::npos) << text;  // the 32-bit value's own digits
    const auto back = parse_manifest(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, kit);
}

// The pads in a short form: "note name [low-high xN] ..." for each pad.
std::string pads_of(const Manifest& kit) {
    // Builds one line that the table below can compare, for example "36 Kick [1-63 x2]" for a pad
    // with one layer of two round robins. A pad without layers gives only its note and name.
    std::string out;
    for (const PadDef& p : kit.pads) {
        out += (out.empty() ? "" : "; ") + std::to_string(p.note) + " " + p.name;
        for (const LayerDef& l : p.layers) {
            out += " [" + std::to_string(l.vel.first) + "-" + std::to_string(l.vel.second) + " x" +
                   std::to_string(l.rr.size()) + "]";
        }
    }
    return out;
}

// Parsing accepts any note or velocity from 0 to 255, so a note of 200 or a bound of 0 arrives
// here as written, and it is normalise that drops or repairs it. A value of 256 never gets this
// far, as the reader refuses it.
TEST(KitDocument, NormalFormRepairsWhatIsInRange) {
    constexpr std::string_view rr = R"("rr": [{"files": {"main": "a.wav"}}])";
    // The second argument is a whole key with its value, not just the value. That lets one case
    // pass "x": 0 and so make a layer with no "rr" key at all, which parses and is then dropped
    // like one whose list is empty.
    const auto layer = [&](std::string_view vel, std::string_view rrs) {
        return "{\"vel\": " + std::string(vel) + ", " + std::string(rrs) + "}";
    };
    const struct {
        std::string pads;
        std::string expected;
    } cases[] = {
        // Notes 128 and above go; equal notes keep the first in the document; pads come in note order.
        {R"({"note": 38, "name": "S"}, {"note": 36, "name": "first"}, {"note": 200, "name": "far"},
            {"note": 36, "name": "second"}, {"note": 128}, {"note": 127, "name": "top"})",
         "36 first; 38 S; 127 top"},
        // Velocity bounds: 0 becomes 1, above 127 becomes 127, reversed bounds swap.
        {R"({"note": 1, "name": "n", "layers": [)" + layer("[0, 200]", rr) + "]}", "1 n [1-127 x1]"},
        {R"({"note": 1, "name": "n", "layers": [)" + layer("[100, 20]", rr) + "]}", "1 n [20-100 x1]"},
        {R"({"note": 1, "name": "n", "layers": [)" + layer("[0, 0]", rr) + "]}", "1 n [1-1 x1]"},
        // Layers without round robins go; the rest sort by low velocity, stably.
        {R"({"note": 1, "name": "n", "layers": [)" + layer("[90, 127]", rr) + "," + layer("[1, 40]", R"("rr": [])") +
             "," + layer("[41, 89]", rr) + "," + layer("[41, 50]", R"("rr": [{}, {}])") + "]}",
         "1 n [41-89 x1] [41-50 x2] [90-127 x1]"},
        {R"({"note": 1, "name": "n", "layers": [)" + layer("[1, 127]", "\"x\": 0") + "]}", "1 n"},
        // Unnamed pads take "Pad <note>".
        {R"({"note": 36}, {"note": 0, "name": ""})", "0 Pad 0; 36 Pad 36"},
    };
    for (const auto& c : cases) {
        auto kit = parse_manifest("{\"pads\": [" + c.pads + "]}");
        ASSERT_TRUE(kit) << c.pads << ": " << kit.error();
        kit->normalise();
        EXPECT_EQ(pads_of(*kit), c.expected) << c.pads;
        // The normal form must be stable: a second pass over a kit that is already sorted, clamped
        // and named may not change anything.
        Manifest again = *kit;
        again.normalise();
        EXPECT_EQ(again, *kit) << "normalising twice changed " << c.pads;
    }
}

// These defaults need the folder, so the cases go through Manifest::read and not parse_manifest.
// The id falls back to the folder's name, and the name falls back to the id: with "id": "garage"
// in the folder Garage Kit, both become garage. A name on its own does not change the id. An empty
// list of mics becomes main, and a list longer than 8 is cut to its first 8.
TEST(KitDocument, ReadingFillsWhatTheFolderGives) {
    testing_support::SettingsSandbox sandbox;
    const auto folder = [&](const char* name) { return sandbox.root() / "kits" / name; };
    const std::string ten_mics = R"({"mics": ["1","2","3","4","5","6","7","8","9","10"]})";
    const struct {
        std::string folder;
        std::string doc;
        std::string id, name;
        std::vector<std::string> mics;
    } cases[] = {
        {"Garage Kit", "{}", "Garage Kit", "Garage Kit", {"main"}},
        {"Garage Kit", R"({"id": "garage", "mics": []})", "garage", "garage", {"main"}},
        {"Garage Kit", R"({"name": "Shown"})", "Garage Kit", "Shown", {"main"}},
        {"f", ten_mics, "f", "f", {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"f", R"({"mics": ["a", "b", "c", "d", "e", "f", "g", "h"]})", "f", "f", {"a", "b", "c", "d", "e", "f", "g", "h"}},
        {"caf\xE9", "{}", "caf\xEF\xBF\xBD", "caf\xEF\xBF\xBD", {"main"}},  // a folder name that is not UTF-8
    };
    for (const auto& c : cases) {
        // Several cases share a folder, and each rewrites kit.json there just before reading it,
        // so a case does not see the document of the one before.
        const auto read = Manifest::read(kit_files::kit(folder(c.folder.c_str()), c.doc));
        ASSERT_TRUE(read) << read.error();
        // None of the documents gives a format, so this checks the default of 1.
        EXPECT_EQ(read->format, 1u);
        EXPECT_EQ(read->id, c.id) << c.doc;
        EXPECT_EQ(read->name, c.name) << c.doc;
        EXPECT_EQ(read->mics, c.mics) << c.doc;
    }
    // A folder path that ends in a separator names the same folder; one without a plain last name gives no id.
    kit_files::kit(folder("Garage Kit"), "{}");
    // Appending an empty part leaves a separator at the end of the path, and the last part of such
    // a path is empty. The id must still come from the folder's name.
    EXPECT_EQ(Manifest::read(sandbox.root() / "kits" / "Garage Kit" / "")->id, "Garage Kit");
    // The path in the next check ends in "..", which leads back to kits, so the document has to be
    // there for the read to succeed. The ".." is not a name, so the id stays empty.
    kit_files::kit(sandbox.root() / "kits", "{}");
    EXPECT_EQ(Manifest::read(sandbox.root() / "kits" / "Garage Kit" / "..")->id, "");

    const auto garage = Manifest::read(folder("Garage Kit"));
    ASSERT_TRUE(garage);
    // The id, name and mics that were filled in belong to the model from then on, so they are
    // written out although the stored document was only {}.
    EXPECT_EQ(write_manifest(*garage),
              "{\n  \"format\": 1,\n  \"id\": \"Garage Kit\",\n  \"name\": \"Garage Kit\",\n  \"category\": \"\",\n"
              "  \"tags\": [],\n  \"about\": \"\",\n  \"license\": \"\",\n  \"credit\": \"\",\n  \"source\": \"\",\n"
              "  \"mics\": [\n    \"main\"\n  ],\n  \"pads\": []\n}");
}

// The place is where the reader knew of the fault. A missing field shows only when its object
// closes, so {"pads": [{"name": "x"}]} fails at the inner closing brace, column 23. A repeated key
// is placed at its closing quote, a wrong number at its last digit, and a wrong array or object at
// its closing bracket. A whole number out of range is an invalid value, while a fraction or a
// string is an invalid type.
TEST(KitDocument, RefusalsSayWhatAndWhere) {
    const struct {
        std::string doc;
        std::string message;
    } cases[] = {
        {R"({"pads": [{"name": "x"}]})", "missing field `note` at line 1 column 23"},
        {"{\n  \"pads\": [\n    {\"note\": 36, \"layers\": [{\"rr\": []}]}\n  ]\n}",
         "missing field `vel` at line 3 column 38"},
        {R"({"mixes": [{"about": ""}]})", "missing field `name` at line 1 column 24"},
        {R"({"id": "a", "id": "b"})", "duplicate field `id` at line 1 column 16"},
        {R"({"pads": [{"note": 1, "layers": [], "layers": []}]})", "duplicate field `layers` at line 1 column 44"},
        {R"({"pads": [{"note": 1, "settings": {"pan": 1, "pan": 2}}]})", "duplicate field `pan` at line 1 column 50"},
        {R"({"pads": [{"note": 256}]})", "invalid value: integer `256`, expected u8 at line 1 column 22"},
        {R"({"pads": [{"note": -1}]})", "invalid value: integer `-1`, expected u8 at line 1 column 21"},
        {R"({"pads": [{"note": 36.5}]})", "invalid type: floating point `36.5`, expected u8 at line 1 column 23"},
        {R"({"pads": [{"note": "36"}]})", "invalid type: string \"36\", expected u8 at line 1 column 23"},
        {R"({"pads": [{"note": 1, "layers": [{"vel": [0, 256], "rr": []}]}]})",
         "invalid value: integer `256`, expected u8 at line 1 column 48"},
        {R"({"pads": [{"note": 1, "layers": [{"vel": [1]}]}]})",
         "invalid length 1, expected an array of length 2 at line 1 column 44"},
        {R"({"pads": [{"note": 1, "layers": [{"vel": {}}]}]})",
         "invalid type: map, expected an array of length 2 at line 1 column 43"},
        {R"({"pads": [{"note": 1, "choke": "a"}]})", "invalid type: string \"a\", expected i64 at line 1 column 34"},
        {R"({"pads": [{"note": 1, "settings": {"pan": "x"}}]})",
         "invalid type: string \"x\", expected f64 at line 1 column 45"},
        {R"({"pads": {}})", "invalid type: map, expected a sequence at line 1 column 11"},
        {R"({"pads": [[]]})", "invalid type: sequence, expected struct PadDef at line 1 column 12"},
        {R"({"tags": [1]})", "invalid type: integer `1`, expected a string at line 1 column 11"},
        {R"({"format": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {R"({"format": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {R"({"level_db": "x"})", "invalid type: string \"x\", expected f32 at line 1 column 16"},
        {R"({"level_db": 1e39})", "invalid value: floating point `1e+39`, expected f32 at line 1 column 17"},
        {R"({"mix": {"close": 1}})", "invalid type: integer `1`, expected a map at line 1 column 19"},
        {R"({"mixes": [{"name": 3}]})", "invalid type: integer `3`, expected a string at line 1 column 21"},
        {R"([])", "invalid type: sequence, expected struct Manifest at line 1 column 2"},
        {R"(null)", "invalid type: null, expected struct Manifest at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    };
    // These cases compare the whole message, so a change of wording in the reader has to be
    // matched in the table. The limits tried lie just past each type, such as 256 for u8 and
    // 4294967296 for u32, while 1e39 is a finite double that does not fit in a float.
    for (const auto& c : cases) {
        const auto kit = parse_manifest(c.doc);
        ASSERT_FALSE(kit) << c.doc;
        EXPECT_EQ(kit.error(), c.message) << c.doc;
    }
    // The parser's own refusals keep its words; the place follows in the same form.
    const struct {
        std::string doc;
        std::string place;
    } syntax[] = {
        {"{} {}", " at line 1 column 4"},
        {"{}\n\n  x", " at line 3 column 3"},
        {"{\"id\": }", " at line 1 column 8"},
        {"", " at line 1 column 1"},
    };
    for (const auto& c : syntax) {
        const auto kit = parse_manifest(c.doc);
        ASSERT_FALSE(kit) << c.doc;
        EXPECT_TRUE(kit.error().ends_with(c.place)) << c.doc << ": " << kit.error();
        EXPECT_FALSE(kit.error().starts_with("parse error")) << kit.error();
    }
}

// The messages take two forms. When the text cannot be had at all, including when its bytes are
// not UTF-8, the message is "cannot read", the path and the cause. When the text was read but
// refused, the path comes first and the reader's message with its line and column follows.
TEST(KitDocument, ReadErrorsNameTheDocument) {
    testing_support::SettingsSandbox sandbox;
    const auto root = sandbox.root();
    kit_files::kit(root / "bad", R"({"pads": [{}]})");
    // The byte E9 stands alone here, as in Latin-1, and is not valid UTF-8. It sits inside
    // otherwise correct JSON, so the encoding is the only reason to refuse the document.
    kit_files::write(root / "latin1" / "kit.json", "{\"name\": \"caf\xE9\"}");
    // A folder takes the place of the document: the path exists, but reading it fails, which gives
    // a different cause from the missing one.
    std::filesystem::create_directories(root / "folder" / "kit.json");
    kit_files::kit(root / "bom", "\xEF\xBB\xBF{}");
    const struct {
        std::string folder;
        std::string message;
    } cases[] = {
        {"missing", "cannot read " + (root / "missing" / "kit.json").string() + ": No such file or directory"},
        {"folder", "cannot read " + (root / "folder" / "kit.json").string() + ": Is a directory"},
        {"latin1", "cannot read " + (root / "latin1" / "kit.json").string() + ": stream did not contain valid UTF-8"},
        {"bad", (root / "bad" / "kit.json").string() + " is not a valid kit: missing field `note` at line 1 column 12"},
        {"bom", (root / "bom" / "kit.json").string() + " is not a valid kit: expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        const auto kit = Manifest::read(root / c.folder);
        ASSERT_FALSE(kit) << c.folder;
        EXPECT_EQ(kit.error(), c.message);
    }
}

TEST(KitDocument, UnknownKeysAreIgnoredAndNotWritten) {
    // Each kind of record carries a key that the reader does not know: the kit, a pad, a layer, a
    // round robin and a mix.
    const auto kit = parse_manifest(
        R"({"extra": {"deep": [1, {"x": null}]}, "pads": [{"note": 5, "colour": "red",
            "layers": [{"vel": [1, 2], "why": 1, "rr": [{"files": {}, "pitch": 2}]}]}],
            "mixes": [{"name": "m", "what": true}]})");
    ASSERT_TRUE(kit) << kit.error();
    const std::string text = write_manifest(*kit);
    // The search is for the bare word anywhere in the text, so the known keys and values of this
    // document must not contain any of these words.
    for (const char* key : {"extra", "colour", "why", "pitch", "what"}) {
        EXPECT_EQ(text.find(key), std::string::npos) << key;
    }
    // Choke groups: a number as it is, none as null; empty settings are left out.
    auto choked = parse_manifest(R"({"pads": [{"note": 1, "choke": 3, "settings": {}}, {"note": 2}]})");
    ASSERT_TRUE(choked);
    const std::string written = write_manifest(*choked);
    // The comma belongs to the match: it shows that the number ends after 3 and that another key
    // follows.
    EXPECT_NE(written.find("\"choke\": 3,"), std::string::npos);
    EXPECT_NE(written.find("\"choke\": null,"), std::string::npos);
    // The first pad has an empty settings object and the second has none; neither may leave the
    // key behind.
    EXPECT_EQ(written.find("settings"), std::string::npos);
}

// The kit is filled by hand and not normalised, because normalise keeps only one pad for each note
// and there would be no second 38 to pass over. The search takes the first match in list order and
// gives null for a note that no pad has.
TEST(KitDocument, PadLookupFindsTheFirstOfANote) {
    Manifest kit;
    for (auto [note, name] : {std::pair{36, "a"}, std::pair{38, "b"}, std::pair{38, "c"}}) {
        PadDef pad;
        pad.note = static_cast<std::uint8_t>(note);
        pad.name = name;
        kit.pads.push_back(pad);
    }
    ASSERT_NE(kit.pad(38), nullptr);
    EXPECT_EQ(kit.pad(38)->name, "b");
    EXPECT_EQ(kit.pad(37), nullptr);
}

// Sets only the two fields that an assignment must have. The others keep their defaults, which the
// first expectation below spells out: mode replace, and null for the rest.
Assign assign(std::uint8_t note, std::string file) {
    Assign a;
    a.note = note;
    a.file = std::move(file);
    return a;
}

TEST(KitAssignments, CompactListRoundTrips) {
    // Fields that are not set are written as null and not left out, so each entry has the same
    // keys in the same order.
    EXPECT_EQ(write_assigns({assign(36, "Kick 01.wav")}),
              R"([{"note":36,"file":"Kick 01.wav","mode":"replace","layer":null,"vel":null,"mic":null,"name":null}])");
    EXPECT_EQ(write_assigns({}), "[]");

    // The values are odd on purpose, because this list is stored as it is and not repaired: note
    // 200, velocities 0 to 255, an unknown mode and an empty file all come back unchanged. The
    // empty name in the second entry must also stay distinct from a name that is not set.
    const std::vector<Assign> list = {
        assign(36, "a.wav"),
        Assign{200, "/x/\"b\".wav", "add_layer", 3, std::pair<std::uint8_t, std::uint8_t>{0, 255}, "room", ""},
        Assign{0, "", "whatever", std::nullopt, std::nullopt, std::nullopt, "Snare"},
    };
    const auto back = read_assigns(write_assigns(list));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, list);

    // The keys may come in either order, an unknown one is ignored, and what is absent takes the
    // same defaults as in assign.
    const auto minimal = read_assigns(R"([{"file": "k.wav", "note": 36, "unknown": 1}])");
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(*minimal, (std::vector<Assign>{assign(36, "k.wav")}));

    // Equality takes every field and the order of the list.
    Assign other = list[1];
    other.vel = std::pair<std::uint8_t, std::uint8_t>{0, 254};
    EXPECT_NE(other, list[1]);
    EXPECT_NE((std::vector<Assign>{list[1], list[0]}), (std::vector<Assign>{list[0], list[1]}));
}

// The places follow the same rules as in the kit document: a missing field is reported at the
// closing brace of its entry, and a map in place of the list at the end of that map, column 12.
TEST(KitAssignments, RefusalsSayWhatAndWhere) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {R"([{"note": 36}])", "missing field `file` at line 1 column 13"},
        {R"([{"file": "a"}])", "missing field `note` at line 1 column 14"},
        {R"([{"note": 36, "file": "a", "layer": -1}])", "invalid value: integer `-1`, expected u64 at line 1 column 38"},
        {R"([{"note": 36, "file": "a", "mic": 1}])", "invalid type: integer `1`, expected a string at line 1 column 35"},
        {R"([{"note": 36, "file": "a", "file": "b"}])", "duplicate field `file` at line 1 column 33"},
        {R"({"note": 36})", "invalid type: map, expected a sequence at line 1 column 12"},
    };
    for (const auto& c : cases) {
        const auto list = read_assigns(c.text);
        ASSERT_FALSE(list) << c.text;
        EXPECT_EQ(list.error(), c.message) << c.text;
    }
}

}  // namespace

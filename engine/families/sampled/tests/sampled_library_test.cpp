// The instruments folder: where it is, the listing, finding a package, resolving a player state, the first
// instrument; and the player's state text.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dsp/sampled/library.h"
#include "dsp/sampled/state.h"
#include "sampled_files.h"
#include "support/env_scope.h"
#include "support/fixtures.h"
#include "support/sound_kit.h"

namespace {

namespace fs = std::filesystem;
namespace lib = dsp::sampled::library;
using dsp::sampled::state::State;
using testing_support::EnvScope;

void package(const fs::path& dir, const std::string& name, const std::string& id = "") {
    std::string text = "{\"name\":\"" + name + "\"";
    if (!id.empty()) text += ",\"id\":\"" + id + "\"";
    text += "}";
    sampled_test::write_text(dir / "instrument.json", text);
}

std::vector<std::string> names(const std::vector<lib::Info>& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i.name);
    return out;
}

TEST(SampledLibrary, WhereTheInstrumentsFolderIs) {
    {
        EnvScope env("KORVANE_INSTRUMENTS_DIR", "/some/where");
        EXPECT_EQ(dsp::sampled::format::instruments_root(), fs::path("/some/where"));
    }
    EnvScope home("HOME", "/home/player");
    for (const std::optional<std::string>& unset : {std::optional<std::string>(""), std::optional<std::string>()}) {
        EnvScope env("KORVANE_INSTRUMENTS_DIR", unset);  // empty counts as unset
        EXPECT_EQ(dsp::sampled::format::instruments_root(), fs::path("/home/player/Music/Korvane/Instruments"));
    }
}

TEST(SampledLibrary, ListsPackagesAndGroupsSortedByName) {
    korvane_test::TempFolder tmp;
    const fs::path root = tmp.path();
    package(root / "Zither", "Zither");
    package(root / "Strings" / "Cello", "cello");
    package(root / "Strings" / "Viola", "Viola");
    package(root / "Strings" / "Cello" / "Extra", "Extra");
    package(root / "Strings" / "Deep" / "Deeper", "Deeper");
    sampled_test::write_text(root / "notes.txt", "hello");
    sampled_test::write_text(root / "Broken" / "instrument.json", "{not json");
    package(root / "a" / "P1", "Piano", "p1");
    package(root / "b" / "P2", "piano", "p2");
    const auto list = lib::installed(root);
    EXPECT_EQ(names(list), (std::vector<std::string>{"cello", "Piano", "piano", "Viola", "Zither"}));
    EXPECT_TRUE(lib::installed(root / "missing").empty());
}

TEST(SampledLibrary, CatalogueRecord) {
    korvane_test::TempFolder tmp;
    const fs::path dir = tmp.path() / "Gtr";
    sampled_test::write_text(dir / "instrument.json", R"({"profile":"fretted","range":[40,88],
        "fretted":{"strings":[["E",40],["A",45]]},"art":{"thumb":"t.png"},
        "articulations":[{"id":"sus","kind":"sustain","zones":[{"root":40,"layers":[{"vel":[1,100],
            "rr":[{"files":{"main":"a.wav"}},{"files":{"main":"b.wav"}}]}]}]},
          {"id":"hit","kind":"oneshot","mode":"stack"},{"id":"mute","kind":"oneshot"},{"id":"rel","kind":"release"}]})");
    sampled_test::write_text(dir / "t.png", std::string(100, 'x'));
    sampled_test::write_text(dir / "sub" / "big.bin", std::string(1000, 'y'));
    fs::create_symlink("/usr/bin", dir / "linked_folder");
    const std::string target = (tmp.path() / "huge.bin").string();
    sampled_test::write_text(target, std::string(50000, 'z'));
    fs::create_symlink(target, dir / "linked_file");
    auto m = dsp::sampled::format::Manifest::read(dir);
    ASSERT_TRUE(m.ok());
    const lib::Info i = lib::info(dir, *m);
    EXPECT_EQ(i.id, "Gtr");
    EXPECT_EQ(i.articulations, (std::vector<std::string>{"sus", "mute"}));
    EXPECT_EQ(i.strings, (std::vector<std::string>{"E", "A"}));
    EXPECT_EQ(i.thumb, dir / "t.png");
    EXPECT_EQ(i.samples, 2u);
    EXPECT_EQ(i.problems, 1u);  // the layers stop at 100
    EXPECT_EQ(i.range, (dsp::sampled::format::U8Pair{40, 88}));
    const std::uint64_t links = fs::read_symlink(dir / "linked_folder").native().size() + target.size();
    EXPECT_EQ(i.bytes, fs::file_size(dir / "instrument.json") + 100 + 1000 + links);
}

TEST(SampledLibrary, FindsByFolderIdNameOrContainment) {
    korvane_test::TempFolder tmp;
    const fs::path root = tmp.path() / "lib";
    package(root / "gp", "Grand Piano", "grand-piano");
    package(root / "p", "Piano", "upright");
    package(root / "s", "Straße Orgel", "strasse");
    struct Case {
        const char* query;
        const char* found;  // empty: none
    };
    const Case cases[] = {
        {"Grand Piano", "Grand Piano"}, {"piano", "Piano"},     {"gran", "Grand Piano"}, {"an", ""},
        {" -- !", ""},                  {"UPRIGHT", "Piano"},   {"STRASSE", "Straße Orgel"},
        {"straßeorgel", "Straße Orgel"}, {"nothing", ""},
    };
    for (const Case& c : cases) {
        const auto f = lib::find(root, c.query);
        if (*c.found == '\0') {
            EXPECT_FALSE(f) << c.query;
        } else {
            ASSERT_TRUE(f) << c.query;
            EXPECT_EQ(f->name, c.found) << c.query;
        }
    }
    // A package folder as the query, outside the library.
    package(tmp.path() / "elsewhere", "Far Away");
    const auto far = lib::find(root, (tmp.path() / "elsewhere").string());
    ASSERT_TRUE(far);
    EXPECT_EQ(far->dir, tmp.path() / "elsewhere");
}

TEST(SampledLibrary, ResolvesAStateAndMakesTheFirstOne) {
    korvane_test::TempFolder tmp;
    const fs::path root = tmp.path() / "lib";
    EnvScope env("KORVANE_INSTRUMENTS_DIR", root.string());
    EXPECT_FALSE(dsp::sampled::default_state());
    package(root / "b-piano", "Bright", "bright");
    package(root / "a-organ", "Warm Organ", "organ");
    package(tmp.path() / "outside", "Outside");

    EXPECT_EQ(dsp::sampled::resolve_dir(State{(tmp.path() / "outside").string(), "bright", {}}),
              tmp.path() / "outside");
    EXPECT_EQ(dsp::sampled::resolve_dir(State{"/vanished/place", "organ", {}}), root / "a-organ");
    EXPECT_EQ(dsp::sampled::resolve_dir(State{"/vanished/bright/", {}, {}}), root / "b-piano");
    EXPECT_FALSE(dsp::sampled::resolve_dir(State{"/", {}, {}}));
    EXPECT_FALSE(dsp::sampled::resolve_dir(State{}));

    const auto first = dsp::sampled::default_state();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "{\"instrument\":\"" + (root / "b-piano").string() + "\",\"id\":\"bright\"}");
}

// What the player's log line says when it has nothing to play: why the instruments folder offers nothing, and
// where a state's instrument was looked for.
TEST(SampledLibrary, SaysWhyThereIsNothingToPlayAndWhereItLooked) {
    korvane_test::TempFolder tmp;
    const fs::path root = tmp.path() / "lib";
    using dsp::sampled::nothing_to_play;
    EXPECT_EQ(nothing_to_play(root), "it is not there");
    sampled_test::write_text(tmp.path() / "a-file", "x");
    EXPECT_EQ(nothing_to_play(tmp.path() / "a-file"), "cannot open it: Not a directory");
    fs::create_directories(root / "group" / "no-document");
    EXPECT_EQ(nothing_to_play(root),
              "it holds no instrument package: a folder with an instrument.json, in it or in a folder in it");
    sampled_test::write_text(root / "group" / "broken" / "instrument.json", "{not json");
    EXPECT_EQ(nothing_to_play(root), "the instrument.json of its one package does not read");
    sampled_test::write_text(root / "empty" / "instrument.json", "");
    EXPECT_EQ(nothing_to_play(root), "the instrument.json of none of its 2 packages reads");
    package(root / "group" / "fine", "Fine");
    EXPECT_EQ(nothing_to_play(root), std::nullopt);

    EnvScope env("KORVANE_INSTRUMENTS_DIR", root.string());
    const std::string in_root = "the instruments folder " + root.string();
    const struct {
        State state;
        std::string says;
    } cases[] = {
        {State{"/vanished/piano", "grand", {}},
         "its folder /vanished/piano is not there, and " + in_root + " holds no instrument whose id or name is 'grand'"},
        {State{(root / "group" / "no-document").string(), {}, {}},
         "its folder " + (root / "group" / "no-document").string() + " holds no instrument.json, and " + in_root +
             " holds no instrument whose id or name is 'no-document'"},
        {State{{}, "grand", {}}, in_root + " holds no instrument whose id or name is 'grand'"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(dsp::sampled::resolve_dir(c.state));
        EXPECT_EQ(dsp::sampled::not_found_reason(c.state), c.says);
    }
    EnvScope moved("KORVANE_INSTRUMENTS_DIR", (tmp.path() / "moved").string());
    EXPECT_EQ(dsp::sampled::not_found_reason(State{{}, "grand", {}}),
              "the instruments folder " + (tmp.path() / "moved").string() + " is not there");
}

TEST(SampledLibrary, TheFixturePianoIsListed) {
    const auto list = lib::installed(testing_support::fixtures_dir() / "instruments");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Fluid Grand Piano");
    EXPECT_EQ(list[0].samples, 90u);
    EXPECT_EQ(list[0].problems, 0u);
    EXPECT_GT(list[0].bytes, 10'000'000u);
}

TEST(SampledState, ReadsAndWrites) {
    struct Case {
        std::optional<std::string> text;
        State state;
    };
    const Case cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {"null", {}},
        {"{}", {}},
        {R"({"id":"x"})", {{}, "x", {}}},
        {R"(["/a","x"])", {"/a", "x", {}}},
        {R"(["/a","x",null])", {"/a", "x", {}}},
        {R"(["/a","x",null,null])", {}},
        {R"({"id":"x","id":"y"})", {}},
        {R"({"instrument":5,"id":"x"})", {}},
        {R"({"instrument":null,"id":"x","other":[1],"articulation":"legato"})", {{}, "x", "legato"}},
        {R"({"id":"x"} 1)", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(State::parse(c.text), c.state) << c.text.value_or("(none)");

    EXPECT_FALSE(State::encode(State{}));
    EXPECT_EQ(State::encode(State{{}, "x", {}}), R"({"id":"x"})");
    const State odd{"/a \"b\"\\c\n\x01/é", "i\td", "art"};
    const auto text = State::encode(odd);
    EXPECT_EQ(*text, "{\"instrument\":\"/a \\\"b\\\"\\\\c\\n\\u0001/é\",\"id\":\"i\\td\",\"articulation\":\"art\"}");
    EXPECT_EQ(State::parse(text), odd);
}

}  // namespace

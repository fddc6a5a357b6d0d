// The kits folder: where it is, the scan and its order, the records of listed kits, the lookup of one kit,
// slugs and display names, the change notices and the folder a sampler state refers to.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "dsp/gravlok/library/changes.h"
#include "dsp/gravlok/library/kits.h"
#include "kit_files.h"
#include "support/env_scope.h"
#include "support/settings_sandbox.h"

namespace {

using namespace dsp::gravlok::library;
using testing_support::EnvScope;
namespace fs = std::filesystem;

std::vector<std::string> names_of(const std::vector<KitInfo>& kits) {
    std::vector<std::string> out;
    for (const KitInfo& k : kits) out.push_back(k.name);
    return out;
}

TEST(KitsFolder, RootFromTheEnvironment) {
    testing_support::SettingsSandbox sandbox;  // HOME in the sandbox, XDG_DATA_HOME unset
    const fs::path home = sandbox.home();
    const struct {
        std::optional<std::string> kits_dir, xdg;
        fs::path root;
    } cases[] = {
        {"/k/kits", "/x", "/k/kits"},
        {"relative/kits", std::nullopt, "relative/kits"},
        {"", std::nullopt, home / ".local/share/Korvane/Kits"},  // empty counts as unset
        {"", "/data", "/data/Korvane/Kits"},
        {std::nullopt, "/data", "/data/Korvane/Kits"},
        {std::nullopt, "data", home / ".local/share/Korvane/Kits"},  // a relative data folder is ignored
        {std::nullopt, "", home / ".local/share/Korvane/Kits"},
    };
    for (const auto& c : cases) {
        EnvScope kits("KORVANE_KITS_DIR", c.kits_dir);
        EnvScope xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(kits_root(), c.root) << c.kits_dir.value_or("(unset)") << " " << c.xdg.value_or("(unset)");
    }
    EXPECT_FALSE(fs::exists(home / ".local")) << "the root must not be created";
}

class KitsFolderScan : public ::testing::Test {
protected:
    void SetUp() override {
        root = sandbox.root() / "kits";
        using kit_files::doc;
        kit_files::kit(root / "b", doc("beta", "beta", 2, R"(, "category": "Acoustic", "tags": ["x"])"));
        kit_files::kit(root / "a", doc("alpha", "Alpha"));
        kit_files::kit(root / "e1", doc("ebene", "\xC3\x89" "b\xC3\xA8" "ne"));  // Ébène
        kit_files::kit(root / "e2", doc("ea", "\xC3\xA9" "a"));                 // éa
        kit_files::kit(root / ".hidden", doc("hidden", "Hidden"));
        kit_files::kit(root / "broken", R"({"pads": [{}]})");
        fs::create_directories(root / "folder-doc" / "kit.json");
        kit_files::write(root / "plain-file", "{}");
        kit_files::kit(sandbox.root() / "elsewhere" / "g", doc("gamma", "Gamma"));
        fs::create_directory_symlink(sandbox.root() / "elsewhere" / "g", root / "gamma-link");
        kit_files::kit(root / "user" / "z", doc("aardvark", "aardvark"));
        kit_files::kit(root / "user" / ".trash-x", doc("trash", "Trash"));
        kit_files::write(root / ".packs-index.json", "{}");
        // Samples: 10 + 20 bytes in "samples" and below; a file beside them does not count.
        kit_files::write(root / "b" / "samples" / "one.wav", std::string(10, 'x'));
        kit_files::write(root / "b" / "samples" / "deep" / "two.wav", std::string(20, 'x'));
        kit_files::write(root / "b" / "notes.txt", std::string(100, 'x'));
    }

    testing_support::SettingsSandbox sandbox;
    fs::path root;
};

TEST_F(KitsFolderScan, ListsRootKitsThenUserKitsEachByLowerCaseName) {
    const std::vector<KitInfo> kits = installed(root);
    // éa before Ébène: Unicode lower case first, then bytes.
    EXPECT_EQ(names_of(kits), (std::vector<std::string>{"Alpha", "beta", "Gamma", "\xC3\xA9" "a",
                                                        "\xC3\x89" "b\xC3\xA8" "ne", "aardvark"}));
    ASSERT_EQ(kits.size(), 6u);
    const KitInfo& beta = kits[1];
    EXPECT_EQ(beta.id, "beta");
    EXPECT_EQ(beta.category, "acoustic");
    EXPECT_EQ(beta.tags, std::vector<std::string>{"x"});
    EXPECT_EQ(beta.mics, std::vector<std::string>{"main"});
    EXPECT_EQ(beta.path, root / "b");
    EXPECT_EQ(beta.pads, 2u);
    EXPECT_EQ(beta.bytes, 30u);
    EXPECT_FALSE(beta.user);
    EXPECT_EQ(kits[0].category, "electronic");
    EXPECT_EQ(kits[0].bytes, 0u);  // no samples folder
    EXPECT_TRUE(kits[5].user);
    EXPECT_EQ(kits[5].category, "user");

    EXPECT_TRUE(installed(sandbox.root() / "missing").empty());
}

TEST_F(KitsFolderScan, FindsByFolderIdOrName) {
    using kit_files::doc;
    kit_files::kit(root / "dr", doc("deep-room", "Deep Room"));
    kit_files::kit(root / "bdr", doc("big-deep-room-two", "A Deep Room Two"));
    kit_files::kit(root / "sb", doc("k1", "Snare Box"));
    kit_files::kit(root / "sbp", doc("k2", "A Snare Box Plus"));
    kit_files::kit(sandbox.home() / "mine" / "own", doc("own", "Own"));
    kit_files::kit(root / "user" / "saved", doc("saved", "Saved"));
    ASSERT_EQ(installed(root).front().name, "A Deep Room Two");

    kit_files::kit(root / "k", doc("k", "Lower"));
    kit_files::kit(root / "K", doc("K", "Upper"));
    kit_files::kit(root / "user" / "snare", doc("snare", "Snare Box"));
    const struct {
        std::string query;
        std::optional<std::string> id;  // none: refused
        bool user = false;
        std::string refused = {};  // the start of the refusal
    } cases[] = {
        {"Deep Room", "deep-room"},         // the name as typed, before any name that contains the words
        {"room two", "big-deep-room-two"},  // a name containing the query
        {"Box Plus", "k2"},
        {"aardvark", "aardvark", true},
        {"\xC3\x89" "A", "ea"},  // ÉA: the name éa in Unicode lower case
        {"k", "k"},  // the exact id before the one in another case
        {"K", "K"},
        {"~/mine/own", "own"},  // a folder holding a kit, outside the root
        {(root / "user" / "saved").string(), "saved", true},
        {(root / "b").string() + "/", "beta"},
        // Loose matches of more than one kit, of any kinds, are refused, naming them.
        {"  DEEP-ROOM ", std::nullopt, false, "'  DEEP-ROOM ' could be any of 2 kits: A Deep Room Two (id "},
        {"snare box", std::nullopt, false, "'snare box' could be any of 3 kits: A Snare Box Plus (id k2, "},
        {"", std::nullopt, false, "'' could be any of "},
        {"   ", std::nullopt, false, "'   ' could be any of "},
        {"!!!", std::nullopt, false, "'!!!' could be any of "},
        {"zzz", std::nullopt, false, "no kit 'zzz'"},
    };
    for (const auto& c : cases) {
        const core::Result<KitInfo> found = find_installed(root, c.query);
        ASSERT_EQ(found.ok(), c.id.has_value()) << c.query << ": " << (found ? found->id : found.error());
        if (!found) {
            EXPECT_EQ(found.error().rfind(c.refused, 0), 0u) << found.error();
            continue;
        }
        EXPECT_EQ(found->id, *c.id) << c.query;
        EXPECT_EQ(found->user, c.user) << c.query;
    }
    EXPECT_EQ(find_installed(root, "snare box").error(),
              "'snare box' could be any of 3 kits: A Snare Box Plus (id k2, " + (root / "sbp").string() +
                  "), Snare Box (id k1, " + (root / "sb").string() + "), Snare Box (id snare, " +
                  (root / "user" / "snare").string() + "); give its id or folder");
    EXPECT_EQ(find_installed(sandbox.root() / "empty", "").error(), "no kit ''");
}

// The kits a name means: a name or an id as typed first (a user's kit before a pack of that name, a pack before a
// user kit of that id); then every looser match together, taken only when one kit answers.
TEST(KitsFolder, ExactNamesAndIdsFirstThenOneLooseMatchAlone) {
    using kit_files::doc;
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> kits;  // folder below the root, document
        std::string query;
        std::optional<std::string> folder;  // none: refused, naming every candidate
        std::vector<std::string> named = {};
        First first = First::name;  // First::id: a stored id, as a state or a download looks it up
    } cases[] = {
        {"ids in two cases and a name in a third", {{"a", doc("Jazz", "Jazz")}, {"b", doc("jazz", "jazz")},
                                                    {"c", doc("third", "JAZZ")}}, "JAZZ", "c"},
        {"", {{"a", doc("Jazz", "Jazz")}, {"b", doc("jazz", "jazz")}, {"c", doc("third", "JAZZ")}}, "Jazz", "a"},
        {"", {{"a", doc("Jazz", "Jazz")}, {"b", doc("jazz", "jazz")}, {"c", doc("third", "JAZZ")}}, "jazz", "b"},
        {"the first one gone", {{"b", doc("jazz", "jazz")}, {"c", doc("third", "JAZZ")}}, "JAZZ", "c"},
        {"another case of every kind together", {{"b", doc("jazz", "Brushes")}, {"c", doc("third", "JAZZ")}},
         "Jazz", std::nullopt, {"Brushes (id jazz", "JAZZ (id third"}},
        {"one loose match", {{"b", doc("jazz", "Brushes")}, {"c", doc("third", "JAZZ")}}, "brush", "b"},
        {"saved as Straße, Strasse, STRASSE",
         {{"user/strasse", doc("strasse", "Stra\xC3\x9F" "e")}, {"user/strasse-2", doc("strasse-2", "STRASSE")}},
         "STRASSE", "user/strasse-2"},
        {"", {{"user/strasse", doc("strasse", "Stra\xC3\x9F" "e")}, {"user/strasse-2", doc("strasse-2", "STRASSE")}},
         "Stra\xC3\x9F" "e", "user/strasse"},
        {"", {{"user/strasse", doc("strasse", "Stra\xC3\x9F" "e")}, {"user/strasse-2", doc("strasse-2", "Strasse")}},
         "STRASSE", std::nullopt, {"Stra\xC3\x9F" "e (id strasse", "Strasse (id strasse-2"}},
        {"a user's kit named as a pack", {{"vs", doc("velvet-shed", "Velvet Shed")},
                                          {"user/velvet-shed", doc("velvet-shed", "Velvet Shed")}},
         "Velvet Shed", "user/velvet-shed"},
        {"", {{"vs", doc("velvet-shed", "Velvet Shed")}, {"user/velvet-shed", doc("velvet-shed", "Velvet Shed")}},
         "velvet-shed", "vs"},
        {"a user kit named as a pack's id, typed",
         {{"vs", doc("velvet-shed", "Velvet Shed")}, {"user/velvet-shed-2", doc("velvet-shed-2", "velvet-shed")}},
         "velvet-shed", "user/velvet-shed-2"},
        {"the same, stored", {{"vs", doc("velvet-shed", "Velvet Shed")},
                              {"user/velvet-shed-2", doc("velvet-shed-2", "velvet-shed")}},
         "velvet-shed", "vs", {}, First::id},
        {"an id typed and a name that is it", {{"user/a", doc("a", "b")}, {"user/b", doc("b", "Mine")}}, "b", "user/a"},
        {"the same, stored", {{"user/a", doc("a", "b")}, {"user/b", doc("b", "Mine")}}, "b", "user/b", {}, First::id},
        {"two user kits of one name", {{"user/a", doc("a", "Mine")}, {"user/b", doc("b", "Mine")}}, "Mine",
         std::nullopt, {"Mine (id a", "Mine (id b"}},
        {"a name in a script of its own", {{"user/bochka-1", doc("bochka-1", "\xD0\x91\xD0\xBE\xD1\x87\xD0\xBA\xD0\xB0 1")}},
         "\xD0\x91\xD0\x9E\xD0\xA7\xD0\x9A\xD0\x90 1", "user/bochka-1"},  // БОЧКА 1: its name in another case
    };
    for (const auto& c : cases) {
        testing_support::SettingsSandbox sandbox;
        const fs::path root = sandbox.root() / "kits";
        for (const auto& [folder, text] : c.kits) kit_files::kit(root / folder, text);
        const core::Result<KitInfo> found = find_installed(root, c.query, c.first);
        SCOPED_TRACE(std::string(c.what) + ": " + c.query);
        ASSERT_EQ(found.ok(), c.folder.has_value()) << (found ? found->path.string() : found.error());
        if (c.folder) {
            EXPECT_EQ(found->path, root / *c.folder);
            continue;
        }
        EXPECT_EQ(found.error().rfind("'" + c.query + "' could be any of " + std::to_string(c.named.size()) + " kits: ", 0), 0u)
            << found.error();
        for (const std::string& n : c.named) EXPECT_NE(found.error().find(n), std::string::npos) << found.error();
    }
}

TEST(KitsFolder, DirBytesDoesNotFollowLinks) {
    testing_support::SettingsSandbox sandbox;
    const fs::path samples = sandbox.root() / "samples";
    kit_files::write(samples / "a.wav", std::string(1000, 'x'));
    kit_files::write(samples / "sub" / "b.wav", std::string(24, 'x'));
    const std::uint64_t files = 1024;
    EXPECT_EQ(dir_bytes(samples), files);

    // A loop back to the folder, a link to "/" and a link to a file count as the links themselves.
    fs::create_directory_symlink(samples, samples / "sub" / "loop");
    fs::create_directory_symlink("/", samples / "root");
    fs::create_symlink(samples / "a.wav", samples / "again.wav");
    const std::uint64_t links = fs::path(samples).native().size() + 1 + (samples / "a.wav").native().size();
    EXPECT_EQ(dir_bytes(samples), files + links);
    EXPECT_EQ(dir_bytes(sandbox.root() / "missing"), 0u);
}

TEST(KitNames, Slugs) {
    const struct {
        std::string text, slug;
    } cases[] = {
        {"  My Kit!  ", "my-kit"},
        {"Caf\xC3\xA9 Kit", "caf-kit"},  // é is no ASCII letter
        {"--Hi--", "hi"},
        {"!?.", ""},
        {"", ""},
        {"A  --  B", "a-b"},
        {"\xC3\x80" "bc", "bc"},  // a leading non-ASCII letter adds no hyphen
        {"Kit 808", "kit-808"},
        {"\xE3\x80\x80tab\tkit\xE3\x80\x80", "tab-kit"},  // Unicode white space trimmed
        {"a\xFF" "b", "a-b"},
    };
    for (const auto& c : cases) EXPECT_EQ(slugify(c.text), c.slug) << c.text;
}

// The folder a user kit's name starts from: any script gives one, Latin letters with marks, Cyrillic and Greek
// in plain Latin; a name with nothing Latin left gets "kit-" and a hash of the name, one per name.
TEST(KitNames, EveryNameTypedGivesAFolderName) {
    const struct {
        std::string name, folder;
    } cases[] = {
        {"Rock/Jazz", "rock-jazz"},
        {"  Rock Jazz ", "rock-jazz"},
        {"\xD0\x91\xD0\xBE\xD1\x87\xD0\xBA\xD0\xB0 1", "bochka-1"},              // Бочка 1
        {"\xD0\x9C\xD0\xB0\xD0\xBB\xD1\x8B\xD0\xB9 1", "malyy-1"},               // Малый 1
        {"\xD0\xA9\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB0", "shchetka"},                // Щетка
        {"\xCE\x9A\xCF\x81\xCE\xBF\xCF\x85\xCF\x83\xCF\x84\xCE\xAC", "kroysta"},  // Κρουστά
        {"Caf\xC3\xA9 \xC3\x86ther \xC3\x9F", "cafe-aether-ss"},                        // Café Æther ß
        {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "lodz"},                                         // Łódź
        {"Kit 808", "kit-808"},
        {std::string(119, 'a') + " b", std::string(119, 'a')},  // cut at 120 bytes, no hyphen at the end
        {std::string(300, 'a'), std::string(120, 'a')},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(folder_name(c.name), c.folder) << c.name;
    const std::string kick = folder_name("\xE3\x82\xAD\xE3\x83\x83\xE3\x82\xAF");   // キック
    const std::string drum = folder_name("\xE3\x83\x89\xE3\x83\xA9\xE3\x83\xA0");   // ドラム
    for (const std::string& f : {kick, drum, folder_name("!!!")}) {
        EXPECT_EQ(f.size(), 12u) << f;
        EXPECT_EQ(f.rfind("kit-", 0), 0u) << f;
    }
    EXPECT_NE(kick, drum);
    EXPECT_EQ(kick, folder_name(" \xE3\x82\xAD\xE3\x83\x83\xE3\x82\xAF "));  // white space is no part of it
}

// The plain Latin of every range of letters at both its ends (a range that stops one letter short leaves that
// letter out of the names), and of letters just outside them.
TEST(KitNames, EveryTransliteratedRangeAtBothEnds) {
    // The letters at both ends of each range (one letter for a range of one) and what they write as.
    const struct {
        const char* ends;
        const char* plain;
    } ranges[] = {
        {"àå", "a"}, {"æ", "ae"}, {"ç", "c"}, {"èë", "e"}, {"ìï", "i"}, {"ð", "d"}, {"ñ", "n"},
        {"òö", "o"}, {"ø", "o"}, {"ùü", "u"}, {"ý", "y"}, {"þ", "th"}, {"ÿ", "y"}, {"ß", "ss"},
        {"Āą", "a"}, {"Ćč", "c"}, {"Ďđ", "d"}, {"Ēě", "e"}, {"Ĝģ", "g"}, {"Ĥħ", "h"}, {"Ĩı", "i"},
        {"Ĳĳ", "ij"}, {"Ĵĵ", "j"}, {"Ķĸ", "k"}, {"Ĺł", "l"}, {"Ńŉ", "n"}, {"Ŋŋ", "ng"},
        {"Ōő", "o"}, {"Œœ", "oe"}, {"Ŕř", "r"}, {"Śš", "s"}, {"Ţŧ", "t"}, {"Ũų", "u"}, {"Ŵŵ", "w"},
        {"ŶŸ", "y"}, {"Źž", "z"}, {"ſ", "s"}, {"ΐ", "i"}, {"ά", "a"}, {"έ", "e"}, {"ήί", "i"},
        {"ΰ", "y"}, {"α", "a"}, {"β", "v"}, {"γ", "g"}, {"δ", "d"}, {"ε", "e"}, {"ζ", "z"},
        {"η", "i"}, {"θ", "th"}, {"ι", "i"}, {"κ", "k"}, {"λ", "l"}, {"μ", "m"}, {"ν", "n"},
        {"ξ", "x"}, {"ο", "o"}, {"π", "p"}, {"ρ", "r"}, {"ςσ", "s"}, {"τ", "t"}, {"υ", "y"},
        {"φ", "f"}, {"χ", "ch"}, {"ψ", "ps"}, {"ω", "o"}, {"ϊ", "i"}, {"ϋ", "y"}, {"ό", "o"},
        {"ύ", "y"}, {"ώ", "o"}, {"а", "a"}, {"б", "b"}, {"в", "v"}, {"г", "g"}, {"д", "d"},
        {"е", "e"}, {"ж", "zh"}, {"з", "z"}, {"и", "i"}, {"й", "y"}, {"к", "k"}, {"л", "l"},
        {"м", "m"}, {"н", "n"}, {"о", "o"}, {"п", "p"}, {"р", "r"}, {"с", "s"}, {"т", "t"},
        {"у", "u"}, {"ф", "f"}, {"х", "kh"}, {"ц", "ts"}, {"ч", "ch"}, {"ш", "sh"}, {"щ", "shch"},
        {"ы", "y"}, {"э", "e"}, {"ю", "yu"}, {"я", "ya"}, {"ѐ", "e"}, {"ё", "yo"}, {"ђ", "dj"},
        {"ѓ", "g"}, {"є", "ye"}, {"ѕ", "dz"}, {"і", "i"}, {"ї", "yi"}, {"ј", "j"}, {"љ", "lj"},
        {"њ", "nj"}, {"ћ", "c"}, {"ќ", "k"}, {"ѝ", "i"}, {"ў", "u"}, {"џ", "dz"}, {"ґ", "g"},
    };
    const auto between = [](std::string_view letter) { return plain_slug("x" + std::string(letter) + "x"); };
    for (const auto& r : ranges) {
        const std::string_view ends = r.ends;
        const std::size_t first = core::decode_utf8(ends, 0).len;
        for (const std::string_view letter : {ends.substr(0, first), ends.substr(first)}) {
            if (!letter.empty()) {
                EXPECT_EQ(between(letter), std::string("x") + r.plain + "x") << letter;
            }
        }
    }
    // Upper case takes its lower case's letters; signs, the hard and soft signs and letters past the ranges (an
    // unassigned Greek code point among them) have none.
    const struct {
        const char* letter;
        const char* slug;
    } others[] = {{"Å", "xax"}, {"Ÿ", "xyx"}, {"Я", "xyax"}, {"Α", "xax"}, {"Þ", "xthx"}, {"÷", "x-x"},
                  {"×", "x-x"}, {"ъ", "x-x"}, {"ь", "x-x"}, {"\xCE\xA2", "x-x"}, {"Ғ", "x-x"}, {"ƀ", "x-x"}};
    for (const auto& o : others) EXPECT_EQ(between(o.letter), o.slug) << o.letter;
    EXPECT_EQ(plain_slug("\xC3\x85sa"), "asa");  // Åsa
    EXPECT_EQ(folder_name("\xC3\x85sa"), "asa");
}

TEST(KitNames, DisplayNamesFromIds) {
    const struct {
        std::string id, name;
    } cases[] = {
        {"deep-room", "Deep Room"},
        {"my__kit-2", "My Kit 2"},
        {"-_-", ""},
        {"", ""},
        {"already Upper-case", "Already Upper Case"},
        {"\xC3\xA9lan-vital", "\xC3\x89lan Vital"},  // élan -> Élan
        {"\xC3\x9F" "ig", "SSig"},                    // ß has a two-letter upper case
        {"\xC7\x86" "a", "\xC7\x84" "a"},             // dž: the upper case, not the title case
        {"\xCE\xB1-\xCF\x89", "\xCE\x91 \xCE\xA9"},   // Greek
        {"\xFF" "x", "\xFF" "x"},                     // a byte that is not UTF-8 stays
    };
    for (const auto& c : cases) EXPECT_EQ(name_from_id(c.id), c.name) << c.id;
}

TEST(KitChanges, InstallsBumpTheCounterAndTellListeners) {
    const std::uint64_t before = generation();
    std::vector<std::string> heard;
    int once_calls = 0;
    on_installed([&](std::string_view id) {
        heard.push_back("keep:" + std::string(id));
        return true;
    });
    on_installed([&](std::string_view) {
        ++once_calls;
        // Registering from inside a callback must not deadlock; the new listener comes first next time.
        on_installed([&](std::string_view id) {
            heard.push_back("new:" + std::string(id));
            return false;
        });
        return false;
    });
    installed_now("one");
    EXPECT_EQ(generation(), before + 1);
    installed_now("two");
    installed_now("three");
    EXPECT_EQ(generation(), before + 3);
    EXPECT_EQ(once_calls, 1);
    EXPECT_EQ(heard, (std::vector<std::string>{"keep:one", "new:two", "keep:two", "keep:three"}));
}

TEST(KitChanges, ResolvesTheFolderOfASamplerState) {
    testing_support::SettingsSandbox sandbox;
    const fs::path root = sandbox.root() / "kits";
    EnvScope env("KORVANE_KITS_DIR", root.string());
    kit_files::kit(root / "deep", kit_files::doc("deep-room", "Deep Room"));
    const fs::path local = kit_files::kit(sandbox.root() / "local", kit_files::doc("local", "Local"));
    // A user kit named as the pack's id: a state that stores the id keeps playing the pack.
    kit_files::kit(root / "user" / "mine", kit_files::doc("mine", "deep-room"));

    using dsp::gravlok::resolve_dir;
    const struct {
        std::optional<fs::path> kit;
        std::optional<std::string> kit_id;
        std::optional<fs::path> dir;
    } cases[] = {
        {local, "deep-room", local},                                   // a folder holding a kit wins
        {sandbox.root() / "gone" / "Deep Room", std::nullopt, root / "deep"},  // its last name, through the slug
        {sandbox.root() / "gone" / "deep-room" / "", std::nullopt, root / "deep"},
        {sandbox.root() / "gone", "Deep Room", root / "deep"},
        {std::nullopt, "deep-room", root / "deep"},
        {std::nullopt, "nothing", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {fs::path("/"), std::nullopt, std::nullopt},
        {sandbox.root() / "gone" / "..", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_dir(c.kit, c.kit_id), c.dir) << (c.kit ? c.kit->string() : "-") << " " << c.kit_id.value_or("-");
    }
}

}  // namespace

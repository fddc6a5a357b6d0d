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
        {"two user kits of one name", {{"user/a", doc("a", "Mine")}, {"user/b", doc("b", "Mine")}}, "Mine",
         std::nullopt, {"Mine (id a", "Mine (id b"}},
        {"a name in a script of its own", {{"user/bochka-1", doc("bochka-1", "\xD0\x91\xD0\xBE\xD1\x87\xD0\xBA\xD0\xB0 1")}},
         "\xD0\x91\xD0\x9E\xD0\xA7\xD0\x9A\xD0\x90 1", "user/bochka-1"},  // БОЧКА 1: its name in another case
    };
    for (const auto& c : cases) {
        testing_support::SettingsSandbox sandbox;
        const fs::path root = sandbox.root() / "kits";
        for (const auto& [folder, text] : c.kits) kit_files::kit(root / folder, text);
        const core::Result<KitInfo> found = find_installed(root, c.query);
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
    const struct {
        char32_t first, last;
        const char* plain;
    } ranges[] = {
        // Latin-1 and Latin Extended-A
        {0xE0, 0xE5, "a"}, {0xE6, 0xE6, "ae"}, {0xE7, 0xE7, "c"}, {0xE8, 0xEB, "e"}, {0xEC, 0xEF, "i"},
        {0xF0, 0xF0, "d"}, {0xF1, 0xF1, "n"}, {0xF2, 0xF6, "o"}, {0xF8, 0xF8, "o"}, {0xF9, 0xFC, "u"},
        {0xFD, 0xFD, "y"}, {0xFE, 0xFE, "th"}, {0xFF, 0xFF, "y"}, {0xDF, 0xDF, "ss"},
        {0x100, 0x105, "a"}, {0x106, 0x10D, "c"}, {0x10E, 0x111, "d"}, {0x112, 0x11B, "e"}, {0x11C, 0x123, "g"},
        {0x124, 0x127, "h"}, {0x128, 0x131, "i"}, {0x132, 0x133, "ij"}, {0x134, 0x135, "j"}, {0x136, 0x138, "k"},
        {0x139, 0x142, "l"}, {0x143, 0x149, "n"}, {0x14A, 0x14B, "ng"}, {0x14C, 0x151, "o"}, {0x152, 0x153, "oe"},
        {0x154, 0x159, "r"}, {0x15A, 0x161, "s"}, {0x162, 0x167, "t"}, {0x168, 0x173, "u"}, {0x174, 0x175, "w"},
        {0x176, 0x178, "y"}, {0x179, 0x17E, "z"}, {0x17F, 0x17F, "s"},
        // Greek
        {0x390, 0x390, "i"}, {0x3AC, 0x3AC, "a"}, {0x3AD, 0x3AD, "e"}, {0x3AE, 0x3AF, "i"}, {0x3B0, 0x3B0, "y"},
        {0x3B1, 0x3B1, "a"}, {0x3B2, 0x3B2, "v"}, {0x3B3, 0x3B3, "g"}, {0x3B4, 0x3B4, "d"}, {0x3B5, 0x3B5, "e"},
        {0x3B6, 0x3B6, "z"}, {0x3B7, 0x3B7, "i"}, {0x3B8, 0x3B8, "th"}, {0x3B9, 0x3B9, "i"}, {0x3BA, 0x3BA, "k"},
        {0x3BB, 0x3BB, "l"}, {0x3BC, 0x3BC, "m"}, {0x3BD, 0x3BD, "n"}, {0x3BE, 0x3BE, "x"}, {0x3BF, 0x3BF, "o"},
        {0x3C0, 0x3C0, "p"}, {0x3C1, 0x3C1, "r"}, {0x3C2, 0x3C3, "s"}, {0x3C4, 0x3C4, "t"}, {0x3C5, 0x3C5, "y"},
        {0x3C6, 0x3C6, "f"}, {0x3C7, 0x3C7, "ch"}, {0x3C8, 0x3C8, "ps"}, {0x3C9, 0x3C9, "o"}, {0x3CA, 0x3CA, "i"},
        {0x3CB, 0x3CB, "y"}, {0x3CC, 0x3CC, "o"}, {0x3CD, 0x3CD, "y"}, {0x3CE, 0x3CE, "o"},
        // Cyrillic
        {0x430, 0x430, "a"}, {0x431, 0x431, "b"}, {0x432, 0x432, "v"}, {0x433, 0x433, "g"}, {0x434, 0x434, "d"},
        {0x435, 0x435, "e"}, {0x436, 0x436, "zh"}, {0x437, 0x437, "z"}, {0x438, 0x438, "i"}, {0x439, 0x439, "y"},
        {0x43A, 0x43A, "k"}, {0x43B, 0x43B, "l"}, {0x43C, 0x43C, "m"}, {0x43D, 0x43D, "n"}, {0x43E, 0x43E, "o"},
        {0x43F, 0x43F, "p"}, {0x440, 0x440, "r"}, {0x441, 0x441, "s"}, {0x442, 0x442, "t"}, {0x443, 0x443, "u"},
        {0x444, 0x444, "f"}, {0x445, 0x445, "kh"}, {0x446, 0x446, "ts"}, {0x447, 0x447, "ch"}, {0x448, 0x448, "sh"},
        {0x449, 0x449, "shch"}, {0x44B, 0x44B, "y"}, {0x44D, 0x44D, "e"}, {0x44E, 0x44E, "yu"}, {0x44F, 0x44F, "ya"},
        {0x450, 0x450, "e"}, {0x451, 0x451, "yo"}, {0x452, 0x452, "dj"}, {0x453, 0x453, "g"}, {0x454, 0x454, "ye"},
        {0x455, 0x455, "dz"}, {0x456, 0x456, "i"}, {0x457, 0x457, "yi"}, {0x458, 0x458, "j"}, {0x459, 0x459, "lj"},
        {0x45A, 0x45A, "nj"}, {0x45B, 0x45B, "c"}, {0x45C, 0x45C, "k"}, {0x45D, 0x45D, "i"}, {0x45E, 0x45E, "u"},
        {0x45F, 0x45F, "dz"}, {0x491, 0x491, "g"},
    };
    const auto between = [](char32_t c) {
        std::string text = "x";
        core::append_utf8(text, c);
        return plain_slug(text + "x");
    };
    for (const auto& r : ranges) {
        for (const char32_t c : {r.first, r.last}) {
            EXPECT_EQ(between(c), std::string("x") + r.plain + "x") << std::hex << "U+" << std::uint32_t(c);
        }
    }
    // Upper case takes its lower case's letters; signs and the hard and soft signs have none.
    const struct {
        char32_t c;
        const char* slug;
    } others[] = {{0xC5, "xax"}, {0x178, "xyx"}, {0x42F, "xyax"}, {0x391, "xax"}, {0xF7, "x-x"}, {0xD7, "x-x"},
                  {0x44A, "x-x"}, {0x44C, "x-x"}, {0x3A2, "x-x"}, {0x492, "x-x"}, {0x180, "x-x"}, {0xDE, "xthx"}};
    for (const auto& o : others) EXPECT_EQ(between(o.c), o.slug) << std::hex << "U+" << std::uint32_t(o.c);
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

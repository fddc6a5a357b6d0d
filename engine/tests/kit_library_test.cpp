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
    EXPECT_EQ(find_installed(sandbox.root() / "empty", "zzz").error(), "no kit 'zzz'");
}

// A query with nothing a loose match could go by (no letter or digit its plain slug keeps) finds a kit by its
// exact name or id alone, with one kit installed as with several; a blank one is refused as such.
TEST(KitsFolder, AQueryWithoutPlainLettersMatchesOnlyAnExactNameOrId) {
    using kit_files::doc;
    const std::string drum = "\U0001F941";                                     // 🥁
    const std::string doramu = "\u30C9\u30E9\u30E0";                        // ドラム
    const std::string tupim = "\u05EA\u05D5\u05E4\u05D9\u05DD";           // תופים
    const std::string armenian = "\u0540\u0561\u0580\u057E\u0561\u056E"; // Հարված: a cased script the slug drops
    const std::string hint = ": give a kit's name, id or folder";
    const struct {
        std::string query, refused;
    } refused[] = {
        {drum + drum, "no kit '" + drum + drum + "'"},
        {"-", "no kit '-'"},
        {"?!", "no kit '?!'"},
        {tupim, "no kit '" + tupim + "'"},
        {armenian, "no kit '" + armenian + "'"},
        {"\u30C9\u30E9", "no kit '\u30C9\u30E9'"},  // part of the name ドラム: no match without letters to go by
        {"", "no kit given (the text is empty)" + hint},
        {"   ", "no kit given ('   ' is only white space)" + hint},
        // Quoted on one line: the tab escaped.
        {"\t\u3000", "no kit given ('\\t\u3000' is only white space)" + hint},
    };
    const struct {
        std::string query, folder;  // found where the kits of these names and ids are installed
    } exact[] = {
        {drum, "user/emoji"}, {" " + drum + " ", "user/emoji"}, {"!!!", "bang"}, {doramu, "doramu"},
        {"\u2205", "empty-set"},  // ∅, an id
    };

    testing_support::SettingsSandbox sandbox;
    const fs::path root = sandbox.root() / "kits";
    const auto refusal = [&](const std::string& query) {
        const core::Result<KitInfo> found = find_installed(root, query);
        return found ? "loaded " + found->path.string() : found.error();
    };
    kit_files::kit(root / "ctrl-live", doc("ctrl-live", "Ctrl Live"));
    {
        SCOPED_TRACE("one kit installed");
        for (const auto& c : refused) EXPECT_EQ(refusal(c.query), c.refused);
        for (const auto& e : exact) EXPECT_EQ(refusal(e.query), "no kit '" + e.query + "'");
    }
    kit_files::kit(root / "user" / "emoji", doc("kit-1a2b3c4d", drum));
    kit_files::kit(root / "bang", doc("bang", "!!!"));
    kit_files::kit(root / "doramu", doc("doramu", doramu));
    kit_files::kit(root / "empty-set", doc("\u2205", "Nothing"));
    SCOPED_TRACE("beside kits of those names and ids");
    for (const auto& c : refused) EXPECT_EQ(refusal(c.query), c.refused);
    for (const auto& e : exact) {
        const core::Result<KitInfo> found = find_installed(root, e.query);
        ASSERT_TRUE(found.ok()) << e.query << ": " << found.error();
        EXPECT_EQ(found->path, root / e.folder) << e.query;
    }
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
        {"a user kit named as a pack's id, typed",
         {{"vs", doc("velvet-shed", "Velvet Shed")}, {"user/velvet-shed-2", doc("velvet-shed-2", "velvet-shed")}},
         "velvet-shed", "user/velvet-shed-2"},
        {"an id typed and a name that is it", {{"user/a", doc("a", "b")}, {"user/b", doc("b", "Mine")}}, "b", "user/a"},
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

// What a state stored finds its kit by that id exactly, among kits of the kind it played when it says which;
// never by a name, another case or a part of an id, and a typed query's rules (a user's kit of that name first)
// play no part. The kit's folder name (its place in a kits folder moved elsewhere) picks one of several kits of
// the id; several left are all named and none is taken.
TEST(KitsFolder, AStoredIdFindsOnlyAKitOfThatIdAndKind) {
    using kit_files::doc;
    const std::pair<std::string, std::string> pack{"twomic", doc("twomic", "Two Mic")};
    const std::pair<std::string, std::string> mine{"user/twomic", doc("twomic", "twomic")};
    // A user kit's folder copied by hand: two user kits of one id.
    const std::pair<std::string, std::string> dup{"user/dup", doc("dup", "Dup Original")};
    const std::pair<std::string, std::string> edited{"user/dup-copy", doc("dup", "Dup Edited")};
    const std::optional<Kind> any, user = Kind::user, packs = Kind::pack;
    using Folders = std::vector<std::string>;
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> kits;  // folder below the root, document
        std::string id;
        std::optional<Kind> kind;
        std::string folder;  // the last name of the folder the state stored
        Folders found;       // none: not installed; one: that kit; several: each it could be, none taken
    } cases[] = {
        {"a user kit and a pack of one id", {pack, mine}, "twomic", user, "", {"user/twomic"}},
        {"", {pack, mine}, "twomic", packs, "", {"twomic"}},
        {"", {pack, mine}, "twomic", any, "", {"twomic"}},  // a state saved before kinds were kept: the pack
        {"", {pack, mine}, "twomic", any, "twomic", {"twomic"}},
        {"only the pack", {pack}, "twomic", user, "", {}},
        {"only the user kit", {mine}, "twomic", packs, "", {}},
        {"", {mine}, "twomic", any, "", {"user/twomic"}},
        {"a longer id, and a kit named as the id", {{"ctrl-live", doc("ctrl-live", "Ctrl Live")},
                                                    {"user/other", doc("other", "ctrl")}}, "ctrl", any, "", {}},
        {"another case", {{"jazz", doc("Jazz", "Jazz")}}, "jazz", any, "", {}},
        {"a user kit named as the pack's id", {{"vs", doc("velvet-shed", "Velvet Shed")},
                                               {"user/velvet-shed-2", doc("velvet-shed-2", "velvet-shed")}},
         "velvet-shed", any, "", {"vs"}},
        {"", {{"vs", doc("velvet-shed", "Velvet Shed")}, {"user/velvet-shed-2", doc("velvet-shed-2", "velvet-shed")}},
         "velvet-shed", user, "", {}},
        {"a copy an install kept beside the kit", {{"k (kept)", doc("k", "Old")}, {"k", doc("k", "New")}}, "k", packs,
         "", {"k"}},
        {"", {{"k (kept 2)", doc("k", "Old")}, {"k", doc("k", "New")}}, "k", packs, "", {"k"}},
        {"the copy alone", {{"k (kept)", doc("k", "Old")}}, "k", packs, "", {"k (kept)"}},
        {"the copy by its folder name", {{"k (kept)", doc("k", "Old")}, {"k", doc("k", "New")}}, "k", packs,
         "k (kept)", {"k (kept)"}},
        {"an empty id", {{"a", doc("a", "A")}}, "", any, "a", {}},
        {"two user kits of one id, by folder name", {dup, edited}, "dup", user, "dup-copy", {"user/dup-copy"}},
        {"", {dup, edited}, "dup", user, "dup", {"user/dup"}},
        {"", {dup, edited}, "dup", any, "dup-copy", {"user/dup-copy"}},
        {"their folder name gone: both, neither taken", {dup, edited}, "dup", user, "dup-renamed",
         {"user/dup-copy", "user/dup"}},
        {"", {dup, edited}, "dup", user, "", {"user/dup-copy", "user/dup"}},
        {"a folder name of the other kind's place", {dup, edited, {"dup-copy", doc("dup", "Pack Dup")}}, "dup", user,
         "dup-copy", {"user/dup-copy"}},
        {"", {dup, {"dup-copy", doc("dup", "Pack Dup")}}, "dup", packs, "dup", {"dup-copy"}},
        {"a folder name holding a kit of another id", {dup, {"user/x", doc("x", "X")}}, "dup", user, "x", {"user/dup"}},
    };
    for (const auto& c : cases) {
        testing_support::SettingsSandbox sandbox;
        const fs::path root = sandbox.root() / "kits";
        for (const auto& [folder, text] : c.kits) kit_files::kit(root / folder, text);
        const Stored found = find_stored(root, c.id, c.kind, c.folder);
        SCOPED_TRACE(std::string(c.what) + ": " + c.id + " as " +
                     (c.kind ? (*c.kind == Kind::user ? "user" : "pack") : "any") + " at " + c.folder);
        Folders got;
        if (found.kit) got.push_back(found.kit->path.lexically_relative(root).string());
        for (const KitInfo& k : found.could_be) got.push_back(k.path.lexically_relative(root).string());
        EXPECT_EQ(got, c.found);
        EXPECT_EQ(found.kit.has_value(), c.found.size() == 1);
        EXPECT_EQ(found.found(), !c.found.empty());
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

// A state's kit is found by what it stored, exactly: its folder while that holds the kit, else its id among kits of
// the kind it played; a name, a slug or a longer id is another kit, and finds nothing.
TEST(KitChanges, ResolvesTheFolderOfASamplerState) {
    testing_support::SettingsSandbox sandbox;
    const fs::path root = sandbox.root() / "kits";
    EnvScope env("KORVANE_KITS_DIR", root.string());
    kit_files::kit(root / "deep", kit_files::doc("deep-room", "Deep Room"));
    kit_files::kit(root / "ctrl-live", kit_files::doc("ctrl-live", "Ctrl Live"));
    kit_files::kit(root / "twomic", kit_files::doc("twomic", "Two Mic"));
    kit_files::kit(root / "user" / "twomic", kit_files::doc("twomic", "twomic"));
    const fs::path local = kit_files::kit(sandbox.root() / "local", kit_files::doc("local", "Local"));
    const fs::path broken = kit_files::kit(sandbox.root() / "broken", "{\"id\": ");
    // A user kit named as the pack's id: a state that stores the id keeps playing the pack.
    kit_files::kit(root / "user" / "mine", kit_files::doc("mine", "deep-room"));
    const fs::path moved = sandbox.root() / "old-home" / "Kits";  // where the kits folder was when the state was saved

    using dsp::gravlok::resolve_dir;
    const std::optional<Kind> any, user = Kind::user, pack = Kind::pack;
    const struct {
        std::optional<fs::path> kit;
        std::optional<std::string> kit_id;
        std::optional<Kind> kind;
        std::optional<fs::path> dir;
    } cases[] = {
        {local, "local", pack, local},    // a folder holding its kit wins, wherever it is
        {local, std::nullopt, any, local},
        {local, "", pack, local},  // an empty id names no kit: as no id, the folder's kit plays
        {sandbox.root() / "gone" / "deep-room", "", any, root / "deep"},
        {local, "deep-room", pack, root / "deep"},  // the folder holds another kit now: the stored id's
        {broken, "broken", pack, broken},  // a document that does not read is still the state's: its fault is told
        {sandbox.root() / "gone" / "deep-room" / "", std::nullopt, any, root / "deep"},  // its last name, as an id
        {sandbox.root() / "gone" / "Deep Room", std::nullopt, any, std::nullopt},        // not through a slug
        {sandbox.root() / "gone", "Deep Room", any, std::nullopt},                       // nor a name
        {std::nullopt, "deep-room", any, root / "deep"},
        {std::nullopt, "deep-room", pack, root / "deep"},
        {std::nullopt, "deep-room", user, std::nullopt},
        {root / "ctrl", "ctrl", pack, std::nullopt},  // a longer id is another kit
        {moved / "user" / "twomic", "twomic", user, root / "user" / "twomic"},  // the kits folder moved
        {moved / "twomic", "twomic", pack, root / "twomic"},
        {moved / "user" / "twomic", "twomic", any, root / "twomic"},  // saved before kinds were kept: its exact id
        {std::nullopt, "nothing", any, std::nullopt},
        {std::nullopt, std::nullopt, any, std::nullopt},
        {fs::path("/"), std::nullopt, any, std::nullopt},
        {sandbox.root() / "gone" / "..", std::nullopt, any, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_dir(c.kit, c.kit_id, c.kind), c.dir)
            << (c.kit ? c.kit->string() : "-") << " " << c.kit_id.value_or("-") << " "
            << (c.kind ? (*c.kind == Kind::user ? "user" : "pack") : "any");
    }
}

}  // namespace

// User presets on disk: the settings folder, saving, listing, finding, and what must never happen to the files
// (a name reaching outside its folder, a half-written preset, a stored preset lost by a failed save).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fx_presets/files.h"
#include "fx_presets/folders.h"
#include "fx_presets/presets.h"
#include "support/settings_sandbox.h"

namespace {

namespace fs = std::filesystem;
using fx_presets::UserPreset;
using testing_support::SettingsSandbox;

// The defaults make a complete preset: the type doubles as the folder a save goes to, and "gain"
// is the number the tests change to tell one save from the next.
UserPreset preset(std::string name, std::string type = "toskel", double gain = 0) {
    UserPreset p;
    p.name = std::move(name);
    p.type = std::move(type);
    p.params = {{"gain", gain}};
    p.state = "{}";
    return p;
}

// Puts bytes on disk without going through save, so a test can plant what save would not make: odd
// file names, text that is no preset, a file where a folder belongs.
void write_file(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened reads as the empty string, which does not parse as a preset, so a
// missing file still fails the test that reads it.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under a folder, as paths relative to it.
std::set<std::string> files_under(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    // The error_code overloads turn a missing or unreadable folder into the end of the walk, so
    // the answer is then an empty set and not an exception.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Folders themselves are left out: an empty folder does not show in the result, and tests
        // that care about one ask fs::exists.
        if (!it->is_directory()) out.insert(fs::relative(it->path(), folder).string());
    }
    return out;
}

// Keeps the order of the input, so comparing the result also checks how the listing was sorted.
std::vector<std::string> names(const std::vector<UserPreset>& presets) {
    std::vector<std::string> out;
    for (const UserPreset& p : presets) out.push_back(p.name);
    return out;
}

// The cases walk down the order of precedence: KORVANE_SETTINGS_DIR as it stands, then
// XDG_DATA_HOME if it is absolute, then HOME, then the account record. "Korvane" is appended to
// all but the first.
TEST(SettingsFolder, FollowsTheOverrideThenTheDataFolder) {
    SettingsSandbox box;
    const fs::path home = box.home();
    // The record lies in static storage that a later getpwuid may overwrite, so its folder is
    // copied into a path before settings() is called.
    passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    const fs::path account_home = account->pw_dir;
    const struct {
        const char* settings_dir;  // nullptr: unset
        const char* xdg;
        const char* home;
        fs::path want;
    } cases[] = {
        {"/srv/korvane", "/xdg", home.c_str(), "/srv/korvane"},
        {"relative/dir", nullptr, home.c_str(), "relative/dir"},  // taken unchanged
        {"", "/xdg", home.c_str(), "/xdg/Korvane"},                // empty counts as unset
        {nullptr, "/xdg", home.c_str(), "/xdg/Korvane"},
        {nullptr, "relative-xdg", home.c_str(), home / ".local/share/Korvane"},  // a relative data folder is ignored
        {nullptr, "", home.c_str(), home / ".local/share/Korvane"},
        {nullptr, nullptr, home.c_str(), home / ".local/share/Korvane"},
        {nullptr, nullptr, "", account_home / ".local/share/Korvane"},  // then the account record
        {nullptr, nullptr, nullptr, account_home / ".local/share/Korvane"},
    };
    // setenv needs a real string, so nullptr means unsetenv. This keeps "unset" and "set but
    // empty" apart, which the table tests separately.
    const auto set = [](const char* name, const char* value) {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    };
    // All three variables are set or unset for each case, so no value from the case before can
    // decide the result.
    for (const auto& c : cases) {
        set("KORVANE_SETTINGS_DIR", c.settings_dir);
        set("XDG_DATA_HOME", c.xdg);
        set("HOME", c.home);
        EXPECT_EQ(fx_presets::settings(), c.want) << (c.settings_dir ? c.settings_dir : "(unset)") << ' '
                                                  << (c.xdg ? c.xdg : "(unset)") << ' '
                                                  << (c.home ? c.home : "(unset)");
    }
}

// Kind and name are both turned into file names: " My Rig/2 " loses its outer spaces and its slash
// becomes "_". A kind of only "." or ".." would be a real folder step, so its dots become "_" too,
// while "..." is an ordinary name and stays.
TEST(SettingsFolder, PresetPathsSitInsideTheOverrideAndCreateNothing) {
    SettingsSandbox box;
    const fs::path root = box.settings() / "presets";
    const struct {
        std::string_view kind;
        std::string_view name;
        fs::path want;
    } cases[] = {
        {"toskel", "Lead", root / "toskel" / "Lead.json"},
        {"toskel", " My Rig/2 ", root / "toskel" / "My Rig_2.json"},
        {"/", "x", root / "_" / "x.json"},
        {"..", "x", root / "__" / "x.json"},   // never the settings folder itself
        {".", "x", root / "_" / "x.json"},     // never the presets root
        {"...", "x", root / "..." / "x.json"},
        {"", "", root / "preset" / "preset.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fx_presets::path(c.kind, c.name), c.want) << c.kind << ' ' << c.name;
        // dir() must agree with the parent of path() for the same raw kind, otherwise the two
        // would point at different folders.
        EXPECT_EQ(fx_presets::dir(c.kind), c.want.parent_path()) << c.kind;
    }
    // Asking for a path must not touch the disk; even the presets root is still absent after all
    // the calls.
    EXPECT_FALSE(fs::exists(root));
}

// The name lives in two forms: cleaned up in the file name, and untouched inside the JSON, where "
// My Rig/2 " keeps its spaces and slash.
TEST(UserPresets, SaveNamesTheFileByTheRuleAndKeepsTheNameAsGiven) {
    SettingsSandbox box;
    const fs::path folder = box.presets() / "toskel";
    const struct {
        std::string_view name;
        std::string_view file;
    } cases[] = {
        {" My Rig/2 ", "My Rig_2.json"},
        {"???", "___.json"},
        {"Grün Ä", "Grün Ä.json"},
    };
    for (const auto& c : cases) {
        const core::Result<fs::path> saved = fx_presets::save(preset(std::string(c.name)));
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(*saved, folder / c.file);
        // Reads the expected file directly instead of using find or list, so it is the stored text
        // that is checked.
        const core::Result<UserPreset> back = UserPreset::parse(read_file(folder / c.file));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->name, c.name);
    }
    // The exact set also shows that a successful save leaves no temporary file or anything else in
    // the settings folder.
    EXPECT_EQ(files_under(box.settings()),
              (std::set<std::string>{"presets/toskel/My Rig_2.json", "presets/toskel/___.json",
                                     "presets/toskel/Grün Ä.json"}));
}

TEST(UserPresets, SavedPresetReadsBackWhole) {
    SettingsSandbox box;
    UserPreset p = preset("Lead", "toskel", 3.5);
    p.category = "guitar";
    p.about = "Crunch voicing, captured from the verse";
    p.tags = {"guitar", "crunch"};
    p.params["level_db"] = -6;
    p.state = R"({"name":"Lead","voicing":"crunch"})";
    ASSERT_TRUE(fx_presets::save(p));
    // Compares whole presets, not just names, so a value lost or changed on the way through the
    // file shows up here.
    EXPECT_EQ(fx_presets::list("toskel"), std::vector<UserPreset>{p});
    // find trims the name and ignores its case. The two lookups after it mark the limits: a prefix
    // does not match, and a preset is not found under another kind.
    EXPECT_EQ(fx_presets::find("toskel", "  LEAD "), p);
    EXPECT_EQ(fx_presets::find("toskel", "Lea"), std::nullopt);
    EXPECT_EQ(fx_presets::find("sorva", "Lead"), std::nullopt);
}

// These names are accepted and rewritten, not refused. A name's dots can stay, unlike a kind's,
// because the added extension makes it an ordinary file name: ".." is stored as "...json" and "."
// as "..json".
TEST(UserPresets, NamesNeverReachOutsideTheKindFolder) {
    SettingsSandbox box;
    const std::string_view hostile[] = {"../x", "a/b", "..", ".", "/etc/passwd", "~/x", "..\\..\\x",
                                        "../../../../tmp/y", "\x01"};
    for (std::string_view name : hostile) {
        const core::Result<fs::path> saved = fx_presets::save(preset(std::string(name)));
        ASSERT_TRUE(saved) << name << ": " << saved.error();
        EXPECT_EQ(saved->parent_path(), box.presets() / "toskel") << name;
    }
    // The walk starts at the sandbox root, above the settings folder, so a file written beside the
    // settings would be seen too.
    const std::set<std::string> files = files_under(box.root());
    for (const std::string& f : files) EXPECT_TRUE(f.starts_with("settings/presets/toskel/")) << f;
    EXPECT_TRUE(files.contains("settings/presets/toskel/.._x.json"));
    EXPECT_TRUE(files.contains("settings/presets/toskel/a_b.json"));
    EXPECT_TRUE(files.contains("settings/presets/toskel/...json"));
    EXPECT_TRUE(files.contains("settings/presets/toskel/_.json"));
    EXPECT_TRUE(files.contains("settings/presets/toskel/..json"));
    // The nine names give nine different files, so equal counts mean that none replaced another
    // and that the listing reads even those whose names start with dots.
    EXPECT_EQ(fx_presets::list("toskel").size(), files.size());
}

// A name counts as empty once Unicode white space is trimmed; "\xc2\xa0" is a no-break space. save
// has to check this itself, because the file name rule would turn such a name into "preset".
TEST(UserPresets, EmptyNamesAreRefusedAndNothingIsWritten) {
    SettingsSandbox box;
    for (std::string_view name : {"", "   ", "\t\n", "\xc2\xa0"}) {
        const core::Result<fs::path> saved = fx_presets::save(preset(std::string(name)));
        ASSERT_FALSE(saved) << '"' << name << '"';
        EXPECT_EQ(saved.error(), "the preset needs a name");
    }
    // The refusal comes before any folder is made.
    EXPECT_FALSE(fs::exists(box.presets()));
}

// The file name rule sets no length limit, so it is the system that refuses: 300 letters plus
// ".json" make 305 bytes, above the usual limit of 255 for one path component.
TEST(UserPresets, ANameTooLongForAFileIsRefusedAndLeavesNothing) {
    SettingsSandbox box;
    const std::string name(300, 'x');
    const core::Result<fs::path> saved = fx_presets::save(preset(name));
    ASSERT_FALSE(saved);
    const fs::path file = box.presets() / "toskel" / (name + ".json");
    // The message names the preset's own file, not a temporary one, so the user can recognise it.
    EXPECT_EQ(saved.error(), "could not write " + file.string() + ": File name too long");
    EXPECT_TRUE(files_under(box.presets()).empty());  // no temporary file left behind

    // The same long text as a kind fails one step earlier, when the folder is made, so the message
    // says "create" and names the folder.
    const core::Result<fs::path> long_kind = fx_presets::save(preset("x", name));
    ASSERT_FALSE(long_kind);
    EXPECT_EQ(long_kind.error(), "could not create " + (box.presets() / name).string() + ": File name too long");
}

TEST(UserPresets, FailedSavesReportThePathAndTheSystemsReason) {
    SettingsSandbox box;
    // The kind folder's place is taken by a file.
    write_file(box.presets() / "blocked", "");
    const core::Result<fs::path> no_folder = fx_presets::save(preset("x", "blocked"));
    ASSERT_FALSE(no_folder);
    EXPECT_TRUE(no_folder.error().starts_with("could not create " + (box.presets() / "blocked").string() + ": "))
        << no_folder.error();

    // The preset file's place is taken by a folder: it is never written over, and the stored preset of that name
    // (in a file of another name) is replaced where it lies.
    const fs::path folder = box.presets() / "toskel";
    // Holds the name "lead", which matches "Lead" without regard to case. The save finds this
    // stored preset first and writes to its file, so the folder standing at Lead.json does not
    // matter.
    write_file(folder / "older.json", R"({"name": "lead", "type": "toskel", "params": {"gain": 1}})");
    write_file(folder / "Lead.json" / "inside", "kept");
    const core::Result<fs::path> in_place = fx_presets::save(preset("Lead", "toskel", 2));
    ASSERT_TRUE(in_place) << in_place.error();
    EXPECT_EQ(*in_place, folder / "older.json");
    EXPECT_EQ(files_under(folder), (std::set<std::string>{"older.json", "Lead.json/inside"}));
    EXPECT_EQ(fx_presets::find("toskel", "Lead")->params.at("gain"), 2);

    // A file the system refuses to write gives its reason, and the stored preset stays.
    write_file(folder / "Solo.json" / "inside", "kept");
    // Without write permission the folder can still be listed and its files read, but no new file
    // can be made in it.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    const core::Result<fs::path> no_file = fx_presets::save(preset("Solo", "toskel", 3));
    // Restored before any check, because a failing ASSERT returns at once and would leave a folder
    // whose files cannot be deleted.
    fs::permissions(folder, fs::perms::owner_all);
    // Permission bits do not hold root back, so the same save succeeds there and the two outcomes
    // are checked separately.
    if (::geteuid() != 0) {
        ASSERT_FALSE(no_file);
        EXPECT_TRUE(no_file.error().starts_with("could not write " + folder.string() + "/")) << no_file.error();
        EXPECT_EQ(files_under(folder), (std::set<std::string>{"older.json", "Lead.json/inside", "Solo.json/inside"}));
    } else {
        // Root writes in a read-only folder: the new name's file is the first free one beside the folder.
        ASSERT_TRUE(no_file) << no_file.error();
        EXPECT_EQ(*no_file, folder / "Solo-2.json");
    }
}

// Which preset a save replaces is decided by the stored name, trimmed and lower-cased, not by the
// file name the new spelling would give.
TEST(UserPresets, SavingANameThatIsStoredReplacesThatPreset) {
    SettingsSandbox box;
    const fs::path folder = box.presets() / "toskel";
    ASSERT_TRUE(fx_presets::save(preset("My Rig", "toskel", 1)));
    // The same name in another case: written over where it lies, nothing beside it made or removed.
    ASSERT_TRUE(fx_presets::save(preset("my rig", "toskel", 2)));
    // The file keeps the name from the first save, "My Rig.json", while the name inside it becomes
    // the latest spelling, "my rig".
    EXPECT_EQ(files_under(folder), std::set<std::string>{"My Rig.json"});
    std::vector<UserPreset> listed = fx_presets::list("toskel");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "my rig");
    EXPECT_EQ(listed[0].params.at("gain"), 2);

    ASSERT_TRUE(fx_presets::save(preset("my rig", "toskel", 3)));
    EXPECT_EQ(files_under(folder), std::set<std::string>{"My Rig.json"});
    EXPECT_EQ(fx_presets::find("toskel", "MY RIG")->params.at("gain"), 3);

    // A stored name with white space around it, in a file of any name, is the same preset.
    write_file(folder / "older.json", R"({"name": " Lead ", "type": "toskel", "params": {"gain": 4}})");
    EXPECT_EQ(fx_presets::find("toskel", "lead")->params.at("gain"), 4);
    ASSERT_TRUE(fx_presets::save(preset("LEAD", "toskel", 5)));
    EXPECT_EQ(files_under(folder), (std::set<std::string>{"My Rig.json", "older.json"}));
    // Two presets remain after five saved or planted versions, and "LEAD" comes first because
    // names sort lower-cased: "lead" before "my rig".
    EXPECT_EQ(names(fx_presets::list("toskel")), (std::vector<std::string>{"LEAD", "my rig"}));
}

// Types sort by their bytes, with case: "B", then "a", then "b", which puts "Zulu" first. Names
// within a type sort lower-cased, so "beta" comes before "Gamma"; "ä" is not treated as an "a" and
// lands after "Zeta".
TEST(UserPresets, ListSortsByTypeThenByLowerCasedName) {
    SettingsSandbox box;
    for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
             {"alpha", "b"}, {"Gamma", "a"}, {"Zeta", "a"}, {"beta", "a"}, {"Ärger", "a"}, {"Zulu", "B"}}) {
        ASSERT_TRUE(fx_presets::save(preset(name, type)));
    }
    EXPECT_EQ(names(fx_presets::list(std::nullopt)),
              (std::vector<std::string>{"Zulu", "beta", "Gamma", "Zeta", "Ärger", "alpha"}));
    EXPECT_EQ(names(fx_presets::list("a")), (std::vector<std::string>{"beta", "Gamma", "Zeta", "Ärger"}));
    // A kind without a folder is an empty list, not an error.
    EXPECT_TRUE(fx_presets::list("missing").empty());
}

TEST(UserPresets, ListPassesOverFilesThatAreNotPresets) {
    SettingsSandbox box;
    const fs::path folder = box.presets() / "toskel";
    ASSERT_TRUE(fx_presets::save(preset("Good")));
    // The same valid text goes into the misnamed files below, so it is the file's name or place,
    // not its content, that keeps each one out.
    const std::string valid = R"({"name": "Hidden", "type": "toskel", "params": {}})";
    write_file(folder / "notes.json", "these are notes");
    write_file(folder / "x.json.tmp", valid);  // left by a failed save
    write_file(folder / ".json", valid);       // a hidden name without an extension
    write_file(folder / "upper.JSON", valid);
    write_file(folder / "plain", valid);
    write_file(folder / "dir.json" / "inner.json", valid);  // a folder is not read, nor what it holds
    // Opening a pipe for reading normally blocks until some process opens it for writing, and none
    // does here.
    ASSERT_EQ(mkfifo((folder / "pipe.json").c_str(), 0644), 0);  // must not hang the listing
    // The folder a file lies in is not compared with its type.
    write_file(folder / "other.json", R"({"name": "Other", "type": "sorva", "params": {}})");
    // "Other" comes before "Good" because the listing sorts by the type in the file first, and
    // "sorva" is before "toskel".
    EXPECT_EQ(names(fx_presets::list("toskel")), (std::vector<std::string>{"Other", "Good"}));
}

// A file far larger than any preset (a terabyte that costs no disk: a hole) is refused from its size before
// anything is read, and the listing passes over it.
TEST(UserPresets, AFileLargerThanAnyPresetIsRefusedUnread) {
    SettingsSandbox box;
    const fs::path folder = box.presets() / "toskel";
    ASSERT_TRUE(fx_presets::save(preset("Good")));
    const fs::path huge = folder / "huge.json";
    write_file(huge, R"({"name": "Huge", "type": "toskel", "params": {}})");
    // Grows the file to 2^40 bytes. The cast matters: shifting a plain int by 40 would be
    // undefined.
    fs::resize_file(huge, std::uintmax_t(1) << 40);
    // Calls the reader directly, since the listing drops the reason and would only show that the
    // file is absent.
    const core::Result<std::string> read = fx_presets::files::read_regular_or_why(huge);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "larger than 128 MiB, more than a preset holds");
    EXPECT_EQ(names(fx_presets::list("toskel")), (std::vector<std::string>{"Good"}));
}

// With no kind given, the listing looks in the folders under the presets root. A link to a folder
// counts as one, whatever its name: "linked" holds a preset of type "t".
TEST(UserPresets, ListingAllKindsFollowsLinkedFolders) {
    SettingsSandbox box;
    write_file(box.root() / "elsewhere" / "p.json", R"({"name": "Linked", "type": "t", "params": {}})");
    fs::create_directories(box.presets());
    fs::create_directory_symlink(box.root() / "elsewhere", box.presets() / "linked");
    write_file(box.presets() / "stray.json", R"({"name": "Stray", "type": "t", "params": {}})");  // not in a folder
    EXPECT_EQ(names(fx_presets::list(std::nullopt)), std::vector<std::string>{"Linked"});
}

TEST(UserPresets, ConcurrentSavesOfOneNameNeverShowAHalfWrittenPreset) {
    SettingsSandbox box;
    const fs::path folder = box.presets() / "toskel";
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    // Reads the file by its final name as fast as it can while the writers replace it. A file that
    // does not exist yet is skipped; one that opens must hold a complete preset, old or new.
    std::thread reader([&] {
        while (!done) {
            std::ifstream in(folder / "Shared.json", std::ios::binary);
            if (!in) continue;
            const std::string text(std::istreambuf_iterator<char>(in), {});
            if (!UserPreset::parse(text)) ++bad;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 6; ++w) {
        // w is captured by value because the loop goes on changing it while the threads run.
        writers.emplace_back([w] {
            UserPreset p = preset("Shared", "toskel", w);
            // Each writer has its own length and letter, from 20000 "a" to 25000 "f", so a long
            // text partly overwritten by a shorter one would not parse.
            p.about = std::string(20000 + 1000 * w, 'a' + w);  // large enough to be written in several steps
            for (int i = 0; i < 20; ++i) EXPECT_TRUE(fx_presets::save(p));
        });
    }
    // The order matters: the reader loops until done is set, so the writers are joined first, then
    // the flag is raised, and only then can the reader be joined.
    for (std::thread& t : writers) t.join();
    done = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    // After 120 saves there is one file: no temporary one is left, and no writer took the name for
    // a new preset and made a second file.
    EXPECT_EQ(files_under(folder), std::set<std::string>{"Shared.json"});
    EXPECT_EQ(fx_presets::list("toskel").size(), 1u);
}

TEST(UserPresets, SavedPresetsSurviveTheProcessThatWroteThem) {
    SettingsSandbox box;
    // The presets are saved by a child process; this process never held them in memory.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok = fx_presets::save(preset("Crunch Lead", "toskel", 2)).ok();
        UserPreset bass = preset("Deep", "toskel", -1);
        bass.category = "bass";
        bass.tags = {"bass", "driven"};
        ok = ok && fx_presets::save(bass).ok();
        // Ends the child here, so it neither runs the remaining tests nor the destructor of box,
        // whose folder the parent still needs. The exit code is the only result handed back, which
        // is why the child uses no test assertions.
        std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED comes first because the exit code has a meaning only if the child ended normally
    // and not by a signal.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::vector<UserPreset> listed = fx_presets::list("toskel");
    // An ASSERT, because the next check indexes the list.
    ASSERT_EQ(names(listed), (std::vector<std::string>{"Crunch Lead", "Deep"}));
    EXPECT_EQ(listed[1].tags, (std::vector<std::string>{"bass", "driven"}));
    const std::optional<UserPreset> found = fx_presets::find("toskel", "crunch lead");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->params.at("gain"), 2);
    EXPECT_EQ(found->state, "{}");
}

}  // namespace

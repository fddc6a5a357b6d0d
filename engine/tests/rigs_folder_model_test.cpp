// The saved rigs' folder holds the user's things too: copies of a rig file as file managers name them (holding
// the same rig name with other content), links in and out of the folder, files of other names. A save replaces
// only the file listed under its name; every other file stays, byte for byte, and every rig stays listed under
// a name of its own that loads it. A table of the copies a user makes, and a seeded model of the folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/router.h"
#include "core/text.h"
#include "dsp/registry.h"
#include "fx_presets/presets.h"
#include "fx_presets/text.h"
#include "support/other_user.h"
#include "support/settings_sandbox.h"
#include "support/user_files.h"
#include "toskel/rig/rig.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::SettingsSandbox;
using toskel::rig::Instrument;
using toskel::rig::Rig;

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// toskel_save of the clean starting rig with a gain that tells the saves apart: the file written (its name).
std::string save(const std::string& name, int gain, std::string* error = nullptr) {
    commands::model::Plugin m;
    m.id = "plugin";
    m.kind = m.name = "toskel";
    m.params = dsp::default_params("toskel");
    m.params["gain"] = gain;
    m.state = Rig::starter(Instrument::guitar, "clean").to_state();
    const auto reply = commands::plugin_command(m, "toskel_save", json{{"name", name}});
    if (!reply || !reply->ok()) {
        if (error) *error = reply ? reply->error() : "no answer";
        return {};
    }
    return fs::path(reply->value().at("file").get<std::string>()).filename().string();
}

// The rig a file holds, as a user's copy of it: the same name inside, another gain.
std::string rig_file(const std::string& name, int gain) {
    fx_presets::UserPreset p{name, "toskel", "guitar", "", {}, {{"gain", gain}},
                             Rig::starter(Instrument::guitar, "crunch").to_state()};
    return *p.to_json();
}

std::string key(std::string_view name) { return fx_presets::text::to_lower(core::trim(name)); }

// The rigs listed, by name key: the name and the gain; "listed twice" when two share a key.
std::map<std::string, std::pair<std::string, int>> listed(std::string& twice) {
    std::map<std::string, std::pair<std::string, int>> out;
    for (const fx_presets::UserPreset& p : fx_presets::list("toskel")) {
        if (out.count(key(p.name))) twice = p.name;
        out[key(p.name)] = {p.name, int(p.params.at("gain"))};
    }
    return out;
}

// The gain toskel_load brings for a name, or -1.
int loaded_gain(const std::string& name) {
    commands::model::Plugin m;
    m.id = "plugin";
    m.kind = m.name = "toskel";
    m.params = dsp::default_params("toskel");
    m.state = Rig::fallback().to_state();
    const auto reply = commands::plugin_command(m, "toskel_load", json{{"rig", name}});
    return reply && reply->ok() ? int(m.params.at("gain")) : -1;
}

// Copies of "A.json" as the user makes them, each holding the rig name "A" with a gain of its own, and the name
// each is listed under: its file name without ".json", or its whole file name when a rig of that name is there.
TEST(RigsFolder, TheUsersCopiesOfARigStayListedAsTheirFiles) {
    SettingsSandbox box;
    const fs::path folder = box.presets() / "toskel";
    ASSERT_EQ(save("A", 1), "A.json");
    ASSERT_EQ(save("B", 2), "B.json");
    const struct Copy {
        const char* file;
        const char* listed;
    } copies[] = {
        {"A (2).json", "A (2)"},   {"A - Copy.json", "A - Copy"}, {"A copy.json", "A copy"},
        {"A backup.json", "A backup"}, {"A_1.json", "A_1"},      {" A.json", " A.json"},
        {"a.json", "a.json (2)"},  {"B-2.json", "B-2"},           {"0.json", "0"},
    };
    int gain = 10;
    for (const Copy& c : copies) write(folder / c.file, rig_file("A", gain++));
    ::symlink("A.json", (folder / "A link.json").c_str());
    write(folder / "A.json.tmp", "the user's own");
    write(folder / ".A.json.tmp", "the user's own too");
    const auto before = testing_support::snapshot(folder);

    // A save of "A" writes over A.json alone, however the folder lists the copies.
    ASSERT_EQ(save(" a ", 3), "A.json");
    const auto after = testing_support::snapshot(folder);
    EXPECT_EQ(testing_support::first_lost(before, after, {"A.json"}), "");
    EXPECT_EQ(after.size(), before.size());

    std::string twice;
    const auto rigs = listed(twice);
    EXPECT_EQ(twice, "");
    std::map<std::string, std::pair<std::string, int>> expected{{"a", {"a", 3}}, {"b", {"B", 2}},
                                                                {"a link", {"A link", 3}}};
    gain = 10;
    for (const Copy& c : copies) expected[key(c.listed)] = {c.listed, gain++};
    EXPECT_EQ(rigs, expected);
    // Each loads by the name it is listed under.
    for (const auto& [k, rig] : expected) EXPECT_EQ(loaded_gain(rig.first), rig.second) << rig.first;

    // A save of a copy's listed name replaces that copy, and it is listed as a rig of that name from then on.
    ASSERT_EQ(save("A - copy", 4), "A - Copy.json");
    EXPECT_EQ(fx_presets::find("toskel", "a - copy")->name, "A - copy");
    EXPECT_EQ(loaded_gain("A"), 3);
    EXPECT_EQ(testing_support::first_lost(after, testing_support::snapshot(folder), {"A - Copy.json"}), "");

    // A rig listed from a link to a file outside the folder (a synced folder, say), made private: its save goes
    // through the link into that file, which stays private, and the link stays. A copy made of it afterwards (a
    // longer name, sorted first) is listed under its file's name.
    const fs::path mine = box.root() / "outside" / "mine.json";
    write(mine, rig_file("Mine", 5));
    ASSERT_EQ(::chmod(mine.c_str(), 0600), 0);
    fs::create_symlink(mine, folder / "M link.json");
    ASSERT_EQ(save("Mine", 6), "M link.json");
    EXPECT_EQ(fs::read_symlink(folder / "M link.json"), mine);
    EXPECT_EQ(fx_presets::UserPreset::parse(testing_support::file_bytes(mine))->params.at("gain"), 6);
    EXPECT_EQ(fs::status(mine).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    write(folder / "M link - Copy.json", rig_file("Mine", 7));
    EXPECT_EQ(loaded_gain("mine"), 6);
    EXPECT_EQ(loaded_gain("M link - Copy"), 7);
}

// The regular files below a folder (links not followed) by file identity: (device, inode) -> their paths.
std::map<std::pair<dev_t, ino_t>, std::set<fs::path>> identities(const fs::path& folder) {
    std::map<std::pair<dev_t, ino_t>, std::set<fs::path>> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) out[{st.st_dev, st.st_ino}].insert(e.path());
    }
    return out;
}

// A seeded model of the rigs' folder: saves under random names ("/", emoji, "~", dots, case and white-space
// variants), among the user's copies of rig files (file managers' names, the same rig name inside), links to
// rigs in the folder, to a rig outside it and to nothing, hard links to rigs in and out of it, modes the user set
// (0600, 0640, ...; as root also 0444 and 0200, which root may write), files of other names (the folder's
// temporary-file look-alikes among them), and (as root) a link to a rig in a shared folder (sticky, writable by
// all), there a link to a private rig outside, made by another account (never followed: a save through it fails
// naming it, and changes nothing) or by the folder's owner (followed), or there a rig file of another account
// (never written: refused naming it) or of the folder's owner (written), the folder writable by all or by its
// group. After every
// save: every file and link the folder held is still there byte for byte but the file listed under the saved
// name (for a link, the file it leads to, and for a file with hard links, all its names), every link still
// leads where it did, every mode, owner and hard link is as it was, nothing outside changed but a file the save
// reached through such a link, every rig listed before is listed under the same name (but the one written over
// through a link), the saved one with its content, no name twice; at a reload, every listed name loads its own
// rig. CI runs kDraws draws of seed 4; KORVANE_RIGS_MODEL_SEED and KORVANE_RIGS_MODEL_DRAWS run others
// (docs/development.md). A failing draw prints its steps; make it a row of the table above.
TEST(RigsFolderModel, NothingTheUserHadIsLost) {
    constexpr std::uint64_t kDraws = 12;
    const std::uint64_t seed = testing_support::model_setting(std::getenv("KORVANE_RIGS_MODEL_SEED"), 4);
    const std::uint64_t draws = testing_support::model_setting(std::getenv("KORVANE_RIGS_MODEL_DRAWS"), kDraws);
    const std::vector<std::string> pieces{"AC/DC", "AC_DC", "Lead 🔥", "Lead 🎸", "~", "🎸", "lead", " ", "\t", "/",
                                          ".", "..", ".json", "Ünï", "ünï", "ÜNÏ", "Rig", "rig", "a:b", "a*b", "é"};
    const std::vector<std::string> copy_suffixes{" (2)", " (3)", " - Copy", " copy", " backup", "_1", " 2"};
    const std::vector<std::string> other_files{"{}.json.tmp", ".{}.json.tmp", "{}.json~", "{}.txt", "{}-2.json.part",
                                               ".korvane-1-0.tmp", "notes.txt", "broken.json"};
    const bool root = testing_support::running_as_root();
    int failed = 0;
    for (std::uint64_t d = 0; d < draws && failed < 3; ++d) {
        SettingsSandbox box;
        const fs::path folder = box.presets() / "toskel";
        const fs::path shared = box.root() / "shared";
        bool planted = false, refusable = false;  // the shared folder's link is there; another account made it
        bool planted_file = false;                 // what another account planted there is a rig file, not a link
        std::string next_name;                     // the name the next save takes, when set
        const fs::path outside = box.root() / "outside";
        write(outside / "mine.json", rig_file("Mine outside", 20));
        fs::create_directories(folder);
        std::mt19937_64 rng(seed * 7919 + d);
        const auto pick = [&](std::size_t n) {
            return std::size_t(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng));
        };
        std::map<std::string, std::pair<std::string, int>> saved;  // name key -> last name saved, its gain
        std::vector<std::string> steps;
        std::string broke;
        const auto folder_files = [&] {
            std::vector<std::string> out;
            for (const auto& e : fs::directory_iterator(folder)) {
                if (e.path().extension() == ".json") out.push_back(e.path().filename().string());
            }
            std::sort(out.begin(), out.end());
            return out;
        };
        for (int i = 0; i < 16 && broke.empty(); ++i) {
            const std::vector<std::string> files = folder_files();
            const std::size_t what = pick(10);
            if (what < 5 && !files.empty()) {
                // The user's own entry beside the rigs: a copy, a link, or a file of another name.
                const std::string from = files[pick(files.size())];
                const std::string stem = from.substr(0, from.size() - 5);
                if (what == 0) {
                    const std::string to = stem + copy_suffixes[pick(copy_suffixes.size())] + ".json";
                    if (fs::exists(fs::symlink_status(folder / to))) continue;
                    core::Result<fx_presets::UserPreset> p =
                        fx_presets::UserPreset::parse(testing_support::file_bytes(folder / from));
                    if (!p) continue;
                    p->params["gain"] = -(i + 1);
                    write(folder / to, *p->to_json());
                    steps.push_back(fmt::format("copy \"{}\" to \"{}\" gain {}", from, to, -(i + 1)));
                } else if (what == 1) {
                    const std::string targets[] = {from, (outside / "mine.json").string(), "nowhere.json"};
                    const std::string target = targets[pick(3)];
                    const std::string link = pick(2) ? stem + " link.json" : "link.json";
                    if (fs::exists(fs::symlink_status(folder / link))) continue;
                    fs::create_symlink(target, folder / link);
                    steps.push_back(fmt::format("link \"{}\" to \"{}\"", link, target));
                } else if (what == 2 && root && !planted) {
                    // A link to a rig in a shared folder, where the link to the user's private rig is another
                    // account's or the folder owner's; the next save is of that rig's name.
                    if (fs::exists(fs::symlink_status(folder / "shared rig.json"))) continue;
                    refusable = pick(2) == 0;
                    planted_file = pick(2) == 0;
                    const uid_t owner = refusable ? testing_support::kOtherUid : testing_support::kFolderOwnerUid;
                    // A link's rule is for folders all may write to; a file's also for those its group may write.
                    const mode_t shared_mode = planted_file && pick(2) ? 01770 : 01777;
                    fs::create_directories(shared);
                    if (::chown(shared.c_str(), refusable ? 0 : owner, 0) != 0 ||
                        ::chmod(shared.c_str(), shared_mode) != 0) {
                        broke = "cannot make the shared folder";
                        continue;
                    }
                    if (planted_file) {
                        write(shared / "rig.json", rig_file("Planted", -20));
                    } else {
                        write(outside / "planted.json", rig_file("Planted", -20));
                        fs::permissions(outside / "planted.json", fs::perms(0600));
                        fs::create_symlink(outside / "planted.json", shared / "rig.json");
                    }
                    if (::lchown((shared / "rig.json").c_str(), owner, 0) != 0) broke = "cannot give the link away";
                    fs::create_symlink(shared / "rig.json", folder / "shared rig.json");
                    planted = true;
                    next_name = "Planted";
                    const char* whose = refusable ? "another account" : "the folder's owner";
                    steps.push_back(fmt::format(
                        "link \"shared rig.json\" to a shared rig, {}",
                        planted_file ? fmt::format("a file of {} in a folder of mode {:o}", whose, shared_mode)
                                     : fmt::format("linked by {} to a private one", whose)));
                } else if (what == 3) {
                    // A mode of the user's: on a rig in the folder (a link's file), or on the one outside. Root may
                    // write a read-only file (as a shell's redirection does) and read a write-only one.
                    const mode_t modes[] = {0600, 0640, 0660, 0604, 0444, 0200};
                    const mode_t mode = modes[pick(root ? 6 : 4)];
                    const fs::path on = pick(4) == 0 ? outside / "mine.json" : folder / from;
                    if (!fs::is_regular_file(on)) continue;
                    fs::permissions(on, fs::perms(mode));
                    steps.push_back(fmt::format("chmod {:o} \"{}\"", mode, on.lexically_relative(box.root()).string()));
                } else if (what == 4) {
                    // Another name for a rig's file: in the folder, for a rig of it or the one outside.
                    const bool in = fs::is_regular_file(fs::symlink_status(folder / from)) && pick(2);
                    const fs::path of = in ? folder / from : outside / "mine.json";
                    const std::string name = in ? stem + " hard.json" : "mine hard.json";
                    if (fs::exists(fs::symlink_status(folder / name))) continue;
                    fs::create_hard_link(of, folder / name);
                    steps.push_back(fmt::format("hard link \"{}\" to \"{}\"", name, of.lexically_relative(box.root()).string()));
                } else {
                    std::string other = other_files[pick(other_files.size())];
                    if (const std::size_t at = other.find("{}"); at != std::string::npos) other.replace(at, 2, stem);
                    if (fs::exists(fs::symlink_status(folder / other))) continue;
                    write(folder / other, fmt::format("the user's {} of step {}", other, i));
                    steps.push_back(fmt::format("write \"{}\"", other));
                }
                // A file the user adds that holds a saved name under a shorter file name takes the name over (the
                // saved file is listed under its own file name from then on): the name's content is what the
                // folder holds now.
                std::string twice;
                const auto rigs = listed(twice);
                for (auto it = saved.begin(); it != saved.end();) {
                    const auto now = rigs.find(it->first);
                    it = now == rigs.end() || now->second.second != it->second.second ? saved.erase(it) : std::next(it);
                }
                continue;
            }

            std::string name;
            for (std::size_t n = 1 + pick(2); n > 0; --n) name += pieces[pick(pieces.size())];
            std::string twice;
            const auto rigs_before = listed(twice);
            if (pick(3) == 0 && !rigs_before.empty()) {
                // A name listed now, in another case or with white space around it.
                auto it = rigs_before.begin();
                std::advance(it, std::ptrdiff_t(pick(rigs_before.size())));
                name = pick(2) ? " " + it->second.first + " " : fx_presets::text::to_upper(it->second.first);
            }
            if (!next_name.empty()) name = std::exchange(next_name, std::string());
            const int gain = i + 1;
            // What another account's plant leads to: the private rig outside, or its own rig file.
            const fs::path victim = planted_file ? shared / "rig.json" : outside / "planted.json";
            const std::string victim_before = testing_support::file_bytes(victim);
            const auto before = testing_support::snapshot(folder);
            const auto outside_before = testing_support::snapshot(outside);
            const auto settings_before = testing_support::settings_of(folder);
            const auto outside_settings_before = testing_support::settings_of(outside);
            const auto identities_before = identities(fs::canonical(box.root()));
            std::map<std::string, fs::path> leads_to;  // where each entry's links lead, before the save
            for (const auto& [path, what] : before) leads_to[path] = fs::weakly_canonical(folder / path);
            std::string error;
            const std::string file = save(name, gain, &error);
            const std::string trimmed(core::trim(name));
            steps.push_back(fmt::format("save \"{}\" gain {}: {}", name, gain, file.empty() ? error : file));
            if (trimmed.empty()) {
                if (!file.empty()) broke = "a name of white space was saved";
                continue;
            }
            if (refusable && testing_support::file_bytes(victim) != victim_before) {
                broke = "the save wrote through another account's link, or into its file";
                continue;
            }
            if (file.empty() && refusable &&
                error.find((fs::canonical(shared) / "rig.json").string() +
                           (planted_file ? " is a file of uid 4321" : " is a link of uid 4321")) != std::string::npos) {
                // Refused at the link another account made: nothing changed.
                if (testing_support::snapshot(folder) != before ||
                    testing_support::snapshot(outside) != outside_before ||
                    testing_support::settings_of(folder) != settings_before ||
                    testing_support::settings_of(outside) != outside_settings_before) {
                    broke = "a save refused at another account's link changed something";
                }
                continue;
            }
            if (file.empty()) {
                broke = "the save failed";
                continue;
            }
            // The file the save wrote: the one listed under the name, or the file its link leads to; with all the
            // other names of that file, in the folder and outside it.
            std::error_code ec;
            const fs::path lands = leads_to.count(file) ? leads_to.at(file) : fs::canonical(folder / file, ec);
            std::set<fs::path> written{lands};
            std::optional<fx_presets::UserPreset> was_there;
            for (const auto& [id, paths] : identities_before) {
                if (paths.count(lands)) written = paths;
            }
            std::set<std::string> replaced;
            const fs::path real_folder = fs::canonical(folder), real_outside = fs::canonical(outside);
            for (const fs::path& w : written) {
                const fs::path rel = w.lexically_relative(real_folder);
                const bool inside = !rel.empty() && *rel.begin() != "..";
                if (inside) replaced.insert(rel.string());
                const auto& snap = inside ? before : outside_before;
                const std::string rel_text = (inside ? rel : w.lexically_relative(real_outside)).string();
                if (auto p = fx_presets::UserPreset::parse(snap.count(rel_text) ? snap.at(rel_text) : "")) was_there = *p;
            }
            // A rig written over through a link or a hard link (the user's word that the names are one rig)
            // gives way to the saved one.
            bool aliased = written.size() > 1;
            for (const auto& [path, what] : before) {
                if (what.starts_with("-> ") && leads_to.at(path) == lands) aliased = true;
            }
            std::string gone_key;
            if (was_there && key(was_there->name) != key(trimmed) && before.count(file) && aliased) {
                gone_key = key(was_there->name);
                saved.erase(gone_key);
            }
            saved[key(trimmed)] = {trimmed, gain};
            if (const auto it = rigs_before.find(key(trimmed)); it != rigs_before.end() && before.count(file)) {
                if (!before.at(file).starts_with("-> ")) replaced.insert(file);
                // A link listed under the name is replaced as the entry it is; a file must be the one listed.
                const auto was = fx_presets::UserPreset::parse(before.at(file));
                if (!before.at(file).starts_with("-> ") && (!was || int(was->params.at("gain")) != it->second.second)) {
                    broke = fmt::format("\"{}\" was written, not the file listed as \"{}\"", file, it->second.first);
                }
            } else if (before.count(file)) {
                broke = fmt::format("\"{}\" was written over for the new name \"{}\"", file, trimmed);
            }
            const auto after = testing_support::snapshot(folder);
            if (const std::string lost = testing_support::first_lost(before, after, replaced); broke.empty() && !lost.empty()) {
                broke = fmt::format("the user's \"{}\" is gone", lost);
            }
            auto outside_expected = outside_before;
            for (const fs::path& w : written) {
                const fs::path rel = w.lexically_relative(real_outside);
                if (!rel.empty() && *rel.begin() != "..") outside_expected[rel.string()] = testing_support::file_bytes(w);
            }
            if (broke.empty() && testing_support::snapshot(outside) != outside_expected) {
                broke = "something outside the rigs' folder changed";
            }
            const auto settings_after = testing_support::settings_of(folder);
            for (const auto& [path, set] : settings_before) {
                const auto it = settings_after.find(path);
                if (broke.empty() && it != settings_after.end() && it->second != set) {
                    broke = fmt::format("\"{}\" was {} and is {}", path, set, it->second);
                }
            }
            if (broke.empty() && testing_support::settings_of(outside) != outside_settings_before) {
                broke = "the mode or links of the file outside changed";
            }
            if (broke.empty() && !lands.empty() && fx_presets::UserPreset::parse(testing_support::file_bytes(lands)) &&
                int(fx_presets::UserPreset::parse(testing_support::file_bytes(lands))->params.at("gain")) != gain) {
                broke = fmt::format("the save did not reach {}", lands.lexically_relative(box.root()).string());
            }
            const auto rigs = listed(twice);
            if (broke.empty() && !twice.empty()) broke = fmt::format("\"{}\" is listed twice", twice);
            // A rig listed under its file's name because the one written over held its name takes that name
            // back: then every other rig must still be listed, under some name.
            std::multiset<int> gains;
            for (const auto& [k, rig] : rigs) gains.insert(rig.second);
            for (const auto& [k, rig] : rigs_before) {
                const bool written_over = was_there && was_there->params.count("gain") &&
                                          int(was_there->params.at("gain")) == rig.second;
                const bool still = gone_key.empty() ? rigs.count(k) != 0
                                                    : k == gone_key || written_over || gains.count(rig.second) != 0;
                if (broke.empty() && !still) broke = fmt::format("\"{}\" is no longer listed", rig.first);
            }
            for (const auto& [k, rig] : saved) {
                const auto it = rigs.find(k);
                if (broke.empty() && (it == rigs.end() || it->second.second != rig.second)) {
                    broke = fmt::format("the saved \"{}\" (gain {}) is {}", rig.first, rig.second,
                                        it == rigs.end() ? "missing" : fmt::format("gain {}", it->second.second));
                }
            }
            if (broke.empty() && (pick(4) == 0 || i == 15)) {
                steps.push_back("reload");
                for (const auto& [k, rig] : rigs) {
                    if (broke.empty() && loaded_gain(rig.first) != rig.second) {
                        broke = fmt::format("\"{}\" does not load its own rig", rig.first);
                    }
                }
            }
        }
        if (!broke.empty()) {
            ++failed;
            std::string all;
            for (const std::string& s : steps) all += "\n    " + s;
            ADD_FAILURE() << "seed " << seed << " draw " << d << ": " << broke << "\n  steps:" << all;
        }
    }
    std::printf("rigs model: seed %llu, %llu draws, %d failed\n", (unsigned long long)seed,
                (unsigned long long)draws, failed);
}

}  // namespace

// Moving the mono/duo synthesizer's presets and favourites from the old kind "floomar" to "sorva".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "fx_presets/folders.h"
#include "fx_presets/migrate.h"
#include "fx_presets/presets.h"
#include "support/settings_sandbox.h"
#include "support/user_files.h"

namespace {

namespace fs = std::filesystem;
using fx_presets::UserPreset;
using testing_support::SettingsSandbox;

// Binary mode keeps "\r\n" and bytes that are not text as given. The stream is a temporary, so the
// file is closed before this returns and a migration run next sees all of it.
void write_file(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// fails when the file is missing.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file that does not parse fails the test here and gives an empty preset, so the caller's checks
// still run on a valid object.
UserPreset read_preset(const fs::path& file) {
    core::Result<UserPreset> p = UserPreset::parse(read_file(file));
    EXPECT_TRUE(p) << file << ": " << (p ? "" : p.error());
    return p ? *p : UserPreset{};
}

TEST(PresetMigration, MovesOldPresetsWithTheNewTypeAndOctaveRows) {
    SettingsSandbox box;
    const fs::path old_dir = box.presets() / "floomar";
    const fs::path new_dir = box.presets() / "sorva";
    write_file(old_dir / "Warm Bass.json",
               R"({"name": "Warm Bass", "type": "floomar", "category": "bass", "tags": ["mono"],
                   "params": {"osc2_octave": 3, "cutoff": 800}, "state": null})");
    // The file name and the preset's name differ on purpose: the file must arrive as "no
    // extension", not under "Odd". Its explicit octave 0 must stay 0, while the two octaves it
    // lacks become 1.
    write_file(old_dir / "no extension", R"({"name": "Odd", "type": "floomar", "params": {"osc1_octave": 0}})");

    fx_presets::migrate_legacy();

    EXPECT_FALSE(fs::exists(old_dir));
    const UserPreset moved = read_preset(new_dir / "Warm Bass.json");
    EXPECT_EQ(moved.name, "Warm Bass");
    EXPECT_EQ(moved.type, "sorva");
    EXPECT_EQ(moved.category, "bass");
    EXPECT_EQ(moved.tags, std::vector<std::string>{"mono"});
    EXPECT_EQ(moved.params,
              (dsp::ParamMap{{"cutoff", 800}, {"osc1_octave", 1}, {"osc2_octave", 3}, {"osc3_octave", 1}}));
    // Any file name is moved, and keeps its name.
    EXPECT_EQ(read_preset(new_dir / "no extension").params,
              (dsp::ParamMap{{"osc1_octave", 0}, {"osc2_octave", 1}, {"osc3_octave", 1}}));
}

// Each old file stands or falls by itself: one name is taken in the new folder, one file does not
// parse, and neither keeps the third from moving.
TEST(PresetMigration, WhatCannotMoveStaysAndIsTriedAgain) {
    SettingsSandbox box;
    const fs::path old_dir = box.presets() / "floomar";
    const fs::path new_dir = box.presets() / "sorva";
    const std::string taken = R"({"name": "Taken", "type": "sorva", "params": {"cutoff": 1}})";
    write_file(new_dir / "Taken.json", taken);
    write_file(old_dir / "Taken.json", R"({"name": "Taken", "type": "floomar", "params": {"cutoff": 2}})");
    // Without "params" this is no valid preset; the same text with an empty "params" moves further
    // down.
    write_file(old_dir / "broken.json", R"({"name": "Broken", "type": "floomar"})");
    write_file(old_dir / "Fine.json", R"({"name": "Fine", "type": "floomar", "params": {}})");

    fx_presets::migrate_legacy();

    // Compared as raw text, so even a rewrite with the same content would show.
    EXPECT_EQ(read_file(new_dir / "Taken.json"), taken);  // nothing is overwritten
    EXPECT_TRUE(fs::exists(old_dir / "Taken.json"));
    EXPECT_TRUE(fs::exists(old_dir / "broken.json"));
    EXPECT_FALSE(fs::exists(old_dir / "Fine.json"));
    EXPECT_EQ(read_preset(new_dir / "Fine.json").type, "sorva");

    // A later call tries again: once the way is clear, the rest moves and the old folder goes.
    fs::remove(new_dir / "Taken.json");
    write_file(old_dir / "broken.json", R"({"name": "Broken", "type": "floomar", "params": {}})");
    fx_presets::migrate_legacy();
    EXPECT_FALSE(fs::exists(old_dir));
    // The value 2 comes from the old folder's file; the one that stood in its way held 1.
    EXPECT_EQ(read_preset(new_dir / "Taken.json").params.at("cutoff"), 2);
    EXPECT_EQ(read_preset(new_dir / "broken.json").name, "Broken");
}

TEST(PresetMigration, EveryPresetOperationRunsItFirst) {
    // Several of these name "toskel" or no kind at all: the move must not depend on being asked
    // for the kind it concerns.
    const std::function<void()> operations[] = {
        [] { (void)fx_presets::list(std::nullopt); },
        [] { (void)fx_presets::list("toskel"); },
        [] { (void)fx_presets::find("sorva", "x"); },
        [] { (void)fx_presets::dir("toskel"); },
        [] { (void)fx_presets::path("sorva", "x"); },
        [] { (void)fx_presets::save(UserPreset{"x", "toskel", "", "", {}, {}, std::nullopt}); },
    };
    for (const auto& operation : operations) {
        // A fresh sandbox for each operation, so that none passes on the move an earlier one made.
        // This also means that the migration cannot run just once per process.
        SettingsSandbox box;
        write_file(box.presets() / "floomar" / "Old.json", R"({"name": "Old", "type": "floomar", "params": {}})");
        write_file(box.presets() / "floomar-favourites.txt", "Old\n");
        operation();
        EXPECT_FALSE(fs::exists(box.presets() / "floomar"));
        EXPECT_TRUE(fs::exists(box.presets() / "sorva" / "Old.json"));
        EXPECT_EQ(read_file(box.presets() / "sorva-favourites.txt"), "Old\n");
    }
    SettingsSandbox box;
    write_file(box.presets() / "floomar" / "Old.json", R"({"name": "Old", "type": "floomar", "params": {}})");
    // The call that sets off the move must already list its result, so the move has to come before
    // the folder is read.
    const std::vector<UserPreset> sorva = fx_presets::list("sorva");
    ASSERT_EQ(sorva.size(), 1u);
    EXPECT_EQ(sorva[0].type, "sorva");
}

TEST(PresetMigration, FavouritesAreMergedRenamedAndDeduplicated) {
    // In the first case the new list stays in front as it is, blank line included. From the old
    // one, "Sorva Organ" becomes "Hearth Organ" and "clavinet bite" becomes "Clav Bite", blank
    // lines go, the second "Pad" is the first again once its "\r" is off, "Lead" is already there,
    // and "  Wide  " keeps its spaces. The fifth case shows that the rename ignores case and outer
    // spaces, the last that it needs the whole name. Even two empty lists leave a file with one
    // newline.
    const struct {
        const char* old_list;
        const char* new_list;  // nullptr: no file
        std::string_view want;
    } cases[] = {
        {"Sorva Organ\n\n   \nPad\nPad\r\nclavinet bite\r\nLead\n  Wide  ", "Lead\n\nBass\n",
         "Lead\n\nBass\nHearth Organ\nPad\nClav Bite\n  Wide  \n"},
        {"", nullptr, "\n"},
        {"", "", "\n"},
        {"A\nB", nullptr, "A\nB\n"},
        {"  sorva organ  \nHearth Organ\n", "Hearth Organ", "Hearth Organ\n"},
        {"Sorva Organ 2\n", nullptr, "Sorva Organ 2\n"},
    };
    for (const auto& c : cases) {
        SettingsSandbox box;
        write_file(box.presets() / "floomar-favourites.txt", c.old_list);
        if (c.new_list) write_file(box.presets() / "sorva-favourites.txt", c.new_list);
        fx_presets::migrate_legacy();
        EXPECT_EQ(read_file(box.presets() / "sorva-favourites.txt"), c.want) << c.old_list;
        EXPECT_FALSE(fs::exists(box.presets() / "floomar-favourites.txt"));
    }
}

// A list that is there but cannot be read whole as text is never merged as if empty: both lists stay as they are
// until it can be read; a list behind a link, or one made private, is merged in its own file.
TEST(PresetMigration, AFavouritesListThatCannotBeReadIsNeverWrittenOver) {
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, though the lines around them are
    // readable.
    const std::string damaged = "Pad\n\xff\xfe Lead\n";
    const struct {
        const char* what;
        // A plain function pointer takes only lambdas without captures, so the damaged text is
        // passed in.
        void (*make)(const fs::path& presets, const std::string& damaged);
    } cases[] = {
        {"the new list is a folder",
         [](const fs::path& p, const std::string&) { fs::create_directories(p / "sorva-favourites.txt" / "x"); }},
        {"the new list holds bytes that are not text",
         [](const fs::path& p, const std::string& d) { write_file(p / "sorva-favourites.txt", d); }},
        {"the old list holds bytes that are not text",
         [](const fs::path& p, const std::string& d) {
             // Replaces the good old list that the loop wrote just before.
             write_file(p / "floomar-favourites.txt", d);
             write_file(p / "sorva-favourites.txt", "Bass\n");
         }},
    };
    for (const auto& c : cases) {
        SettingsSandbox box;
        write_file(box.presets() / "floomar-favourites.txt", "Sorva Organ\n");
        c.make(box.presets(), damaged);
        // Taken after the case has set up its files, so any difference later is the migration's
        // doing.
        const auto before = testing_support::snapshot(box.presets());
        fx_presets::migrate_legacy();
        EXPECT_EQ(testing_support::snapshot(box.presets()), before) << c.what;
    }

    SettingsSandbox box;
    const fs::path synced = box.root() / "synced" / "favourites.txt";
    write_file(synced, "Bass\n");
    ASSERT_EQ(::chmod(synced.c_str(), 0600), 0);
    // Creating a link does not create its parent folder, so the presets folder has to be there
    // first.
    fs::create_directories(box.presets());
    fs::create_symlink(synced, box.presets() / "sorva-favourites.txt");
    write_file(box.presets() / "floomar-favourites.txt", "Sorva Organ\n");
    fx_presets::migrate_legacy();
    // Still a link to the same file: putting a new file in the link's place would have cut it off
    // from its target.
    EXPECT_EQ(fs::read_symlink(box.presets() / "sorva-favourites.txt"), synced);
    EXPECT_EQ(read_file(synced), "Bass\nHearth Organ\n");
    // The merge must not widen the access set above to the owner alone.
    EXPECT_EQ(fs::status(synced).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(box.presets() / "floomar-favourites.txt"));
}

TEST(PresetMigration, NothingOldMeansNothingChanges) {
    SettingsSandbox box;
    fx_presets::migrate_legacy();
    // With nothing to move, not even the presets folder is created.
    EXPECT_FALSE(fs::exists(box.presets()));

    // An old favourites "list" that is a folder is not a list.
    fs::create_directories(box.presets() / "floomar-favourites.txt");
    fx_presets::migrate_legacy();
    EXPECT_FALSE(fs::exists(box.presets() / "sorva-favourites.txt"));
    EXPECT_TRUE(fs::is_directory(box.presets() / "floomar-favourites.txt"));
}

}  // namespace

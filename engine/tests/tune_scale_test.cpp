// The vocal tools' scales, scale names, the key and scale in force, and the project's entries of a map.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "dsp/factory.h"
#include "dsp/registry.h"
#include "dsp/tune/scale.h"

namespace {

using dsp::tune::allowed_notes;
using dsp::tune::scale_index;

std::set<int> classes(const dsp::tune::NoteMask& mask) {
    std::set<int> out;
    for (int k = 0; k < 12; ++k) {
        if (mask[std::size_t(k)]) out.insert(k);
    }
    return out;
}

TEST(VocalScales, MasksOfKeysAndScales) {
    struct Case {
        std::size_t key, scale;
        std::set<int> notes;
    };
    const Case cases[] = {
        {0, 0, {0, 2, 4, 5, 7, 9, 11}},            // C major
        {9, 1, {9, 11, 0, 2, 4, 5, 7}},            // A minor: the same notes
        {11, 10, {11, 2, 4, 5, 6, 9}},             // B blues
        {0, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {2, 3, {2, 4, 5, 7, 9, 11, 0}},            // D dorian
        {4, 4, {4, 5, 7, 9, 11, 0, 2}},            // E phrygian
        {5, 5, {5, 7, 9, 11, 0, 2, 4}},            // F lydian
        {7, 6, {7, 9, 11, 0, 2, 4, 5}},            // G mixolydian
        {11, 7, {11, 0, 2, 4, 5, 7, 9}},           // B locrian
        {7, 8, {7, 9, 11, 2, 4}},                  // G major pentatonic
        {9, 9, {9, 0, 2, 4, 7}},                   // A minor pentatonic
        {9, 11, {9, 11, 0, 2, 4, 5, 8}},           // A harmonic minor
        {9, 12, {9, 11, 0, 2, 4, 6, 8}},           // A melodic minor
        {0, 13, {}},                               // custom: the note switches decide
        {0, 14, {}},                               // past the table
    };
    for (const Case& c : cases) EXPECT_EQ(classes(allowed_notes(c.key, c.scale)), c.notes) << c.key << " " << c.scale;
    EXPECT_EQ(dsp::tune::scales().size(), 14u);
    for (std::size_t i = 0; i < dsp::tune::scales().size(); ++i) {
        // Every identifier and display name reads back as its own row.
        EXPECT_EQ(scale_index(dsp::tune::scales()[i].name), i);
        EXPECT_EQ(scale_index(dsp::tune::scales()[i].display), i);
    }
}

TEST(VocalScales, ScaleNames) {
    struct Case {
        const char* text;
        std::optional<std::size_t> index;
    };
    const Case cases[] = {
        {" Natural-Minor ", 1}, {"PENTATONIC", 8},    {"pentatonic minor", 9}, {"minor blues", 10},
        {"Harmonic Minor", 11}, {"melodic-minor", 12}, {"ionian", 0},          {"Aeolian", 1},
        {"pentatonic_major", 8}, {"\tcustom\n", 13},   {"ionian mode", std::nullopt},
        {"", std::nullopt},     {"major  pentatonic", std::nullopt},          {"majr", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(scale_index(c.text), c.index) << "'" << c.text << "'";
}

TEST(VocalScales, ResolveKey) {
    struct Case {
        dsp::ParamMap map;
        const char* key;
        const char* scale;
        std::uint32_t want_key, want_scale;
    };
    const Case cases[] = {
        // Following the project with no project names: the own key stays, the scale falls back to chromatic.
        {{{"follow_project", 1}, {"key", 9}, {"scale", 1}}, "", "", 9, 2},
        {{{"key", 9}, {"scale", 1}}, "", "", 9, 2},  // a missing switch counts as on
        {{{"follow_project", 1}, {"key", 9}, {"scale", 1}}, " Eb ", "Dorian", 3, 3},
        {{{"follow_project", 1}, {"key", 9}}, "H", "nonsense", 9, 2},
        // Own key and scale: rounded half away from zero and clamped.
        {{{"follow_project", 0}, {"key", 4.5}, {"scale", 20}}, "D", "minor", 5, 13},
        {{{"follow_project", 0.5}, {"key", -3}, {"scale", 0.49}}, "D", "minor", 0, 0},
        {{{"follow_project", 0}}, "", "", 0, 0},
    };
    for (const Case& c : cases) {
        const dsp::tune::KeyScale ks = dsp::tune::resolve_key(c.map, c.key, c.scale);
        EXPECT_EQ(ks.key, c.want_key) << c.key << "/" << c.scale;
        EXPECT_EQ(ks.scale, c.want_scale) << c.key << "/" << c.scale;
    }
}

TEST(VocalScales, WithProjectSetsBothEntries) {
    const dsp::ParamMap in = {{"_pkey", 5.0}, {"key", 2.0}};
    const dsp::ParamMap unknown = dsp::tune::with_project(in, "", "");
    EXPECT_EQ(unknown.at("_pkey"), -1.0);  // overwritten
    EXPECT_EQ(unknown.at("_pscale"), 2.0);
    EXPECT_EQ(unknown.at("key"), 2.0);
    EXPECT_EQ(in.at("_pkey"), 5.0);  // the given map is left alone
    const dsp::ParamMap known = dsp::tune::with_project({}, "F#", "blues");
    EXPECT_EQ(known.at("_pkey"), 6.0);
    EXPECT_EQ(known.at("_pscale"), 10.0);
}

TEST(VocalScales, ProjectEntriesReplaceTheOwnKeyWhileFollowing) {
    using dsp::tune::KeyScale;
    const KeyScale own{9, 1};
    struct Case {
        dsp::ParamMap map;
        bool follow;
        std::uint32_t key, scale;
    };
    const Case cases[] = {
        {{{"_pkey", -1.0}, {"_pscale", 2.0}}, true, 9, 1},  // what the runtime passes: the own key stays
        {{{"_pkey", 4.7}, {"_pscale", 12.9}}, true, 4, 12},
        {{{"_pkey", 30.0}, {"_pscale", 13.0}}, true, 11, 12},
        {{{"_pkey", 2.0}}, true, 2, 2},
        {{{"_pkey", 2.0}, {"_pscale", 0.0}}, false, 9, 1},
        {{}, true, 9, 1},
    };
    for (const Case& c : cases) {
        const KeyScale ks = dsp::tune::project_or_own(c.map, c.follow, own, 12);
        EXPECT_EQ(ks.key, c.key);
        EXPECT_EQ(ks.scale, c.scale);
    }
}

// The project entries go to every plug-in whose record has a "follow_project" row, and to no other.
TEST(VocalScales, TheRuntimeGivesTheVocalToolsTheProjectEntries) {
    const dsp::ParamMap in = {{"key", 4.0}, {"_pkey", 3.0}};
    const std::set<std::string_view> following = {"tune", "voice", "vocoder"};
    for (const dsp::Registration& row : dsp::registry()) {
        const dsp::ParamMap out = dsp::processor_params(row.id, in);
        if (!following.contains(row.id)) {
            EXPECT_EQ(out, in) << row.id;
            continue;
        }
        EXPECT_EQ(out.at("_pkey"), -1.0) << row.id;
        EXPECT_EQ(out.at("_pscale"), 2.0) << row.id;
        EXPECT_EQ(out.at("key"), 4.0) << row.id;
    }
    EXPECT_EQ(dsp::processor_params("no-such-plugin", in), in);
}

}  // namespace

// The descriptor rows and the texts built from them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "desc.h"

namespace {

// The insert results catch duplicates: second is false when an id or code was already in its set.
// The trace names the row in any failure inside the loop.
TEST(Desc, EveryRowHasARecordAndAUniqueIdAndCode) {
    ASSERT_EQ(desc::rows().size(), 45u);
    std::set<std::string_view> ids, codes;
    for (const desc::Def& row : desc::rows()) {
        SCOPED_TRACE(std::string(row.id_word));
        EXPECT_EQ(row.info().id, row.id_word);
        EXPECT_EQ(row.code.size(), 4u);
        EXPECT_TRUE(ids.insert(row.id_word).second);
        EXPECT_TRUE(codes.insert(row.code).second);
        EXPECT_FALSE(row.description().empty());
        // Only the note effect lacks the stereo word.
        bool stereo = false;
        // Accumulates over all features, so the word may stand anywhere in the list.
        for (auto f : row.features) stereo |= f == "stereo";
        EXPECT_EQ(stereo, row.kind != desc::Kind::note_effect);
    }
    EXPECT_EQ(ids.count("click"), 0u);  // the click has a record but no row
}

// Pins both the lookup and the row order: ids 0, 10 and 44 are the first, a middle and the last of
// the 45 rows. The misses cover a bare id, the prefix alone, a wrong capital, a trailing space, a
// record without a row and another prefix.
TEST(Desc, FindMatchesTheFullIdExactly) {
    struct Case {
        const char* full;
        int row;  // -1: none
    };
    const Case cases[] = {
        {"com.korvane.nimb", 0},  {"com.korvane.toskel", 10}, {"com.korvane.pump", 44},
        {"toskel", -1},           {"com.korvane.", -1},        {"com.korvane.Toskel", -1},
        {"com.korvane.toskel ", -1}, {"com.korvane.click", -1}, {"org.korvane.toskel", -1},
    };
    for (const Case& c : cases) {
        auto found = desc::find(c.full);
        if (c.row < 0) {
            EXPECT_FALSE(found.has_value()) << c.full;
        } else {
            // Must be an ASSERT: the lines after it dereference the result.
            ASSERT_TRUE(found.has_value()) << c.full;
            EXPECT_EQ(found->first, std::size_t(c.row)) << c.full;
            EXPECT_EQ(found->second->id(), c.full);
        }
    }
}

TEST(Desc, FirstSentence) {
    struct Case {
        const char* help;
        const char* sentence;
    };
    // A stop ends the sentence at a following space or at the end of the text, so the one in 1.5
    // does not. Leading spaces are dropped, and text without a stop comes back whole.
    const Case cases[] = {
        {"One. Two.", "One."},
        {"No stop here", "No stop here"},
        {"  Padded start. Rest", "Padded start."},
        {"Version 1.5 is fine. Next", "Version 1.5 is fine."},
        {"Ends with a stop.", "Ends with a stop."},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(desc::first_sentence(c.help), c.sentence) << c.help;
}

TEST(Desc, DescriptionsOfNamedRows) {
    // Dereferences the lookup unchecked, so only ids that have a row may be passed.
    auto description = [](const char* id) { return desc::find(std::string("com.korvane.") + id)->second->description(); };
    EXPECT_EQ(description("limiter"), "Look-ahead brickwall limiter (5 ms).");
    EXPECT_EQ(description("toskel"), "Toskel: an amp and cabinet matched to a recording.");
}

TEST(Desc, SidechainRows) {
    std::set<std::string_view> sidechain, sw;
    for (const desc::Def& row : desc::rows()) {
        if (row.sidechain()) sidechain.insert(row.id_word);
        if (row.sidechain_switch()) sw.insert(row.id_word);
    }
    // The sets compare without regard to row order. The vocoder is the one row with a sidechain
    // but no switch for it.
    EXPECT_EQ(sidechain, (std::set<std::string_view>{"gate", "pump", "buscomp", "vocoder", "multiband", "compressor"}));
    EXPECT_EQ(sw, (std::set<std::string_view>{"gate", "pump", "buscomp", "multiband", "compressor"}));
}

TEST(Desc, DescriptorsPointAtTheRowsTexts) {
    const clap_plugin_descriptor_t* d = desc::descriptors();
    ASSERT_EQ(d, desc::descriptors());  // built once
    // Descriptors are indexed like the rows, so inserting a row before this one shifts the indices
    // used here.
    const clap_plugin_descriptor_t& marlune = d[8];
    EXPECT_STREQ(marlune.id, "com.korvane.marlune");
    EXPECT_STREQ(marlune.name, "Marlune");
    EXPECT_STREQ(marlune.vendor, "Korvane");
    EXPECT_STREQ(marlune.version, "1.0.0");
    EXPECT_STREQ(marlune.url, marlune.manual_url);
    EXPECT_STREQ(marlune.url, marlune.support_url);
    std::vector<std::string> features;
    // The feature list ends with a null pointer, which is what stops this walk.
    for (const char* const* f = marlune.features; *f; ++f) features.emplace_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"note-effect", "chords", "utility"}));
    EXPECT_EQ(d[0].clap_version.major, 1u);
    EXPECT_EQ(d[0].clap_version.minor, 2u);
    EXPECT_EQ(d[0].clap_version.revision, 10u);
    EXPECT_STREQ(d[0].features[0], "instrument");
    EXPECT_STREQ(d[10].features[0], "audio-effect");
    EXPECT_STREQ(desc::vst3_infos()[10].features, "Fx|Distortion");
    EXPECT_EQ(desc::vst3_infos()[10].componentId, nullptr);
}

}  // namespace

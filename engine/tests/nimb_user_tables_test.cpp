// User wavetables: the packed spectra of a user document, the table made from it, and the user slots of a
// state text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dsp/nimb/patch.h"
#include "dsp/nimb/tables.h"
#include "dsp/nimb/user_table.h"
#include "support/learned_blob.h"
#include "wavetable_probe.h"

namespace {

namespace tables = dsp::nimb::tables;
namespace recipes = dsp::nimb::recipes;
namespace patch = dsp::nimb::patch;
using tables::Bin;

struct Harmonic {
    std::uint16_t magnitude;
    std::uint16_t phase;
};

// Packs harmonics frame after frame, four little-endian bytes each, as standard padded base64.
std::string pack(const std::vector<Harmonic>& hs) {
    std::vector<std::uint8_t> bytes;
    for (const Harmonic& h : hs) {
        bytes.push_back(std::uint8_t(h.magnitude & 0xff));
        bytes.push_back(std::uint8_t(h.magnitude >> 8));
        bytes.push_back(std::uint8_t(h.phase & 0xff));
        bytes.push_back(std::uint8_t(h.phase >> 8));
    }
    return korvane_test::base64(bytes, true);
}

recipes::UserTable user(std::uint64_t frames, std::uint64_t harm, std::string data) {
    return {"mine", "", frames, harm, std::move(data)};
}

bool silent(const tables::Spectrum& s) {
    return std::all_of(s.begin(), s.end(), [](Bin b) { return b == Bin(0.0f, 0.0f); });
}

TEST(UserWavetable, FullScaleAtPhaseZeroIsACosine) {
    for (std::uint64_t count : {1u, 0u}) {                              // 0 frames and 0 harmonics read as 1
        const auto spectra = user(count, count, "//8AAA==").spectra();  // FF FF 00 00
        ASSERT_EQ(spectra.size(), 1u);
        ASSERT_EQ(spectra[0].size(), tables::kBins);
        EXPECT_EQ(spectra[0][1], Bin(1.0f, 0.0f));
        EXPECT_EQ(korvane_test::share_beyond_fundamental(spectra[0]), 0.0);
    }
    const auto table = tables::get_user(user(1, 1, "//8AAA=="));
    ASSERT_EQ(table->frames, 1u);
    const float* row = table->row(0, 0);
    EXPECT_NEAR(row[0], 1.0f, 1e-5f);                    // cos 0 at full scale
    EXPECT_NEAR(row[tables::kCycle / 2], -1.0f, 1e-5f);  // cos π
    EXPECT_NEAR(row[tables::kCycle / 4], 0.0f, 1e-5f);
}

TEST(UserWavetable, ReadsMagnitudeAndPhasePerHarmonic) {
    // Frame 0: harmonic 1 a sine at half scale (3/4 turn), harmonic 3 at quarter scale and half a turn.
    // Frame 1: harmonic 2 alone at full scale.
    const std::string data = pack({{32768, 49152}, {0, 0}, {16384, 32768}, {0, 0}, {65535, 0}, {0, 0}});
    const auto spectra = user(2, 3, data).spectra();
    ASSERT_EQ(spectra.size(), 2u);
    EXPECT_NEAR(spectra[0][1].real(), 0.0f, 1e-6f);
    EXPECT_NEAR(spectra[0][1].imag(), -32768.0f / 65535.0f, 1e-6f);
    EXPECT_NEAR(spectra[0][3].real(), -16384.0f / 65535.0f, 1e-6f);
    EXPECT_NEAR(spectra[0][3].imag(), 0.0f, 1e-6f);
    EXPECT_EQ(spectra[0][2], Bin(0.0f, 0.0f));
    EXPECT_EQ(spectra[1][2], Bin(1.0f, 0.0f));
    EXPECT_EQ(spectra[1][1], Bin(0.0f, 0.0f));
    for (const auto& s : spectra) {
        EXPECT_TRUE(std::all_of(s.begin() + 4, s.end(), [](Bin b) { return b == Bin(0.0f, 0.0f); }));
    }
}

// A state naming a user table in slot 0 makes table 160 play the document's spectrum.
TEST(UserWavetable, StateDocumentMakesTableOfItsSpectrum) {
    const std::string data = pack({{65535, 49152}, {0, 0}, {21845, 49152}});  // sin θ + sin 3θ / 3
    const nlohmann::json record = {
        {"name", "Odd"}, {"about", "two odd partials"}, {"frames", 1}, {"harm", 3}, {"data", data}};
    const nlohmann::json state = {{"preset", "Lead"}, {"user", {record, nullptr}}};
    const patch::UserSlots slots = patch::user_tables(state.dump());
    ASSERT_TRUE(slots[0]);
    EXPECT_FALSE(slots[1]);
    EXPECT_FALSE(slots[2]);
    EXPECT_EQ(slots[0]->name, "Odd");

    const auto table = tables::get_user(*slots[0]);
    const auto cycle = korvane_test::row_cycle(*table, 0, 0);
    const auto h1 = korvane_test::harmonic(cycle, 1);
    const auto h3 = korvane_test::harmonic(cycle, 3);
    EXPECT_NEAR(std::abs(h3) / std::abs(h1), 1.0 / 3.0, 1e-4);
    EXPECT_NEAR(h1.real(), 0.0, 1e-4);  // sines, as the phases say
    EXPECT_LT(h1.imag(), 0.0);
    EXPECT_LT(h3.imag(), 0.0);
    EXPECT_LT(std::abs(korvane_test::harmonic(cycle, 2)), 1e-5);
    // Peak 1: the crest factor is well below 4.
    EXPECT_NEAR(*std::max_element(cycle.begin(), cycle.end()), 1.0f, 1e-3f);
    // Every call builds anew.
    EXPECT_NE(tables::get_user(*slots[0]).get(), table.get());
}

TEST(UserWavetable, MissingOrUndecodableDataPlaysASine) {
    const auto sine = tables::normalise(tables::Spectrum(tables::kBins));
    const struct {
        const char* what;
        recipes::UserTable doc;
    } cases[] = {
        {"padding missing", user(1, 1, "//8AAA")},          {"too little padding", user(1, 1, "//8AAA=")},
        {"bits left over", user(1, 1, "//8AAB==")},         {"white space", user(1, 1, "//8A AA==")},
        {"URL-safe alphabet", user(1, 1, "__8AAA==")},      {"empty", user(1, 1, "")},
        {"too short for one harmonic", user(1, 1, "//8A")},
    };
    for (const auto& c : cases) {
        const auto spectra = c.doc.spectra();
        ASSERT_EQ(spectra.size(), 1u) << c.what;
        EXPECT_TRUE(silent(spectra[0])) << c.what;
        const auto table = tables::get_user(c.doc);
        EXPECT_GT(korvane_test::correlation(korvane_test::row_cycle(*table, 0, 0), korvane_test::cycle_of(sine)),
                  0.999999)
            << c.what;
    }
    // Frames 2 and harmonics 3 with 12 bytes: frame 1 has no bytes at all and becomes a sine.
    const auto doc = user(2, 3, pack({{65535, 0}, {65535, 0}, {65535, 0}}));
    const auto spectra = doc.spectra();
    ASSERT_EQ(spectra.size(), 2u);
    EXPECT_FALSE(silent(spectra[0]));
    EXPECT_TRUE(silent(spectra[1]));
    const auto table = tables::get_user(doc);
    ASSERT_EQ(table->frames, 2u);
    EXPECT_GT(korvane_test::correlation(korvane_test::row_cycle(*table, 0, 1), korvane_test::cycle_of(sine)),
              0.999999);
}

TEST(UserWavetable, CountsAreClampedAndOffsetsFollowThem) {
    // 40 frames read as 32, 2000 harmonics as 1023: frame 1 starts 1023 harmonics in.
    std::vector<Harmonic> hs(1023 * 2, Harmonic{0, 0});
    hs[1023 + 4] = {65535, 0};  // frame 1, harmonic 5
    const auto spectra = user(40, 2000, pack(hs)).spectra();
    ASSERT_EQ(spectra.size(), 32u);
    EXPECT_EQ(spectra[1][5], Bin(1.0f, 0.0f));
    EXPECT_TRUE(silent(spectra[0]));
    EXPECT_TRUE(silent(spectra[31]));
}

TEST(UserWavetableState, ReadableStatesFillTheirSlots) {
    const nlohmann::json record = {{"name", "A"}, {"about", ""}, {"frames", 1}, {"harm", 1}, {"data", "//8AAA=="}};
    const nlohmann::json as_array = {"B", "", 1, 1, "//8AAA=="};
    const nlohmann::json with_extra = {{"name", "C"}, {"about", ""}, {"frames", 1},
                                       {"harm", 1},   {"data", ""},  {"x", 1}};
    const struct {
        const char* what;
        std::optional<std::string> text;
        std::array<const char*, 3> names;  // "" for an empty slot
    } cases[] = {
        {"no text", std::nullopt, {"", "", ""}},
        {"empty object", "{}", {"", "", ""}},
        {"three nulls", R"({"user": [null, null, null]})", {"", "", ""}},
        {"preset and empty list", R"({"preset": "Pad", "user": []})", {"", "", ""}},
        {"preset null, other fields", R"({"preset": null, "other": [1, 2], "user": []})", {"", "", ""}},
        {"one entry", nlohmann::json{{"user", {record}}}.dump(), {"A", "", ""}},
        {"null then array form", nlohmann::json{{"user", {nullptr, as_array}}}.dump(), {"", "B", ""}},
        {"unknown record keys skipped", nlohmann::json{{"user", {with_extra}}}.dump(), {"C", "", ""}},
        {"four entries keep three",
         nlohmann::json{{"user", {record, as_array, with_extra, record}}}.dump(),
         {"A", "B", "C"}},
        {"white space after", "{ }  \n", {"", "", ""}},
    };
    for (const auto& c : cases) {
        const auto read = patch::read_user_slots(c.text);
        ASSERT_TRUE(read) << c.what << ": " << read.error();
        const patch::UserSlots slots = patch::user_tables(c.text);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(bool(slots[i]), *c.names[i] != '\0') << c.what << " slot " << i;
            if (slots[i]) {
                EXPECT_EQ(slots[i]->name, c.names[i]) << c.what;
            }
        }
    }
}

// The ends of what a state's user tables take, one row per count: frames 1 to 32 and harmonics 1 to 1023, in the
// first slot and the last. At either end the count reads as written, nothing is said and the table is made with
// that many frames or harmonics; one step past an end plays at that end and is told, naming the slot and field.
TEST(UserWavetableState, EachCountsEndsAreTakenAndOnePastIsHeld) {
    const struct {
        const char* field;
        std::uint64_t highest;
    } rows[] = {{"frames", recipes::kMaxUserFrames}, {"harm", recipes::kMaxUserHarmonics}};
    for (const auto& row : rows) {
        for (const std::size_t slot : {std::size_t(0), patch::kUserSlots - 1}) {
            for (const auto& [v, plays] : {std::pair<std::uint64_t, std::uint64_t>{1, 1}, {row.highest, row.highest},
                                           {0, 1}, {row.highest + 1, row.highest}}) {
                SCOPED_TRACE(fmt::format("user[{}].{} at {}", slot, row.field, v));
                nlohmann::json record = {{"name", "E"}, {"about", ""}, {"frames", 1}, {"harm", 1}};
                record[row.field] = v;
                // Every harmonic of every frame at full level, so each count shows in the table made.
                const bool of_frames = std::string_view(row.field) == "frames";
                record["data"] = pack(std::vector<Harmonic>(plays, Harmonic{65535, 0}));
                nlohmann::json user = nlohmann::json::array();
                for (std::size_t i = 0; i < slot; ++i) user.push_back(nullptr);
                user.push_back(record);
                const auto slots = patch::read_user_slots(nlohmann::json{{"user", user}}.dump());
                ASSERT_TRUE(slots) << slots.error();
                ASSERT_TRUE((*slots)[slot]);
                const std::vector<std::string> held = patch::held_counts(*slots);
                if (v == plays) {
                    EXPECT_TRUE(held.empty()) << held.front();
                } else {
                    EXPECT_EQ(held, std::vector<std::string>{fmt::format(
                                        "\"user[{}].{}\": {} lies outside 1 to {}, so it plays as {}", slot, row.field,
                                        v, row.highest, plays)});
                }
                const auto spectra = (*slots)[slot]->spectra();
                if (of_frames) {
                    EXPECT_EQ(spectra.size(), plays);
                } else {
                    ASSERT_EQ(spectra.size(), 1u);
                    EXPECT_NE(spectra[0][plays], Bin(0.0f, 0.0f)) << "the top harmonic is not made";
                    if (plays + 1 < spectra[0].size()) {
                        EXPECT_EQ(spectra[0][plays + 1], Bin(0.0f, 0.0f));
                    }
                }
            }
        }
    }
}

// The first and the last of the three slots take a table without a word; a table past the last is read (a
// broken one still refuses the text), kept in the text and told as played nowhere; a null past it says nothing.
TEST(UserWavetableState, TablesPastTheLastSlotAreTold) {
    const nlohmann::json record = {{"name", "A"}, {"about", ""}, {"frames", 1}, {"harm", 1}, {"data", "//8AAA=="}};
    const struct {
        nlohmann::json user;
        std::vector<std::string> told;
    } cases[] = {
        {{record}, {}},
        {{nullptr, nullptr, record}, {}},
        {{record, record, record, nullptr}, {}},
        {{record, record, record, record}, {"\"user[3]\": there are 3 user wavetable slots, so it is not used"}},
        {{nullptr, nullptr, nullptr, nullptr, record},
         {"\"user[4]\": there are 3 user wavetable slots, so it is not used"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user.dump());
        std::vector<std::string> told;
        const auto slots = patch::read_user_slots(nlohmann::json{{"user", c.user}}.dump(), &told);
        ASSERT_TRUE(slots) << slots.error();
        EXPECT_EQ(told, c.told);
        for (std::size_t i = 0; i < patch::kUserSlots; ++i) {
            EXPECT_EQ(bool((*slots)[i]), i < c.user.size() && !c.user[i].is_null()) << i;
        }
    }
}

TEST(UserWavetableState, MalformedStatesLeaveEverySlotEmptyWithAnError) {
    const std::string good = R"({"name": "A", "about": "", "frames": 1, "harm": 1, "data": "//8AAA=="})";
    const struct {
        const char* what;
        std::string text;
        const char* error;  // a part of the error text
    } cases[] = {
        {"not JSON", "user tables", "not JSON at line 1 column 1"},
        {"trailing text", "{} x", "not JSON at line 1 column 4"},
        {"user given twice", R"({"user": [], "user": []})", "duplicate field `user`"},
        {"repeated record key", R"({"user": [{"name": "A", "name": "B"}]})", "duplicate field `name`"},
        {"top level array", "[]", "invalid type: sequence, expected a map"},
        {"user not a list", R"({"user": {}})", "\"user\": invalid type: map"},
        {"preset a number", R"({"preset": 3, "user": []})", "\"preset\": invalid type: integer `3`, expected a string or null"},
        {"record without data", R"({"user": [{"name": "A", "about": "", "frames": 1, "harm": 1}]})",
         "\"user[0]\": missing field `data`"},
        {"negative frames", R"({"user": [{"name": "A", "about": "", "frames": -1, "harm": 1, "data": ""}]})",
         "\"user[0]\": frames: invalid value: integer `-1`"},
        {"fractional harmonics", R"({"user": [{"name": "A", "about": "", "frames": 1, "harm": 1.5, "data": ""}]})",
         "\"user[0]\": harm: invalid type: floating point `1.5`"},
        {"name a number", R"({"user": [{"name": 1, "about": "", "frames": 1, "harm": 1, "data": ""}]})",
         "\"user[0]\": name: invalid type: integer `1`"},
        {"short array form", R"({"user": [["A", "", 1, 1]]})", "\"user[0]\": invalid length 4"},
        {"entry neither null nor record", R"({"user": [true]})", "\"user[0]\": invalid type: boolean `true`"},
        {"broken fourth entry", R"({"user": [)" + good + "," + good + "," + good + R"(, 7]})", "\"user[3]\":"},
    };
    for (const auto& c : cases) {
        const auto read = patch::read_user_slots(c.text);
        ASSERT_FALSE(read) << c.what;
        EXPECT_NE(read.error().find(c.error), std::string::npos) << c.what << ": " << read.error();
        const patch::UserSlots slots = patch::user_tables(c.text);
        EXPECT_FALSE(slots[0] || slots[1] || slots[2]) << c.what;
    }
}

}  // namespace

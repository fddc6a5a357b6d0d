// The EQ's record: four global rows, then ten rows per band that differ between bands only in the key, the
// band number of the on/off help text and the default frequency.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "dsp/records.h"

namespace {

// These three counts fix the row layout: 4 + 24 * 10 = 244 rows, with band 1 starting at row 4.
constexpr std::size_t kGlobalRows = 4;
constexpr std::size_t kBandRows = 10;
constexpr std::size_t kBands = 24;

// A suffix's position is the field number band_row takes. The tests below use bare numbers for
// on/off (0), type (1), frequency (2), slope (5) and threshold (7), so a reordering has to change
// those too.
constexpr std::string_view kSuffixes[kBandRows] = {"_on",   "_type",  "_freq",       "_gain",      "_q",
                                                   "_slope", "_place", "_dyn_thresh", "_dyn_range", "_bypass"};

// Bands count from 1 and fields from 0: band 7, field 5 is row 4 + 6 * 10 + 5 = 69. The band must
// be 1 to 24, since band 0 would wrap the unsigned subtraction.
const dsp::ParamSpec& band_row(std::size_t band, std::size_t field) {
    return dsp::records::eq().params[kGlobalRows + (band - 1) * kBandRows + field];
}

TEST(EqRecord, RecordHoldsGlobalRowsThenEveryBand) {
    const dsp::BuiltinInfo& info = dsp::records::eq();
    EXPECT_EQ(info.id, "eq");
    EXPECT_EQ(info.name, "EQ");
    EXPECT_FALSE(info.instrument);
    EXPECT_TRUE(info.help.starts_with("Parametric EQ with up to 24 bands (b1…b24). "));
    // An assertion that stops the test, because the lines after it index into the rows.
    ASSERT_EQ(info.params.size(), kGlobalRows + kBands * kBandRows);
    EXPECT_EQ(info.params[0].name, "output_db");
    EXPECT_EQ(info.params[3].name, "solo_band");
    EXPECT_EQ(info.params[3].unit, "band");
    EXPECT_EQ(info.params[3].max, 24.0);
    // Built once: later calls hand out the same rows.
    EXPECT_EQ(&dsp::records::eq(), &info);
    EXPECT_EQ(dsp::records::eq().params.data(), info.params.data());
}

TEST(EqRecord, BandKeysFollowBandNumberAndFieldOrder) {
    std::set<std::string_view> seen;
    // insert reports false for a key already in the set, so a duplicate fails with its name,
    // global rows included.
    for (const dsp::ParamSpec& row : dsp::records::eq().params) EXPECT_TRUE(seen.insert(row.name).second) << row.name;
    for (std::size_t band = 1; band <= kBands; ++band)
        for (std::size_t field = 0; field < kBandRows; ++field)
            EXPECT_EQ(band_row(band, field).name, "b" + std::to_string(band) + std::string(kSuffixes[field]));
    // Band 24, field 9 is row 243, the last one, so nothing follows the bands.
    EXPECT_EQ(dsp::records::eq().params.back().name, "b24_bypass");
}

TEST(EqRecord, OnOffHelpNamesItsBand) {
    const struct {
        std::size_t band;
        std::string_view help;
    } cases[] = {{1, "band 1 on/off"}, {9, "band 9 on/off"}, {10, "band 10 on/off"}, {24, "band 24 on/off"}};
    for (const auto& c : cases) EXPECT_EQ(band_row(c.band, 0).help, c.help);
}

TEST(EqRecord, EachBandHasItsOwnDefaultFrequency) {
    // Entry 0 belongs to band 1, hence the band - 1 below: band 7 expects 18000 and band 24
    // expects 100.
    const double freqs[kBands] = {300,  1000, 3500, 80,   120,  8000, 18000, 200,   500,   2000,  5000, 12000,
                                  60,   150,  400,  800,  1500, 2500, 4500,  6500,  10000, 15000, 40,   100};
    for (std::size_t band = 1; band <= kBands; ++band) {
        const dsp::ParamSpec& freq = band_row(band, 2);
        EXPECT_EQ(freq.def, freqs[band - 1]) << "band " << band;
        EXPECT_EQ(freq.min, 10.0);
        EXPECT_EQ(freq.max, 30000.0);
        EXPECT_EQ(freq.unit, "Hz");
    }
}

// Apart from the key, the on/off help and the frequency default, every band repeats band 1's rows.
TEST(EqRecord, OtherFieldsRepeatBandOne) {
    // Band 1 is the reference, so the comparison starts at band 2.
    for (std::size_t band = 2; band <= kBands; ++band) {
        for (std::size_t field = 0; field < kBandRows; ++field) {
            const dsp::ParamSpec& first = band_row(1, field);
            const dsp::ParamSpec& row = band_row(band, field);
            EXPECT_EQ(row.unit, first.unit) << row.name;
            EXPECT_EQ(row.min, first.min) << row.name;
            EXPECT_EQ(row.max, first.max) << row.name;
            if (field != 0) {
                EXPECT_EQ(row.help, first.help) << row.name;
            }
            if (field != 2) {
                EXPECT_EQ(row.def, first.def) << row.name;
            }
        }
    }
    // The loop only shows that the bands agree with each other. These literals pin the values
    // themselves, and through that agreement one band's rows stand for all 24.
    EXPECT_EQ(band_row(7, 1).help,
              "0 bell, 1 low shelf, 2 high shelf, 3 low cut, 4 high cut, 5 notch, 6 band-pass, 7 tilt");
    EXPECT_EQ(band_row(7, 5).def, 12.0);
    EXPECT_EQ(band_row(7, 7).def, -30.0);
}

}  // namespace

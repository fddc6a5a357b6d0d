// The drum sampler panel's value laws and texts, and the pure pieces of its layout: header steps, meters,
// status text, pad tiles and click velocities, the EQ handle's value, the browser's filter and scroll, the
// waveform's columns and the stretch of a hit it shows.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "dsp/gravlok/state/tables.h"
#include "panels/gravlok/browser.h"
#include "panels/gravlok/editor.h"
#include "panels/gravlok/panel.h"

namespace {

namespace gv = panels::gravlok;
namespace st = dsp::gravlok::state;
namespace pf = st::pad_field;
using nlohmann::json;

// The pf:: constants index the table that st::pad_fields() returns, so the tests name a field by
// its constant and take its range, law and name from the same row.
const dsp::ParamSpec& pad_row(std::size_t i) { return st::pad_fields()[i]; }

TEST(GravlokValues, PadLawsAndTheirInverse) {
    struct Case {
        std::size_t row;
        double value, position;
    };
    // Each position follows from the row's range. Decay 100 lies ln(100/10) / ln(10000/10) = 1/3
    // of the way up, attack 50 gives sqrt(50/200) = 0.5, and level 0 gives 48/60 = 0.8.
    const Case cases[] = {
        {pf::decay_ms, 100.0, 1.0 / 3.0},   // 10..10000 logarithmic
        {pf::attack_ms, 50.0, 0.5},         // 0..200 square law
        {pf::pan, 0.0, 0.5},                // linear
        {pf::level_db, 0.0, 0.8},           // -48..12
        {pf::lowpass_hz, 30000.0, 1.0},     // clamped before the law
        {pf::highpass_hz, 20.0, 0.0},
        {pf::start_ms, 500.0, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(gv::norm_f(pad_row(c.row), c.value), c.position, 1e-12) << pad_row(c.row).name;
        // An out-of-range value cannot come back from its position: 30000 Hz maps to 1.0, and 1.0
        // maps to the row's maximum. The expected value is therefore clamped to the row first.
        const double back = std::clamp(c.value, pad_row(c.row).min, pad_row(c.row).max);
        // The tolerance grows with the value, as a logarithmic law's error does, but stays at 1e-9
        // for values below 1, so that pan 0 and level 0 do not demand an exact result.
        EXPECT_NEAR(gv::denorm_f(pad_row(c.row), c.position), back, 1e-9 * std::max(1.0, back)) << pad_row(c.row).name;
    }
    // Without the clamp the square law would give 200 * 2 * 2 = 800 ms here.
    EXPECT_DOUBLE_EQ(gv::denorm_f(pad_row(pf::attack_ms), 2.0), 200.0);  // positions are clamped too
}

TEST(GravlokValues, PadValueTexts) {
    struct Case {
        std::size_t row;
        double v;
        const char* text;
    };
    // The cases sit where the wording changes. Values that round to zero lose their side or sign
    // (pan 0.004 is "C", tune 0.02 is "0 st"), decay at its top reads "full", and the filters read
    // "off" at their open ends. Choke keeps -1 for "kit" and 0 for "none", so its groups start
    // above zero. A saturation type past the known names gives an empty text.
    const Case cases[] = {
        {pf::pan, 0.004, "C"},          {pf::pan, -0.37, "L37"},         {pf::pan, 1.0, "R100"},
        {pf::tune_st, 0.02, "0 st"},    {pf::tune_st, 3.0, "+3 st"},     {pf::tune_st, 2.5, "+2.5 st"},
        {pf::choke, -1.0, "kit"},       {pf::choke, 0.0, "none"},        {pf::choke, 5.0, "5"},
        {pf::decay_ms, 10000.0, "full"}, {pf::decay_ms, 150.0, "150 ms"}, {pf::lowpass_hz, 20000.0, "off"},
        {pf::highpass_hz, 20.0, "off"}, {pf::comp_ratio, 1.0, "off"},    {pf::comp_ratio, 4.0, "4.0:1"},
        {pf::drive, 0.42, "42 %"},      {pf::level_db, 0.04, "0.0 dB"},  {pf::level_db, -3.0, "-3.0 dB"},
        {pf::cents, 12.0, "+12 ct"},    {pf::eq_mid1_q, 1.0, "Q 1.0"},   {pf::sat_type, 1.0, "tape"},
        {pf::sat_type, 7.0, ""},        {pf::attack_ms, 12.34, "12.3 ms"},
    };
    for (const Case& c : cases) EXPECT_EQ(gv::show(c.row, c.v), c.text) << pad_row(c.row).name << " " << c.v;
}

TEST(GravlokValues, MillisecondAndKitCardTexts) {
    // The format changes at 100 ms, where the decimal goes, and at 1000 ms, where seconds with two
    // decimals take over. The values stand on and just below both limits.
    const std::pair<double, const char*> ms[] = {{99.94, "99.9 ms"}, {100, "100 ms"}, {999.4, "999 ms"}, {1000, "1.00 s"}};
    for (const auto& [v, t] : ms) EXPECT_EQ(gv::fmt_ms(v), t) << v;
    struct Case {
        // The kit card's formatters share one signature, so a plain function pointer lets a single
        // table drive them all.
        std::string (*f)(double);
        double v;
        const char* text;
    };
    // Rounding decides the words: -0.04 dB loses its minus sign, and 0.004 is 0.4 % and reads
    // "off" while 0.006 rounds up to "1 %". The spread is scaled by 24, so 0.5 shows as 12. The
    // plus-minus sign is a literal of its own because a hex escape takes in every hex digit after
    // it, and "\xB1" followed directly by "12" would be read as one escape.
    const Case cases[] = {
        {gv::db_or_zero, -0.04, "0.0 dB"}, {gv::db_or_zero, 0.05, "+0.1 dB"}, {gv::db_or_zero, 0.26, "+0.3 dB"},
        {gv::db_or_zero, -3.0, "-3.0 dB"}, {gv::pct_or_off, 0.004, "off"},    {gv::pct_or_off, 0.006, "1 %"},
        {gv::pct_or_off, 0.35, "35 %"},    {gv::spread_or_off, 0.5, "\xC2\xB1" "12"},
        {gv::spread_or_off, 1.0, "\xC2\xB1" "24"}, {gv::xfade_or_hard, 0.49, "hard"}, {gv::xfade_or_hard, 12, "12 vel"},
        {gv::secs_2dp, 1.5, "1.50 s"},     {gv::count_plain, 32, "32"},       {gv::ms_or_off, 0.04, "off"},
        {gv::pct_plain, 0.0, "0 %"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.f(c.v), c.text) << c.v;
    // Every ordered comparison with NaN is false, so the test for "off" does not catch it and it
    // is printed as a number.
    EXPECT_EQ(gv::pct_or_off(std::nan("")), "nan %");  // never below a threshold
}

TEST(GravlokValues, DragRoundingAndArcOrigins) {
    // Halves round away from zero on both sides, so a drag up and a drag down behave alike;
    // rounding to even would give 2 and -2.
    EXPECT_EQ(gv::round_pad(pf::tune_st, 2.5, false), 3.0);
    EXPECT_EQ(gv::round_pad(pf::tune_st, -2.5, false), -3.0);
    // The flag gives tuning a finer step: 2.46 becomes 2.5 instead of 2. Choke below stays whole
    // even with the flag set, as its values are group numbers.
    EXPECT_DOUBLE_EQ(gv::round_pad(pf::tune_st, 2.46, true), 2.5);
    EXPECT_EQ(gv::round_pad(pf::cents, 12.6, false), 13.0);
    EXPECT_EQ(gv::round_pad(pf::choke, 2.4, true), 2.0);
    // Decay has no step, so the dragged value passes through unchanged.
    EXPECT_DOUBLE_EQ(gv::round_pad(pf::decay_ms, 123.456, false), 123.456);
    // The arc of a level knob starts at 0 dB, which is position 48/60 = 0.8. Decay and low-pass
    // start from the top, the end where their texts read "full" and "off", so the arc shows how
    // far they have been turned down.
    EXPECT_NEAR(gv::pad_origin(pf::level_db), 0.8, 1e-12);
    EXPECT_EQ(gv::pad_origin(pf::decay_ms), 1.0);
    EXPECT_EQ(gv::pad_origin(pf::lowpass_hz), 1.0);
    EXPECT_EQ(gv::pad_origin(pf::drive), 0.0);
    // The octave is the note number divided by 12, less one: 36 / 12 - 1 = 2, and 127 is 10 * 12 +
    // 7, the G of octave 9.
    EXPECT_EQ(gv::note_name(36), "C2");
    EXPECT_EQ(gv::note_name(0), "C-1");
    EXPECT_EQ(gv::note_name(127), "G9");
}

TEST(GravlokValues, KnobRowCells) {
    // With room to spare the cells are 70 wide and the row is centred: four cells take 280 of 400,
    // start at 60 and have their first centre at 95.
    EXPECT_EQ(gv::row_centres(0, 400, 4, 30), (std::vector<float>{95, 165, 235, 305}));
    EXPECT_EQ(gv::row_centres(0, 400, 1, 30), (std::vector<float>{200}));
    // When the cells do not fit at that width, the row is shared out evenly: 100 / 4 = 25 each,
    // with the first centre at 12.5.
    EXPECT_EQ(gv::row_centres(0, 100, 4, 30), (std::vector<float>{12.5f, 37.5f, 62.5f, 87.5f}));
    EXPECT_TRUE(gv::row_centres(0, 100, 0, 30).empty());
}

TEST(GravlokHeader, StepButtonsWrapAndFallBackToTheFirstKit) {
    // Kit "c" has no path, yet it still takes part in the stepping.
    const json installed = json::parse(R"([{"id": "a", "path": "/k/a"}, {"id": "b", "path": "/k/b"},
                                           {"id": "c"}])");
    struct Case {
        std::optional<std::string> loaded;
        int step;
        std::size_t target;
    };
    // Stepping wraps at both ends: from index 0 back to 2, and from 2 on to 0. A loaded kit that
    // is not in the list, or none at all, leads to the first kit whichever way the step goes.
    const Case cases[] = {{"a", -1, 2}, {"c", 1, 0}, {"b", 1, 2}, {"zzz", -1, 0}, {std::nullopt, 1, 0}};
    for (const Case& c : cases) {
        const json* t = gv::step_target(installed, c.loaded, c.step);
        ASSERT_NE(t, nullptr);
        // Comparing addresses shows that the result points into the list passed in and is not a
        // copy, so it is valid only as long as that list lives and stays unchanged.
        EXPECT_EQ(t, &installed[c.target]) << c.loaded.value_or("none") << " " << c.step;
    }
    EXPECT_EQ(gv::step_target(json::array(), std::string("a"), 1), nullptr);
}

TEST(GravlokHeader, OutputMetersSpanMinus48To0Dbfs) {
    EXPECT_FLOAT_EQ(gv::meter_fill(1.0f), 54.0f);
    // The 54-point bar covers 48 dB, so half scale fills (48 - 6.02) / 48, about 0.875 of it.
    EXPECT_NEAR(gv::meter_fill(0.5f), 54.0f * 0.875f, 0.05f);  // -6.02 dBFS
    // Silence has no finite decibel value, so it must still come out as an empty bar.
    EXPECT_EQ(gv::meter_fill(0.0f), 0.0f);
    EXPECT_EQ(gv::meter_colour(1.0f), gv::pal::kHot);
    EXPECT_EQ(gv::meter_colour(0.5f), gv::pal::kWarm);
    EXPECT_EQ(gv::meter_colour(0.2f), gv::pal::kNormal);
}

TEST(GravlokHeader, StatusTexts) {
    namespace gk = dsp::gravlok::kit;
    // 42.5 % is shown as 42, not 43.
    EXPECT_EQ(gv::status_text(gk::Loading{0.425f}, 0), "LOADING 42%");
    // With no kit present the second argument decides: above zero reads "LOADING", zero leaves the
    // text empty.
    EXPECT_EQ(gv::status_text(gk::Absent{}, 0.5f), "LOADING");
    EXPECT_EQ(gv::status_text(gk::Absent{}, 0.0f), "");
    EXPECT_EQ(gv::status_text(gk::Failed{"x"}, 0), "KIT FAILED TO LOAD");
    auto kit = std::make_shared<gk::Kit>();
    // One and a half times 1048576 bytes, so the megabytes in the text are binary ones.
    kit->bytes = 3 * 1048576 / 2;
    kit->manifest.mics = {"main"};
    // The hits are the rrs entries summed over all pads and layers: 3 in the first layer, none in
    // the second, and 1 on the second pad make 4.
    kit->pads.resize(2);
    kit->pads[0].layers.resize(2);
    kit->pads[0].layers[0].rrs.resize(3);
    kit->pads[1].layers.resize(1);
    kit->pads[1].layers[0].rrs.resize(1);
    EXPECT_EQ(gv::status_text(gk::Ready{kit}, 1), "1.5 MB  \xC2\xB7  4 hits  \xC2\xB7  1 mic");
    kit->manifest.mics = {"a", "b"};
    kit->errors = {"x.wav: cannot read"};
    kit->faults = {{"Snare", 38, false, {"x.wav: cannot read"}}};
    EXPECT_EQ(gv::status_text(gk::Ready{kit}, 1),
              "1.5 MB  \xC2\xB7  4 hits  \xC2\xB7  2 mics  \xC2\xB7  1 PAD WITH FAILED SAMPLES");
    // The errors list keeps its single entry while the text goes to two pads, so the count comes
    // from faults. Entries with the flag set and unset both count.
    kit->faults.push_back({"Hat", 42, true, {"h.wav: the file is empty"}});
    EXPECT_EQ(gv::status_text(gk::Ready{kit}, 1),
              "1.5 MB  \xC2\xB7  4 hits  \xC2\xB7  2 mics  \xC2\xB7  2 PADS WITH FAILED SAMPLES");
}

TEST(GravlokPads, TilesFillFromTheBottomAndClicksSetTheVelocity) {
    // Four tiles and three gaps fill the side: 4 * 100 + 3 * 6 = 418. The bottom row therefore
    // starts at 3 * 106 = 318.
    const gv::Rect C{0, 0, 418, 418};  // tiles of 100 x 100 with 6-point gaps
    EXPECT_EQ(gv::tile_rect(C, 0).y0, 318.0f);  // first pad: bottom left
    EXPECT_EQ(gv::tile_rect(C, 0).x0, 0.0f);
    EXPECT_EQ(gv::tile_rect(C, 3).x0, 318.0f);  // fourth: bottom right
    EXPECT_EQ(gv::tile_rect(C, 12).y0, 0.0f);   // thirteenth: top left
    // The tile starts at y 100, not 0, so a velocity computed from the absolute y instead of the
    // place within the tile would fail.
    const gv::Rect t{0, 100, 50, 200};
    EXPECT_EQ(gv::click_velocity(t, 100.0f), 127);
    EXPECT_EQ(gv::click_velocity(t, 200.0f), 40);
    EXPECT_EQ(gv::click_velocity(t, 150.0f), 84);  // 83.5 rounds away from zero
    // Without a click height there is nothing to scale, and a fixed velocity of 110 is used.
    EXPECT_EQ(gv::click_velocity(t, std::nullopt), 110);
}

TEST(GravlokSections, EqHandleSendsTruncatedValues) {
    // The gain keeps one decimal and is cut towards zero: -3.27 becomes -3.2, where rounding would
    // give -3.3.
    const auto [f, g] = gv::eq_sent(gv::eq_pack(2500, -3.27));
    EXPECT_EQ(f, 2500.0);
    EXPECT_DOUBLE_EQ(g, -3.2);
    // A whole gain at the range's end must survive packing without slipping to 17.9.
    const auto [f2, g2] = gv::eq_sent(gv::eq_pack(100, 18));
    EXPECT_EQ(f2, 100.0);
    EXPECT_DOUBLE_EQ(g2, 18.0);
}

TEST(GravlokSections, EqCurveIsTheSummedResponseOfTheSections) {
    st::PadValues v = st::pad_defaults();
    const gv::EqView view = gv::eq_view({0, 0, 300, 120});
    // Flat: every point on the 0 dB line.
    for (const ImVec2& p : gv::eq_curve(view, gv::eq_sections(v))) EXPECT_FLOAT_EQ(p.y, view.y(0));
    v[pf::eq_low_db] = 6.0;
    v[pf::eq_mid2_db] = -4.0;
    const auto sections = gv::eq_sections(v);
    const std::vector<ImVec2> curve = gv::eq_curve(view, sections);
    // One point every 2 units across the width of 300, both ends included: 300 / 2 + 1 = 151.
    ASSERT_EQ(curve.size(), 151u);
    for (const ImVec2& p : curve) {
        // An independent sum: each section's own magnitude at the point's frequency.
        const double f = view.freq(p.x);
        double sum = 0;
        for (const auto& s : sections) {
            // The other three sections stay value-initialised and must add 0 dB, or the
            // independent sum would count more than the one section under test.
            std::array<dsp::Biquad, 4> one{};
            one[0] = s;
            sum += gv::eq_response_db(one, f);
        }
        // The curve is clamped after summing, so the expected sum gets the same limit of 18 dB
        // either way.
        EXPECT_NEAR(p.y, view.y(std::clamp(sum, -18.0, 18.0)), 1e-3);
    }
    EXPECT_NEAR(gv::eq_response_db(sections, 20.0), 6.0, 0.3);  // the low shelf's plateau
    // A +18 dB shelf at 100 Hz is clamped to 6 points below the top.
    v[pf::eq_low_db] = 18.0;
    v[pf::eq_low_hz] = 100.0;
    // The cut is taken back so that the shelf alone sets the height of the curve.
    v[pf::eq_mid2_db] = 0.0;
    const std::vector<ImVec2> loud = gv::eq_curve(view, gv::eq_sections(v));
    EXPECT_NEAR(loud.front().y, 6.0f, 0.2f);
    // Screen y grows downwards, so "not above the limit" means y is at least 6; the small slack
    // allows for float rounding.
    for (const ImVec2& p : loud) EXPECT_GE(p.y, 6.0f - 1e-4f);
}

TEST(GravlokBrowser, FilterByCategoryAndWords) {
    const json kit = json::parse(R"({"id": "k", "name": "Kick Lab", "category": "Acoustic",
                                     "tags": ["dry", "SNARE heavy"], "about": "x"})");
    const json user = json::parse(R"({"id": "u", "name": "Mine", "category": "jazz", "user": true})");
    const json hyphen = json::parse(R"({"id": "l", "name": "Dust", "category": "Lo-fi"})");
    struct Case {
        const json* item;
        std::size_t category;
        const char* search;
        bool listed;
    };
    // Index 0 lists every category. Each search word must be found, but in any of the searched
    // fields: "kick" is in the name and "snare" inside a tag, while "jazz" is nowhere in that kit.
    // Extra blanks make no empty words, so a search of blanks lists everything.
    const Case cases[] = {
        {&kit, 0, "", true},         {&kit, 1, "", true},           {&kit, 2, "", false},
        {&kit, 0, "kick  Snare", true}, {&kit, 0, "kick jazz", false}, {&kit, 0, "   ", true},
        {&user, 6, "", true},        {&user, 0, "", true},          {&user, 1, "", false},
        {&kit, 6, "", false},        {&hyphen, 4, "", false},       {&hyphen, 0, "dust", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gv::listed(*c.item, c.category, gv::search_terms(c.search)), c.listed)
            << c.item->dump() << " " << c.category << " '" << c.search << "'";
    EXPECT_TRUE(gv::listed(json(5), 0, {}));  // a malformed item shows under All kits only
    EXPECT_FALSE(gv::listed(json(5), 1, {}));
    // Letters outside ASCII are lowered too. The literals are split because B and C are hex digits
    // and would otherwise join the escape before them.
    EXPECT_EQ(gv::lower("\xC3\x84" "BC"), "\xC3\xA4" "bc");
}

// The search's lower case against Unicode's own (UnicodeData 14's simple lower-case mappings, as Python's
// str.lower() gives them) for the Latin, Greek and Cyrillic letters of U+0041 to U+052F: runs of capitals, each
// every `step` code points from `first` to `last`, whose lower case is `delta` away. Every other code point of
// the ranges is its own lower case, but for U+0130, whose lower case is "i" and a combining dot above.
TEST(GravlokBrowser, LowerCaseIsUnicodes) {
    struct Run {
        char32_t first, last;
        int step, delta;
    };
    // The digraph capitals such as U+01C4 move by 2, because a title-case form with its own step
    // of 1 stands between the capital and the small letter.
    constexpr Run kRuns[] = {
        {0x41, 0x5A, 1, 32},     {0xC0, 0xD6, 1, 32},    {0xD8, 0xDE, 1, 32},     {0x100, 0x12E, 2, 1},
        {0x132, 0x136, 2, 1},    {0x139, 0x147, 2, 1},   {0x14A, 0x176, 2, 1},    {0x178, 0x178, 1, -121},
        {0x179, 0x17D, 2, 1},    {0x181, 0x181, 1, 210}, {0x182, 0x184, 2, 1},    {0x186, 0x186, 1, 206},
        {0x187, 0x187, 1, 1},    {0x189, 0x18A, 1, 205}, {0x18B, 0x18B, 1, 1},    {0x18E, 0x18E, 1, 79},
        {0x18F, 0x18F, 1, 202},  {0x190, 0x190, 1, 203}, {0x191, 0x191, 1, 1},    {0x193, 0x193, 1, 205},
        {0x194, 0x194, 1, 207},  {0x196, 0x196, 1, 211}, {0x197, 0x197, 1, 209},  {0x198, 0x198, 1, 1},
        {0x19C, 0x19C, 1, 211},  {0x19D, 0x19D, 1, 213}, {0x19F, 0x19F, 1, 214},  {0x1A0, 0x1A4, 2, 1},
        {0x1A6, 0x1A6, 1, 218},  {0x1A7, 0x1A7, 1, 1},   {0x1A9, 0x1A9, 1, 218},  {0x1AC, 0x1AC, 1, 1},
        {0x1AE, 0x1AE, 1, 218},  {0x1AF, 0x1AF, 1, 1},   {0x1B1, 0x1B2, 1, 217},  {0x1B3, 0x1B5, 2, 1},
        {0x1B7, 0x1B7, 1, 219},  {0x1B8, 0x1B8, 1, 1},   {0x1BC, 0x1BC, 1, 1},    {0x1C4, 0x1C4, 1, 2},
        {0x1C5, 0x1C5, 1, 1},    {0x1C7, 0x1C7, 1, 2},   {0x1C8, 0x1C8, 1, 1},    {0x1CA, 0x1CA, 1, 2},
        {0x1CB, 0x1DB, 2, 1},    {0x1DE, 0x1EE, 2, 1},   {0x1F1, 0x1F1, 1, 2},    {0x1F2, 0x1F4, 2, 1},
        {0x1F6, 0x1F6, 1, -97},  {0x1F7, 0x1F7, 1, -56}, {0x1F8, 0x21E, 2, 1},    {0x220, 0x220, 1, -130},
        {0x222, 0x232, 2, 1},    {0x23A, 0x23A, 1, 10795}, {0x23B, 0x23B, 1, 1},  {0x23D, 0x23D, 1, -163},
        {0x23E, 0x23E, 1, 10792}, {0x241, 0x241, 1, 1},  {0x243, 0x243, 1, -195}, {0x244, 0x244, 1, 69},
        {0x245, 0x245, 1, 71},   {0x246, 0x24E, 2, 1},   {0x370, 0x372, 2, 1},    {0x376, 0x376, 1, 1},
        {0x37F, 0x37F, 1, 116},  {0x386, 0x386, 1, 38},  {0x388, 0x38A, 1, 37},   {0x38C, 0x38C, 1, 64},
        {0x38E, 0x38F, 1, 63},   {0x391, 0x3A1, 1, 32},  {0x3A3, 0x3AB, 1, 32},   {0x3CF, 0x3CF, 1, 8},
        {0x3D8, 0x3EE, 2, 1},    {0x3F4, 0x3F4, 1, -60}, {0x3F7, 0x3F7, 1, 1},    {0x3F9, 0x3F9, 1, -7},
        {0x3FA, 0x3FA, 1, 1},    {0x3FD, 0x3FF, 1, -130}, {0x400, 0x40F, 1, 80},  {0x410, 0x42F, 1, 32},
        {0x460, 0x480, 2, 1},    {0x48A, 0x4BE, 2, 1},   {0x4C0, 0x4C0, 1, 15},   {0x4C1, 0x4CD, 2, 1},
        {0x4D0, 0x52E, 2, 1},
    };
    std::map<char32_t, char32_t> expected;
    for (const Run& r : kRuns) {
        // The sum is done in int because some deltas are negative: 0x178 - 121 = 0xFF. A step of 2
        // leaves the small letters between the capitals out of the map.
        for (char32_t cp = r.first; cp <= r.last; cp += char32_t(r.step)) expected[cp] = char32_t(int(cp) + r.delta);
    }
    const auto utf8 = [](char32_t cp) {
        std::string s;
        core::append_utf8(s, cp);
        return s;
    };
    for (char32_t cp = 0x20; cp <= 0x52F; ++cp) {
        if (cp >= 0x7F && cp < 0xA0) continue;  // controls
        const auto it = expected.find(cp);
        // U+0130 becomes two code points, which the one-to-one map cannot hold, so it is handled
        // before the lookup. A code point missing from the map is expected unchanged.
        const std::string want = cp == 0x130 ? std::string("i\xCC\x87") : utf8(it == expected.end() ? cp : it->second);
        EXPECT_EQ(gv::lower(utf8(cp)), want) << std::hex << "U+" << std::uint32_t(cp);
    }
    // The letters a search meets: a Polish room is found by its lower-case name.
    const json room = json::parse(R"({"id": "r", "name": "\u0141\u00F3d\u017A Room Kit", "category": "acoustic"})");
    // Here the compiler turns the escapes into UTF-8, while the kit's raw string leaves them to
    // the JSON parser; both must end up as the same bytes for the match.
    EXPECT_TRUE(gv::listed(room, 0, gv::search_terms("\u0142\u00F3d\u017A")));
    EXPECT_EQ(gv::lower("\u0141\u017D\u0178"), "\u0142\u017E\u00FF");
}

TEST(GravlokBrowser, ScrollThumbAndProgress) {
    float scroll = 500.0f;
    // The scroll position is passed by reference and clamped in place: 440 of content in a view of
    // 220 leaves 220 to scroll, so 500 becomes 220. The thumb takes 220 * 220 / 440 = 110, and at
    // the end of the scroll its top is 100 + 220 - 110 = 210.
    const gv::Scroll s = gv::scroll_of(440.0f, 220.0f, scroll, 100.0f);
    EXPECT_EQ(s.max, 220.0f);
    EXPECT_EQ(scroll, 220.0f);
    EXPECT_EQ(s.thumb_height, 110.0f);
    EXPECT_EQ(s.thumb_top, 210.0f);
    float small = 30.0f;
    // Content shorter than the view has nothing to scroll, and an old offset is reset to 0.
    EXPECT_EQ(gv::scroll_of(88.0f, 220.0f, small, 0).max, 0.0f);
    EXPECT_EQ(small, 0.0f);
    // A total of zero must not be divided by: no bytes count as 0 and any received bytes as
    // complete. More bytes than the total stop at 1.
    EXPECT_EQ(gv::install_fraction(json{{"bytes", 0}, {"total", 0}}), 0.0);
    EXPECT_EQ(gv::install_fraction(json{{"bytes", 3}, {"total", 0}}), 1.0);
    EXPECT_EQ(gv::install_fraction(json{{"bytes", 9}, {"total", 4}}), 1.0);
    EXPECT_EQ(gv::install_fraction(json{{"bytes", 1}, {"total", 4}}), 0.25);
}

TEST(GravlokDraw, WaveColumns) {
    const std::vector<std::pair<float, float>> one{{-0.5f, 0.5f}};
    // A single pair is too little to draw from and gives no columns.
    EXPECT_TRUE(gv::wave_columns({0, 0, 100, 50}, one, false, nullptr, 1).empty());
    const std::vector<std::pair<float, float>> ramp{{-0.1f, 0.1f}, {-0.5f, 0.5f}, {-1.0f, 1.0f}};
    EXPECT_EQ(gv::wave_columns({0, 0, 3, 50}, ramp, false, nullptr, 1).size(), 3u);
    // The column count follows the width but stops at 1600, which bounds the drawing work on wide
    // panels.
    EXPECT_EQ(gv::wave_columns({0, 0, 5000, 50}, ramp, false, nullptr, 1).size(), 1600u);
    const std::vector<std::pair<float, float>> zero(8, {0.0f, 0.0f});
    for (const auto& c : gv::wave_columns({0, 0, 40, 50}, zero, false, nullptr, 1)) {
        EXPECT_EQ(c.top, 25.0f);
        EXPECT_EQ(c.bottom, 25.0f);
    }
    // Reversed, the loudest pair is read first while the envelope still runs left to right.
    const auto fwd = gv::wave_columns({0, 0, 3, 100}, ramp, false, nullptr, 1);
    const auto rev = gv::wave_columns({0, 0, 3, 100}, ramp, true, [](float t) { return 1.0f - t; }, 1);
    EXPECT_LT(fwd.back().top, fwd.front().top);  // louder at the right: higher (smaller y)
    // At full level a column reaches 47 of the 50 units above the middle, leaving a margin of 3.
    EXPECT_FLOAT_EQ(rev.front().top, 50.0f - 47.0f);
    EXPECT_FLOAT_EQ(rev.back().top, 50.0f);  // envelope 0 at the right end
}

TEST(GravlokEditor, TheShownStretchFollowsTheEnvelope) {
    st::PadValues v = st::pad_defaults();
    v[pf::decay_ms] = 100.0;
    const gv::WaveView w = gv::wave_view(v, 1000, 2.0);
    // 115 ms of a 2000 ms overview is 0.0575 of it, and 57.5 columns round up to 58, so the end of
    // the sound is not cut off.
    EXPECT_EQ(w.k, std::size_t(std::ceil(0.0575 * 1000)));
    v[pf::decay_ms] = 50.0;
    EXPECT_EQ(gv::wave_view(v, 1000, 2.0).k, 50u);  // raised to 5 % of the overview
    v[pf::decay_ms] = 10000.0;
    const gv::WaveView full = gv::wave_view(v, 1000, 2.0);
    EXPECT_EQ(full.k, 1000u);
    EXPECT_NEAR(full.sounding_ms, 2000.0, 1e-9);
    v[pf::tune_st] = 12.0;  // twice as fast: with decay off the sounding length halves
    EXPECT_NEAR(gv::wave_view(v, 1000, 2.0).sounding_ms, 1000.0, 1e-9);
    v[pf::decay_ms] = 100.0;  // a decay that ends inside: the stretch doubles, the sounding length stays
    const gv::WaveView up = gv::wave_view(v, 1000, 2.0);
    // An octave up reads the sample twice as fast, so 115 ms of sound covers 230 ms of the
    // overview: 0.115 of 2 seconds.
    EXPECT_EQ(up.k, std::size_t(std::ceil(0.115 * 1000)));
    EXPECT_NEAR(up.sounding_ms, 115.0, 1e-6);
    // The step keeps the marks few at any length: 0.115 / 0.025 gives between 4 and 5 intervals,
    // 30 / 5 gives 6.
    EXPECT_EQ(gv::ruler_step(0.115), 0.025);
    EXPECT_EQ(gv::ruler_step(30.0), 5.0);
    // Velocities 1 to 127 span the whole width of 126, and the column is drawn 1 unit in from each
    // side.
    const auto [l, r] = gv::layer_column(0, 126, 1, 127);
    EXPECT_FLOAT_EQ(l, 1.0f);
    EXPECT_FLOAT_EQ(r, 125.0f);
}

}  // namespace

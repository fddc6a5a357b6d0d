// The built-in records: their lookup, their shape and the interface's default behaviours.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dsp/processor.h"
#include "dsp/registry.h"

namespace {

// One expected record, written by hand so that a change to the shipped table shows up as a
// mismatch. `id` also becomes the test's name suffix, so it has to be unique and made of letters,
// digits or underscores.
struct RecordCase {
    const char* id;
    const char* name;
    // The exact number of parameter rows. Adding or removing a row in a record means changing this
    // count and the grand total in RowsAddUpOverAllRecords.
    std::size_t rows;
    bool instrument;
};

// Every record with its display name, row count and instrument flag: the 38 table records in table order,
// then the eight single records.
const RecordCase kRecords[] = {
    {"eq", "EQ", 244, false},
    {"compressor", "Compressor", 10, false},
    {"gate", "Gate", 5, false},
    {"deesser", "De-esser", 3, false},
    {"saturator", "Saturator", 10, false},
    {"limiter", "Limiter", 3, false},
    {"delay", "Delay", 14, false},
    {"reverb", "Reverb", 14, false},
    {"amp", "Amp", 8, false},
    {"toskel", "Toskel", 10, false},
    {"multiband", "Multiband Compressor", 13, false},
    {"imager", "Stereo Imager", 3, false},
    {"transient", "Transient Shaper", 2, false},
    {"chorus", "Chorus", 5, false},
    {"tune", "Vocal Tune", 37, false},
    {"synth", "Basic Synth", 8, true},
    {"nimb", "Nimb", 495, true},
    {"drums", "Drum Kit", 12, true},
    {"gravlok", "Gravlok", 16, true},
    {"pruv", "Pruv", 30, true},
    {"sampled", "Lumo", 12, true},
    {"sorva", "Sorva", 195, true},
    {"click", "Click", 5, true},
    {"fet", "FET Compressor", 7, false},
    {"opto", "Opto Compressor", 5, false},
    {"buscomp", "Bus Compressor", 8, false},
    {"clipper", "Clipper", 5, false},
    {"tubeeq", "Tube EQ", 10, false},
    {"retro", "Retro", 14, false},
    {"bassenh", "Bass Enhancer", 4, false},
    {"voice", "Voice Shifter", 13, false},
    {"resonance", "Resonance Suppressor", 11, false},
    {"rider", "Vocal Rider", 6, false},
    {"halftime", "Halftime / Stutter", 7, false},
    {"vocoder", "Dravi", 28, false},
    {"phaser", "Phaser", 8, false},
    {"flanger", "Flanger", 8, false},
    {"tremolo", "Tremolo / Auto-pan", 7, false},
    {"ott", "Multiband Squash", 5, false},
    {"pump", "Pump", 6, false},
    {"gater", "Gater", 5, false},
    {"shimmer", "Shimmer Reverb", 10, false},
    {"shifter", "Frequency Shifter", 5, false},
    {"autowah", "Auto-Wah", 8, false},
    {"marlune", "Marlune", 27, false},
    {"distortion", "Distortion", 6, false},
};

// The closed list of unit spellings a row may use, matched exactly: "oct" and "oct." are separate
// entries, and the empty string stands for a row without a unit. A new unit fails the record's
// test until it is added here.
const std::set<std::string, std::less<>> kUnits = {
    "",     "enum",  "bool",  "dB",    "Hz", "ms",     "st",  "Q",  "dB/oct", "slot", "cents", "beats", "note", ":1",
    "steps", "oct", "s",     "voices", "deg", "band", "%",   "vel", "us",     "bits", "bands", "stages", "oct.",
};

class RecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, MatchesItsRowAndKeepsItsRowsSound) {
    const RecordCase& c = GetParam();
    const dsp::BuiltinInfo* info = dsp::builtin_info(c.id);
    // Stops this record's case before the pointer is used. The checks after it are EXPECTs, so one
    // run shows every mismatch of the record.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->id, c.id);
    EXPECT_EQ(info->name, c.name);
    EXPECT_EQ(info->params.size(), c.rows);
    EXPECT_EQ(info->instrument, c.instrument);
    EXPECT_FALSE(info->help.empty());
    // Holds views, not copies, so the names are read from the record's own text, which has to
    // outlive this loop.
    std::set<std::string_view> keys;
    for (const dsp::ParamSpec& row : info->params) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_FALSE(row.name.empty());
        EXPECT_FALSE(row.help.empty());
        EXPECT_TRUE(keys.insert(row.name).second) << "duplicate key";
        // With the next check this gives min <= def <= max. A default may sit on either end, while
        // a NaN in any of the three fails, since comparisons with NaN are false.
        EXPECT_LE(row.min, row.def);
        EXPECT_LE(row.def, row.max);
        EXPECT_TRUE(kUnits.count(row.unit)) << "unit \"" << row.unit << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(All, RecordTest, testing::ValuesIn(kRecords),
                         [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.id); });

// Sums the rows found through the lookup, not the `rows` column. If a count is edited together
// with its record, this total still has to be changed on purpose.
TEST(Builtin, RowsAddUpOverAllRecords) {
    std::size_t total = 0;
    for (const RecordCase& c : kRecords) {
        const dsp::BuiltinInfo* info = dsp::builtin_info(c.id);
        ASSERT_NE(info, nullptr) << c.id;
        total += info->params.size();
    }
    EXPECT_EQ(std::size(kRecords), 46u);
    EXPECT_EQ(total, 1367u);
}

// Ids match exactly and with case, so "EQ" and "eq " find nothing. The one exception is the alias
// "floomar", which is accepted in any case and leads to the record "sorva"; "floomarx" shows that
// it is not a prefix match.
TEST(Builtin, LookupRules) {
    struct Case {
        const char* id;
        const char* found;  // null: none
    };
    const Case cases[] = {
        {"floomar", "sorva"}, {"FLOOMAR", "sorva"}, {"FlooMar", "sorva"}, {"floomarx", nullptr},
        {"Sorva", nullptr},   {"sorva", "sorva"},   {"click", "click"},   {"marlune", "marlune"},
        {"", nullptr},        {"eq ", nullptr},     {"EQ", nullptr},      {"distortion", "distortion"},
    };
    for (const Case& c : cases) {
        const dsp::BuiltinInfo* info = dsp::builtin_info(c.id);
        if (!c.found) {
            EXPECT_EQ(info, nullptr) << c.id;
        } else {
            ASSERT_NE(info, nullptr) << c.id;
            EXPECT_EQ(info->id, c.found) << c.id;
        }
    }
    // An id with an embedded NUL is not the id before it.
    EXPECT_EQ(dsp::builtin_info(std::string_view("eq\0x", 4)), nullptr);
}

// An empty map has two causes: an unknown id, or a record such as "nimb", which has 495 rows but
// gives no defaults. Callers can't tell them apart by the map alone. The alias works here too,
// giving the 195 rows of "sorva".
TEST(Builtin, DefaultParams) {
    EXPECT_TRUE(dsp::default_params("nimb").empty());
    EXPECT_TRUE(dsp::default_params("nosuch").empty());
    const dsp::ParamMap comp = dsp::default_params("compressor");
    EXPECT_EQ(comp.size(), 10u);
    EXPECT_EQ(comp.at("threshold_db"), -18.0);
    const dsp::ParamMap legacy = dsp::default_params("FLOOMAR");
    EXPECT_EQ(legacy.size(), 195u);
}

// The fallback applies only when the exact key is absent: "gai" does not pick up "gain".
TEST(Builtin, GetFallsBackToTheDefault) {
    dsp::ParamMap map;
    EXPECT_EQ(dsp::get(map, "gain", 1.5), 1.5);
    map["gain"] = -3.0;
    EXPECT_EQ(dsp::get(map, "gain", 1.5), -3.0);
    EXPECT_EQ(dsp::get(map, "gai", 1.5), 1.5);
}

TEST(Builtin, RowValueFallsBackToTheRowDefault) {
    const dsp::ParamSpec rows[] = {{"gain", "dB", "level", -6, 6, 1.5}, {"mix", "", "dry/wet", 0, 1, 0.25}};
    const dsp::ParamMap map{{"mix", 0.75}, {"other", 3.0}};
    EXPECT_EQ(dsp::row_value(map, rows, "gain"), 1.5);
    EXPECT_EQ(dsp::row_value(map, rows, "mix"), 0.75);
    // Compares addresses, since `param_row` returns a reference into the caller's rows. That
    // reference is valid only as long as the array is.
    EXPECT_EQ(&dsp::param_row(rows, "mix"), &rows[1]);
}

// The map does hold "gai", so this shows that a missing row aborts even when a value could have
// been returned.
TEST(BuiltinDeathTest, RowValueAbortsOnAKeyTheRowsLack) {
    const dsp::ParamSpec rows[] = {{"gain", "dB", "level", -6, 6, 1.5}};
    const dsp::ParamMap map{{"gai", 1.0}};
    EXPECT_DEATH(dsp::row_value(map, rows, "gai"), "no parameter row \"gai\"");
}

TEST(MidiEvent, PacksItsFieldsLittleEndian) {
    const dsp::MidiEvent ev = dsp::MidiEvent::make(0x01020304u, 0x91, 60, 100, 3);
    // From the top byte down: length 03, data2 0x64 (100), data1 0x3c (60), status 0x91, then the
    // 32-bit offset 0x01020304 in the low half.
    EXPECT_EQ(ev.bits, 0x03643c9101020304ull);
    EXPECT_EQ(ev.offset(), 0x01020304u);
    EXPECT_EQ(ev.status(), 0x91);
    EXPECT_EQ(ev.data1(), 60);
    EXPECT_EQ(ev.data2(), 100);
    EXPECT_EQ(ev.length(), 3);
    // `with_offset` returns a changed event and replaces only the low 32 bits, so the status
    // survives.
    EXPECT_EQ(ev.with_offset(7).offset(), 7u);
    EXPECT_EQ(ev.with_offset(7).status(), 0x91);
}

// The least processor: implements what every processor must, keeps every default.
class Plain final : public dsp::Processor {
public:
    void prepare(std::size_t, float) override {}
    void set_params(const dsp::ParamMap&) override {}
    void process(std::span<float>, std::span<float>, const dsp::ProcessCtx&) noexcept override {}
    void reset() noexcept override {}
    std::shared_ptr<dsp::tap::FxTap> tap() override { return nullptr; }
};

// Eight events meet room for six: the three from the context go first, then offsets 10, 11 and 12
// from the argument. Offsets 13 and 14 are dropped rather than letting the output grow.
TEST(Processor, DefaultMidiPassesEventsWithinTheReservedCapacity) {
    Plain p;
    std::vector<dsp::MidiEvent> in_ctx, in_arg;
    for (std::uint32_t i = 0; i < 3; ++i) in_ctx.push_back(dsp::MidiEvent::make(i, 0x90, 60, 1));
    for (std::uint32_t i = 0; i < 5; ++i) in_arg.push_back(dsp::MidiEvent::make(10 + i, 0x80, 61, 0));
    dsp::ProcessCtx ctx;
    ctx.events = in_ctx;
    dsp::MidiOut out;
    out.reserve(6);
    // Taken after the reserve and before the call, so an equal pointer afterwards shows that the
    // storage was not reallocated.
    const auto* storage = out.data();
    p.process_midi(64, ctx, in_arg, 0, out);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out.capacity(), 6u);
    EXPECT_EQ(out.data(), storage);  // never grew
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(out[i], in_ctx[i]);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(out[3 + i], in_arg[i]);
}

// A processor that overrides none of these optional calls refuses direct parameter writes and
// prebuilt objects by returning false, and reports no latency. The last two calls return nothing,
// so the test only needs them to come back.
TEST(Processor, DefaultsAnswerNoAndIgnore) {
    Plain p;
    struct Box : dsp::Prebuilt {};
    Box box;
    EXPECT_FALSE(p.set_param_real(0, 1.0));
    EXPECT_FALSE(p.install_prebuilt(box));
    EXPECT_EQ(p.latency(), 0u);
    p.set_state(std::string("{}"));
    p.set_offline(true);
}

// Code that fills in just part of a context, as the MIDI test above does with `events`, relies on
// these values for the rest.
TEST(ProcessCtx, DefaultsToTheRuntimeFallbacks) {
    dsp::ProcessCtx ctx;
    EXPECT_EQ(ctx.tempo, 120.0);
    EXPECT_EQ(ctx.time_sig.num, 4u);
    EXPECT_EQ(ctx.time_sig.den, 4u);
    EXPECT_FALSE(ctx.sidechain.has_value());
    EXPECT_EQ(ctx.tempo_map, nullptr);
}

}  // namespace

// The learned amp network record: architecture ranges and counts, strict base64, the playability rules of
// unpacking, and the record's JSON forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/learned_blob.h"
#include "toskel/neural/arch.h"
#include "toskel/neural/base64.h"
#include "toskel/neural/learned.h"
#include "toskel/neural/learned_json.h"
#include "toskel/neural/model.h"

namespace {

using toskel::neural::Learned;
using toskel::neural::Model;
using toskel::neural::net::Arch;
using toskel::neural::net::Kind;
using korvane_test::blob;

Arch tcn(std::uint64_t inputs, std::uint64_t width, std::uint64_t kernel, std::vector<std::uint64_t> dil) {
    return Arch{Kind::tcn, inputs, width, kernel, std::move(dil)};
}
// A gru takes no kernel or dilations, so they are left at 0 and empty.
Arch gru(std::uint64_t inputs, std::uint64_t width) { return Arch{Kind::gru, inputs, width, 0, {}}; }

TEST(LearnedArch, ValidityAndReceptiveField) {
    EXPECT_TRUE(gru(2, 8).valid());
    Arch t = gru(2, 8);
    t.kind = Kind::tcn;  // the same record as tcn has no kernel and no dilations
    EXPECT_FALSE(t.valid());

    // The receptive field is 1 + (kernel - 1) x the sum of the dilations, here 1 + 2 x 7 = 15. It
    // is worked out even for a tcn with no layers, which gives 1 but is not valid; a gru has no
    // value at all.
    EXPECT_EQ(tcn(1, 4, 3, {1, 2, 4}).receptive(), 15u);
    EXPECT_EQ(tcn(1, 4, 3, {}).receptive(), 1u);
    EXPECT_FALSE(tcn(1, 4, 3, {}).valid());
    EXPECT_FALSE(gru(1, 4).receptive().has_value());

    struct Case {
        Arch arch;
        bool valid;
    };
    // The rows stand on both sides of each limit: inputs 1 to 8, width 1 to 64, and for a tcn
    // kernel 1 to 8 and 1 to 16 dilations of 1 to 4096. The last row shows that a gru is not
    // judged by its kernel or dilations, however far out of range they are.
    const Case cases[] = {
        {tcn(1, 1, 1, {1}), true},          {tcn(8, 64, 8, std::vector<std::uint64_t>(16, 4096)), true},
        {tcn(1, 0, 3, {1}), false},         {tcn(1, 65, 3, {1}), false},
        {tcn(0, 4, 3, {1}), false},         {tcn(9, 4, 3, {1}), false},
        {tcn(1, 4, 0, {1}), false},         {tcn(1, 4, 9, {1}), false},
        {tcn(1, 4, 3, std::vector<std::uint64_t>(17, 1)), false},
        {tcn(1, 4, 3, {1, 4097}), false},   {tcn(1, 4, 3, {0}), false},
        {gru(8, 64), true},                 {gru(9, 4), false},
        {gru(1, 65), false},                {Arch{Kind::gru, 1, 4, 99, {0, 9999}}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.arch.valid(), c.valid) << testing::PrintToString(c.arch.dilations);
}

TEST(LearnedArch, ValueCounts) {
    // The worked examples: gru 2 inputs, width 8 holds 8 x (6 + 24 + 5) + 1; tcn 1 input, width 4, kernel 3
    // and four layers holds 4 x (1 + 4 x 14 + 1) + 1.
    EXPECT_EQ(gru(2, 8).network_values(), 281u);
    EXPECT_EQ(tcn(1, 4, 3, {1, 2, 4, 8}).network_values(), 233u);
    // The largest tcn by width, inputs, kernel and layers is counted a second way by the blob
    // helper, which would expose a formula that fits only the small example.
    EXPECT_EQ(tcn(8, 64, 8, std::vector<std::uint64_t>(16, 1)).network_values(),
              korvane_test::values_of(tcn(8, 64, 8, std::vector<std::uint64_t>(16, 1))));
}

TEST(LearnedBase64, StrictDecoding) {
    using toskel::neural::decode_base64_strict;
    // Five bytes are 40 bits, which take seven characters and leave two unused bits that must be
    // zero.
    const std::vector<std::uint8_t> bytes = {0xde, 0xad, 0xbe, 0xef, 0x01};
    const std::string plain = korvane_test::base64(bytes, false);  // "3q2+7wE"
    // Padding at the end is optional and its length is not checked: one sign would be the regular
    // amount for seven characters, yet none, two and four decode to the same bytes.
    for (const std::string& text : {plain, plain + "=", plain + "==", plain + "===="}) {
        const auto out = decode_base64_strict(text);
        ASSERT_TRUE(out) << text;
        EXPECT_EQ(*out, bytes) << text;
    }
    EXPECT_EQ(decode_base64_strict(""), std::vector<std::uint8_t>{});
    EXPECT_EQ(decode_base64_strict("QQ=="), std::vector<std::uint8_t>{'A'});

    // Each text breaks one rule. In the first, two characters carry 12 bits for one byte, so the
    // low four bits of the second must be zero; R stands for 17, or 010001, and leaves a one
    // there.
    const char* refused[] = {
        "QR==",      // the unused low bits of the last character are not zero
        "QUJ=",      // likewise for a three-character group
        "QUJDR",     // a single character cannot make a byte
        "QU=J",      // padding inside the text
        "3q2-7wE",   // URL-safe alphabet
        "3q2_7wE",
        "QUJD RA",   // white space
        "QUJD\nRA",
    };
    for (const char* text : refused) EXPECT_FALSE(decode_base64_strict(text)) << text;
}

// A record of the worked gru example with a blob of `floats` values, all finite.
Learned gru_record(std::size_t floats) {
    // The network takes 281 floats and the cabinet 16, so 297 makes a playable record, and any
    // other count gives a blob of the wrong length with everything else in order.
    Learned l;
    l.arch = gru(2, 8);
    l.in_gain = {1.0f, 0.5f};
    l.cab_taps = 16;
    std::vector<float> v(floats);
    // Each value encodes its own index, so a test can tell from a value which blob position it
    // came from.
    for (std::size_t i = 0; i < floats; ++i) v[i] = 0.001f * float(i);
    l.weights = blob(v);
    return l;
}

TEST(LearnedModel, UnpackSplitsNetworkAndCabinet) {
    const Learned l = gru_record(297);
    std::string why;
    const auto m = Model::unpack(l, &why);
    ASSERT_TRUE(m) << why;
    EXPECT_EQ(m->net().size(), 281u);
    ASSERT_EQ(m->cab().size(), 16u);
    // Index 280 is the last network float and the cabinet starts right after it at 281, so a split
    // that is off by one shows up at either end.
    EXPECT_EQ(m->net()[280], 0.001f * 280.0f);
    EXPECT_EQ(m->cab()[0], 0.001f * 281.0f);
    EXPECT_EQ(m->cab()[15], 0.001f * 296.0f);
    EXPECT_EQ(m->in_gain, l.in_gain);
    EXPECT_EQ(m->arch, l.arch);

    // The blob with and without its padding unpacks alike.
    Learned bare = l;
    while (!bare.weights.empty() && bare.weights.back() == '=') bare.weights.pop_back();
    const auto m2 = Model::unpack(bare);
    ASSERT_TRUE(m2);
    EXPECT_EQ(m2->values, m->values);
}

TEST(LearnedModel, PlayabilityRules) {
    struct Case {
        const char* what;
        Learned record;
        const char* reason;  // a fragment of the refusal; nullptr when playable
    };
    // Starts from the playable record and changes one thing, so that the refusal can be traced to
    // that change.
    auto with = [](auto change) {
        Learned l = gru_record(297);
        change(l);
        return l;
    };
    // Records whose blob matches their own shape, so only the rule under test can refuse them.
    auto shaped = [](Arch arch, std::size_t cab_taps, std::size_t inputs_given) {
        // The number of gains is passed apart from the architecture, so it can be made to disagree
        // with the inputs while the blob length still fits.
        Learned l;
        l.arch = arch;
        l.in_gain.assign(inputs_given, 1.0f);
        l.cab_taps = cab_taps;
        l.weights = blob(std::vector<float>(korvane_test::values_of(arch) + cab_taps, 0.01f));
        return l;
    };
    // The two non-finite rows share this buffer, and the order of the rows matters, since a braced
    // list is evaluated from first to last. The NaN goes in at 100, among the network values; the
    // next row clears it and puts an infinity at 296, the last cabinet tap, so both parts of the
    // blob are covered.
    std::vector<float> bad(297, 0.0f);
    // The length refusals name the bytes needed: 281 + 16 floats of 4 bytes each make 1188.
    const Case cases[] = {
        {"the worked example", gru_record(297), nullptr},
        {"one float short", gru_record(296), "needs 1188"},
        {"one float long", gru_record(298), "needs 1188"},
        {"a NaN", with([&](Learned& l) {
             bad[100] = std::numeric_limits<float>::quiet_NaN();
             l.weights = blob(bad);
         }), "not finite"},
        {"an infinity", with([&](Learned& l) {
             bad[100] = 0.0f;
             bad[296] = std::numeric_limits<float>::infinity();
             l.weights = blob(bad);
         }), "not finite"},
        {"URL-safe alphabet", with([](Learned& l) {
             for (char& c : l.weights) c = c == '+' ? '-' : c == '/' ? '_' : c;
             l.weights += "-_";  // make sure the text holds one
         }), "base64"},
        {"width 0", shaped(gru(2, 0), 16, 2), "architecture"},
        {"width 65", shaped(gru(2, 65), 16, 2), "architecture"},
        {"inputs 9", shaped(gru(9, 4), 16, 9), "architecture"},
        {"17 dilations", shaped(tcn(1, 4, 3, std::vector<std::uint64_t>(17, 1)), 16, 1), "architecture"},
        {"dilation 4097", shaped(tcn(1, 2, 2, {1, 4097}), 16, 1), "architecture"},
        {"tcn without a kernel", shaped(tcn(1, 4, 0, {1, 2}), 16, 1), "architecture"},
        {"gru with dilations", shaped(Arch{Kind::gru, 1, 4, 3, {1, 2}}, 16, 1), nullptr},
        {"tcn example", shaped(tcn(1, 4, 3, {1, 2, 4, 8}), 64, 1), nullptr},
        {"cab_taps 15", shaped(gru(1, 4), 15, 1), "cab_taps"},
        {"cab_taps 16", shaped(gru(1, 4), 16, 1), nullptr},
        {"cab_taps 8192", shaped(gru(1, 4), 8192, 1), nullptr},
        {"cab_taps 8193", shaped(gru(1, 4), 8193, 1), "cab_taps"},
        {"in_gain one short", shaped(gru(2, 4), 16, 1), "in_gain"},
        {"in_gain one long", shaped(gru(2, 4), 16, 3), "in_gain"},
        {"in_gain not finite", with([](Learned& l) { l.in_gain[1] = std::numeric_limits<float>::infinity(); }),
         "gain"},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto m = Model::unpack(c.record, &why);
        if (!c.reason) {
            EXPECT_TRUE(m) << c.what << ": " << why;
        } else {
            EXPECT_FALSE(m) << c.what;
            // Matching a fragment of the reason, not just the refusal, shows that the intended
            // rule fired and not another one that happened to fail first.
            EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
        }
    }
    // A tcn record of the worked shape needs 233 network floats plus its taps.
    EXPECT_EQ(Model::unpack(shaped(tcn(1, 4, 3, {1, 2, 4, 8}), 64, 1))->net().size(), 233u);
}

TEST(LearnedJson, ReadsBothFormsAndRefusesBadOnes) {
    // The quotes are part of this string, so it can be spliced into the JSON texts below as a
    // complete value.
    const std::string weights = "\"" + blob(std::vector<float>(297, 0.0f)) + "\"";
    struct Case {
        std::string text;
        const char* error;  // nullptr: reads
    };
    // A record may be a map or a sequence, and so may its architecture. Maps take their fields in
    // any order and skip unknown ones, but refuse a repeated field; sequences go by position and
    // may drop trailing optional values. The width 18446744073709551616 is 2^64, one more than an
    // unsigned 64-bit integer holds, so the JSON reader delivers it as floating point and it is
    // refused by type.
    const Case cases[] = {
        {R"({"arch":{"kind":"gru","inputs":2,"width":8},"in_gain":[1,0.5],"cab_taps":16,"weights":)" + weights + "}",
         nullptr},
        {R"({"weights":)" + weights + R"(,"cab_taps":16,"extra":[1,{"x":2}],"in_gain":[1,0.5],)"
                                      R"("arch":{"width":8,"inputs":2,"kind":{"gru":null},"note":"x"}})",
         nullptr},
        {R"([["gru",2,8],[1,0.5],16,)" + weights + ",true]", nullptr},
        {R"([["tcn",1,4,3,[1,2]],[1],16,"",false])", nullptr},
        {R"({"arch":{"inputs":2,"width":8},"in_gain":[],"cab_taps":16,"weights":""})", "missing field `kind`"},
        {R"({"arch":{"kind":"gru","width":8},"in_gain":[],"cab_taps":16,"weights":""})", "missing field `inputs`"},
        {R"({"arch":{"kind":"gru","inputs":8},"in_gain":[],"cab_taps":16,"weights":""})", "missing field `width`"},
        {R"({"in_gain":[],"cab_taps":16,"weights":""})", "missing field `arch`"},
        {R"({"arch":["gru",1,1],"cab_taps":16,"weights":""})", "missing field `in_gain`"},
        {R"({"arch":["gru",1,1],"in_gain":[],"weights":""})", "missing field `cab_taps`"},
        {R"({"arch":["gru",1,1],"in_gain":[],"cab_taps":16})", "missing field `weights`"},
        {R"({"arch":{"kind":"GRU","inputs":1,"width":1},"in_gain":[],"cab_taps":16,"weights":""})",
         "unknown variant `GRU`, expected `tcn` or `gru`"},
        {R"({"arch":{"kind":{"gru":1},"inputs":1,"width":1},"in_gain":[],"cab_taps":16,"weights":""})",
         "invalid type"},
        {R"({"arch":["gru",1],"in_gain":[],"cab_taps":16,"weights":""})",
         "invalid length 2, expected a network layout as a sequence of 3 to 5 values"},
        {R"([["gru",1,1],[],16])", "invalid length 3, expected a learned network as a sequence of 4 to 5 values"},
        {R"(7)", "invalid type: integer `7`, expected a learned network (a map, or a sequence of its values)"},
        {R"({"arch":{"kind":"gru","inputs":-1,"width":1},"in_gain":[],"cab_taps":16,"weights":""})",
         "invalid value: integer `-1`"},
        {R"({"arch":{"kind":"gru","inputs":1.5,"width":1},"in_gain":[],"cab_taps":16,"weights":""})",
         "invalid type: floating point"},
        {R"({"arch":{"kind":"gru","inputs":1,"width":18446744073709551616},"in_gain":[],"cab_taps":16,"weights":""})",
         "invalid type: floating point"},
        {R"({"arch":["tcn",1,1,2,[1,-2]],"in_gain":[],"cab_taps":16,"weights":""})", "invalid value"},
        {R"({"arch":["gru",1,1],"in_gain":["1"],"cab_taps":16,"weights":""})", "invalid type: string \"1\""},
        {R"({"arch":["gru",1,1],"in_gain":[],"cab_taps":16,"weights":7})", "invalid type: integer `7`"},
        {R"({"arch":["gru",1,1],"in_gain":[],"cab_taps":16,"weights":"","solo":1})", "expected a boolean"},
        {R"({"arch":{"kind":"gru","width":2,"inputs":1,"width":3},"in_gain":[],"cab_taps":16,"weights":""})",
         "duplicate field `width`"},
        {R"({"arch":["gru",1,1],"in_gain":[],"cab_taps":16,"weights":"","cab_taps":16})",
         "duplicate field `cab_taps`"},
        {R"({"arch":["gru",1,1],"in_gain":[],)", "not a JSON document"},
    };
    for (const Case& c : cases) {
        const auto r = toskel::neural::parse_learned(c.text);
        if (!c.error) {
            EXPECT_TRUE(r) << c.text << ": " << r.error();
        } else {
            EXPECT_FALSE(r) << c.text;
            // The expected text need only occur somewhere in the message, so the parser can add
            // context around it without breaking these rows.
            EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << ": " << r.error();
        }
    }

    // By position, the outer values are arch, in_gain, cab_taps, weights and solo; the inner ones
    // are kind, inputs, width, kernel and dilations.
    const auto array_form = toskel::neural::parse_learned(R"([["tcn",1,4,3,[1,2]],[1],16,"",true])");
    ASSERT_TRUE(array_form);
    EXPECT_EQ(array_form->arch, tcn(1, 4, 3, {1, 2}));
    EXPECT_TRUE(array_form->solo);
    // Leaving out kernel, dilations and solo gives 0, an empty list and false. Reading checks only
    // the form: these two characters of weights are far too few for the shape, and judging that is
    // left to Model::unpack.
    const auto defaults = toskel::neural::parse_learned(
        R"({"arch":{"kind":"gru","inputs":1,"width":2},"in_gain":[3],"cab_taps":17,"weights":"AA"})");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->arch.kernel, 0u);
    EXPECT_TRUE(defaults->arch.dilations.empty());
    EXPECT_FALSE(defaults->solo);
    EXPECT_EQ(defaults->cab_taps, 17u);
    EXPECT_EQ(defaults->weights, "AA");
}

TEST(LearnedJson, WritesInTableOrderAndReadsBack) {
    Learned l;
    l.arch = tcn(2, 4, 3, {1, 2});
    l.in_gain = {0.1f, 3.0f};
    l.cab_taps = 16;
    l.weights = "AAAA==";
    // The whole text is compared, so field order counts. A false solo is left out, the gain 0.1f
    // is written as 0.1 and not as its longer double expansion, and the weights are copied as text
    // with their padding untouched.
    EXPECT_EQ(toskel::neural::learned_to_json(l).dump(),
              R"({"arch":{"kind":"tcn","inputs":2,"width":4,"kernel":3,"dilations":[1,2]},)"
              R"("in_gain":[0.1,3.0],"cab_taps":16,"weights":"AAAA=="})");
    l.solo = true;
    l.arch = gru(2, 4);
    // These gains test the float round trip: a third has no finite decimal form, and 16777217 is
    // 2^24 + 1, which a float cannot hold, so the stored value is already 16777216.
    l.in_gain = {1.0f / 3.0f, 16777217.0f};
    const std::string text = toskel::neural::learned_to_json(l).dump();
    // A gru still writes its unused kernel and dilations, and a true solo comes last, just before
    // the closing brace.
    EXPECT_NE(text.find(R"("kernel":0,"dilations":[])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(,"solo":true})"), std::string::npos) << text;
    const auto back = toskel::neural::parse_learned(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, l);
}

TEST(LearnedRecord, Equality) {
    const Learned a = korvane_test::random_learned(gru(2, 4), 1);
    Learned b = a;
    EXPECT_EQ(a, b);
    b.solo = !a.solo;
    EXPECT_NE(a, b);
    b = a;
    b.weights += "=";  // decodes alike but is another text
    EXPECT_NE(a, b);
    b = a;
    // Dilations have no effect on a gru, yet they count here: equality compares the record as
    // stored, not how it would play.
    b.arch.dilations = {1};
    EXPECT_NE(a, b);
    b = a;
    // NaN differs from itself, so a record holding one is unequal even to itself. Code that looks
    // for changes by comparing records would see such a one as changed every time.
    b.in_gain[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(b, b);
}

}  // namespace

// Reading ".nam" files into capture records: the fixture captures, the record's fields and queries, its JSON
// form, every refusal text, and files made to break the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nam_files.h"
#include "toskel/nam/capture.h"
#include "toskel/nam/net.h"

namespace {

using nam_files::ArraySpec;
using nam_files::json;
using toskel::nam::Capture;
using toskel::nam::Net;

// A small valid WaveNet text, with root members replaced or added by `edit`.
std::string small_wavenet(const std::function<void(json&)>& edit = {}) {
    const std::vector<ArraySpec> arrays{ArraySpec{}};
    json root = json::parse(nam_files::capture_text("WaveNet", nam_files::wavenet_config(arrays),
                                                    nam_files::random_weights(nam_files::wavenet_weight_count(arrays), 1)));
    if (edit) edit(root);
    return root.dump();
}

Capture parsed(const std::string& text, const std::string& path = "amp.nam") {
    auto c = Capture::parse(text, path);
    EXPECT_TRUE(c.ok()) << c.error();
    return c.ok() ? *c : Capture{};
}

TEST(NamCapture, FixtureCapturesLoadWithTheirDescriptions) {
    struct Case {
        const char* file;
        const char* name;
        const char* about;
        const char* version;
        double rate;
    };
    const Case cases[] = {
        {"wavenet.nam", "Test Model", "WaveNet, 3 channels, 2 + 1 layers", "0.5.4", 48000},
        {"lstm.nam", "Test LSTM", "LSTM, 1 x 3 hidden", "0.5.4", 48000},
        {"my_model.nam", "my_model", "WaveNet (standard), 16 channels, 10 + 10 layers", "0.5.0", 48000},
        {"lite.nam", "lite", "WaveNet (lite), 12 channels, 7 + 13 layers", "0.5.0", 48000},
        {"feather.nam", "feather", "WaveNet (feather), 8 channels, 7 + 13 layers", "0.5.0", 48000},
    };
    for (const Case& c : cases) {
        const std::string text = nam_files::read_fixture(c.file);
        ASSERT_FALSE(text.empty()) << c.file;
        auto cap = Capture::parse(text, std::string("/some/dir/") + c.file);
        ASSERT_TRUE(cap.ok()) << c.file << ": " << cap.error();
        EXPECT_EQ(cap->name, c.name);
        EXPECT_EQ(cap->file, c.file);
        EXPECT_EQ(cap->about(), c.about);
        EXPECT_EQ(cap->version, c.version);
        EXPECT_EQ(cap->sample_rate, c.rate);
        EXPECT_FALSE(cap->has_cab());
        // The weight text holds exactly the file's numbers as 32-bit floats.
        const json doc = json::parse(text);
        const auto weights = cap->weight_list();
        ASSERT_TRUE(weights.has_value());
        ASSERT_EQ(weights->size(), doc["weights"].size());
        for (std::size_t i = 0; i < weights->size(); ++i)
            ASSERT_EQ((*weights)[i], static_cast<float>(doc["weights"][i].get<double>())) << c.file << " " << i;
    }
}

TEST(NamCapture, MetadataOfTheTinyCaptures) {
    const Capture c = parsed(nam_files::read_fixture("wavenet.nam"), "wavenet.nam");
    EXPECT_EQ(c.gear, "Korvane Seeded test amp");  // gear_make and gear_model
    EXPECT_EQ(c.gear_type, "amp");
    EXPECT_EQ(c.tone_type, "clean");
    EXPECT_EQ(c.modeled_by, "Korvane fixtures");
    ASSERT_TRUE(c.loudness.has_value());
    EXPECT_DOUBLE_EQ(*c.loudness, -20.25);
    EXPECT_EQ(c.architecture, "WaveNet");
    const Capture none = parsed(nam_files::read_fixture("my_model.nam"), "my_model.nam");
    EXPECT_EQ(none.gear, "");
    EXPECT_FALSE(none.loudness.has_value());
}

TEST(NamCapture, SampleRateKeptOnlyInRange) {
    struct Case {
        json value;  // null: key absent
        bool present;
        double want;
    };
    const Case cases[] = {
        {384000, true, 384000},   {8000, true, 8000},     {44100.5, true, 44100.5}, {384001, true, 48000},
        {7999, true, 48000},      {"48000", true, 48000}, {nullptr, true, 48000},   {nullptr, false, 48000},
        {96000, true, 96000},     {-44100, true, 48000},
    };
    for (const Case& c : cases) {
        const Capture cap = parsed(small_wavenet([&](json& r) {
            if (c.present) r["sample_rate"] = c.value;
        }));
        EXPECT_EQ(cap.sample_rate, c.want) << c.value.dump();
    }
}

TEST(NamCapture, NameAndFileFromMetadataOrPath) {
    struct Case {
        json name;  // null: no metadata name
        std::string path;
        const char* want_name;
        const char* want_file;
    };
    const Case cases[] = {
        {"  Plexi  ", "x/amp.nam", "Plexi", "amp.nam"},
        {"   ", "dir/My Amp.nam", "My Amp", "My Amp.nam"},
        {nullptr, "", "NAM capture", ""},
        {nullptr, "a/b.tar.nam", "b.tar", "b.tar.nam"},
        {nullptr, "a/.hidden", ".hidden", ".hidden"},
        {nullptr, "amp.", "amp", "amp."},
        {nullptr, "/", "NAM capture", ""},
        {nullptr, "a/..", "NAM capture", ""},
        {nullptr, "a/b/", "b", "b"},
        {nullptr, "a/\xff\xfe.nam", "NAM capture", ""},
        {5, "x/five.nam", "five", "five.nam"},
    };
    for (const Case& c : cases) {
        const Capture cap = parsed(small_wavenet([&](json& r) {
                                       if (!c.name.is_null()) r["metadata"] = {{"name", c.name}};
                                   }),
                                   c.path);
        EXPECT_EQ(cap.name, c.want_name) << c.path;
        EXPECT_EQ(cap.file, c.want_file) << c.path;
    }
}

TEST(NamCapture, GearTextsTrimmedAndJoined) {
    struct Case {
        json metadata;
        const char* gear;
        const char* gear_type;
    };
    const Case cases[] = {
        {{{"gear_make", "  Mesa "}, {"gear_model", ""}}, "Mesa", ""},
        {{{"gear_make", "Mesa"}, {"gear_model", " Mark IV"}}, "Mesa Mark IV", ""},
        {{{"gear_model", "Mark IV"}}, "Mark IV", ""},
        {{{"gear_make", ""}, {"gear_model", "  "}, {"gear_type", " amp_cab "}}, "", "amp_cab"},
        {{{"gear_make", 7}, {"gear_type", true}}, "", ""},
        {json::array({1, 2}), "", ""},
    };
    for (const Case& c : cases) {
        const Capture cap = parsed(small_wavenet([&](json& r) { r["metadata"] = c.metadata; }));
        EXPECT_EQ(cap.gear, c.gear) << c.metadata.dump();
        EXPECT_EQ(cap.gear_type, c.gear_type) << c.metadata.dump();
    }
}

TEST(NamCapture, VersionUntrimmedAndLoudnessOnlyWhenANumber) {
    const Capture a = parsed(small_wavenet([](json& r) {
        r["version"] = "0.5.4 ";
        r["metadata"] = {{"loudness", -18.5}, {"tone_type", " crunch "}, {"modeled_by", " me "}};
    }));
    EXPECT_EQ(a.version, "0.5.4 ");
    ASSERT_TRUE(a.loudness.has_value());
    EXPECT_EQ(*a.loudness, -18.5);
    EXPECT_EQ(a.tone_type, "crunch");
    EXPECT_EQ(a.modeled_by, "me");
    const Capture b = parsed(small_wavenet([](json& r) {
        r["version"] = 5;
        r["metadata"] = {{"loudness", "-18"}};
    }));
    EXPECT_EQ(b.version, "");
    EXPECT_FALSE(b.loudness.has_value());
}

TEST(NamCapture, CabinetTestByGearType) {
    struct Case {
        const char* gear_type;
        bool cab;
    };
    const Case cases[] = {{"cab", true},      {"amp_CAB", true}, {"Full_Rig", true}, {"STUDIO", true},
                          {"full rig", false}, {"amp", false},    {"", false},        {"pedal", false},
                          {"studio amp", false}};
    for (const Case& c : cases) {
        Capture cap;
        cap.gear_type = c.gear_type;
        EXPECT_EQ(cap.has_cab(), c.cab) << c.gear_type;
    }
}

TEST(NamCapture, WeightTextWithOrWithoutPaddingDecodesAlike) {
    Capture c;
    c.weights = "AACAPwAAAEA";  // 1.0f, 2.0f
    const auto plain = c.weight_list();
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, (std::vector<float>{1.0f, 2.0f}));
    c.weights = "AACAPwAAAEA=";
    EXPECT_EQ(c.weight_list(), plain);
    c.weights = "AACAPwAAAEAB";  // a final partial group is ignored
    EXPECT_EQ(c.weight_list(), plain);
    c.weights = "AACAPw*AAEA";
    EXPECT_FALSE(c.weight_list().has_value());
    c.weights = "AACAP=AAAEA";
    EXPECT_FALSE(c.weight_list().has_value());
}

TEST(NamCapture, AboutShowsWhatTheConfigurationHolds) {
    struct Case {
        const char* architecture;
        json config;
        const char* about;
    };
    const Case cases[] = {
        {"LSTM", {{"num_layers", 2}}, "LSTM, 2 x 0 hidden"},
        {"LSTM", {{"num_layers", 1}, {"hidden_size", 16}}, "LSTM, 1 x 16 hidden"},
        {"ConvNet", {{"channels", 8}}, "ConvNet"},
        {"Linear", {{"receptive_field", 32}}, "Linear, 32 taps"},
        {"Linear", {{"receptive_field", 32.0}}, "Linear, 0 taps"},
        {"WaveNet", {{"layers", {{{"channels", 4}, {"dilations", {1, 2}}}}}}, "WaveNet (nano), 4 channels, 2 layers"},
        {"WaveNet", {{"layers", {{{"channels", 5}}, {{"dilations", {1}}}}}}, "WaveNet, 5 channels, 0 + 1 layers"},
        {"WaveNet", {{"layers", json::array()}}, "WaveNet, 0 channels,  layers"},
        {"WaveNet", nullptr, "WaveNet, 0 channels,  layers"},
    };
    for (const Case& c : cases) {
        Capture cap;
        cap.architecture = c.architecture;
        cap.config = c.config.dump();
        EXPECT_EQ(cap.about(), c.about) << c.config.dump();
    }
}

TEST(NamCapture, JsonFormRoundTripsAndKeepsKeyOrder) {
    const Capture c = parsed(nam_files::read_fixture("wavenet.nam"), "wavenet.nam");
    const std::string text = c.to_json();
    EXPECT_EQ(text.find("{\"name\":\"Test Model\",\"file\":\"wavenet.nam\",\"architecture\":\"WaveNet\",\"config\":"), 0u);
    EXPECT_LT(text.find("\"sample_rate\":"), text.find("\"version\":"));
    EXPECT_LT(text.find("\"modeled_by\":"), text.find("\"loudness\":"));
    auto back = Capture::from_json(text);
    ASSERT_TRUE(back.ok()) << back.error();
    ASSERT_TRUE(back->has_value());
    EXPECT_TRUE(**back == c);

    // Empty texts and no loudness are left out.
    const Capture bare = parsed(nam_files::read_fixture("my_model.nam"), "my_model.nam");
    const json doc = json::parse(bare.to_json());
    EXPECT_EQ(doc.size(), 7u);  // name, file, architecture, config, weights, sample_rate, version
    json dom;
    toskel::nam::write_json(dom, std::nullopt);
    EXPECT_TRUE(dom.is_null());
    toskel::nam::write_json(dom, bare);
    auto read = toskel::nam::read_json(dom);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_TRUE(read->value() == bare);
}

TEST(NamCapture, JsonFormReadingRules) {
    struct Case {
        const char* text;
        const char* error;  // empty: reads
    };
    const Case cases[] = {
        {"null", ""},
        {R"({"name":"a","architecture":"LSTM","config":null,"weights":"","sample_rate":100})", ""},
        {R"({"name":"a","architecture":"LSTM","config":{},"weights":""})", "missing field `sample_rate`"},
        {R"({"architecture":"LSTM","config":{},"weights":"","sample_rate":1})", "missing field `name`"},
        {R"({"name":"a","name":"b","architecture":"LSTM","config":{},"weights":"","sample_rate":1})",
         "duplicate field `name`"},
        {R"({"name":"a","architecture":"LSTM","config":{},"weights":"","sample_rate":1,"extra":1,"extra":2})", ""},
        {R"(["a","f","LSTM",{},"",48000])", ""},
        {R"(["a","f","LSTM",{},""])", "invalid length 5, expected a sequence of 6 to 12 fields"},
        {R"({"name":5,"architecture":"LSTM","config":{},"weights":"","sample_rate":1})",
         "\"name\": invalid type: integer `5`, expected a string"},
        {R"(["a","f","LSTM",{},"",true])", "\"sample_rate\": invalid type: boolean `true`, expected a number"},
        {R"(true)", "invalid type: boolean `true`, expected a capture (a map, or a sequence of its fields)"},
    };
    for (const Case& c : cases) {
        auto r = Capture::from_json(c.text);
        if (*c.error) {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        } else {
            EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
        }
    }
    // Values are taken as written: no clamping of the rate, no network built.
    auto low = Capture::from_json(R"({"name":"a","architecture":"LSTM","config":null,"weights":"","sample_rate":100})");
    ASSERT_TRUE(low.ok());
    EXPECT_EQ((*low)->sample_rate, 100.0);
    EXPECT_EQ((*low)->file, "");
    EXPECT_FALSE((*low)->loudness.has_value());
    EXPECT_FALSE(Capture::from_json("null")->has_value());
}

TEST(NamCapture, EqualityComparesEveryField) {
    const Capture a = parsed(nam_files::read_fixture("lstm.nam"), "lstm.nam");
    Capture b = a;
    EXPECT_TRUE(a == b);
    b.loudness.reset();
    Capture c = b;
    c.loudness = 0.0;
    EXPECT_FALSE(b == c);
    Capture d = a;
    d.config = json::parse(a.config).dump();  // the same value
    EXPECT_TRUE(a == d);
    d.version += " ";
    EXPECT_FALSE(a == d);
}

// Every refusal text of the reader and the builder, each from a file made to trigger it.
TEST(NamCapture, EveryRefusalOfAFile) {
    const std::vector<ArraySpec> one{ArraySpec{}};
    const json good = nam_files::wavenet_config(one);
    const std::size_t good_count = nam_files::wavenet_weight_count(one);
    auto wavenet = [&](const json& config, std::size_t count) {
        return nam_files::capture_text("WaveNet", config, nam_files::random_weights(count, 3));
    };
    auto with_array = [&](const std::function<void(json&)>& edit) {
        json config = good;
        edit(config["layers"][0]);
        return wavenet(config, good_count);
    };
    auto one_array = [&](const std::function<void(ArraySpec&)>& edit) {
        ArraySpec a;
        edit(a);
        return wavenet(nam_files::wavenet_config({a}), nam_files::wavenet_weight_count({a}));
    };
    auto two_arrays = [&](int head_of_first, int channels_of_second) {
        ArraySpec a;
        a.head_size = head_of_first;
        ArraySpec b;
        b.channels = channels_of_second;
        b.input_size = 4;
        return wavenet(nam_files::wavenet_config({a, b}), nam_files::wavenet_weight_count({a, b}));
    };
    auto lstm = [&](const json& config, std::size_t count) {
        return nam_files::capture_text("LSTM", config, nam_files::random_weights(count, 4));
    };
    auto linear = [&](int taps, bool bias, std::size_t count) {
        return nam_files::capture_text("Linear", nam_files::linear_config(taps, bias), nam_files::random_weights(count, 5));
    };
    const std::string parametric =
        "this capture takes extra control inputs (a parametric model); Toskel plays single-input captures";
    const std::string newer = "this capture uses a newer NAM WaveNet layout Toskel can't play yet";
    const std::string unusable = "this capture's WaveNet has an unusable size";
    const std::string fewer = "the capture has fewer weights than its architecture needs (a damaged or unsupported file)";
    const std::string fewer_end = "the capture has fewer weights than its architecture needs";
    const std::string more = "the capture has more weights than its architecture uses (a damaged or unsupported file)";

    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"root array", "[1, 2]", "not a NAM capture: no \"architecture\""},
        {"architecture a number", small_wavenet([](json& r) { r["architecture"] = 5; }),
         "not a NAM capture: no \"architecture\""},
        {"no config", small_wavenet([](json& r) { r.erase("config"); }), "not a NAM capture: no \"config\""},
        {"no weights", small_wavenet([](json& r) { r.erase("weights"); }), "not a NAM capture: no \"weights\""},
        {"weights an object", small_wavenet([](json& r) { r["weights"] = json::object(); }),
         "not a NAM capture: no \"weights\""},
        {"weight a text", small_wavenet([](json& r) { r["weights"][3] = "0.5"; }),
         "not a NAM capture: weights are not numbers"},
        {"weight true", small_wavenet([](json& r) { r["weights"].push_back(true); }),
         "not a NAM capture: weights are not numbers"},
        {"weight null", small_wavenet([](json& r) { r["weights"][0] = nullptr; }),
         "not a NAM capture: weights are not numbers"},
        {"weight an array", small_wavenet([](json& r) { r["weights"][0] = json::array({1}); }),
         "not a NAM capture: weights are not numbers"},
        {"ConvNet", small_wavenet([](json& r) { r["architecture"] = "ConvNet"; }),
         "this is a NAM ConvNet capture; Toskel plays WaveNet, LSTM and Linear captures (nearly every capture is a "
         "WaveNet)"},
        {"unknown architecture", small_wavenet([](json& r) { r["architecture"] = "wavenet"; }),
         "this capture's architecture (wavenet) is not one Toskel can play yet"},
        {"channels a float", with_array([](json& a) { a["channels"] = 4.0; }),
         "this capture's layout has \"channels\" out of range (floating point `4.0`, where it takes a whole number "
         "from 0 written without a point)"},
        {"kernel negative", with_array([](json& a) { a["kernel_size"] = -3; }),
         "this capture's layout has \"kernel_size\" out of range (integer `-3`, where it takes a whole number from 0 "
         "written without a point)"},
        {"input_size missing", with_array([](json& a) { a.erase("input_size"); }),
         "this capture's layout is missing \"input_size\" (a newer or unknown NAM format)"},
        {"config head", wavenet(json{{"layers", good["layers"]}, {"head", json::object()}}, good_count),
         "this capture uses a WaveNet head Toskel can't play yet (a newer NAM format)"},
        {"config not an object", wavenet(json::array(), good_count), "this capture's WaveNet has no layers"},
        {"layers not an array", wavenet(json{{"layers", 5}}, good_count), "this capture's WaveNet has no layers"},
        {"array head null", with_array([](json& a) { a["head"] = nullptr; }), newer},
        {"array film", with_array([](json& a) { a["film"] = false; }), newer},
        {"gating mode blended", with_array([](json& a) { a["gating_mode"] = "blended"; }), newer},
        {"gating mode null", with_array([](json& a) { a["gating_mode"] = nullptr; }), newer},
        {"condition size 2", with_array([](json& a) { a["condition_size"] = 2; }), parametric},
        {"no dilations", with_array([](json& a) { a.erase("dilations"); }), "WaveNet layer without dilations"},
        {"dilations a number", with_array([](json& a) { a["dilations"] = 1; }), "WaveNet layer without dilations"},
        {"channels 0", with_array([](json& a) { a["channels"] = 0; }), unusable},
        {"channels 257", with_array([](json& a) { a["channels"] = 257; }), unusable},
        {"kernel 0", with_array([](json& a) { a["kernel_size"] = 0; }), unusable},
        {"kernel 65", with_array([](json& a) { a["kernel_size"] = 65; }), unusable},
        {"empty dilations", with_array([](json& a) { a["dilations"] = json::array(); }), unusable},
        {"dilation 0", with_array([](json& a) { a["dilations"] = {1, 0}; }), unusable},
        {"dilation a text", with_array([](json& a) { a["dilations"] = {1, "2"}; }), unusable},
        {"dilation 65537", with_array([](json& a) { a["dilations"] = {65537}; }), unusable},
        {"unknown activation", with_array([](json& a) { a["activation"] = "Swish"; }),
         "this capture uses an activation Toskel can't play yet (\"Swish\")"},
        {"activation object of two entries",
         with_array([](json& a) { a["activation"] = {{"type", "Tanh"}, {"alpha", 0.1}}; }),
         "this capture uses an activation Toskel can't play yet ({\"alpha\":0.1,\"type\":\"Tanh\"})"},
        {"activation absent", with_array([](json& a) { a.erase("activation"); }),
         "this capture uses an activation Toskel can't play yet (null)"},
        {"activation a number", with_array([](json& a) { a["activation"] = 1; }),
         "this capture uses an activation Toskel can't play yet (1)"},
        {"arrays do not chain", two_arrays(2, 3), "this capture's WaveNet arrays don't fit together"},
        {"no arrays", wavenet(json{{"layers", json::array()}}, 1), "this capture's WaveNet is not mono in, mono out"},
        {"two inputs", one_array([](ArraySpec& a) { a.input_size = 2; }), "this capture's WaveNet is not mono in, mono out"},
        {"two outputs", one_array([](ArraySpec& a) { a.head_size = 2; }), "this capture's WaveNet is not mono in, mono out"},
        {"inside a matrix", wavenet(good, good_count - 7), fewer},
        {"no head scale", wavenet(good, good_count - 1), fewer_end},
        {"one weight extra", wavenet(good, good_count + 1), more},
        {"no weights at all", wavenet(good, 0), fewer},
        {"lstm two inputs", lstm(json{{"num_layers", 1}, {"input_size", 2}, {"hidden_size", 3}}, 70), parametric},
        {"lstm no hidden size", lstm(json{{"num_layers", 1}, {"input_size", 1}}, 70),
         "this capture's layout is missing \"hidden_size\" (a newer or unknown NAM format)"},
        // A size that is there but is no whole number from 0 is not missing.
        {"lstm hidden size 1e308", lstm(json{{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 1e308}}, 70),
         "this capture's layout has \"hidden_size\" out of range (floating point `1e+308`, where it takes a whole "
         "number from 0 written without a point)"},
        {"lstm hidden size -1", lstm(json{{"num_layers", 1}, {"input_size", 1}, {"hidden_size", -1}}, 70),
         "this capture's layout has \"hidden_size\" out of range (integer `-1`, where it takes a whole number from 0 "
         "written without a point)"},
        {"lstm hidden size text", lstm(json{{"num_layers", 1}, {"input_size", 1}, {"hidden_size", "3"}}, 70),
         "this capture's layout has \"hidden_size\": invalid type: string \"3\", expected a whole number from 0"},
        {"lstm 9 layers", lstm(nam_files::lstm_config(9, 3), 1000), "this capture's LSTM has an unusable size"},
        {"lstm 0 layers", lstm(nam_files::lstm_config(0, 3), 1000), "this capture's LSTM has an unusable size"},
        {"lstm 513 hidden", lstm(nam_files::lstm_config(1, 513), 1000), "this capture's LSTM has an unusable size"},
        {"lstm no head bias", lstm(nam_files::lstm_config(2, 3), nam_files::lstm_weight_count(2, 3) - 1), fewer_end},
        {"lstm short", lstm(nam_files::lstm_config(2, 3), 20), fewer},
        {"lstm extra", lstm(nam_files::lstm_config(1, 3), nam_files::lstm_weight_count(1, 3) + 1), more},
        {"linear missing bias weight", linear(32, true, 32), "this capture's Linear model does not match its weights"},
        {"linear extra", linear(4, false, 5), "this capture's Linear model does not match its weights"},
        {"linear no taps", linear(0, false, 0), "this capture's Linear model does not match its weights"},
        {"linear too long", linear(65537, false, 65537), "this capture's Linear model does not match its weights"},
        {"linear no receptive field", nam_files::capture_text("Linear", json{{"bias", true}}, {1.0, 2.0}),
         "this capture's layout is missing \"receptive_field\" (a newer or unknown NAM format)"},
    };
    for (const Case& c : cases) {
        auto r = Capture::parse(c.text, "x.nam");
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
}

TEST(NamCapture, NotJsonNamesTheReadersReason) {
    for (const char* text : {"", "{", "{\"architecture\": \"WaveNet\",}", "[1 2]", "{} extra"}) {
        auto r = Capture::parse(text, "x.nam");
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().rfind("not a NAM capture (the file is not valid JSON: ", 0), 0u) << r.error();
        EXPECT_NE(r.error().find("line 1, column"), std::string::npos) << r.error();
        EXPECT_EQ(r.error().back(), ')');
    }
}

// The builder refuses what the reader cannot produce but a saved state can hold.
TEST(NamCapture, RecordsFromStatesAreCheckedWhenBuilt) {
    const Capture good = parsed(nam_files::read_fixture("lstm.nam"), "lstm.nam");
    struct Case {
        const char* what;
        std::function<void(Capture&)> edit;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"bad base64", [](Capture& c) { c.weights += "*"; }, "the capture's weights are damaged"},
        {"rate 0", [](Capture& c) { c.sample_rate = 0; }, "this capture's sample rate (0 Hz) is outside 8000 to 384000 Hz"},
        {"rate negative", [](Capture& c) { c.sample_rate = -48000; },
         "this capture's sample rate (-48000 Hz) is outside 8000 to 384000 Hz"},
        {"rate huge", [](Capture& c) { c.sample_rate = 1e12; },
         "this capture's sample rate (1000000000000 Hz) is outside 8000 to 384000 Hz"},
        {"rate not a number", [](Capture& c) { c.sample_rate = std::nan(""); },
         "this capture's sample rate (nan Hz) is outside 8000 to 384000 Hz"},
        {"config not JSON", [](Capture& c) { c.config = "{"; },
         "this capture's layout is missing \"num_layers\" (a newer or unknown NAM format)"},
    };
    for (const Case& c : cases) {
        Capture cap = good;
        c.edit(cap);
        auto net = Net::build(cap);
        ASSERT_FALSE(net.ok()) << c.what;
        EXPECT_EQ(net.error(), c.error) << c.what;
    }
    Capture edge = good;
    edge.sample_rate = 384000;
    EXPECT_TRUE(Net::build(edge).ok());
}

TEST(NamCapture, NonFiniteWeightsAndRunawayNetworksAreRefused) {
    // 1e39 is beyond the 32-bit range: it narrows to infinity.
    const std::string inf_weight = small_wavenet([](json& r) { r["weights"][2] = 1e39; });
    auto a = Capture::parse(inf_weight, "x.nam");
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), "the capture's weights are damaged (a weight is not a finite number)");

    // Huge finite weights with ReLU: the warm-up output overflows.
    ArraySpec s;
    s.activation = "ReLU";
    s.dilations = {1, 2, 4};
    std::vector<double> w = nam_files::random_weights(nam_files::wavenet_weight_count({s}), 6, 1e30);
    for (double& x : w) x = std::fabs(x);
    auto b = Capture::parse(nam_files::capture_text("WaveNet", nam_files::wavenet_config({s}), w), "x.nam");
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), "this capture's network does not settle (its output is not a finite number)");
}

// A network that answers silence or a full-scale input with a number beyond +24 dBFS, or with one that is not
// finite, would deafen a listener or poison what follows it; such files are refused, and a capture that passes
// never answers the loud test excitation with either.
TEST(NamCapture, CapturesThatBlowUpOnALoudInputAreRefused) {
    const std::string too_loud = "this capture's output is far too loud (more than 24 dB above a full-scale input)";
    const std::string loud_silence = "this capture's output is far too loud (above +24 dBFS) on silence";
    const auto edited = [](const char* file, const std::function<void(json&)>& edit) {
        json root = json::parse(nam_files::read_fixture(file));
        edit(root["weights"]);
        return root.dump();
    };
    const auto scaled = [](json& w) {
        for (json& x : w) x = x.get<double>() * 1e6;
    };
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> errors;  // one of these; empty: it may load, but must then stay bounded
    };
    const std::vector<Case> cases = {
        {"lstm head bias 1e38", edited("lstm.nam", [](json& w) { w.back() = 1e38; }), {loud_silence}},
        {"lstm head weight 1e38", edited("lstm.nam", [](json& w) { w[w.size() - 2] = 1e38; }),
         {too_loud, loud_silence, "this capture's output is not a finite number on a loud input"}},
        {"lstm input weight 1e38", edited("lstm.nam", [](json& w) { w[0] = 1e38; }), {}},
        {"lstm weights x 1e6", edited("lstm.nam", scaled), {too_loud, loud_silence}},
        {"wavenet weights x 1e6", edited("wavenet.nam", scaled), {too_loud, loud_silence}},
        // Merely ten or a hundred times too strong is already far beyond any amp.
        {"wavenet weights x 10", edited("wavenet.nam", [](json& w) { for (json& x : w) x = x.get<double>() * 10; }),
         {too_loud, loud_silence}},
        {"lstm weights x 100", edited("lstm.nam", [](json& w) { for (json& x : w) x = x.get<double>() * 100; }),
         {too_loud, loud_silence}},
        {"linear weights x 1e6",
         nam_files::capture_text("Linear", nam_files::linear_config(8, true), nam_files::random_weights(9, 5, 4e5)),
         {too_loud, loud_silence}},
    };
    const std::vector<float> loud = [] {
        std::vector<float> v(48000);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.05f * float(i)) * (i % 4800 < 2400 ? 1.0f : 0.25f);
        return v;
    }();
    for (const Case& c : cases) {
        auto r = Capture::parse(c.text, "x.nam");
        if (c.errors.empty() && r.ok()) {
            auto net = Net::build(*r);
            ASSERT_TRUE(net.ok()) << c.what;
            for (const float x : loud) {
                const float y = net->tick(x);
                ASSERT_TRUE(std::isfinite(y) && std::abs(y) <= 1000.0f) << c.what << ": " << y;
            }
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), r.error()), c.errors.end()) << c.what << ": " << r.error();
    }
    // The fixtures themselves pass.
    for (const char* file : {"lstm.nam", "wavenet.nam", "feather.nam", "lite.nam", "my_model.nam"}) {
        EXPECT_TRUE(Capture::parse(nam_files::read_fixture(file), file).ok()) << file;
    }
}

// Small files that ask for huge networks are refused from their sizes, without the memory.
TEST(NamCapture, SizesAreBoundedBeforeAnythingIsAllocated) {
    const std::string unusable = "this capture's WaveNet has an unusable size";
    ArraySpec big;
    big.channels = 256;
    big.kernel_size = 64;
    big.dilations = std::vector<int>(40, 65536);
    ArraySpec deep;  // small rings, but millions of warm-up samples through 60 layers
    deep.channels = 1;
    deep.kernel_size = 2;
    deep.dilations = std::vector<int>(60, 65536);
    ArraySpec many;
    many.channels = 16;
    many.kernel_size = 1;
    many.dilations = std::vector<int>(40000, 1);
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"rings of gigabytes", nam_files::capture_text("WaveNet", nam_files::wavenet_config({big}), {1.0}), unusable},
        {"hours of warm-up", nam_files::capture_text("WaveNet", nam_files::wavenet_config({deep}), {1.0}), unusable},
        {"per-sample work", nam_files::capture_text("WaveNet", nam_files::wavenet_config({many}), {1.0}), unusable},
        {"lstm warm-up", nam_files::capture_text("LSTM", nam_files::lstm_config(8, 512), {1.0}),
         "this capture's LSTM has an unusable size"},
        {"lstm warm-up at a high rate", nam_files::capture_text("LSTM", nam_files::lstm_config(2, 128), {1.0}, 384000.0),
         "this capture's LSTM has an unusable size"},
        {"a matrix wider than the file", nam_files::capture_text("WaveNet", json{{"layers", {{{"input_size", 1000000000000LL},
                                                                                                  {"condition_size", 1},
                                                                                                  {"head_size", 1},
                                                                                                  {"channels", 16},
                                                                                                  {"kernel_size", 3},
                                                                                                  {"dilations", {1}},
                                                                                                  {"activation", "Tanh"}}}}},
                                                                {1.0, 2.0}),
         "the capture has fewer weights than its architecture needs (a damaged or unsupported file)"},
    };
    // How long a refusal takes is measured by the NAM benchmarks.
    for (const Case& c : cases) {
        auto r = Capture::parse(c.text, "x.nam");
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // The format's own limits, one at a time, are accepted.
    for (auto edit : std::vector<std::function<void(ArraySpec&)>>{[](ArraySpec& a) { a.channels = 256; a.dilations = {1}; a.kernel_size = 1; },
                                                                  [](ArraySpec& a) { a.kernel_size = 64; a.dilations = {1}; a.channels = 1; },
                                                                  [](ArraySpec& a) { a.dilations = {65536}; a.kernel_size = 2; a.channels = 1; }}) {
        ArraySpec a;
        edit(a);
        const std::string text = nam_files::capture_text(
            "WaveNet", nam_files::wavenet_config({a}), nam_files::random_weights(nam_files::wavenet_weight_count({a}), 8, 0.01));
        auto r = Capture::parse(text, "x.nam");
        EXPECT_TRUE(r.ok()) << r.error();
    }
}

TEST(NamCapture, DeepNestingIsRefusedNamingTheDepth) {
    const std::string deep = "{\"architecture\":\"WaveNet\",\"config\":" + std::string(100000, '[') +
                             std::string(100000, ']') + ",\"weights\":[]}";
    auto r = Capture::parse(deep, "x.nam");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "not a NAM capture: it nests deeper than 127 levels (at line 1, column 162), the most a "
                         "rig can keep");
    auto s = Capture::from_json("{\"name\":" + std::string(5000, '[') + std::string(5000, ']') + "}");
    EXPECT_FALSE(s.ok());
}

// Whatever the bytes, the reader answers: cuts and byte changes of a real capture.
TEST(NamCapture, DamagedFilesNeverBreakTheReader) {
    const std::string text = nam_files::read_fixture("wavenet.nam");
    ASSERT_FALSE(text.empty());
    std::mt19937 rng(11);
    const std::string alphabet = "{}[],:\"0123456789.-eE truefalsnul\\";
    int refused = 0;
    for (int i = 0; i < 1500; ++i) {
        std::string t = text;
        switch (i % 3) {
        case 0: t.resize(rng() % t.size()); break;
        case 1:
            for (int k = 0; k < 3; ++k) t[rng() % t.size()] = alphabet[rng() % alphabet.size()];
            break;
        default: {
            const std::size_t at = rng() % t.size();
            t.insert(at, t.substr(rng() % t.size(), rng() % 64));
            break;
        }
        }
        auto r = Capture::parse(t, "x.nam");
        if (!r.ok()) {
            ++refused;
            EXPECT_FALSE(r.error().empty());
        } else {
            auto net = Net::build(*r);
            ASSERT_TRUE(net.ok()) << net.error();
            EXPECT_TRUE(std::isfinite(net->tick(0.5f)));
        }
    }
    EXPECT_GT(refused, 500);
}

}  // namespace

// The plug-in instance and its extensions, created through the factory as a host does (nothing pinned).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <fmt/format.h>

#include "clap_abi.h"
#include "dsp/factory.h"
#include "dsp/rates.h"
#include "dsp/registry.h"
#include "core/number_read.h"
#include "core/text.h"
#include "core/utf8.h"
#include "lib.h"
#include "params.h"
#include "plugin.h"
#include "state.h"
#include "support/alloc_count.h"
#include "support/clap_host.h"
#include "support/env_scope.h"
#include "support/fixtures.h"
#include "support/signal.h"
#include "support/unit_texts.h"

namespace {

struct TestHost {
    clap_host_t host{};
    int restarts = 0, processes = 0, callbacks = 0, dirty = 0, rescans = 0, latency_changes = 0;
    clap_host_state_t state{};
    clap_host_params_t params{};
    clap_host_latency_t latency{};
    clap_host_log_t log{};
    std::vector<std::string> logged;

    TestHost() {
        host = korvane_test::plain_host(this, "tests");
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            auto* self = static_cast<TestHost*>(h->host_data);
            if (!std::strcmp(id, CLAP_EXT_STATE)) return &self->state;
            if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &self->params;
            if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &self->latency;
            if (!std::strcmp(id, CLAP_EXT_LOG)) return &self->log;
            return nullptr;
        };
        host.request_restart = [](const clap_host_t* h) { ++static_cast<TestHost*>(h->host_data)->restarts; };
        host.request_process = [](const clap_host_t* h) { ++static_cast<TestHost*>(h->host_data)->processes; };
        host.request_callback = [](const clap_host_t* h) { ++static_cast<TestHost*>(h->host_data)->callbacks; };
        state.mark_dirty = [](const clap_host_t* h) { ++static_cast<TestHost*>(h->host_data)->dirty; };
        params.rescan = [](const clap_host_t* h, clap_param_rescan_flags) { ++static_cast<TestHost*>(h->host_data)->rescans; };
        params.clear = [](const clap_host_t*, clap_id, clap_param_clear_flags) {};
        params.request_flush = [](const clap_host_t*) {};
        latency.changed = [](const clap_host_t* h) { ++static_cast<TestHost*>(h->host_data)->latency_changes; };
        log.log = [](const clap_host_t* h, clap_log_severity, const char* msg) {
            static_cast<TestHost*>(h->host_data)->logged.emplace_back(msg);
        };
    }
};

struct Made {
    TestHost host;
    const clap_plugin_t* plugin = nullptr;
    explicit Made(const char* id) {
        auto* f = static_cast<const clap_plugin_factory_t*>(korvane_clap_get_factory(CLAP_PLUGIN_FACTORY_ID));
        plugin = f->create_plugin(f, &host.host, (std::string("com.korvane.") + id).c_str());
        if (plugin) plugin->init(plugin);
    }
    ~Made() {
        if (plugin) plugin->destroy(plugin);
    }
    plugin::Instance& inst() { return *plugin::Instance::from(plugin); }
    template <class T>
    const T* ext(const char* id) {
        return static_cast<const T*>(plugin->get_extension(plugin, id));
    }
};

// Streams over a byte string, in small chunks so the read and write loops are exercised.
struct Bytes {
    std::string data;
    std::size_t at = 0;
    std::size_t chunk = 1000;
    clap_ostream_t out{this, [](const clap_ostream_t* s, const void* p, std::uint64_t n) -> std::int64_t {
                           auto* b = static_cast<Bytes*>(s->ctx);
                           n = std::min<std::uint64_t>(n, b->chunk);
                           b->data.append(static_cast<const char*>(p), n);
                           return std::int64_t(n);
                       }};
    clap_istream_t in{this, [](const clap_istream_t* s, void* p, std::uint64_t n) -> std::int64_t {
                          auto* b = static_cast<Bytes*>(s->ctx);
                          n = std::min<std::uint64_t>({n, b->chunk, b->data.size() - b->at});
                          std::memcpy(p, b->data.data() + b->at, n);
                          b->at += n;
                          return std::int64_t(n);
                      }};
};

TEST(Instance, StartsAtDefaultsAndRefusesBadRates) {
    Made m("compressor");
    ASSERT_TRUE(m.plugin);
    const auto& t = m.inst().table();
    for (std::size_t i = 0; i < t.defs.size(); ++i) EXPECT_EQ(m.inst().shared().value(i), t.defs[i].def);
    EXPECT_EQ(m.inst().edit_count(), 1u);
    EXPECT_EQ(m.inst().shared().read_flags(), 0u);
    EXPECT_FALSE(m.plugin->activate(m.plugin, 0.0, 1, 1024));
    EXPECT_FALSE(m.plugin->activate(m.plugin, std::nan(""), 1, 1024));
    EXPECT_FALSE(m.inst().active());
    clap_process_t pr{};
    EXPECT_EQ(m.plugin->process(m.plugin, &pr), CLAP_PROCESS_ERROR);
    EXPECT_TRUE(m.plugin->activate(m.plugin, 44100.0, 1, 1024));
    EXPECT_TRUE(m.inst().shared().active.load());
    EXPECT_EQ(m.plugin->process(m.plugin, nullptr), CLAP_PROCESS_ERROR);
    m.plugin->deactivate(m.plugin);
    EXPECT_FALSE(m.inst().active());
}

// A rate outside the range every processor serves is refused before anything is built: the instance inactive
// and its rate as it was, and nothing allocated on the calling thread but the one line that tells the host's log
// the rate and the range (a host shows only that activation failed). Every listed plug-in, since a processor
// prepared at 2 GHz sizes its lines and buffers for that rate; the edges of the range and a rate inside still
// activate, and say nothing.
TEST(Instance, RefusesARateOutsideTheServedRangeBeforeBuildingAnything) {
    const double refused[] = {0.0,
                              -48000.0,
                              std::nan(""),
                              -std::nan(""),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::denorm_min(),
                              1e-300,
                              500.0,
                              999.0,
                              std::nextafter(dsp::kLowestRate, 0.0),
                              std::nextafter(dsp::kHighestRate, 1e9),
                              768001.0,
                              2e9,
                              std::numeric_limits<double>::max()};
    for (const dsp::Registration& row : dsp::registry()) {
        if (!row.listing) continue;
        SCOPED_TRACE(std::string(row.id));
        Made m(std::string(row.id).c_str());
        ASSERT_TRUE(m.plugin);
        for (const double rate : refused) {
            bool activated = false;
            std::size_t allocations = 0;
            m.host.logged.clear();
            m.host.logged.reserve(4);
            {
                korvane_test::AllocScope scope;
                activated = m.plugin->activate(m.plugin, rate, 1, 1024);
                allocations = scope.count();
            }
            EXPECT_FALSE(activated) << rate;
            // The line's text, as the plug-in makes it and as the test host keeps it; building allocates hundreds.
            EXPECT_LE(allocations, 2u) << rate;
            ASSERT_EQ(m.host.logged.size(), 1u) << rate;
            EXPECT_NE(m.host.logged[0].find(fmt::format("cannot activate at {} Hz", rate)), std::string::npos)
                << m.host.logged[0];
            EXPECT_NE(m.host.logged[0].find("from 1000 Hz to 768000 Hz"), std::string::npos) << m.host.logged[0];
            EXPECT_FALSE(m.inst().active()) << rate;
            EXPECT_EQ(m.inst().sample_rate(), 48000.0) << rate;
            if (activated) m.plugin->deactivate(m.plugin);
        }
    }
    for (const char* id : {"compressor", "reverb"}) {
        for (const double rate : {dsp::kLowestRate, 44100.0, dsp::kHighestRate}) {
            Made m(id);
            ASSERT_TRUE(m.plugin);
            EXPECT_TRUE(m.plugin->activate(m.plugin, rate, 1, 1024)) << id << " at " << rate;
            EXPECT_TRUE(m.host.logged.empty()) << m.host.logged.front();
            EXPECT_EQ(m.inst().sample_rate(), rate);
            m.plugin->deactivate(m.plugin);
        }
    }
}

// The random values the shown-text sweep draws for each row: a few in CI; KORVANE_PARAM_TEXT_DRAWS asks for more.
int shown_text_draws() {
    const char* asked = std::getenv("KORVANE_PARAM_TEXT_DRAWS");
    return asked ? int(core::whole_number(asked, 1'000'000).value_or(0)) : 10;
}

// Values to show on a row: the edges, the default, every step of a row of whole numbers (a sample of a long
// one), random values, and the values just below each place where the shown form changes (the unit a thousand
// times larger at 1000 ms and 1000 Hz, one decimal fewer at 1, 10, 100), of both signs, inside the range.
std::vector<double> shown_values(const params::ParamDef& def, std::mt19937& random, int draws) {
    std::vector<double> out = {def.min, def.max, def.def};
    std::uniform_real_distribution<double> across(def.min, def.max);
    const bool whole = def.kind != params::kContinuous;
    if (whole && def.max - def.min <= 400.0) {
        for (double v = def.min; v <= def.max; v += 1.0) out.push_back(v);
    } else if (whole) {
        for (int k = 0; k < 50; ++k) out.push_back(std::round(across(random)));
    }
    for (int k = 0; k < draws; ++k) out.push_back(across(random));
    if (whole) return out;
    for (const double edge : {0.01, 0.1, 1.0, 10.0, 100.0, 1000.0, 10000.0}) {
        for (const double below : {edge * 1e-3, edge * 5e-4, edge * 5e-5, edge * 4.9e-5, edge * 5.1e-5,
                                   edge * 5e-6, edge - std::nextafter(edge, 0.0)}) {
            for (const double sign : {1.0, -1.0}) {
                const double v = sign * (edge - below);
                if (v >= def.min && v <= def.max) out.push_back(v);
            }
        }
    }
    return out;
}

// The number a shown text begins with, as a user keeps it when deleting the unit: "1.50" of "1.50 kHz", "4" of
// "4/1", "+1.50" of "+1.50 st"; empty when it begins with none.
std::string number_alone(std::string_view shown) {
    std::size_t end = !shown.empty() && (shown[0] == '+' || shown[0] == '-') ? 1 : 0;
    while (end < shown.size() && (std::isdigit(static_cast<unsigned char>(shown[end])) || shown[end] == '.')) ++end;
    return end > 0 && std::isdigit(static_cast<unsigned char>(shown[end - 1])) ? std::string(shown.substr(0, end))
                                                                                 : std::string();
}

// A row's own unit word is no spelling of a unit kind, nor one with a point or a plural "s" ("oct." is octaves,
// and reads only where the octave spellings do).
void expect_no_spelling_of_a_kind(std::string_view word) {
    for (int k = 0; k <= int(core::UnitKind::word); ++k) {
        for (const core::UnitSpelling& sp : core::unit_spellings(core::UnitKind(k))) {
            for (const std::string& near : {std::string(sp.text), std::string(sp.text) + ".", std::string(sp.text) + "s"}) {
                EXPECT_FALSE(core::equals_ignoring_ascii_case(near, word)) << "'" << word << "' is a spelling of a kind";
            }
        }
    }
}

// Every shown text of one plug-in's rows reads back, through the host's text box, as itself (value -> text ->
// value -> text gives the same text), also in upper and lower case and with a trailing space; the number alone
// reads in the row's base unit ("1.50" of "1.50 kHz" is 1.5 Hz), and on a row of value names the one name it
// begins, or it is refused; the unit shown is a spelling of the row's kind, and the number with each spelling of
// that kind reads as the spelling says ("2 oct", "2 octaves" and "2 oct." on a row that shows "2.00 oct.").
void expect_shown_texts_read_back(const clap_plugin_t* plugin, const clap_plugin_params_t& params,
                                  const params::Table& table, std::mt19937& random, std::size_t& checked) {
    const int draws = shown_text_draws();
    const auto text_of = [&](clap_id id, double v) {
        char text[256] = {};
        EXPECT_TRUE(params.value_to_text(plugin, id, v, text, sizeof text));
        return std::string(text);
    };
    const auto upper = [](std::string t) {
        for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
        return t;
    };
    const auto lower = [](std::string t) {
        for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    for (std::size_t i = 0; i < table.defs.size(); ++i) {
        const params::ParamDef& def = table.defs[i];
        for (const double v : shown_values(def, random, draws)) {
            const std::string shown = text_of(def.id, v);
            SCOPED_TRACE(std::string(def.key) + " at " + fmt::format("{}", v) + " shows '" + shown + "'");
            double back = 0.0;
            ASSERT_TRUE(params.text_to_value(plugin, def.id, shown.c_str(), &back));
            ASSERT_EQ(text_of(def.id, back), shown);
            ++checked;
            for (const std::string& typed : {upper(shown), lower(shown), shown + " "}) {
                double again = -12345.0;
                EXPECT_TRUE(params.text_to_value(plugin, def.id, typed.c_str(), &again)) << "'" << typed << "'";
                EXPECT_EQ(again, back) << "'" << typed << "'";
            }
            const std::string number = number_alone(shown);
            if (number.empty() || number == shown) continue;
            double alone = -12345.0;
            const bool read = params.text_to_value(plugin, def.id, number.c_str(), &alone);
            if (def.enum_names) {
                if (read) EXPECT_EQ(alone, back) << "'" << number << "'";
                else EXPECT_EQ(alone, -12345.0);
                continue;
            }
            EXPECT_TRUE(read) << "'" << number << "'";
            EXPECT_EQ(alone, table.clean(i, *core::decimal_number(number))) << "'" << number << "'";
            // The unit shown is a spelling of the row's kind, and every spelling of that kind reads on the row.
            const core::Unit unit = core::unit_named(def.unit);
            const std::string_view shown_unit = core::trim(std::string_view(shown).substr(number.size()));
            const auto spellings = core::unit_spellings(unit.kind);
            if (unit.kind == core::UnitKind::word) {
                EXPECT_EQ(shown_unit, unit.word);
                expect_no_spelling_of_a_kind(unit.word);
            } else if (!shown_unit.empty()) {
                EXPECT_TRUE(std::any_of(spellings.begin(), spellings.end(), [&](const core::UnitSpelling& sp) {
                    return sp.text == shown_unit;
                })) << "'" << shown_unit << "' is not a spelling of its kind";
            }
            for (const core::UnitSpelling& spelling : spellings) {
                const std::string typed = number + " " + std::string(spelling.text);
                double spelled = -12345.0;
                EXPECT_TRUE(params.text_to_value(plugin, def.id, typed.c_str(), &spelled)) << "'" << typed << "'";
                EXPECT_EQ(spelled, table.clean(i, *core::decimal_number(number + "e" + std::to_string(spelling.power))))
                    << "'" << typed << "'";
            }
        }
    }
}

// A seeded sweep over every parameter of every listed plug-in, through the host's text box ("clap.params"
// value_to_text and text_to_value). What the box shows reads back as itself (expect_shown_texts_read_back). And
// what a user types on a number row: a number with a sign or none (ASCII, doubled, another script's), a unit of
// the row's kind or of another (spelled right, in upper case, misspelled) after no space, an ASCII one or another
// script's. The oracle: a text is either taken with its documented meaning (what the same number written plainly
// in the row's base unit gives) or refused, and a refused text leaves the host's value as it was.
TEST(Instance, EveryParameterTextBoxReadsWhatItShowsAndUnitsAsTheirKindSays) {
    std::mt19937 random(97);
    std::size_t taken = 0, refused = 0, shown = 0;
    for (const dsp::Registration& row : dsp::registry()) {
        if (!row.listing) continue;
        SCOPED_TRACE(std::string(row.id));
        Made m(std::string(row.id).c_str());
        ASSERT_TRUE(m.plugin);
        const auto* params = m.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
        ASSERT_TRUE(params);
        const params::Table& table = m.inst().table();
        expect_shown_texts_read_back(m.plugin, *params, table, random, shown);
        for (int draw = 0; draw < 300; ++draw) {
            const params::ParamDef& def = table.defs[random() % table.defs.size()];
            if (def.enum_names) continue;  // a value name may be a number ("16"), which the box takes by name
            const korvane_test::UnitText typed = korvane_test::draw_unit_text(random, core::unit_named(def.unit));
            SCOPED_TRACE(std::string(def.key) + " '" + typed.text + "'");
            double got = -12345.0;
            const bool read = params->text_to_value(m.plugin, def.id, typed.text.c_str(), &got);
            ASSERT_EQ(read, typed.plain.has_value());
            if (!read) {
                ++refused;
                EXPECT_EQ(got, -12345.0);  // the host keeps its value
                continue;
            }
            ++taken;
            double want = 0.0;
            ASSERT_TRUE(params->text_to_value(m.plugin, def.id, typed.plain->c_str(), &want)) << *typed.plain;
            EXPECT_EQ(got, want) << *typed.plain;
        }
    }
    EXPECT_GT(taken, 1000u);
    EXPECT_GT(refused, 1000u);
    EXPECT_GT(shown, 20000u);
}

// A number typed on a row whose value names begin with numbers is the one name it begins ("2" is "2x"), never a
// position in the list; a number that begins several names or none is refused, and the host's log names them.
// A row whose names begin with no number still takes a position.
TEST(Instance, ANumberTypedOnNumberedValueNamesIsTheNameItBegins) {
    const struct Case {
        const char* plugin;
        const char* key;
        const char* typed;
        const char* shows;  // what the value read shows; null when the text is refused
        const char* logged;  // part of the host's log line about a refused text
    } cases[] = {
        {"saturator", "oversample", "2", "2x", nullptr},
        {"saturator", "oversample", "4.0", "4x", nullptr},
        {"saturator", "oversample", "4X", "4x", nullptr},
        {"saturator", "oversample", "1", nullptr, "oversample: '1' begins none of its values (2x or 4x)"},
        {"saturator", "oversample", "0", nullptr, "(2x or 4x)"},
        {"saturator", "oversample", "2 dB", nullptr, nullptr},
        {"nimb", "lfo1_sync", "4", "4/1", nullptr},
        {"nimb", "lfo1_sync", "2", "2/1", nullptr},
        {"nimb", "lfo1_sync", "1/4", "1/4", nullptr},
        {"nimb", "lfo1_sync", "1/4T", "1/4t", nullptr},
        {"nimb", "lfo1_sync", "off", "off", nullptr},
        {"nimb", "lfo1_sync", "1", nullptr,
         "lfo1_sync: '1' begins more than one of its values (1/1, 1/2, 1/2t, 1/4d, 1/4, 1/4t, 1/8d, 1/8, 1/8t, "
         "1/16d, 1/16, 1/16t or 1/32): type the whole name"},
        {"nimb", "lfo1_sync", "3", nullptr, "'3' begins none of its values (off, 4/1, "},
        {"sorva", "osc1_octave", "4", "4", nullptr},
        {"sorva", "osc1_octave", "16.0", "16", nullptr},
        {"sorva", "osc1_octave", "0", nullptr, "osc1_octave: '0' begins none of its values (32, 16, 8, 4 or 2)"},
        {"sorva", "sub_octave", "-2.0", "-2", nullptr},
        {"sorva", "sub_octave", "1", nullptr, "(-1 or -2)"},
        {"sorva", "slope", "12", "12", nullptr},
        {"sorva", "slope", "3", nullptr, "(6, 12, 18 or 24)"},
        {"eq", "b2_type", "3", "low cut", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " " + c.key + " '" + c.typed + "'");
        Made m(c.plugin);
        ASSERT_TRUE(m.plugin);
        const auto* params = m.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
        const std::uint32_t id = params::param_id(c.key);
        double v = -12345.0;
        const bool read = params->text_to_value(m.plugin, id, c.typed, &v);
        ASSERT_EQ(read, c.shows != nullptr);
        if (read) {
            char text[64] = {};
            ASSERT_TRUE(params->value_to_text(m.plugin, id, v, text, sizeof text));
            EXPECT_STREQ(text, c.shows);
        } else {
            EXPECT_EQ(v, -12345.0);
        }
        if (!c.logged) {
            EXPECT_TRUE(m.host.logged.empty()) << m.host.logged.front();
            continue;
        }
        ASSERT_EQ(m.host.logged.size(), 1u);
        EXPECT_NE(m.host.logged[0].find(c.logged), std::string::npos) << m.host.logged[0];
        EXPECT_TRUE(m.host.logged[0].starts_with(std::string("korvane: ") + c.plugin + ": ")) << m.host.logged[0];
    }
}

TEST(Instance, APluginWithoutAProcessorRefusesToActivate) {
    // Any listed plug-in whose processor is not built yet.
    std::string id;
    for (const dsp::Registration& row : dsp::registry()) {
        if (!row.make && row.listing) {
            id = std::string(row.id);
            break;
        }
    }
    if (id.empty()) GTEST_SKIP() << "every plug-in has its processor";
    Made m(id.c_str());
    ASSERT_TRUE(m.plugin);
    EXPECT_FALSE(m.plugin->activate(m.plugin, 48000.0, 1, 1024));
    EXPECT_FALSE(m.inst().active());
    EXPECT_FALSE(m.inst().state().has_value());
}

// The sampled player starts from the first instrument of the instruments folder; with none there, from no state.
TEST(Instance, TheSampledPlayerStartsWithTheFirstInstalledInstrument) {
    const auto folder = testing_support::fixtures_dir() / "instruments";
    ::setenv("KORVANE_INSTRUMENTS_DIR", folder.c_str(), 1);
    {
        Made m("sampled");
        ASSERT_TRUE(m.plugin);
        EXPECT_EQ(m.inst().state(), std::optional<std::string>("{\"instrument\":\"" + (folder / "fluid-grand").string() +
                                                                "\",\"id\":\"fluid-grand\"}"));
    }
    ::setenv("KORVANE_INSTRUMENTS_DIR", (folder / "none-here").c_str(), 1);
    Made m("sampled");
    EXPECT_FALSE(m.inst().state().has_value());
    ::unsetenv("KORVANE_INSTRUMENTS_DIR");
}

// The sampled player's default reads every installed instrument's manifest, so an instance finds it when its
// state is first asked for, not at init; a state loaded before that replaces it unread.
TEST(Instance, TheSampledPlayerFindsItsDefaultWhenFirstAsked) {
    const auto folder = testing_support::fixtures_dir() / "instruments";
    const std::optional<std::string> piano =
        "{\"instrument\":\"" + (folder / "fluid-grand").string() + "\",\"id\":\"fluid-grand\"}";
    testing_support::EnvScope empty("KORVANE_INSTRUMENTS_DIR", (folder / "none-here").string());
    Made late("sampled");
    Made loaded("sampled");
    testing_support::EnvScope filled("KORVANE_INSTRUMENTS_DIR", folder.string());
    EXPECT_EQ(late.inst().state(), piano);  // the folder as it is now, not as it was at init
    std::vector<double> values;
    for (const auto& v : loaded.inst().shared().values()) values.push_back(v.load());
    ASSERT_TRUE(loaded.inst().load(values, std::nullopt));
    EXPECT_FALSE(loaded.inst().state().has_value());
}

// A new drum sampler names the first installed acoustic kit; with no kit installed, the starter pack by id (its
// download goes to the tests' address where nothing listens).
TEST(Instance, TheDrumSamplerStartsWithAnInstalledKitOrTheStarterPack) {
    const auto kits = testing_support::fixtures_dir() / "kits";
    ::setenv("KORVANE_KITS_DIR", kits.c_str(), 1);
    {
        Made m("gravlok");
        ASSERT_TRUE(m.plugin);
        const auto state = m.inst().state();
        ASSERT_TRUE(state.has_value());
        EXPECT_NE(state->find("\"kit_id\":\"black-pearl\""), std::string::npos) << *state;
        EXPECT_NE(state->find((kits / "black-pearl").string()), std::string::npos) << *state;
    }
    ::setenv("KORVANE_KITS_DIR", (kits / "none-here").c_str(), 1);
    {
        Made m("gravlok");
        EXPECT_EQ(m.inst().state(),
                  std::optional<std::string>(
                      R"({"kit":null,"kit_id":"velvet-shed","pads":{},"mics":{},"samples":[],"kit_kind":"pack"})"));
    }
    ::unsetenv("KORVANE_KITS_DIR");
}

TEST(Instance, StateEditsCountOnceAndThrottle) {
    Made m("compressor");
    m.inst().edit_state(std::string("{}"));
    m.inst().edit_state(std::string("{}"));
    EXPECT_EQ(m.inst().edit_count(), 2u);
    EXPECT_EQ(m.host.dirty, 1);
    EXPECT_FALSE(m.inst().edit_pending());  // inactive: the next activation builds from it

    ASSERT_TRUE(m.plugin->activate(m.plugin, 48000.0, 1, 1024));
    auto rings = m.inst().rings();
    const auto first = std::chrono::steady_clock::now();
    m.inst().edit_state(std::string("{\"a\":1}"));
    EXPECT_EQ(rings->builds.size(), 1u);
    m.inst().edit_state(std::string("{\"a\":2}"));
    // Within 40 ms of the first push it stays pending; a machine that stalled longer than that between the two
    // edits has rightly built it already, and the force below then has nothing left to do.
    if (std::chrono::steady_clock::now() - first < std::chrono::milliseconds(40)) {
        EXPECT_EQ(rings->builds.size(), 1u);
        EXPECT_TRUE(m.inst().edit_pending());
    }
    m.inst().pump_edits(true);
    EXPECT_EQ(rings->builds.size(), 2u);
    EXPECT_FALSE(m.inst().edit_pending());
    m.inst().edit_state(std::string("{\"a\":3}"));
    std::this_thread::sleep_for(std::chrono::milliseconds(45));
    m.inst().pump_edits(false);
    EXPECT_EQ(rings->builds.size(), 3u);
    m.plugin->deactivate(m.plugin);
}

TEST(Extensions, WhoGetsWhat) {
    struct Case {
        const char* id;
        bool audio_ports, note_ports;
        std::uint32_t inputs;
        std::uint32_t tail;
    };
    const Case cases[] = {
        {"compressor", true, false, 2, 2147483647u}, {"vocoder", true, true, 2, 2147483647u},
        {"eq", true, false, 1, 2147483647u},         {"nimb", true, true, 0, 2147483647u},
        {"marlune", false, true, 0, 0u},
    };
    for (const Case& c : cases) {
        Made m(c.id);
        ASSERT_TRUE(m.plugin) << c.id;
        EXPECT_EQ(m.ext<void>(CLAP_EXT_GUI), nullptr);
        EXPECT_EQ(m.ext<void>(nullptr), nullptr);
        EXPECT_EQ(m.ext<void>("clap.params "), nullptr);
        EXPECT_NE(m.ext<void>(CLAP_EXT_PARAMS), nullptr);
        EXPECT_NE(m.ext<void>(CLAP_EXT_STATE), nullptr);
        EXPECT_NE(m.ext<void>(CLAP_EXT_LATENCY), nullptr);
        EXPECT_NE(m.ext<void>(CLAP_EXT_RENDER), nullptr);
        EXPECT_EQ(m.ext<void>(CLAP_EXT_AUDIO_PORTS) != nullptr, c.audio_ports) << c.id;
        EXPECT_EQ(m.ext<void>(CLAP_EXT_NOTE_PORTS) != nullptr, c.note_ports) << c.id;
        EXPECT_EQ(m.ext<clap_plugin_tail_t>(CLAP_EXT_TAIL)->get(m.plugin), c.tail);
        if (auto* ports = m.ext<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS)) {
            EXPECT_EQ(ports->count(m.plugin, true), c.inputs) << c.id;
            EXPECT_EQ(ports->count(m.plugin, false), 1u);
            clap_audio_port_info_t info;
            ASSERT_TRUE(ports->get(m.plugin, 0, false, &info));
            EXPECT_STREQ(info.name, "Output");
            EXPECT_EQ(info.channel_count, 2u);
            EXPECT_STREQ(info.port_type, "stereo");
            EXPECT_EQ(info.flags, std::uint32_t(CLAP_AUDIO_PORT_IS_MAIN));
            EXPECT_EQ(info.in_place_pair, c.inputs ? 0u : CLAP_INVALID_ID);
            if (c.inputs == 2) {
                ASSERT_TRUE(ports->get(m.plugin, 1, true, &info));
                EXPECT_STREQ(info.name, std::string(c.id) == "vocoder" ? "Carrier" : "Sidechain");
                EXPECT_EQ(info.flags, 0u);
                EXPECT_EQ(info.in_place_pair, CLAP_INVALID_ID);
            }
            EXPECT_FALSE(ports->get(m.plugin, c.inputs, true, &info));
            EXPECT_FALSE(ports->get(m.plugin, 0, true, nullptr));
        }
        if (auto* notes = m.ext<clap_plugin_note_ports_t>(CLAP_EXT_NOTE_PORTS)) {
            clap_note_port_info_t info;
            ASSERT_TRUE(notes->get(m.plugin, 0, true, &info));
            EXPECT_STREQ(info.name, "Notes");
            EXPECT_EQ(info.preferred_dialect, std::uint32_t(CLAP_NOTE_DIALECT_CLAP));
            const bool chords = std::string(c.id) == "marlune";
            EXPECT_EQ(notes->count(m.plugin, false), chords ? 1u : 0u);
            if (chords) {
                ASSERT_TRUE(notes->get(m.plugin, 0, false, &info));
                EXPECT_STREQ(info.name, "Chords");
                EXPECT_EQ(info.supported_dialects, std::uint32_t(CLAP_NOTE_DIALECT_MIDI));
            }
        }
    }
}

TEST(Extensions, ParameterInfoValuesAndTexts) {
    Made m("compressor");
    auto* p = m.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    EXPECT_EQ(p->count(m.plugin), 11u);  // ten rows and the sidechain switch
    clap_param_info_t info;
    ASSERT_TRUE(p->get_info(m.plugin, 0, &info));
    EXPECT_EQ(info.default_value, -18.0);
    EXPECT_EQ(info.flags, std::uint32_t(CLAP_PARAM_IS_AUTOMATABLE));
    ASSERT_TRUE(p->get_info(m.plugin, 10, &info));
    EXPECT_EQ(info.id, 9333635u);
    EXPECT_STREQ(info.name, "External Sidechain");
    EXPECT_EQ(info.flags, std::uint32_t(CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED));
    EXPECT_FALSE(p->get_info(m.plugin, 11, &info));
    EXPECT_FALSE(p->get_info(m.plugin, 0, nullptr));
    double v = 0;
    EXPECT_FALSE(p->get_value(m.plugin, 12345, &v));
    ASSERT_TRUE(p->get_info(m.plugin, 0, &info));
    EXPECT_TRUE(p->get_value(m.plugin, info.id, &v));
    EXPECT_EQ(v, -18.0);
    char buf[64];
    std::memset(buf, 'x', sizeof(buf));
    EXPECT_TRUE(p->value_to_text(m.plugin, info.id, -18.0, buf, 1));
    EXPECT_EQ(buf[0], '\0');
    EXPECT_FALSE(p->value_to_text(m.plugin, info.id, -18.0, buf, 0));
    EXPECT_FALSE(p->text_to_value(m.plugin, info.id, "\xff", &v));
    EXPECT_TRUE(p->value_to_text(m.plugin, info.id, -18.0, buf, sizeof(buf)));
    ASSERT_TRUE(p->text_to_value(m.plugin, info.id, buf, &v));
    EXPECT_EQ(v, -18.0);
}

TEST(Extensions, FlushWhileInactiveStoresCleanedValues) {
    Made m("compressor");
    auto* p = m.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    const auto& t = m.inst().table();
    const std::size_t ratio = *t.index_by_name("ratio");
    clap_event_param_value_t e{};
    e.header = {sizeof(e), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = t.defs[ratio].id;
    e.value = 99.0;
    clap_input_events_t in{&e, [](const clap_input_events_t*) { return 1u; },
                           [](const clap_input_events_t* l, std::uint32_t) {
                               return static_cast<const clap_event_header_t*>(l->ctx);
                           }};
    p->flush(m.plugin, &in, nullptr);
    EXPECT_EQ(m.inst().shared().value(ratio), 20.0);
}

TEST(Extensions, StateRoundTripsAndRefusesOtherPlugins) {
    Made a("compressor");
    auto* pa = a.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    auto* sa = a.ext<clap_plugin_state_t>(CLAP_EXT_STATE);
    const auto& t = a.inst().table();
    a.inst().shared().set_value(*t.index_by_name("ratio"), 7.0);
    a.inst().edit_state(std::string("{\"k\":1}"));
    Bytes saved;
    ASSERT_TRUE(sa->save(a.plugin, &saved.out));
    EXPECT_TRUE(saved.data.starts_with(R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.compressor")"));

    Made b("compressor");
    auto* sb = b.ext<clap_plugin_state_t>(CLAP_EXT_STATE);
    ASSERT_TRUE(sb->load(b.plugin, &saved.in));
    EXPECT_EQ(b.inst().shared().value(*t.index_by_name("ratio")), 7.0);
    EXPECT_FALSE(b.inst().state().has_value());  // a compressor reads no state text, so it keeps none
    EXPECT_EQ(b.inst().edit_count(), 2u);
    EXPECT_EQ(b.host.rescans, 1);
    (void)pa;

    // Another plug-in's document changes nothing.
    Made eq("eq");
    Bytes eq_saved;
    ASSERT_TRUE(eq.ext<clap_plugin_state_t>(CLAP_EXT_STATE)->save(eq.plugin, &eq_saved.out));
    ASSERT_TRUE(sb->load(b.plugin, &eq_saved.in) == false);
    EXPECT_EQ(b.inst().shared().value(*t.index_by_name("ratio")), 7.0);
    EXPECT_EQ(b.inst().edit_count(), 2u);
}

TEST(Extensions, StateLoadCleansValuesAndDefaultsMissingOnes) {
    Made m("compressor");
    const auto& t = m.inst().table();
    m.inst().shared().set_value(*t.index_by_name("mix"), 0.3);
    struct Case {
        std::string doc;
        bool ok;
    };
    const Case cases[] = {
        {R"({"format":"korvane-plugin","version":1,"plugin":"compressor","params":{}})", false},
        {R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.compressor","params":{"ratio":300,"attack_ms":null}})",
         true},
    };
    auto* s = m.ext<clap_plugin_state_t>(CLAP_EXT_STATE);
    for (const Case& c : cases) {
        Bytes b;
        b.data = c.doc;
        EXPECT_EQ(s->load(m.plugin, &b.in), c.ok) << c.doc;
    }
    EXPECT_EQ(m.inst().shared().value(*t.index_by_name("ratio")), 20.0);
    EXPECT_EQ(m.inst().shared().value(*t.index_by_name("mix")), 1.0);        // missing: its default
    EXPECT_EQ(m.inst().shared().value(*t.index_by_name("attack_ms")), 10.0);  // null: its default
    EXPECT_FALSE(m.inst().state().has_value());
    // Each value no control sets is named in one line with what plays instead (after the line of the missing ones).
    ASSERT_FALSE(m.host.logged.empty());
    EXPECT_EQ(m.host.logged.back(),
              "korvane: compressor: the saved state gives 2 parameters a value no control sets (\"ratio\": 300 lies "
              "outside 1 to 20, so it plays as 20; \"attack_ms\": null is not a number, so it plays at its default "
              "10); the rest of it is used");

    // Values within their ranges, at their ends too, are told nothing.
    m.host.logged.clear();
    Bytes ends;
    ends.data = R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.compressor","params":{"ratio":20,"attack_ms":0.1}})";
    EXPECT_TRUE(s->load(m.plugin, &ends.in));
    for (const std::string& line : m.host.logged) EXPECT_EQ(line.find("no control sets"), std::string::npos) << line;
}

TEST(Extensions, OversizedStreamIsRefusedWithoutDecoding) {
    Made m("compressor");
    struct Endless {
        std::uint64_t given = 0;
    } endless;
    clap_istream_t in{&endless, [](const clap_istream_t* s, void* p, std::uint64_t n) -> std::int64_t {
                          auto* e = static_cast<Endless*>(s->ctx);
                          std::memset(p, ' ', n);
                          e->given += n;
                          return std::int64_t(n);
                      }};
    EXPECT_FALSE(m.ext<clap_plugin_state_t>(CLAP_EXT_STATE)->load(m.plugin, &in));
    EXPECT_LE(endless.given, (64u << 20) + 16384u);
}

// A saved state's text is kept only by the plug-ins that read one, and a document past 64 MiB is refused
// before it is parsed, with a line in the host's log; either way the instance's values stay sane.
TEST(Extensions, StateTextsAreBounded) {
    auto document = [](const char* id, std::size_t text_bytes) {
        std::string doc = std::string(R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.)") + id +
                          R"(","params":{},"state":")";
        doc.append(text_bytes, 'x');
        doc += "\"}";
        return doc;
    };
    struct Case {
        const char* id;
        std::size_t text_bytes;
        bool loads;
        bool keeps_text;
    };
    const Case cases[] = {
        {"compressor", 1000, true, false},
        {"eq", 8u << 20, true, false},
        {"toskel", 1000, true, true},
        {"nimb", 1000, true, true},
        {"compressor", 64u << 20, false, false},
        {"toskel", (64u << 20) + 1, false, false},
    };
    for (const Case& c : cases) {
        Made m(c.id);
        Bytes b;
        b.data = document(c.id, c.text_bytes);
        b.chunk = 1u << 20;
        EXPECT_EQ(m.ext<clap_plugin_state_t>(CLAP_EXT_STATE)->load(m.plugin, &b.in), c.loads) << c.id;
        EXPECT_EQ(m.inst().state().has_value(), c.keeps_text) << c.id << " " << c.text_bytes;
        if (c.keeps_text) {
            EXPECT_EQ(m.inst().state()->size(), c.text_bytes) << c.id;
        }
        if (!c.loads) {
            ASSERT_EQ(m.host.logged.size(), 1u) << c.id;
            EXPECT_NE(m.host.logged[0].find("larger than 64 MiB"), std::string::npos) << m.host.logged[0];
            EXPECT_EQ(m.inst().edit_count(), 1u) << c.id;  // as made: nothing was loaded
        }
    }
}

// A refused state tells the host's log why, in one line; the host itself only learns that the load failed.
TEST(Extensions, ARefusedStateSaysWhyInTheHostsLog) {
    const struct Case {
        const char* name;
        std::string bytes;  // empty: the host's stream fails
        const char* says;
    } cases[] = {
        {"another plug-in's", R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.reverb","params":{}})",
         "state is for com.korvane.reverb, not com.korvane.eq"},
        {"damaged", R"({"format":"korvane-plugin",)", "not a Korvane plugin state: "},
        {"newer", R"({"format":"korvane-plugin","version":2,"plugin":"com.korvane.eq","params":{}})",
         "state version 2 is newer than this plugin (1)"},
        {"unreadable", "", "the host's stream failed while it was read"},
        // What the document brings is quoted escaped and cut, and the line keeps its reason after it.
        {"a long id", R"({"format":"korvane-plugin","version":1,"plugin":")" + std::string(100000, 'x') +
                          R"(","params":{}})",
         "state is for xxxxxxxx"},
        {"an id with control characters", R"({"format":"korvane-plugin","version":1,"plugin":"a\u0000b\u0001\n","params":{}})",
         "state is for a\\0b\\u{1}\\n, not com.korvane.eq"},
        {"bytes that are not UTF-8", "{\"format\":\"korvane-plugin\",\"plugin\":\"\xff\x01", "not a Korvane plugin state: "},
        {"another format", R"({"format":"\u0007x","version":1,"plugin":"com.korvane.eq","params":{}})",
         "unknown state format '\\u{7}x'"},
    };
    for (const Case& c : cases) {
        Made m("eq");
        Bytes b;
        b.data = c.bytes;
        clap_istream_t failing{&b, [](const clap_istream_t*, void*, std::uint64_t) -> std::int64_t { return -1; }};
        EXPECT_FALSE(m.ext<clap_plugin_state_t>(CLAP_EXT_STATE)->load(m.plugin, c.bytes.empty() ? &failing : &b.in))
            << c.name;
        ASSERT_EQ(m.host.logged.size(), 1u) << c.name;
        EXPECT_TRUE(m.host.logged[0].starts_with("korvane: eq: the saved state was not loaded: ")) << m.host.logged[0];
        EXPECT_NE(m.host.logged[0].find(c.says), std::string::npos) << c.name << "\n" << m.host.logged[0];
        EXPECT_TRUE(m.host.logged[0].ends_with("; the plug-in keeps its present settings")) << m.host.logged[0];
        EXPECT_TRUE(core::is_utf8(m.host.logged[0])) << c.name;
        EXPECT_TRUE(std::none_of(m.host.logged[0].begin(), m.host.logged[0].end(),
                                 [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }))
            << c.name;
        EXPECT_LT(m.host.logged[0].size(), 1000u) << c.name;
        EXPECT_EQ(m.inst().edit_count(), 1u) << c.name;  // as made: nothing was loaded
    }
}

// A document that gives no value for some parameters loads them at their defaults, and the host's log names
// them; a whole document says nothing.
TEST(Extensions, ParametersADocumentLacksAreNamedInTheHostsLog) {
    Made m("compressor");
    auto* st = m.ext<clap_plugin_state_t>(CLAP_EXT_STATE);
    Bytes part;
    part.data = R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.compressor","params":{"ratio":4}})";
    ASSERT_TRUE(st->load(m.plugin, &part.in));
    ASSERT_EQ(m.host.logged.size(), 1u);
    const std::string& line = m.host.logged[0];
    EXPECT_TRUE(line.starts_with("korvane: compressor: the saved state gives no value for ")) << line;
    EXPECT_NE(line.find("threshold_db"), std::string::npos) << line;
    EXPECT_EQ(line.find("ratio"), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(", so they play at their default")) << line;

    Bytes saved;
    ASSERT_TRUE(st->save(m.plugin, &saved.out));
    Bytes whole;
    whole.data = saved.data;
    ASSERT_TRUE(st->load(m.plugin, &whole.in));
    EXPECT_EQ(m.host.logged.size(), 1u) << m.host.logged.back();
}

TEST(Extensions, RenderModeReachesTheNextBuild) {
    Made m("compressor");
    auto* r = m.ext<clap_plugin_render_t>(CLAP_EXT_RENDER);
    EXPECT_FALSE(r->has_hard_realtime_requirement(m.plugin));
    EXPECT_TRUE(r->set(m.plugin, CLAP_RENDER_OFFLINE));
    EXPECT_TRUE(m.inst().offline());
    ASSERT_TRUE(m.plugin->activate(m.plugin, 48000.0, 1, 1024));
    EXPECT_TRUE(r->set(m.plugin, CLAP_RENDER_REALTIME));
    EXPECT_EQ(m.inst().rings()->builds.size(), 1u);
    m.plugin->deactivate(m.plugin);
}

std::string compressor_doc(double ratio, const char* state) {
    // Built by appending: GCC 12 warns falsely (-Warray-bounds) on a chain of literal + string here.
    std::string doc = R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.compressor",)";
    doc.append(R"("params":{"ratio":)").append(std::to_string(ratio)).append(R"(},"state":)").append(state).append("}");
    return doc;
}

// While active, a state load and a render-mode change hand over a processor that cross-fades from the one
// playing; one that would change nothing builds nothing.
TEST(Extensions, LoadsAndModeChangesWhileActiveRingOut) {
    Made m("compressor");
    auto* s = m.ext<clap_plugin_state_t>(CLAP_EXT_STATE);
    auto* r = m.ext<clap_plugin_render_t>(CLAP_EXT_RENDER);
    ASSERT_TRUE(m.plugin->activate(m.plugin, 48000.0, 1, 1024));
    auto rings = m.inst().rings();
    Bytes doc;
    doc.data = compressor_doc(5, "null");
    ASSERT_TRUE(s->load(m.plugin, &doc.in));
    doc.at = 0;
    ASSERT_TRUE(s->load(m.plugin, &doc.in));  // the same again
    EXPECT_EQ(m.inst().edit_count(), 3u);
    EXPECT_EQ(m.host.rescans, 2);
    ASSERT_TRUE(r->set(m.plugin, CLAP_RENDER_OFFLINE));
    ASSERT_EQ(rings->builds.size(), 2u);
    plugin::LiveBox build;
    while (rings->builds.pop(build)) EXPECT_TRUE(build->ring_out);
    m.plugin->deactivate(m.plugin);
}

// A load or mode change that the audio thread cannot take yet is refused before anything changes.
TEST(Extensions, ARefusedLoadOrModeChangeLeavesTheInstanceAsItWas) {
    Made m("compressor");
    auto* s = m.ext<clap_plugin_state_t>(CLAP_EXT_STATE);
    auto* r = m.ext<clap_plugin_render_t>(CLAP_EXT_RENDER);
    ASSERT_TRUE(m.plugin->activate(m.plugin, 48000.0, 1, 1024));
    auto rings = m.inst().rings();
    // Nothing processes, so the audio thread takes none of these.
    for (int i = 0; i < int(plugin::kRingCapacity); ++i) {
        Bytes doc;
        doc.data = compressor_doc(2 + i, "null");
        ASSERT_TRUE(s->load(m.plugin, &doc.in)) << i;
    }
    ASSERT_EQ(rings->builds.size(), plugin::kRingCapacity);
    const auto& t = m.inst().table();
    std::vector<double> values;
    for (std::size_t i = 0; i < t.defs.size(); ++i) values.push_back(m.inst().shared().value(i));
    const std::uint64_t edits = m.inst().edit_count();
    const int rescans = m.host.rescans;

    Bytes refused;
    refused.data = compressor_doc(12, R"("{\"k\":2}")");
    EXPECT_FALSE(s->load(m.plugin, &refused.in));
    EXPECT_FALSE(r->set(m.plugin, CLAP_RENDER_OFFLINE));
    for (std::size_t i = 0; i < t.defs.size(); ++i) EXPECT_EQ(m.inst().shared().value(i), values[i]) << t.defs[i].key;
    EXPECT_FALSE(m.inst().state().has_value());
    EXPECT_FALSE(m.inst().offline());
    EXPECT_EQ(m.inst().edit_count(), edits);
    EXPECT_EQ(m.host.rescans, rescans);
    EXPECT_EQ(rings->builds.size(), plugin::kRingCapacity);

    // Once the audio thread has taken one, the same calls go through.
    plugin::LiveBox taken;
    ASSERT_TRUE(rings->builds.pop(taken));
    refused.at = 0;
    EXPECT_TRUE(s->load(m.plugin, &refused.in));
    EXPECT_EQ(m.inst().shared().value(*t.index_by_name("ratio")), 12.0);
    EXPECT_FALSE(m.inst().state().has_value());  // a compressor keeps no state text
    ASSERT_TRUE(rings->builds.pop(taken));
    EXPECT_TRUE(r->set(m.plugin, CLAP_RENDER_OFFLINE));
    EXPECT_TRUE(m.inst().offline());
    m.plugin->deactivate(m.plugin);
}

}  // namespace

namespace {

// Through the plug-in record: random host blocks with parameter events and notes, an editor state edit in
// the middle whose build replaces the compressor while the old one cross-fades out as a tail.
TEST(InstanceAllocation, NothingOnTheAudioThreadAcrossAnEditorSwap) {
    Made m("compressor");
    ASSERT_TRUE(m.plugin->activate(m.plugin, 48000.0, 1, 4096));
    const auto& t = m.inst().table();
    const clap_id threshold = t.defs[*t.index_by_name("threshold_db")].id;

    std::vector<float> in_l(4096, 0.5f), in_r(4096, -0.5f), out_l(4096), out_r(4096);
    float* ins[2] = {in_l.data(), in_r.data()};
    float* outs[2] = {out_l.data(), out_r.data()};
    clap_audio_buffer_t in{}, out{};
    in.data32 = ins;
    in.channel_count = 2;
    out.data32 = outs;
    out.channel_count = 2;
    struct Events {
        clap_event_param_value_t param{};
        clap_event_note_t note{};
    } ev;
    ev.param.header = {sizeof(ev.param), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    ev.param.param_id = threshold;
    ev.note.header = {sizeof(ev.note), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0};
    ev.note.key = 60;
    ev.note.velocity = 0.5;
    clap_input_events_t in_events{&ev, [](const clap_input_events_t*) { return 2u; },
                                  [](const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t* {
                                      auto* e = static_cast<Events*>(l->ctx);
                                      return i == 0 ? &e->param.header : &e->note.header;
                                  }};
    clap_output_events_t out_events{nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};

    std::uint32_t seed = 1;
    std::size_t allocations = 0, swaps_seen = 0;
    for (int i = 0; i < 10000; ++i) {
        if (i == 5000) m.inst().edit_state(std::string("{\"edit\":1}"));
        seed = seed * 1664525u + 1013904223u;
        // Small blocks right after the edit, so the 20 ms cross-fade spans several of them.
        const std::uint32_t frames = (i >= 5000 && i < 5010) ? 64 : 1 + (seed >> 8) % 4096;
        ev.param.header.time = (seed >> 4) % frames;
        ev.param.value = -double((seed >> 12) % 60);
        ev.note.header.time = ev.param.header.time;
        clap_process_t pr{};
        pr.frames_count = frames;
        pr.audio_inputs = &in;
        pr.audio_inputs_count = 1;
        pr.audio_outputs = &out;
        pr.audio_outputs_count = 1;
        pr.in_events = &in_events;
        pr.out_events = &out_events;
        {
            korvane_test::AllocScope scope;
            EXPECT_EQ(m.plugin->process(m.plugin, &pr), CLAP_PROCESS_CONTINUE);
            allocations += scope.count();
        }
        if (m.inst().bridge()->tail_count() > 0) ++swaps_seen;
        m.plugin->on_main_thread(m.plugin);  // drops what came back, off the audio thread
    }
    EXPECT_GT(swaps_seen, 0u);  // the tail ran
    EXPECT_EQ(allocations, 0u);
    m.plugin->deactivate(m.plugin);
}

}  // namespace

namespace {

// A processor whose output goes bad while `bad` is above 0 (one call each), and plays 0.5 otherwise.
class Poisoned final : public dsp::Processor {
public:
    void prepare(std::size_t, float) override {}
    void set_params(const dsp::ParamMap&) override {}
    bool set_param_real(std::size_t, double) noexcept override { return true; }
    void process(std::span<float> l, std::span<float> r, const dsp::ProcessCtx&) noexcept override {
        const float v = bad > 0 ? INFINITY : 0.5f;
        if (bad > 0) --bad;
        std::fill(l.begin(), l.end(), v);
        std::fill(r.begin(), r.end(), v);
    }
    void reset() noexcept override { ++resets; }
    std::shared_ptr<dsp::tap::FxTap> tap() override { return nullptr; }
    int bad = 0;
    int resets = 0;
};

// Through the plug-in record: the bad blocks come out silent, the host hears of it once, and playing goes on.
TEST(InstanceSafety, ABadOutputIsSilencedLoggedOnceAndPlayingGoesOn) {
    Made m("compressor");
    ASSERT_TRUE(m.plugin->activate(m.plugin, 48000.0, 1, 256));
    auto live = std::make_unique<plugin::LiveProcessor>();
    auto poisoned = std::make_unique<Poisoned>();
    Poisoned* probe = poisoned.get();
    probe->bad = 3;
    live->processor = std::move(poisoned);
    live->params = m.inst().param_map();
    rt::index_values(*live, m.inst().table());
    ASSERT_TRUE(m.inst().rings()->builds.push(std::move(live)));

    std::vector<float> in_l(256, 0.1f), in_r(256, 0.1f), out_l(256), out_r(256);
    float* ins[2] = {in_l.data(), in_r.data()};
    float* outs[2] = {out_l.data(), out_r.data()};
    clap_audio_buffer_t in{}, out{};
    in.data32 = ins;
    in.channel_count = 2;
    out.data32 = outs;
    out.channel_count = 2;
    clap_process_t pr{};
    pr.frames_count = 256;
    pr.audio_inputs = &in;
    pr.audio_inputs_count = 1;
    pr.audio_outputs = &out;
    pr.audio_outputs_count = 1;
    std::size_t allocations = 0;
    for (int block = 0; block < 4; ++block) {
        {
            korvane_test::AllocScope scope;
            EXPECT_EQ(m.plugin->process(m.plugin, &pr), CLAP_PROCESS_CONTINUE);
            allocations += scope.count();
        }
        const float want = block < 3 ? 0.0f : 0.5f;
        for (std::size_t k = 0; k < 256; ++k) ASSERT_EQ(out_l[k], want) << block << " " << k;
        m.plugin->on_main_thread(m.plugin);
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(probe->resets, 3);
    EXPECT_EQ(m.inst().shared().silenced.load(), 3u);
    ASSERT_EQ(m.host.logged.size(), 1u);
    EXPECT_NE(m.host.logged[0].find("compressor"), std::string::npos) << m.host.logged[0];
    EXPECT_NE(m.host.logged[0].find("silenced"), std::string::npos) << m.host.logged[0];
    EXPECT_FALSE(m.inst().shared().read_flags() & rt::kFlagSilenced);
    m.plugin->deactivate(m.plugin);
}

// Every plug-in at the rates a host may choose, the odd ones included, as the CLAP validator activates them:
// random input and notes over every key (every pad of the drum players), and the output stays finite without the
// runtime having to silence a block (which it would log as "not a finite number").
class AtEveryRate : public testing::TestWithParam<std::string> {};

TEST_P(AtEveryRate, PlaysFiniteWithoutASilencedBlock) {
    constexpr double kRates[] = {1000.0,  8000.0,   11025.0,   16000.0,   22050.0,    44100.0,   48000.0,  88200.0,
                                 96000.0, 176400.0, 192000.0,  384000.0,  768000.0,   1234.5678, 12345.678, 45678.901,
                                 123456.78};
    constexpr std::uint32_t kFrames = 512;
    struct Notes {
        std::vector<clap_event_note_t> events;
        clap_input_events_t list{this,
                                 [](const clap_input_events_t* l) {
                                     return std::uint32_t(static_cast<const Notes*>(l->ctx)->events.size());
                                 },
                                 [](const clap_input_events_t* l, std::uint32_t i) {
                                     return &static_cast<const Notes*>(l->ctx)->events[i].header;
                                 }};
    };
    for (const double rate : kRates) {
        SCOPED_TRACE(testing::Message() << GetParam() << " at " << rate << " Hz");
        Made m(GetParam().c_str());
        ASSERT_TRUE(m.plugin);
        ASSERT_TRUE(m.plugin->activate(m.plugin, rate, 1, kFrames));
        ASSERT_TRUE(m.plugin->start_processing(m.plugin));
        korvane_test::StereoBuffers io(kFrames);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        clap_process_t pr{};
        pr.frames_count = kFrames;
        pr.steady_time = -1;
        pr.audio_inputs = &io.in;
        pr.audio_inputs_count = 1;
        pr.audio_outputs = &io.out;
        pr.audio_outputs_count = 1;
        pr.out_events = korvane_test::event_sink();
        for (int block = 0; block < 12; ++block) {
            Notes notes;
            // Keys 0..127 in turn, a dozen a block, each let go two blocks later.
            for (int k = 0; k < 12; ++k) {
                for (const int on : {1, 0}) {
                    const int key = ((block - 2 * (1 - on)) * 12 + k) % 128;
                    if (block - 2 * (1 - on) < 0) continue;
                    clap_event_note_t e{};
                    e.header = {sizeof e, std::uint32_t(k * 40), CLAP_CORE_EVENT_SPACE_ID,
                                std::uint16_t(on ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF), 0};
                    e.note_id = -1;
                    e.port_index = 0;
                    e.channel = 0;
                    e.key = std::int16_t(key);
                    e.velocity = 0.4 + 0.05 * k;
                    notes.events.push_back(e);
                }
            }
            std::stable_sort(notes.events.begin(), notes.events.end(),
                             [](const auto& a, const auto& b) { return a.header.time < b.header.time; });
            pr.in_events = &notes.list;
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                io.in_l[i] = 0.5f * noise(random);
                io.in_r[i] = 0.5f * noise(random);
            }
            ASSERT_NE(m.plugin->process(m.plugin, &pr), CLAP_PROCESS_ERROR) << "block " << block;
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                ASSERT_TRUE(std::isfinite(io.out_l[i]) && std::isfinite(io.out_r[i])) << "block " << block;
            }
            m.plugin->on_main_thread(m.plugin);
        }
        m.plugin->stop_processing(m.plugin);
        m.plugin->deactivate(m.plugin);
        m.plugin->on_main_thread(m.plugin);
        EXPECT_EQ(m.inst().shared().silenced.load(), 0u);
        for (const std::string& line : m.host.logged) {
            EXPECT_EQ(line.find("not a finite number"), std::string::npos) << line;
        }
    }
}

// After a burst, silence: every effect's output dies out at the two highest rates a host may pick, where a 20 Hz
// corner lies within 1/35000 of the rate, and at 8 kHz: at its defaults, and with its lowest corners (every Hz row
// at its minimum or 20 Hz: low cuts, DC blockers, high-passes in loops) at 8 and 768 kHz, and at both highest
// rates for the settings once found ringing on there (the delay's and reverb's 20 Hz low cuts, bass mono from
// 20 Hz). Settings whose sound is meant to go on (the retro box's noise) are left out. The silence is played in
// windows longer than the default delay's repeats, at least three of them, and on until a window's peak is
// below -90 dBFS; the output must get there within max(10 s, 1.5 x the tail) of the burst's start. No window may
// be louder than the one before: a slow runaway (a stage growing some 16 dB a second from far below hearing)
// shows there before it is heard.
TEST_P(AtEveryRate, DiesOutAfterABurst) {
    const dsp::Registration* row = dsp::registration(GetParam());
    ASSERT_TRUE(row);
    if (!row->listing || row->listing->kind != dsp::PluginKind::audio_effect) GTEST_SKIP() << "not an audio effect";
    constexpr double kBurstS = 0.05, kSettleS = 0.2, kWindowS = 0.4;
    constexpr int kWindows = 3;
    const double kSilent = korvane_test::db_to_lin(-90.0);
    constexpr std::uint32_t kFrames = 4096;

    using Edits = std::vector<std::pair<std::string, double>>;
    struct Setting {
        std::string name;
        Edits edits;
        std::vector<double> rates;
    };
    // The defaults at both highest rates; the lowest corners at the highest only, but where they are a setting
    // once found ringing on at both.
    const std::vector<double> all = {8000.0, 705600.0, 768000.0}, highest = {705600.0, 768000.0};
    std::vector<Setting> settings = {{"defaults", {}, all}};
    Edits lowest;
    for (const dsp::ParamSpec& spec : row->record().params) {
        // Rows that cannot reach 20 Hz are rates, not corners.
        if (spec.unit == "Hz" && spec.max >= 20.0) {
            lowest.emplace_back(std::string(spec.name), std::max(spec.min, 20.0));
        }
    }
    if (!lowest.empty()) {
        settings.push_back({"lowest corners", lowest, GetParam() == "imager" ? all : std::vector{8000.0, 768000.0}});
    }
    if (GetParam() == "delay") {
        settings.push_back({"low cut 20 Hz", {{"low_cut", 20.0}}, highest});
        settings.push_back(
            {"ping-pong 50 ms", {{"style", 4.0}, {"time_ms", 50.0}, {"feedback", 0.9}, {"low_cut", 20.0}}, highest});
    }
    if (GetParam() == "reverb") settings.push_back({"algorithm 2", {{"algo", 2.0}, {"low_cut", 20.0}}, highest});
    if (GetParam() == "retro") {
        settings.push_back({"no noise", {{"noise", 0.0}}, all});
        lowest.emplace_back("noise", 0.0);
        settings.push_back({"lowest corners, no noise", lowest, {8000.0, 768000.0}});
    }

    for (const auto& [name, edits, rates] : settings) {
        dsp::ParamMap values = dsp::default_params(GetParam());
        dsp::ParamMap changed;
        for (const auto& [key, value] : edits) changed[key] = value;
        ASSERT_TRUE(dsp::merge_params(GetParam(), values, changed).ok());
        // A sound meant to go on (the retro box's noise) goes on at every rate.
        if (!dsp::tail_seconds(GetParam(), values, 48000.0)) continue;
        for (const double rate : rates) {
            SCOPED_TRACE(testing::Message() << GetParam() << ", " << name << ", at " << rate << " Hz");
            Made m(GetParam().c_str());
            ASSERT_TRUE(m.plugin);
            ASSERT_TRUE(m.plugin->activate(m.plugin, rate, 1, kFrames));
            const auto* params = m.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
            ASSERT_TRUE(params);
            korvane_test::ParamEvents changes;
            for (const auto& [key, value] : edits) {
                const auto index = m.inst().table().index_by_name(key);
                ASSERT_TRUE(index) << key;
                clap_param_info_t info{};
                ASSERT_TRUE(params->get_info(m.plugin, std::uint32_t(*index), &info));
                changes.add(info, value);
            }
            params->flush(m.plugin, &changes.in, &changes.out);
            m.plugin->on_main_thread(m.plugin);
            ASSERT_TRUE(m.plugin->start_processing(m.plugin));
            korvane_test::StereoBuffers io(kFrames);
            std::mt19937 random(84);
            std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
            clap_process_t pr = korvane_test::process_block(io, kFrames);
            pr.steady_time = -1;

            // Finite by design, so finite at every rate (the tail extension's 32-bit frame count tops out at
            // 5.6 s at 768 kHz, so the seconds are read from the engine).
            const std::optional<double> tail_s = dsp::tail_seconds(GetParam(), values, rate);
            EXPECT_TRUE(tail_s.has_value()) << "an endless tail";
            const double limit_s = std::max(10.0, 1.5 * tail_s.value_or(0.0));

            const auto burst = std::size_t(kBurstS * rate);
            const auto settle = std::size_t(kSettleS * rate);
            const auto window = std::size_t(kWindowS * rate);
            const auto limit = std::size_t(limit_s * rate);
            std::vector<float> filling;  // each window's peak after the settling time, as it is played
            std::vector<float> peaks;    // the same, for the whole windows
            // Done once the last whole window is below -90 dBFS (after the first few), or silent throughout: nothing
            // is left to come back.
            auto done = [&] {
                return peaks.size() >= std::size_t(kWindows) && peaks.back() <= kSilent;
            };
            std::size_t silent_for = 0;
            for (std::size_t at = 0; at < limit && silent_for < window && !done();) {
                const auto frames = std::uint32_t(std::min<std::size_t>(kFrames, limit - at));
                for (std::uint32_t i = 0; i < frames; ++i) {
                    const bool loud = at + i < burst;
                    io.in_l[i] = loud ? noise(random) : 0.0f;
                    io.in_r[i] = loud ? noise(random) : 0.0f;
                }
                pr.frames_count = frames;
                ASSERT_NE(m.plugin->process(m.plugin, &pr), CLAP_PROCESS_ERROR);
                for (std::uint32_t i = 0; i < frames; ++i, ++at) {
                    ASSERT_TRUE(std::isfinite(io.out_l[i]) && std::isfinite(io.out_r[i])) << "frame " << at;
                    const float level = std::max(std::abs(io.out_l[i]), std::abs(io.out_r[i]));
                    silent_for = at >= burst && level == 0.0f ? silent_for + 1 : 0;
                    if (at < burst + settle) continue;
                    const std::size_t w = (at - burst - settle) / window;
                    if (w == filling.size()) filling.push_back(0.0f);
                    filling[w] = std::max(filling[w], level);
                    // A window counts once it is whole.
                    if ((at + 1 - burst - settle) % window == 0) peaks.push_back(filling[w]);
                }
                m.plugin->on_main_thread(m.plugin);
            }
            m.plugin->stop_processing(m.plugin);
            m.plugin->deactivate(m.plugin);
            m.plugin->on_main_thread(m.plugin);
            EXPECT_EQ(m.inst().shared().silenced.load(), 0u);

            const auto db = [](double level) { return 20.0 * std::log10(level); };
            for (std::size_t w = 1; w < peaks.size(); ++w) {
                const double before = peaks[w - 1], last = peaks[w];
                // Far below hearing, a recursion may hold a tiny cycle of its rounding; a runaway grows faster.
                EXPECT_TRUE(last <= before || (last < 1e-15 && last < 1.06 * before))
                    << "grows in window " << w << ": " << db(before) << " then " << db(last) << " dBFS";
            }
            if (silent_for < window) {
                EXPECT_TRUE(done()) << "still at " << (peaks.empty() ? 0.0 : db(peaks.back())) << " dBFS after "
                                    << limit_s << " s";
            }
        }
    }
}

std::vector<std::string> plugins_with_a_processor() {
    std::vector<std::string> ids;
    for (const dsp::Registration& row : dsp::registry()) {
        if (row.make && row.listing) ids.emplace_back(row.id);
    }
    return ids;
}

INSTANTIATE_TEST_SUITE_P(Listed, AtEveryRate, testing::ValuesIn(plugins_with_a_processor()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace

#if defined(__x86_64__)
namespace {

// MXCSR's flush-to-zero and denormals-are-zero bits, its rounding mode, and its sticky exception flags.
constexpr unsigned kFtzDaz = 0x8040u;
constexpr unsigned kRounding = 0x6000u;
constexpr unsigned kExceptionFlags = 0x3Fu;

// A processor that keeps the floating-point mode it runs in: in process, and in a single parameter change
// (which a flush hands it).
class ModeProbe final : public dsp::Processor {
public:
    void prepare(std::size_t, float) override {}
    void set_params(const dsp::ParamMap&) override {}
    bool set_param_real(std::size_t, double) noexcept override {
        in_change = _mm_getcsr();
        return true;
    }
    void process(std::span<float> l, std::span<float> r, const dsp::ProcessCtx&) noexcept override {
        in_process = _mm_getcsr();
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
    }
    void reset() noexcept override {}
    std::shared_ptr<dsp::tap::FxTap> tap() override { return nullptr; }
    unsigned in_process = 0, in_change = 0;
};

// The audio calls (process, and flush while active) run with flush-to-zero and denormals-are-zero set, in the
// host's rounding mode, and give the host back its own mode, whatever the host had set.
TEST(InstanceSafety, AudioCallsFlushDenormalsAndGiveTheHostItsModeBack) {
    Made m("compressor");
    ASSERT_TRUE(m.plugin->activate(m.plugin, 48000.0, 1, 256));
    auto live = std::make_unique<plugin::LiveProcessor>();
    auto made = std::make_unique<ModeProbe>();
    ModeProbe* probe = made.get();
    live->processor = std::move(made);
    live->params = m.inst().param_map();
    rt::index_values(*live, m.inst().table());
    ASSERT_TRUE(m.inst().rings()->builds.push(std::move(live)));

    const auto* params = m.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    ASSERT_TRUE(params);
    const auto& t = m.inst().table();
    clap_param_info_t threshold{};
    ASSERT_TRUE(params->get_info(m.plugin, std::uint32_t(*t.index_by_name("threshold_db")), &threshold));

    korvane_test::StereoBuffers buffers(256);
    clap_process_t pr{};
    pr.frames_count = 256;
    pr.audio_inputs = &buffers.in;
    pr.audio_inputs_count = 1;
    pr.audio_outputs = &buffers.out;
    pr.audio_outputs_count = 1;
    pr.in_events = korvane_test::no_events();
    pr.out_events = korvane_test::event_sink();

    const unsigned saved = _mm_getcsr();
    struct Case {
        const char* name;
        unsigned host;
    };
    for (const Case& c : {Case{"default", 0x1F80u}, Case{"rounding toward zero", 0x1F80u | kRounding},
                          Case{"rounding down", 0x1F80u | 0x2000u}, Case{"flushing already", 0x1F80u | kFtzDaz},
                          Case{"flush-to-zero only", 0x1F80u | 0x8000u}}) {
        SCOPED_TRACE(c.name);
        probe->in_process = probe->in_change = 0;
        korvane_test::ParamEvents change;
        change.add(threshold, -20.0);

        _mm_setcsr(c.host);
        const clap_process_status status = m.plugin->process(m.plugin, &pr);
        const unsigned after_process = _mm_getcsr();
        _mm_setcsr(c.host);
        params->flush(m.plugin, &change.in, &change.out);
        const unsigned after_flush = _mm_getcsr();
        _mm_setcsr(saved);

        EXPECT_EQ(status, CLAP_PROCESS_CONTINUE);
        EXPECT_EQ(probe->in_process & kFtzDaz, kFtzDaz) << std::hex << probe->in_process;
        EXPECT_EQ(probe->in_process & kRounding, c.host & kRounding) << std::hex << probe->in_process;
        EXPECT_EQ(probe->in_change & kFtzDaz, kFtzDaz) << std::hex << probe->in_change;
        EXPECT_EQ(probe->in_change & kRounding, c.host & kRounding) << std::hex << probe->in_change;
        // The host's mode exactly; the sticky exception flags are left out (the host's own arithmetic sets them).
        EXPECT_EQ(after_process & ~kExceptionFlags, c.host) << std::hex << after_process;
        EXPECT_EQ(after_flush & ~kExceptionFlags, c.host) << std::hex << after_flush;
    }
    m.plugin->deactivate(m.plugin);
}

}  // namespace
#endif

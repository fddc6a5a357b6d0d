// How loud a rig text can make the amp-capture player: no louder than the player's own rigs make of the same
// material at the same knobs, the rig the load command makes of a capture for a NAM rig, the loudest starting
// rig of the instrument for any other, within 1 dB. A text asking for more plays held and its line names what
// asked; the player's own rigs, saved and loaded again, play as they are and are not told.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/router.h"
#include "dsp/factory.h"
#include "dsp/registry.h"
#include "support/fixtures.h"
#include "support/learned_blob.h"
#include "support/settings_sandbox.h"
#include "toskel/nam/capture.h"
#include "toskel/proc/toskel.h"
#include "toskel/rig/from_nam.h"
#include "toskel/rig/played.h"
#include "toskel/rig/rig.h"

namespace {

namespace fs = std::filesystem;
using toskel::proc::Toskel;
using toskel::rig::Instrument;
using toskel::rig::Rig;
using Signal = std::vector<float>;

constexpr float kRate = 48000.0f;
constexpr std::size_t kLength = 2400;  // 50 ms of each material
constexpr double kMarginDb = 1.0;

// A -6 dBFS tone, a stretch of the guitar DI and noise, each peaking at -6 dBFS.
const std::vector<Signal>& materials() {
    static const std::vector<Signal> all = [] {
        std::vector<Signal> out(3, Signal(kLength));
        for (std::size_t i = 0; i < kLength; ++i) {
            out[0][i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * 220.0 * double(i) / kRate));
        }
        SF_INFO info{};
        SNDFILE* f = sf_open((testing_support::fixtures_dir() / "nam" / "guitar_di.wav").c_str(), SFM_READ, &info);
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            EXPECT_EQ(info.channels, 1);
            sf_seek(f, 48000, SEEK_SET);
            sf_readf_float(f, out[1].data(), sf_count_t(kLength));
            sf_close(f);
        }
        std::mt19937 rng(131);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (float& v : out[2]) v = u(rng);
        for (Signal& x : out) {
            float peak = 0.0f;
            for (float v : x) peak = std::max(peak, std::abs(v));
            EXPECT_GT(peak, 0.0f);
            for (float& v : x) v = peak > 0.0f ? 0.5f * v / peak : 0.0f;
        }
        return out;
    }();
    return all;
}
const char* kMaterialNames[] = {"tone", "guitar DI", "noise"};

dsp::ParamMap loudest_knobs() {
    dsp::ParamMap p = dsp::default_params("toskel");
    for (const char* k : {"bass", "mid", "treble", "presence"}) p[k] = 12.0;
    p["gain"] = 24.0;
    p["input_db"] = 24.0;
    p["level_db"] = 12.0;
    p["tight"] = -1.0;
    p["cab_blend"] = 1.0;
    return p;
}

double peak_db(const Signal& x) {
    float peak = 0.0f;
    for (float v : x) {
        if (!(std::abs(v) <= peak)) peak = std::abs(v);
    }
    return std::isfinite(peak) ? 20.0 * std::log10(std::max(double(peak), 1e-9)) : 1000.0;
}

struct Played {
    std::vector<double> peaks;  // per material, dB
    double cut_db = 0.0;
    std::optional<std::string> line;
};

// The text loaded into a new processor as the plug-in runtime builds one, the knobs set, each material played
// from a cleared state.
Played play(const std::string& text, const dsp::ParamMap& knobs) {
    Toskel t;
    t.prepare(512, kRate);
    t.set_state(text);
    t.set_params(knobs);
    Played out{{}, t.cut_db(), t.state_error()};
    for (const Signal& m : materials()) {
        t.reset();
        Signal l = m, r = m;
        for (std::size_t at = 0; at < l.size(); at += 256) {
            const std::size_t n = std::min<std::size_t>(256, l.size() - at);
            t.process(std::span<float>(l.data() + at, n), std::span<float>(r.data() + at, n), {});
        }
        out.peaks.push_back(std::max(peak_db(l), peak_db(r)));
    }
    return out;
}

std::string fixture_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<fs::path> captures() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(testing_support::fixtures_dir() / "nam")) {
        if (e.path().extension() == ".nam") out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A field of the rig, its held range's ends (the louder end last) and how the line names it.
struct Field {
    const char* key;
    std::function<void(Rig&, bool louder)> set;
};

std::vector<Field> fields() {
    using namespace toskel::rig::played;
    const auto number = [](double Rig::*m, Range r, bool louder_high) {
        return [m, r, louder_high](Rig& rig, bool louder) { rig.*m = louder == louder_high ? r.hi : r.lo; };
    };
    return {
        {"gain_db", number(&Rig::gain_db, kGainDb, true)},
        {"tight_hz", number(&Rig::tight_hz, kTightHz, false)},
        {"push_db", number(&Rig::push_db, kPushDb, true)},
        {"sag", number(&Rig::sag, kSag, false)},
        {"low_clean", number(&Rig::low_clean, kLowClean, true)},
        {"cab_db", [](Rig& rig, bool louder) { rig.cab_db.assign(60, float(louder ? kCabDb.hi : kCabDb.lo)); }},
        {"level_db",
         [](Rig& rig, bool louder) {
             const Range r = network_only(rig) ? kNetworkLevelDb : kLevelDb;
             rig.level_db = louder ? r.hi : r.lo;
         }},
    };
}

// Whether the field asks for something the base rig does not play (what the line must name): a value that
// shapes what reaches a gain stage or network either way, the cabinet and the level only louder.
bool asks_more(const char* key, const Rig& rig, const Rig& base) {
    using namespace toskel::rig::played;
    const std::string k = key;
    if (k == "gain_db") return held(rig.gain_db, kGainDb, 0) != held(base.gain_db, kGainDb, 0);
    if (k == "tight_hz") return held(rig.tight_hz, kTightHz, 15) != held(base.tight_hz, kTightHz, 15);
    if (k == "push_db") return held(rig.push_db, kPushDb, 0) != held(base.push_db, kPushDb, 0);
    if (k == "sag") return held(rig.sag, kSag, 0) != held(base.sag, kSag, 0);
    if (k == "low_clean") return held(rig.low_clean, kLowClean, 0) != held(base.low_clean, kLowClean, 0);
    if (k == "cab_db") {
        for (std::size_t i = 0; i < rig.cab_db.size(); ++i) {
            if (rig.cab_db[i] > base.cab_db[i]) return true;
        }
        return false;
    }
    return level_db(rig) > level_db(base) + 0.05;
}

// Every field at each end, all of them at either end at once, and a seeded mixture: each played at the loudest
// knobs no louder than `bound` (the same material through the player's own rig, same knobs) plus the margin,
// and each held rig's line names every field that asks for more than its base.
void sweep(const Rig& base, const std::vector<double>& bound, std::mt19937& rng) {
    const std::vector<Field> all = fields();
    std::vector<std::pair<std::string, Rig>> texts;
    for (const Field& f : all) {
        for (const bool louder : {false, true}) {
            Rig r = base;
            f.set(r, louder);
            texts.emplace_back(std::string(f.key) + (louder ? " at its louder end" : " at its quieter end"), r);
        }
    }
    for (const bool louder : {false, true}) {
        Rig r = base;
        for (const Field& f : all) f.set(r, louder);
        texts.emplace_back(louder ? "every field at its louder end" : "every field at its quieter end", r);
    }
    {  // each inside its range, together far past any starting rig
        Rig r = base;
        for (const Field& f : all) {
            if (std::string(f.key) == "cab_db" || std::string(f.key) == "level_db") f.set(r, true);
        }
        texts.emplace_back("the cabinet and the level at their louder ends", r);
    }
    {
        Rig r = base;
        std::string what = "mixed:";
        for (const Field& f : all) {
            const int pick = std::uniform_int_distribution<int>(0, 2)(rng);
            if (pick == 2) continue;
            f.set(r, pick == 1);
            what += std::string(" ") + f.key + (pick == 1 ? "+" : "-");
        }
        texts.emplace_back(what, r);
    }
    for (const auto& [what, rig] : texts) {
        SCOPED_TRACE(base.name + ", " + what);
        const Played p = play(rig.to_state(), loudest_knobs());
        for (std::size_t m = 0; m < bound.size(); ++m) {
            EXPECT_LE(p.peaks[m], bound[m] + kMarginDb) << kMaterialNames[m] << ": the player's own rig plays "
                                                        << bound[m] << " dBFS";
        }
        if (p.cut_db > 0.0) {
            ASSERT_TRUE(p.line) << "held by " << p.cut_db << " dB, and not told";
            EXPECT_NE(p.line->find("so the rig plays"), std::string::npos) << *p.line;
            for (const Field& f : all) {
                if (asks_more(f.key, rig, base)) {
                    EXPECT_NE(p.line->find(std::string("\"") + f.key), std::string::npos) << *p.line;
                }
            }
        }
    }
}

TEST(ToskelBound, RigTextsOverTheStartingRigsPlayNoLouderThanTheLoudestStartingRig) {
    const dsp::ParamMap knobs = loudest_knobs();
    std::map<Instrument, std::vector<double>> loudest;
    for (const Rig& rig : toskel::rig::factory()) {
        const Played p = play(rig.to_state(), knobs);
        std::vector<double>& l = loudest.try_emplace(rig.instrument, p.peaks.size(), -1000.0).first->second;
        for (std::size_t m = 0; m < l.size(); ++m) l[m] = std::max(l[m], p.peaks[m]);
    }
    std::mt19937 rng(1310);
    for (const Rig& rig : toskel::rig::factory()) sweep(rig, loudest[rig.instrument], rng);
}

TEST(ToskelBound, RigTextsOverEveryCapturePlayNoLouderThanTheRigTheLoadCommandMakes) {
    const std::vector<fs::path> files = captures();
    ASSERT_GE(files.size(), 5u);
    std::mt19937 rng(1311);
    for (const fs::path& file : files) {
        auto capture = toskel::nam::Capture::parse(fixture_text(file), file.string());
        ASSERT_TRUE(capture.ok()) << file;
        Rig own = toskel::rig::from_nam(*capture, Instrument::guitar, std::nullopt);
        own.name = file.filename().string();
        sweep(own, play(own.to_state(), loudest_knobs()).peaks, rng);
    }
}

// A learned network's own cabinet taps 40 dB hot, correcting the Crunch amp and as the whole amp: each plays
// no louder than the loudest starting guitar rig, and the line names the network.
TEST(ToskelBound, ALearnedNetworksHotTapsPlayNoLouderThanTheStartingRigs) {
    const dsp::ParamMap knobs = loudest_knobs();
    std::vector<double> loudest(materials().size(), -1000.0);
    for (const Rig& rig : toskel::rig::factory()) {
        if (rig.instrument != Instrument::guitar) continue;
        const Played p = play(rig.to_state(), knobs);
        for (std::size_t m = 0; m < loudest.size(); ++m) loudest[m] = std::max(loudest[m], p.peaks[m]);
    }
    toskel::neural::net::Arch arch;
    arch.kind = toskel::neural::net::Kind::tcn;
    arch.inputs = 2;
    arch.width = 4;
    arch.kernel = 3;
    arch.dilations = {1, 2, 4};
    for (const bool solo : {false, true}) {
        SCOPED_TRACE(solo ? "the whole amp" : "correcting the amp");
        const std::size_t taps = 64, net = korvane_test::values_of(arch);
        std::mt19937 rng(17);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> values(net + taps);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = (i < net ? 0.3f : 30.0f) * u(rng);
        Rig rig = Rig::fallback();
        rig.learned = korvane_test::random_learned(arch, 11, 0.3f, taps, solo);
        rig.learned->weights = korvane_test::blob(values);
        const Played p = play(rig.to_state(), knobs);
        ASSERT_TRUE(p.line);
        EXPECT_NE(p.line->find("\"learned\""), std::string::npos) << *p.line;
        for (std::size_t m = 0; m < loudest.size(); ++m) {
            EXPECT_LE(p.peaks[m], loudest[m] + kMarginDb) << kMaterialNames[m];
        }
    }
}

// A capture's rig asking for +36 dB, inside the range a capture's level keeps, plays as the rig the load command
// makes, at the default knobs and the loudest; the line names the level.
TEST(ToskelBound, ACapturesRigAskingForMoreLevelPlaysAsTheLoadCommandMadeIt) {
    const fs::path file = testing_support::fixtures_dir() / "nam" / "lite.nam";
    auto capture = toskel::nam::Capture::parse(fixture_text(file), file.string());
    ASSERT_TRUE(capture.ok());
    const Rig own = toskel::rig::from_nam(*capture, Instrument::guitar, std::nullopt);
    Rig loud = own;
    loud.level_db = 36.0;
    for (const dsp::ParamMap& knobs : {dsp::default_params("toskel"), loudest_knobs()}) {
        const Played mine = play(own.to_state(), knobs);
        const Played p = play(loud.to_state(), knobs);
        for (std::size_t m = 0; m < p.peaks.size(); ++m) {
            EXPECT_NEAR(p.peaks[m], mine.peaks[m], 0.01) << kMaterialNames[m];
        }
        ASSERT_TRUE(p.line);
        EXPECT_NE(p.line->find("\"level_db\": 36 asks to play louder than the rig the player's load command makes of "
                               "its capture"),
                  std::string::npos)
            << *p.line;
        EXPECT_NE(p.line->find(fmt::format("(its level at {:.1f} dB)", own.level_db)), std::string::npos) << *p.line;
    }
    // The state tool tells the same of the text.
    const auto fault = dsp::state_fault("toskel", loud.to_state());
    ASSERT_TRUE(fault);
    EXPECT_FALSE(fault->whole);
    EXPECT_NE(fault->why.find("\"level_db\": 36 asks to play louder"), std::string::npos) << fault->why;
}

// The player's own rigs play exactly as written and are not told: every starting rig, and a capture's rig as
// the load command makes it, saved as a user rig and loaded again.
TEST(ToskelBound, ThePlayersOwnRigsAndTheirSavedFilesPlayAsWrittenAndAreNotTold) {
    for (const Rig& rig : toskel::rig::factory()) {
        const Played p = play(rig.to_state(), loudest_knobs());
        EXPECT_EQ(p.cut_db, 0.0) << rig.name;
        EXPECT_FALSE(p.line) << *p.line;
    }
    testing_support::SettingsSandbox box;
    for (const fs::path& file : captures()) {
        for (const bool cab : {false, true}) {
            SCOPED_TRACE(file.filename().string() + (cab ? " with a cabinet" : " without a cabinet"));
            commands::model::Plugin m;
            m.id = "plugin";
            m.kind = "toskel";
            m.name = "toskel";
            m.params = dsp::default_params("toskel");
            auto loaded = commands::plugin_command(m, "toskel_load", {{"file", file.string()}, {"cab", cab}});
            ASSERT_TRUE(loaded && loaded->ok()) << (loaded ? loaded->error() : "not mine");
            ASSERT_TRUE(m.state);
            const Played made = play(*m.state, loudest_knobs());
            EXPECT_EQ(made.cut_db, 0.0);
            EXPECT_FALSE(made.line) << *made.line;

            const std::string name = file.stem().string() + (cab ? " cab" : "");
            auto saved = commands::plugin_command(m, "toskel_save", {{"name", name}});
            ASSERT_TRUE(saved && saved->ok()) << (saved ? saved->error() : "not mine");
            const auto preset = nlohmann::json::parse(fixture_text(saved->value().at("file").get<std::string>()));
            const std::string text = preset.at("state").get<std::string>();
            const Played again = play(text, loudest_knobs());
            EXPECT_EQ(again.cut_db, 0.0);
            EXPECT_FALSE(again.line) << *again.line;
            EXPECT_EQ(again.peaks, made.peaks);
        }
    }
}

}  // namespace

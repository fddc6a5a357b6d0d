// Bad audio and hostile documents through the unpinned bundle, driven by the test host: a NaN, an infinity or a
// sample near the float maximum from the host, a cabinet curve beyond float range, captures and learned
// networks that blow up, rig texts that do not read. Whatever comes in, what comes out is finite, and playing
// recovers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "build_paths.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host/wav.h"
#include "support/learned_blob.h"
#include "toskel/nam/base64.h"
#include "toskel/rig/rig.h"
#include "toskel_support.h"
#include "dsp/registry.h"
#include "support/signal.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using toskel_test::fixtures;
using toskel_test::load_capture;
using toskel_test::saved_document;

constexpr double kRate = 48000.0;

// Two partials, so a compressor and an amp both have something to work on.
std::vector<float> tone(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        v[i] = float(0.3 * std::sin(2 * M_PI * 110 * t) + 0.1 * std::sin(2 * M_PI * 440 * t));
    }
    return v;
}

using korvane_test::rms;

std::size_t non_finite(const host::RenderResult& r) {
    std::size_t n = 0;
    for (const auto* ch : {&r.left, &r.right}) {
        for (float v : *ch) n += std::isfinite(v) ? 0 : 1;
    }
    return n;
}

bool logged(const host::Session& s, const std::string& part) {
    for (const std::string& line : s.log_lines()) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

// A rig document with the named NAM fixture whose weights went through `edit`.
std::string rig_with_capture_weights(const char* file, const std::function<void(std::vector<float>&)>& edit) {
    json rig = json::parse(load_capture(fixtures() / file));
    const std::string text = rig["nam"]["weights"].get<std::string>();
    const auto bytes = toskel::nam::base64_decode(text);
    EXPECT_TRUE(bytes);
    std::vector<float> w(bytes->size() / 4);
    std::memcpy(w.data(), bytes->data(), w.size() * 4);
    edit(w);
    rig["nam"]["weights"] = korvane_test::blob(w, false);
    return rig.dump();
}

struct BadAudio : testing::Test {
    std::unique_ptr<host::Bundle> bundle;
    void SetUp() override {
        const fs::path settings = fs::temp_directory_path() / ("korvane-bad-audio-" + std::to_string(getpid()));
        setenv("KORVANE_SETTINGS_DIR", settings.c_str(), 1);
        std::string error;
        bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
        ASSERT_TRUE(bundle) << error;
    }
    std::unique_ptr<host::Session> play(const char* id, const std::optional<std::string>& doc,
                                        const std::vector<float>& in, host::RenderResult& out) {
        std::string error;
        auto s = host::Session::create(*bundle, id, error);
        EXPECT_TRUE(s) << error;
        if (!s) return s;
        if (doc) {
            EXPECT_TRUE(s->load_state(*doc));
        }
        EXPECT_TRUE(s->activate(kRate, 512));
        host::RenderOptions o;
        o.block = 512;
        out = s->render(in, in, {}, o);
        return s;
    }
};

// One bad sample in both channels at 0.2 s, 1.4 s and 2.6 s; a second after each the output is the clean
// render's again, and it never stopped being finite. The processors see cleaned input, so none of them needs
// the runtime's last resort.
TEST_F(BadAudio, BadInputSamplesPassAndPlayingRecoversWithinASecond) {
    const std::size_t n = std::size_t(3.8 * kRate);
    const std::vector<float> clean = tone(n);
    std::vector<float> bad = clean;
    const std::size_t at[] = {std::size_t(0.2 * kRate), std::size_t(1.4 * kRate), std::size_t(2.6 * kRate)};
    bad[at[0]] = std::numeric_limits<float>::quiet_NaN();
    bad[at[1]] = std::numeric_limits<float>::infinity();
    bad[at[2]] = 3.4e38f;

    struct Case {
        const char* what;
        const char* id;
        std::optional<std::string> doc;
    };
    const Case cases[] = {
        {"compressor", "compressor", std::nullopt},
        {"amp player, starter rig", "toskel", std::nullopt},
        {"amp player, LSTM capture", "toskel", saved_document(load_capture(fixtures() / "lstm.nam"))},
        {"amp player, WaveNet capture", "toskel", saved_document(load_capture(fixtures() / "lite.nam"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::RenderResult want, got;
        play(c.id, c.doc, clean, want);
        auto s = play(c.id, c.doc, bad, got);
        EXPECT_EQ(non_finite(got), 0u);
        EXPECT_EQ(got.allocations, 0u);
        for (std::size_t a : at) {
            const std::size_t from = a + std::size_t(kRate), to = from + std::size_t(0.2 * kRate);
            std::vector<float> diff(to - from);
            for (std::size_t i = from; i < to; ++i) diff[i - from] = got.left[i] - want.left[i];
            const double level = rms(want.left, from, to);
            EXPECT_GT(level, 1e-3) << "at " << a;
            EXPECT_LT(rms(diff, 0, diff.size()), 0.01 * level) << "at " << a;
        }
        EXPECT_FALSE(logged(*s, "silenced"));
    }
}

// Saved states that once played NaN or +inf: a cabinet curve with two neighbouring values beyond float range,
// captures with one huge weight or all weights scaled up, a learned network scaled up. Each plays finite
// sound; a rig or network that cannot play is left out, and the host's log says why.
TEST_F(BadAudio, HostileStatesPlayFinite) {
    const std::vector<float> in = tone(std::size_t(0.5 * kRate));
    std::string starter = toskel::rig::Rig::fallback().to_state();
    const std::string cab = R"("cab_db":[)";
    const std::size_t first = starter.find(cab) + cab.size();
    std::size_t second = starter.find(',', first) + 1;
    starter.replace(first, starter.find(',', second) - first, "1e39,1e39");

    toskel::neural::net::Arch gru;
    gru.kind = toskel::neural::net::Kind::gru;
    gru.inputs = 1;
    gru.width = 4;
    toskel::rig::Rig learned = toskel::rig::Rig::fallback();
    learned.learned = korvane_test::random_learned(gru, 3, 3e5f, 32, true);

    const auto scale_up = [](std::vector<float>& w) {
        for (float& x : w) x *= 1e6f;
    };
    struct Case {
        const char* what;
        std::string rig;
        const char* log;  // a part of the logged line; null: nothing is logged
    };
    const Case cases[] = {
        // Beyond the 32-bit range: refused naming the field (it would be saved as null), so the starter plays.
        {"cab_db with two values of 1e39", starter, "cab_db holds a number beyond the 32-bit float range"},
        {"LSTM with a head weight of 1e38",
         rig_with_capture_weights("lstm.nam", [](std::vector<float>& w) { w[w.size() - 2] = 1e38f; }), "does not play"},
        {"LSTM weights x 1e6", rig_with_capture_weights("lstm.nam", scale_up), "far too loud"},
        {"WaveNet weights x 1e6", rig_with_capture_weights("lite.nam", scale_up), "far too loud"},
        {"learned network x 1e6", learned.to_state(), "far too loud"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::RenderResult r;
        auto s = play("toskel", saved_document(c.rig), in, r);
        EXPECT_EQ(non_finite(r), 0u);
        EXPECT_GT(rms(r.left, in.size() / 2, in.size()), 1e-3);  // it plays, not silence
        EXPECT_LT(rms(r.left, 0, in.size()), 10.0);
        if (c.log) {
            EXPECT_TRUE(logged(*s, c.log)) << (s->log_lines().empty() ? "" : s->log_lines()[0]);
        } else {
            EXPECT_TRUE(s->log_lines().empty()) << s->log_lines()[0];
        }
    }
}

// The same captures as files: the player's load command refuses them with a text the user can act on.
TEST_F(BadAudio, RunawayCaptureFilesAreRefusedByTheLoadCommand) {
    json lstm = json::parse(std::ifstream(fixtures() / "lstm.nam"));
    for (json& w : lstm["weights"]) w = w.get<double>() * 1e6;
    const fs::path file = fs::temp_directory_path() / ("korvane-runaway-" + std::to_string(getpid()) + ".nam");
    std::ofstream(file) << lstm.dump();
    commands::model::Plugin m;
    m.id = "plugin";
    m.kind = "toskel";
    m.name = "toskel";
    m.params = dsp::default_params("toskel");
    auto reply = commands::plugin_command(m, "toskel_load", {{"file", file.string()}, {"instrument", "guitar"}});
    ASSERT_TRUE(reply);
    ASSERT_FALSE(reply->ok());
    EXPECT_NE(reply->error().find("far too loud"), std::string::npos) << reply->error();
    fs::remove(file);
}

// A rig text that does not read plays the starter rig, yet the instance keeps the text it was given: saving
// again loses nothing. The host's log says why.
TEST_F(BadAudio, UnreadableRigTextPlaysTheStarterAndIsKept) {
    const std::vector<float> in = tone(std::size_t(0.4 * kRate));
    json short_cab = json::parse(toskel::rig::Rig::fallback().to_state());
    short_cab["cab_db"].erase(short_cab["cab_db"].size() - 1);
    host::RenderResult starter;
    play("toskel", saved_document(toskel::rig::Rig::fallback().to_state()), in, starter);
    struct Case {
        std::string text;
        const char* why;
    };
    const Case cases[] = {
        {short_cab.dump(), "cab_db holds 59 values, not 60"},
        {R"({"format":1,"name":"cut)", "not JSON at line 1 column 24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        host::RenderResult r;
        auto s = play("toskel", saved_document(c.text), in, r);
        EXPECT_EQ(r.left, starter.left);
        auto saved = s->save_state();
        ASSERT_TRUE(saved);
        auto doc = state::Saved::decode(*saved);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->state, std::optional<std::string>(c.text));
        ASSERT_EQ(s->log_lines().size(), 1u);
        EXPECT_NE(s->log_lines()[0].find(c.why), std::string::npos) << s->log_lines()[0];
        EXPECT_NE(s->log_lines()[0].find("Crunch guitar"), std::string::npos) << s->log_lines()[0];
    }
}

// The command-line host counts what no listener should get; bad input is not bad output, and is told too: the
// input's and the sidechain's samples that are not finite are counted, each file named, whatever the plug-in made
// of them.
TEST(HostCliBadAudio, ProcessReportsNonFiniteOutputSamples) {
    const fs::path dir = fs::temp_directory_path() / ("korvane-cli-bad-" + std::to_string(getpid()));
    fs::create_directories(dir);
    host::Audio audio{tone(24000), tone(24000), kRate};
    audio.left[100] = std::numeric_limits<float>::quiet_NaN();
    audio.right[200] = -std::numeric_limits<float>::infinity();
    host::Audio key{tone(24000), tone(24000), kRate};
    key.right[23999] = std::numeric_limits<float>::infinity();
    std::string error;
    ASSERT_TRUE(host::write_wav((dir / "in.wav").string(), audio, error)) << error;
    ASSERT_TRUE(host::write_wav((dir / "key.wav").string(), key, error)) << error;
    const std::string cmd = build_paths::host_env() + std::string(build_paths::host_exe) + " process " +
                            build_paths::bundle_unpinned + " compressor " +
                            (dir / "in.wav").string() + " " + (dir / "out.wav").string() + " --sidechain " +
                            (dir / "key.wav").string() + " 2>&1";
    std::string out;
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_TRUE(pipe);
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("non-finite output samples: 0"), std::string::npos) << out;
    for (const std::string& line :
         {std::string("non-finite input samples: 2\n"), std::string("non-finite sidechain samples: 1\n"),
          "warning: " + (dir / "in.wav").string() + " holds 2 samples that are not finite numbers (NaN or infinity)",
          "warning: " + (dir / "key.wav").string() + " holds 1 sample that is not a finite number (NaN"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    fs::remove_all(dir);
}

}  // namespace

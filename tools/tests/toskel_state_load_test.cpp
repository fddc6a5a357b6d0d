// Saved states reaching the amp-capture player through the pinned bundle and the test host: a state loaded
// while playing cross-fades from the rig that played, reloading what plays changes nothing, and a rig loaded
// before playing sounds the same at every host block size and rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "build_paths.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host/wav.h"
#include "toskel_support.h"

namespace {

using toskel_test::fixtures;
using toskel_test::load_capture;
using toskel_test::saved_document;
using Signal = std::vector<float>;

// A steady 220 Hz tone at -6 dBFS: every rig keeps sounding on it, so silence in the output is the player's.
Signal tone(float rate, float seconds) {
    Signal x(std::size_t(rate * seconds));
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * 220.0 * double(i) / rate));
    }
    return x;
}

// The longest run of samples in [from, to) whose magnitude stays below 1e-5.
std::size_t longest_quiet_run(const Signal& x, std::size_t from, std::size_t to) {
    std::size_t best = 0, run = 0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i) {
        run = std::abs(x[i]) < 1e-5f ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

double max_jump(const Signal& x, std::size_t from, std::size_t to) {
    double m = 0.0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, x.size()); ++i) {
        m = std::max(m, double(std::abs(x[i] - x[i - 1])));
    }
    return m;
}

// Level of a - b relative to b over [from, to), in dB.
double difference_db(const Signal& a, const Signal& b, std::size_t from, std::size_t to) {
    double diff = 0.0, ref = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        diff += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
        ref += double(b[i]) * b[i];
    }
    return 10.0 * std::log10(std::max(diff, 1e-30) / std::max(ref, 1e-30));
}

struct ToskelStateLoad : testing::Test {
    std::unique_ptr<host::Bundle> bundle;

    void SetUp() override {
        if (std::string(build_paths::pinned_id) != "toskel") GTEST_SKIP() << "built with another pinned id";
        const auto settings = std::filesystem::temp_directory_path() / ("korvane-toskel-load-" + std::to_string(getpid()));
        setenv("KORVANE_SETTINGS_DIR", settings.c_str(), 1);
        std::string error;
        bundle = host::Bundle::open(build_paths::bundle, error);
        ASSERT_TRUE(bundle) << error;
    }

    // Plays `input` on both channels with `first` loaded before activation and `later` loaded at frame `at`.
    host::RenderResult play(const std::string& first, float rate, std::uint32_t block, const Signal& input,
                            const std::optional<std::string>& later = std::nullopt, std::uint64_t at = 0) {
        std::string error;
        auto s = host::Session::create(*bundle, "toskel", error);
        EXPECT_TRUE(s) << error;
        if (!s) return {};
        EXPECT_TRUE(s->load_state(first));
        EXPECT_TRUE(s->activate(rate, block));
        std::vector<host::ScriptEvent> script;
        if (later) {
            host::ScriptEvent load;
            load.kind = host::ScriptEvent::Kind::load_state;
            load.frame = at;
            load.state = *later;
            script.push_back(load);
        }
        host::RenderOptions o;
        o.block = block;
        return s->render(input, input, script, o);
    }
};

// What goes wrong otherwise: a new processor that starts on the starter rig fades it out and sits silent
// until its rig is installed, and a replaced processor that stops dead clicks.
TEST_F(ToskelStateLoad, LoadingWhilePlayingCrossFadesWithoutSilenceOrClicks) {
    const std::string feather = saved_document(load_capture(fixtures() / "feather.nam"));
    const std::string lite = saved_document(load_capture(fixtures() / "lite.nam"));
    const std::string starter = saved_document(std::nullopt);
    struct Case {
        const char* what;
        const std::string& from;
        const std::string& to;
    };
    const Case cases[] = {
        {"starter rig to a capture", starter, feather},
        {"capture to a state without a rig", feather, starter},
        {"capture to another capture", lite, feather},
    };
    const float rate = 48000.0f;
    const Signal in = tone(rate, 0.6f);
    const std::size_t at = 14000, settle = 4800;  // the load, and 100 ms: past every rig's onset
    // Each document played alone from the start, once: the cases share their documents.
    std::map<const std::string*, Signal> alone;
    const auto played_alone = [&](const std::string& doc) -> const Signal& {
        auto it = alone.find(&doc);
        if (it == alone.end()) it = alone.emplace(&doc, play(doc, rate, 512, in).left).first;
        return it->second;
    };
    for (const Case& c : cases) {
        const Signal& alone_from = played_alone(c.from);
        const Signal& alone_to = played_alone(c.to);
        const double own = std::max(max_jump(alone_from, settle, in.size()), max_jump(alone_to, settle, in.size()));
        for (std::uint32_t block : {64u, 512u, 2048u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", blocks of " << block);
            const host::RenderResult r = play(c.from, rate, block, in, c.to, at);
            const std::size_t swap = at / block * block;  // loads land between blocks
            EXPECT_LT(longest_quiet_run(r.left, settle, in.size()), 4u);
            const double jump = max_jump(r.left, settle, in.size());
            // The 20 ms cross-fade itself adds at most 1/960 of the two rigs' difference per sample.
            EXPECT_LE(jump, own * 1.02) << "own " << own;
            // Until the load the first rig plays untouched; 100 ms after it, the loaded rig plays as it does when
            // loaded before playing (the new processor started cold at the load).
            EXPECT_EQ(std::vector<float>(r.left.begin(), r.left.begin() + std::ptrdiff_t(swap)),
                      std::vector<float>(alone_from.begin(), alone_from.begin() + std::ptrdiff_t(swap)));
            EXPECT_LT(difference_db(r.left, alone_to, swap + settle, in.size()), -60.0);
            EXPECT_EQ(r.allocations, 0u);
            EXPECT_EQ(r.frees, 0u);
        }
    }
}

// A host reloading the state that plays (a project reopened, a preset picked again) gets no new processor,
// which would only start the rig's running state over.
TEST_F(ToskelStateLoad, ReloadingWhatPlaysChangesNothing) {
    const float rate = 48000.0f;
    const Signal in = tone(rate, 0.4f);
    const std::string capture = saved_document(load_capture(fixtures() / "feather.nam"));
    for (const std::string& doc : {capture, saved_document(std::nullopt)}) {
        const Signal once = play(doc, rate, 512, in).left;
        const host::RenderResult again = play(doc, rate, 512, in, doc, 9000);
        EXPECT_EQ(again.left, once);
        EXPECT_EQ(again.allocations, 0u);
    }
}

// A rig loaded before playing is installed before the first sample, so the host's block layout cannot move
// the moment it starts: the output is the same to the bit at every block size, bridged rate included.
TEST_F(ToskelStateLoad, ARigLoadedBeforePlayingSoundsTheSameAtEveryBlockSize) {
    const std::string doc = saved_document(load_capture(fixtures() / "feather.nam"));
    std::string error;
    host::Audio audio;
    ASSERT_TRUE(host::read_audio((fixtures() / "input.wav").string(), audio, error)) << error;
    // Half a second around the onset of the tone (the recording starts with a second of silence).
    const Signal in(audio.left.begin() + 36000, audio.left.begin() + 60000);
    for (float rate : {48000.0f, 192000.0f}) {
        const Signal reference = play(doc, rate, 64, in).left;
        float peak = 0.0f;
        for (float v : reference) peak = std::max(peak, std::abs(v));
        EXPECT_GT(peak, 1e-2f) << rate;
        for (std::uint32_t block : {1u, 7u, 4096u}) {
            EXPECT_EQ(play(doc, rate, block, in).left, reference) << rate << " Hz, blocks of " << block;
        }
    }
}

}  // namespace

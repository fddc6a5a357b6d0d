// What korvane-host's process adds to a plain render of the input: the tail the plug-in reports after it
// (--tail, capped by --tail-max, saying when it was cut), an input at another rate than --rate converted to that
// rate, a warning, pointing at --render offline, when a realtime render played before the plug-in's data had
// loaded, and the order in which the values and states of frame 0 are set before activation.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/write_wav.h"
#include "build_paths.h"
#include "run_command.h"
#include "host/rates.h"
#include "host/wav.h"
#include "support/sound_kit.h"

namespace {

namespace fs = std::filesystem;

using host_tests::Ran;
using host_tests::run;

// The number a report line "NAME: N ..." gives; -1 when the line is missing.
long long reported(const std::string& output, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(output, m, std::regex("(^|\n)" + name + ": ([0-9]+)"))) return -1;
    return std::stoll(m[2]);
}

struct HostProcessOptions : testing::Test {
    korvane_test::TempFolder temp;
    fs::path folder = temp.path();
    std::string write(const std::string& name, const host::Audio& audio) const {
        const std::string path = (folder / name).string();
        std::string error;
        EXPECT_TRUE(host::write_wav(path, audio, error)) << error;
        return path;
    }
    Ran process(const std::string& plugin, const std::string& in, const std::string& out, const std::string& options) const {
        return run(std::string(build_paths::host_exe) + " process " + build_paths::bundle_unpinned + " " + plugin + " " +
                   in + " " + out + " " + options);
    }
    static host::Audio read(const std::string& path) {
        host::Audio a;
        std::string error;
        EXPECT_TRUE(host::read_audio(path, a, error)) << error;
        return a;
    }
};

// A short burst at the start of a stretch of silence.
host::Audio burst(std::size_t frames, double rate) {
    host::Audio a{std::vector<float>(frames), std::vector<float>(frames), rate};
    const std::vector<float> tone = korvane_test::sine(440.0, 0.5, rate, std::min<std::size_t>(480, frames));
    std::copy(tone.begin(), tone.end(), a.left.begin());
    std::copy(tone.begin(), tone.end(), a.right.begin());
    return a;
}

// With --tail the output goes on after the input for the latency and the tail the plug-in reported, and it is
// exactly what the plug-in plays when the host feeds it that much silence: the tail continues the same stream.
// Without it the output is as long as the input. An endless tail renders --tail-max long and says it was cut.
TEST_F(HostProcessOptions, TailRendersWhatThePluginReportsAfterTheInput) {
    constexpr std::size_t kInput = 8 * 512;  // whole blocks, so the continued render cuts its blocks where a long one does
    const std::string in = write("burst.wav", burst(kInput, 48000.0));
    const struct Case {
        const char* plugin;
        std::string options;
        int cap_s;  // --tail-max
        bool endless;
    } cases[] = {
        {"reverb", "--param mix=0.5@0", 20, false},
        {"delay", "--param feedback=0.3@0", 20, false},
        {"delay", "--param feedback=0.7@0", 1, false},  // a tail beyond the cap
        {"synth", "--note-on 60:0.8@0", 2, true},         // a held note: an instrument's tail has no end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        const std::string plain = (folder / "plain.wav").string(), tailed = (folder / "tailed.wav").string();
        const Ran p = process(c.plugin, in, plain, c.options);
        ASSERT_EQ(p.status, 0) << p.output;
        EXPECT_EQ(read(plain).left.size(), kInput);
        EXPECT_EQ(p.output.find("tail rendered"), std::string::npos) << p.output;
        // The tail is reported the same way with and without --tail: an endless one as a word.
        EXPECT_EQ(p.output.find("\ntail: endless\n") != std::string::npos, c.endless) << p.output;
        EXPECT_EQ(p.output.find("2147483647"), std::string::npos) << p.output;

        const Ran t = process(c.plugin, in, tailed, c.options + " --tail --tail-max " + std::to_string(c.cap_s));
        ASSERT_EQ(t.status, 0) << t.output;
        const long long rendered = reported(t.output, "tail rendered");
        const host::Audio out = read(tailed);
        ASSERT_EQ(out.left.size(), kInput + std::size_t(rendered)) << t.output;
        if (c.endless) {
            EXPECT_NE(t.output.find("\ntail: endless\n"), std::string::npos) << t.output;
            EXPECT_EQ(rendered, c.cap_s * 48000);
            EXPECT_NE(t.output.find("(cut at --tail-max " + std::to_string(c.cap_s) + " s)"), std::string::npos)
                << t.output;
            continue;
        }
        const long long tail = reported(t.output, "tail"), latency = reported(t.output, "latency");
        const long long cap = c.cap_s * 48000LL;
        ASSERT_GE(tail, 0) << t.output;
        EXPECT_EQ(rendered, std::min(latency + tail, cap)) << t.output;
        EXPECT_EQ(t.output.find("cut at") != std::string::npos, latency + tail > cap) << t.output;
        // The tail sounds: the input ended, the echoes or the decay did not.
        float after = 0.0f;
        for (std::size_t i = kInput; i < out.left.size(); ++i) after = std::max(after, std::abs(out.left[i]));
        EXPECT_GT(after, 1e-4f);
        // The same plug-in fed the input and as much silence again plays the same samples.
        host::Audio longer = burst(out.left.size(), 48000.0);
        const std::string padded = write("padded.wav", longer);
        const Ran l = process(c.plugin, padded, plain, c.options);
        ASSERT_EQ(l.status, 0) << l.output;
        const host::Audio whole = read(plain);
        ASSERT_EQ(whole.left.size(), out.left.size());
        EXPECT_EQ(whole.left, out.left);
        EXPECT_EQ(whole.right, out.right);
    }
    // Its values are checked like the others'.
    for (const char* bad : {"--tail-max -1", "--tail-max 601", "--tail-max soon"}) {
        const Ran r = process("reverb", in, (folder / "x.wav").string(), bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.output.find("korvane-host: --tail-max: give seconds from 0 to 600"), std::string::npos) << r.output;
    }
}

// Plug-ins that delay their output (the limiter's look-ahead, pitch correction's in its mix mode): --tail renders
// their latency and their tail after the input, and the report says so. A tone that plays to the input's last
// frame still sounds in the frames after it, where the latency put its end, and the longer output is the same
// stream a longer input gives.
TEST_F(HostProcessOptions, TailRendersTheLatencyOfPluginsThatDelayTheirOutput) {
    constexpr std::size_t kInput = 48 * 512;
    const std::vector<float> sine = korvane_test::sine(220.0, 0.25, 48000.0, kInput);
    const std::string in = write("tone.wav", host::Audio{sine, sine, 48000.0});
    const struct Case {
        const char* plugin;
        std::string options;
    } cases[] = {
        {"limiter", ""},
        {"limiter", "--param gain_db=12@0 --param release_ms=500@0"},  // limiting: a longer release
        {"tune", "--param mode=1@0"},  // the mix mode looks ahead
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin + (" " + c.options));
        const std::string tailed = (folder / "tailed.wav").string();
        const Ran t = process(c.plugin, in, tailed, c.options + " --tail");
        ASSERT_EQ(t.status, 0) << t.output;
        const long long latency = reported(t.output, "latency"), tail = reported(t.output, "tail");
        const long long rendered = reported(t.output, "tail rendered");
        ASSERT_GT(latency, 0) << t.output;
        ASSERT_GE(tail, 0) << t.output;
        EXPECT_EQ(rendered, latency + tail) << t.output;
        EXPECT_EQ(t.output.find("cut at"), std::string::npos) << t.output;
        const host::Audio out = read(tailed);
        ASSERT_EQ(out.left.size(), kInput + std::size_t(latency + tail)) << t.output;
        ASSERT_EQ(out.right.size(), out.left.size());
        // The input's last frames come out within the latency after it, on both sides.
        const auto delayed_end = [&](const std::vector<float>& x) {
            return korvane_test::peak(std::span<const float>(x).subspan(kInput, std::size_t(latency)));
        };
        EXPECT_GT(delayed_end(out.left), 0.05f);
        EXPECT_GT(delayed_end(out.right), 0.05f);
        // The same plug-in fed the tone and as much silence again plays the same samples.
        std::vector<float> longer = sine;
        longer.resize(out.left.size(), 0.0f);
        const std::string whole_path = (folder / "whole.wav").string();
        const std::string padded = write("padded.wav", host::Audio{longer, longer, 48000.0});
        const Ran l = process(c.plugin, padded, whole_path, c.options);
        ASSERT_EQ(l.status, 0) << l.output;
        const host::Audio whole = read(whole_path);
        EXPECT_EQ(whole.left, out.left);
        EXPECT_EQ(whole.right, out.right);
    }
}

// Values moved again just before the input ends (the answer for the first move is dropped, and the next ask has
// no audio time left to wait for): once the host has served the plug-in's callbacks and flushed, the tail it
// reports is that of the values in force, the same as with the last move alone, never endless.
TEST_F(HostProcessOptions, TheTailReportedIsThatOfTheValuesInForceAfterLateMoves) {
    const std::string in = write("second.wav", burst(48000, 48000.0));
    const std::string out = (folder / "out.wav").string();
    const Ran both = process("reverb", in, out, "--param decay_s=2@47000 --param decay_s=3@47900");
    ASSERT_EQ(both.status, 0) << both.output;
    const Ran last = process("reverb", in, out, "--param decay_s=3@47900");
    ASSERT_EQ(last.status, 0) << last.output;
    EXPECT_EQ(both.output.find("\ntail: endless\n"), std::string::npos) << both.output;
    const long long tail = reported(both.output, "tail");
    EXPECT_GT(tail, 48000) << both.output;
    EXPECT_EQ(tail, reported(last.output, "tail")) << both.output << last.output;
}

// The tail is written as it is rendered: a minute of an endless tail at the highest rate (46 million frames, 369 MB
// of samples) never sits in memory. The largest child's peak resident memory stays far below the samples' size.
TEST_F(HostProcessOptions, ALongTailIsWrittenAsItIsRenderedNotHeldInMemory) {
    const std::string in = write("in.wav", host::Audio{std::vector<float>(4800), std::vector<float>(4800), 48000.0});
    const std::string out = (folder / "tail.wav").string();
    const Ran r = process("synth", in, out, "--rate 768000 --note-on 60:0.8@0 --tail --tail-max 60 --render offline");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("tail rendered: 46080000 frames after the input (cut at --tail-max 60 s)"),
              std::string::npos)
        << r.output;
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 300L * 1024) << "peak resident memory, KiB";
    // The whole file was written: the frames the report counts, 8 bytes each, after the header.
    EXPECT_NE(r.output.find("frames: 46156800 in"), std::string::npos) << r.output;
    EXPECT_GT(fs::file_size(out), 46156800u * 8u);
    EXPECT_LT(fs::file_size(out), 46156800u * 8u + 4096u);
}

// A file at another rate is converted to --rate: the same tone at the same pitch and for the same time, and the
// report says so. Rates the converter cannot bridge are refused.
TEST_F(HostProcessOptions, AnInputAtAnotherRateIsConvertedToTheHostsRate) {
    constexpr double kFileRate = 48000.0;
    const std::vector<float> sine = korvane_test::sine(1000.0, 0.3, kFileRate, 24000);
    const host::Audio tone{sine, sine, kFileRate};
    const std::string in = write("tone.wav", tone);
    for (const double rate : {96000.0, 44100.0, 22050.0}) {
        SCOPED_TRACE(rate);
        const std::string out = (folder / "out.wav").string();
        const Ran r = process("eq", in, out, "--rate " + std::to_string(int(rate)));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("input: resampled from 48000 Hz to " + std::to_string(int(rate)) + " Hz\n"),
                  std::string::npos)
            << r.output;
        const host::Audio a = read(out);
        EXPECT_EQ(a.sample_rate, rate);
        EXPECT_EQ(a.left.size(), std::size_t(std::lround(24000 * rate / kFileRate)));
        EXPECT_NEAR(korvane_test::strongest_tone(a.left, rate, 0, a.left.size()).hz, 1000.0, 5.0);
    }
    const Ran same = process("eq", in, (folder / "out.wav").string(), "--rate 48000");
    ASSERT_EQ(same.status, 0) << same.output;
    EXPECT_EQ(same.output.find("resampled"), std::string::npos) << same.output;

    const host::Audio slow{std::vector<float>(100, 0.1f), std::vector<float>(100, 0.1f), 100.0};
    const Ran far = process("eq", write("slow.wav", slow), (folder / "out.wav").string(), "--rate 48000");
    EXPECT_EQ(far.status, 1);
    EXPECT_NE(far.output.find("korvane-host: --rate: cannot convert the input from 100 Hz to 48000 Hz"), std::string::npos)
        << far.output;
}

// The bytes of a file, changed in place: a header field rewritten as a 32-bit little-endian number.
void patch_u32(const std::string& path, std::size_t at, std::uint32_t value) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(at));
    const char bytes[4] = {char(value & 0xff), char(value >> 8 & 0xff), char(value >> 16 & 0xff), char(value >> 24)};
    f.write(bytes, 4);
}

// Where a chunk's body starts in a RIFF file (its id at body - 8).
std::size_t chunk_body(const std::string& path, const char* id) {
    std::ifstream f(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t at = bytes.find(id, 12);
    return at == std::string::npos ? 0 : at + 8;
}

// A file's header is only numbers in a file: the host checks them before it converts or activates anything. A
// rate the plug-ins do not serve (2 GHz, which a reverb would size its lines for until memory ran out) is refused
// with a message naming it, converted or not; a WAV whose data chunk promises more frames than the file holds
// plays what it holds and is said; a file longer than a WAV output holds is refused before its samples are read.
// The host runs under `timeout`, so a host that would go on allocating fails the test instead of hanging it.
TEST_F(HostProcessOptions, AFilesHeaderIsCheckedBeforeAnythingIsActivated) {
    const std::string out = (folder / "out.wav").string();
    const auto process_within = [&](const std::string& in, const std::string& options) {
        return run("timeout 120 " + std::string(build_paths::host_exe) + " process " + build_paths::bundle_unpinned +
                   " reverb " + in + " " + out + " " + options);
    };
    const std::string fast = write("fast.wav", burst(4800, 48000.0));
    const std::size_t fmt = chunk_body(fast, "fmt ");
    ASSERT_GT(fmt, 0u);
    patch_u32(fast, fmt + 4, 2000000000u);  // the rate
    patch_u32(fast, fmt + 8, 2000000000u);  // bytes per second
    const struct Case {
        const char* options;
        std::string says;
    } cases[] = {
        {"", "korvane-host: " + fast + " is at 2000000000 Hz, not a rate the plug-ins play (from 1000 Hz to "
             "768000 Hz); --rate HZ converts it to one\n"},
        {"--rate 48000", "korvane-host: --rate: cannot convert the input from 2000000000 Hz to 48000 Hz"},
    };
    for (const Case& c : cases) {
        const Ran r = process_within(fast, c.options);
        EXPECT_EQ(r.status, 1) << c.options << "\n" << r.output;
        EXPECT_TRUE(r.output.starts_with(c.says)) << c.options << "\n" << r.output;
        EXPECT_FALSE(fs::exists(out));
    }

    // Cut short: the header promises ten times the frames that follow it.
    const std::string cut = write("cut.wav", burst(4800, 48000.0));
    const std::size_t data = chunk_body(cut, "data");
    ASSERT_GT(data, 0u);
    patch_u32(cut, data - 4, 4800u * 8u * 10u);
    const Ran r = process_within(cut, "");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("korvane-host: warning: " + cut + " is cut short: its header promises 48000 frames, the "
                            "file holds 4800; playing those\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(read(out).left.size(), 4800u);
    // A whole file says nothing.
    const Ran whole = process_within(write("whole.wav", burst(4800, 48000.0)), "");
    ASSERT_EQ(whole.status, 0) << whole.output;
    EXPECT_EQ(whole.output.find("warning"), std::string::npos) << whole.output;

    // Longer than a WAV output holds: a 16-bit mono header over a sparse file of 1.2 GB (600 million frames).
    const std::string longer = (folder / "long.wav").string();
    {
        const std::uint32_t bytes = 1200000000u;
        std::ofstream f(longer, std::ios::binary);
        const auto u32 = [&](std::uint32_t v) {
            const char b[4] = {char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24)};
            f.write(b, 4);
        };
        const auto u16 = [&](std::uint16_t v) {
            const char b[2] = {char(v & 0xff), char(v >> 8)};
            f.write(b, 2);
        };
        f.write("RIFF", 4);
        u32(36 + bytes);
        f.write("WAVEfmt ", 8);
        u32(16);
        u16(1);  // PCM
        u16(1);  // mono
        u32(48000);
        u32(96000);
        u16(2);
        u16(16);
        f.write("data", 4);
        u32(bytes);
    }
    fs::resize_file(longer, 44 + 1200000000u);
    fs::remove(out);
    const Ran l = process_within(longer, "");
    fs::remove(longer);
    EXPECT_EQ(l.status, 1) << l.output;
    EXPECT_TRUE(l.output.starts_with("korvane-host: cannot read " + longer + ": its 600000000 frames are more than the "
                                     "host writes (" + std::to_string(host::kMaxFrames) + ")"))
        << l.output;
    EXPECT_FALSE(fs::exists(out));
}

// The first frame either channel reaches -80 dBFS at; the length when none does.
std::size_t onset(const host::Audio& a) {
    for (std::size_t i = 0; i < a.left.size(); ++i) {
        if (std::abs(a.left[i]) > 1e-4f || std::abs(a.right[i]) > 1e-4f) return i;
    }
    return a.left.size();
}

// The sampled player loads its instrument on a thread of its own: a realtime render that starts before the load
// has ended plays silence until it arrives. The tool then says so and points at --render offline; an offline
// render, and a render whose silence is the plug-in's own (notes that start late), say nothing.
TEST_F(HostProcessOptions, ARealtimeRenderThatPlayedBeforeTheDataLoadedSaysSo) {
    // One package whose sample takes a while to decode (a minute of stereo tone), the only one of the folder, so
    // a new instance plays it.
    const fs::path library = folder / "library", package = library / "slow";
    fs::create_directories(package);
    std::ofstream(package / "instrument.json")
        << R"({"articulations":[{"id":"s","kind":"sustain","zones":[{"root":60,"layers":[{"vel":[1,127],)"
           R"("rr":[{"files":{"main":"a.wav"}}]}]}]}]})";
    const std::vector<float> sample = korvane_test::sine(261.6, 0.3, 48000.0, 60 * 48000);
    ASSERT_TRUE(assets::write_wav((package / "a.wav").string(), {sample, sample}, 24, 48000).ok());
    const std::string in = write("silence.wav", host::Audio{std::vector<float>(24000), std::vector<float>(24000), 48000.0});
    const std::string out = (folder / "out.wav").string();
    const std::string env = "KORVANE_INSTRUMENTS_DIR=" + library.string() + " ";
    const auto sampled = [&](const std::string& options) {
        return run(env + build_paths::host_exe + " process " + build_paths::bundle_unpinned + " sampled " + in + " " +
                   out + " " + options);
    };
    const std::string warning = "warning: the realtime render was silent for its first ";
    const std::string advice = "the plug-in played before its data (a kit, an instrument, a recording) had loaded; "
                               "--render offline waits for it";

    // Offline: it plays from the first note, and there is nothing to say.
    const Ran offline = sampled("--note-on 60:0.8@0 --render offline");
    ASSERT_EQ(offline.status, 0) << offline.output;
    EXPECT_LT(onset(read(out)), 480u);
    EXPECT_EQ(offline.output.find(warning), std::string::npos) << offline.output;

    // Realtime: the warning exactly when the render came out silent at first. The load usually loses the race
    // with a render that runs far faster than real time; a few tries make it likely that the late case is seen.
    bool seen_late = false;
    for (int attempt = 0; attempt < 3 && !seen_late; ++attempt) {
        const Ran live = sampled("--note-on 60:0.8@0");
        ASSERT_EQ(live.status, 0) << live.output;
        const bool late = onset(read(out)) > 480;
        seen_late = seen_late || late;
        EXPECT_EQ(live.output.find(warning) != std::string::npos, late) << live.output;
        if (late) {
            EXPECT_NE(live.output.find(advice), std::string::npos) << live.output;
        }
    }

    // An effect whose input starts silent is silent at first in both modes: no warning.
    host::Audio late_input = burst(24000, 48000.0);
    std::rotate(late_input.left.begin(), late_input.left.begin() + 12000, late_input.left.end());
    std::rotate(late_input.right.begin(), late_input.right.begin() + 12000, late_input.right.end());
    const Ran effect = process("reverb", write("late.wav", late_input), out, "");
    ASSERT_EQ(effect.status, 0) << effect.output;
    EXPECT_GE(onset(read(out)), 12000u);
    EXPECT_EQ(effect.output.find(warning), std::string::npos) << effect.output;

    // Whether a render came out late is up to the machine: the late case is only checked where it happened.
    if (!seen_late) {
        GTEST_SKIP() << "the load won the race on this machine: every realtime render played the instrument from "
                        "its first block, so the warning of a late one was not seen";
    }
}

// The value of `key` in a state file the tool saved; none when it cannot be read.
std::optional<double> saved_value(const std::string& path, const std::string& key) {
    std::ifstream file(path);
    const nlohmann::json doc = nlohmann::json::parse(file, nullptr, false);
    if (doc.is_discarded() || !doc.contains("params") || !doc["params"].contains(key)) return std::nullopt;
    const nlohmann::json& v = doc["params"][key];
    return v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt;
}

// Values and states at frame 0 are the render's settings: all are set before activation, --load-state first, then
// --load-state-at FILE@0 and --param KEY=VALUE@0 in the order the command line gives them, the later one winning.
// The flanger's through-zero mode needs 10 ms of latency: the one that wins is the one the activation reads, so
// the render plays with it from the first frame, and it is the value saved at the end.
TEST_F(HostProcessOptions, ValuesAndStatesAtFrameZeroAreSetBeforeActivationInTheirOrder) {
    const std::string in = write("in.wav", burst(4800, 48000.0));
    const std::string out = (folder / "out.wav").string();
    const std::string on = (folder / "on.json").string(), off = (folder / "off.json").string();
    const std::string end = (folder / "end.json").string();
    const Ran saved_on = process("flanger", in, out, "--param through_zero=1@0 --save-state " + on);
    ASSERT_EQ(saved_on.status, 0) << saved_on.output;
    const Ran saved_off = process("flanger", in, out, "--param through_zero=0@0 --save-state " + off);
    ASSERT_EQ(saved_off.status, 0) << saved_off.output;
    const long long latency_on = reported(saved_on.output, "latency"), latency_off = reported(saved_off.output, "latency");
    ASSERT_EQ(latency_on, 480) << saved_on.output;
    ASSERT_EQ(latency_off, 0) << saved_off.output;

    struct Case {
        std::string options;
        bool through_zero;  // what wins
    };
    const Case cases[] = {
        {"--load-state-at " + off + "@0 --param through_zero=1@0", true},
        {"--param through_zero=1@0 --load-state-at " + off + "@0", false},
        {"--load-state-at " + on + "@0 --param through_zero=0@0", false},
        {"--param through_zero=0@0 --load-state-at " + on + "@0", true},
        {"--load-state-at " + on + "@0 --load-state-at " + off + "@0", false},
        // --load-state comes before everything at frame 0, wherever it is given.
        {"--param through_zero=1@0 --load-state " + off, true},
        {"--load-state-at " + on + "@0 --load-state " + off, true},
    };
    for (const Case& k : cases) {
        const Ran r = process("flanger", in, out, k.options + " --save-state " + end);
        ASSERT_EQ(r.status, 0) << k.options << "\n" << r.output;
        EXPECT_EQ(saved_value(end, "through_zero"), k.through_zero ? 1.0 : 0.0) << k.options;
        EXPECT_EQ(reported(r.output, "latency"), k.through_zero ? latency_on : latency_off) << k.options << "\n" << r.output;
    }
}

// An event is sent at its frame of the input, at the host's rate; the tail plays none. One at or past the input's
// end would never be sent: it is refused before anything plays, naming the input's length, and nothing is written.
// Values and states at frame 0 are settings, taken whatever the input's length.
TEST_F(HostProcessOptions, AnEventPastTheInputsEndIsRefusedNamingItsLength) {
    const std::string in = write("in.wav", burst(4800, 48000.0)), empty = write("empty.wav", burst(0, 48000.0));
    const std::string out = (folder / "out.wav").string(), state = (folder / "s.json").string();
    ASSERT_EQ(process("eq", in, out, "--save-state " + state).status, 0);
    fs::remove(out);
    const std::string length = " is past the end of the input " + in + " (it has 4800 frames at 48000 Hz, 0 to 4799)";
    const struct Case {
        std::string input, options;
        std::string says;  // empty: taken
    } cases[] = {
        {in, "--param output_db=1@4799", ""},
        {in, "--note-on 60:1@4799 --note-off 60@4799", ""},
        {in, "--param output_db=1@4800", "--param output_db=1@4800: frame 4800" + length},
        {in, "--note-on 60:1@0 --note-on 60:1@4800", "--note-on 60:1@4800: frame 4800" + length},
        {in, "--note-off 60@100000", "--note-off 60@100000: frame 100000" + length},
        {in, "--load-state-at " + state + "@4800", "--load-state-at " + state + "@4800: frame 4800" + length},
        {in, "--tail --note-off 60@4800", "--note-off 60@4800: frame 4800" + length},
        // Frames count at the host's rate: the input converted to 96 kHz has twice as many.
        {in, "--rate 96000 --param output_db=1@9599", ""},
        {in, "--rate 96000 --param output_db=1@9600",
         "--param output_db=1@9600: frame 9600 is past the end of the input " + in +
             " (it has 9600 frames at 96000 Hz, 0 to 9599)"},
        {empty, "--param output_db=1@0 --load-state-at " + state + "@0", ""},
        {empty, "--note-on 60:1@0", "--note-on 60:1@0: frame 0 is past the end of the input " + empty +
                                        " (it has no frames)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const Ran r = process("eq", c.input, out, c.options);
        if (c.says.empty()) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(fs::exists(out));
        } else {
            EXPECT_EQ(r.status, 2) << r.output;
            EXPECT_NE(r.output.find("korvane-host: " + c.says), std::string::npos) << r.output;
            EXPECT_FALSE(fs::exists(out));
        }
        fs::remove(out);
    }
}

}  // namespace

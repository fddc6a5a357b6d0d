// Decoding every supported container and codec from files made at test time (libsndfile in process, the
// ffmpeg command-line tool for the rest): length, rate, channels and content; exact sample conversion; and
// the errors, including files cut short or damaged part-way; windows of a file, read no further than their end.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "assets/decode.h"
#include "support/give_up.h"
#include "support/long_audio.h"
#include "support/sound_kit.h"

namespace {

using korvane_test::TempFolder;

constexpr double kRate = 44100;
constexpr double kLeftHz = 440, kLeftLevel = 0.5;
constexpr double kRightHz = 660, kRightLevel = 0.25;

bool write_sndfile(const std::string& path, int format, const std::vector<std::vector<float>>& channels, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = static_cast<int>(channels.size());
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const std::size_t frames = channels.front().size();
    std::vector<float> interleaved(frames * channels.size());
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels.size(); ++c) interleaved[i * channels.size() + c] = channels[c][i];
    const auto written = sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(f);
    return written == static_cast<sf_count_t>(frames);
}

std::vector<std::vector<float>> stereo_source(double rate, double seconds = 1.0) {
    const auto n = static_cast<std::size_t>(rate * seconds);
    return {korvane_test::sine(kLeftHz, kLeftLevel, rate, n), korvane_test::sine(kRightHz, kRightLevel, rate, n)};
}

std::vector<char> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// How a fixture is made: by libsndfile in this process (sf_format set) or by ffmpeg from a float WAV.
struct Maker {
    int sf_format = 0;
    const char* ffmpeg_args = nullptr;
};

// Makes the fixture `name` from the given channels; false (with the reason in `why`) when it cannot.
bool make_fixture(const TempFolder& dir, const std::string& name, const Maker& maker,
                  const std::vector<std::vector<float>>& channels, int rate, std::string& why) {
    const std::string path = dir.file(name);
    if (maker.sf_format != 0) {
        if (!write_sndfile(path, maker.sf_format, channels, rate)) {
            why = "libsndfile cannot write " + name;
            return false;
        }
        return true;
    }
    if (!korvane_test::have_tool("ffmpeg")) {
        why = "the ffmpeg command-line tool is not installed";
        return false;
    }
    const std::string source = dir.file(name + ".source.wav");
    if (!write_sndfile(source, SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, rate) ||
        !korvane_test::ffmpeg_convert(source, maker.ffmpeg_args, path)) {
        why = "ffmpeg could not make " + name;
        return false;
    }
    return true;
}

enum class Fidelity { exact, near, lossy };

struct FormatCase {
    const char* name;  // file name; its extension is what the decoder sees
    Maker maker;
    Fidelity fidelity;
    int rate;
};

const FormatCase kFormats[] = {
    {"pcm16.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_16}, Fidelity::exact, 44100},
    {"pcm24.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_24}, Fidelity::exact, 48000},
    {"float.wav", {SF_FORMAT_WAV | SF_FORMAT_FLOAT}, Fidelity::exact, 44100},
    {"unsigned8.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_U8}, Fidelity::near, 22050},
    {"ima.wav", {SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM}, Fidelity::near, 44100},
    {"msadpcm.wav", {SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM}, Fidelity::near, 44100},
    {"pcm16.aiff", {SF_FORMAT_AIFF | SF_FORMAT_PCM_16}, Fidelity::exact, 44100},
    {"float.aifc", {SF_FORMAT_AIFF | SF_FORMAT_FLOAT}, Fidelity::exact, 44100},
    {"pcm24.flac", {SF_FORMAT_FLAC | SF_FORMAT_PCM_24}, Fidelity::exact, 96000},
    {"pcm16.caf", {SF_FORMAT_CAF | SF_FORMAT_PCM_16}, Fidelity::exact, 44100},
    {"vorbis.ogg", {SF_FORMAT_OGG | SF_FORMAT_VORBIS}, Fidelity::lossy, 44100},
    {"layer3.mp3", {0, "-c:a libmp3lame -b:a 192k"}, Fidelity::lossy, 44100},
    {"layer2.mp2", {0, "-c:a mp2 -b:a 256k"}, Fidelity::lossy, 48000},
    {"aac.m4a", {0, "-c:a aac -b:a 192k"}, Fidelity::lossy, 44100},
    {"alac.m4a", {0, "-c:a alac"}, Fidelity::exact, 44100},
    {"alac.caf", {0, "-c:a alac"}, Fidelity::exact, 44100},
    {"flac.mka", {0, "-c:a flac"}, Fidelity::exact, 44100},
    {"pcm.mkv", {0, "-c:a pcm_s16le"}, Fidelity::exact, 32000},
    {"vorbis.webm", {0, "-c:a libvorbis -q:a 6"}, Fidelity::lossy, 44100},
    {"opus.webm", {0, "-c:a libopus -b:a 192k"}, Fidelity::lossy, 48000},
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class DecodeFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecodeFormat, GivesLengthRateChannelsAndTones) {
    const FormatCase& c = GetParam();
    TempFolder dir;
    const auto source = stereo_source(c.rate);
    std::string why;
    if (!make_fixture(dir, c.name, c.maker, source, c.rate, why)) GTEST_SKIP() << why;

    auto result = assets::decode(dir.file(c.name));
    ASSERT_TRUE(result.ok()) << result.error();
    const assets::Decoded& d = *result;
    EXPECT_EQ(d.rate, c.rate);
    ASSERT_EQ(d.channels.size(), 2u);
    ASSERT_EQ(d.channels[0].size(), d.channels[1].size());
    const std::size_t n = d.channels[0].size();
    const std::size_t expected = source[0].size();
    if (c.fidelity == Fidelity::exact) {
        EXPECT_EQ(n, expected);
    } else {
        // Lossy codecs add encoder delay and padding, ADPCM rounds up to whole blocks.
        EXPECT_NEAR(double(n), double(expected), 0.05 * double(expected));
    }

    const double level_tolerance_db = c.fidelity == Fidelity::exact ? 0.01 : c.fidelity == Fidelity::near ? 0.1 : 0.5;
    const std::size_t begin = n / 4, end = n * 3 / 4;
    const double hz[2] = {kLeftHz, kRightHz};
    const double level[2] = {kLeftLevel, kRightLevel};
    for (int ch = 0; ch < 2; ++ch) {
        const auto tone = korvane_test::strongest_tone(d.channels[ch], c.rate, begin, end);
        EXPECT_NEAR(tone.hz, hz[ch], 0.05) << "channel " << ch;
        EXPECT_NEAR(korvane_test::db(tone.amplitude / level[ch]), 0.0, level_tolerance_db) << "channel " << ch;
    }
    if (c.fidelity == Fidelity::exact) {
        // Lossless: every sample within the format's quantisation of the source.
        float worst = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(d.channels[ch][i] - source[ch][i]));
        EXPECT_LT(worst, 1.0f / 32768 + 1e-7f);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeFormat, ::testing::ValuesIn(kFormats), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// Mono stays one channel; more than two channels keep the first two, whichever library decodes them.
TEST(Decode, KeepsAtMostTheFirstTwoChannels) {
    TempFolder dir;
    std::vector<std::vector<float>> six;
    for (int k = 0; k < 6; ++k) six.push_back(korvane_test::sine(300 + 100 * k, 0.1 + 0.05 * k, kRate, 44100));
    const std::vector<std::vector<float>> mono = {six[0]};

    struct Case {
        const char* name;
        Maker maker;
        const std::vector<std::vector<float>>* channels;
        std::size_t expected;
    };
    const Case cases[] = {
        {"six.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_24}, &six, 2},
        {"six.mka", {0, "-c:a flac"}, &six, 2},
        {"mono.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_16}, &mono, 1},
        {"mono.m4a", {0, "-c:a alac"}, &mono, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        if (!make_fixture(dir, c.name, c.maker, *c.channels, 44100, why)) {
            ADD_FAILURE() << "fixture: " << why;
            continue;
        }
        auto result = assets::decode(dir.file(c.name));
        ASSERT_TRUE(result.ok()) << result.error();
        ASSERT_EQ(result->channels.size(), c.expected);
        for (std::size_t ch = 0; ch < c.expected; ++ch) {
            const auto tone = korvane_test::strongest_tone(result->channels[ch], kRate, 4096, 40000);
            EXPECT_NEAR(tone.hz, 300 + 100 * double(ch), 0.05);
            EXPECT_NEAR(tone.amplitude, 0.1 + 0.05 * double(ch), 1e-3);
        }
    }
}

// Integer samples become value / 2^(bits - 1), unsigned ones are first moved down by half their range; floats
// pass as they are. Both decoding paths: WAV through libsndfile, Matroska through FFmpeg.
TEST(Decode, ConvertsSamplesExactly) {
    if (!korvane_test::have_tool("ffmpeg")) GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
    TempFolder dir;
    const std::vector<int> raw16 = {-32768, -32767, -1, 0, 1, 12345, 32767};
    const std::vector<int> raw24 = {-8388608, -1, 0, 1, 4194305, 8388607};
    const std::vector<int> raw8 = {-128, -1, 0, 1, 127};  // as libsndfile's signed view of unsigned bytes
    const std::vector<float> floats = {-1.5f, -1.0f, 0.0f, 1e-30f, 0.123456789f, 2.0f};

    struct Case {
        const char* name;
        int sf_format;
        const char* ffmpeg_args;  // re-encodes the WAV into the FFmpeg path, or null
        int bits;                 // of the integer values, 0 for floats
    };
    const Case cases[] = {
        {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, nullptr, 16},
        {"s16.mka", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "-c:a pcm_s16le", 16},
        {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, nullptr, 24},
        {"s24.mka", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "-c:a pcm_s24le", 24},
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, nullptr, 8},
        {"u8.mka", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "-c:a pcm_u8", 8},
        {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, nullptr, 0},
        {"f64.mka", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "-c:a pcm_f64le", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int>& ints = c.bits == 16 ? raw16 : c.bits == 24 ? raw24 : raw8;
        const std::size_t n = c.bits ? ints.size() : floats.size();
        const std::string wav = dir.file(std::string(c.name) + ".wav");
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = c.sf_format;
        SNDFILE* f = sf_open(wav.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<float> expected(n);
        if (c.bits) {
            // Written as 32-bit ints so that libsndfile stores the exact integer of the width.
            std::vector<int> scaled(n);
            for (std::size_t i = 0; i < n; ++i) {
                scaled[i] = ints[i] * (1 << (32 - c.bits));
                expected[i] = static_cast<float>(ints[i]) / static_cast<float>(1 << (c.bits - 1));
            }
            ASSERT_EQ(sf_writef_int(f, scaled.data(), static_cast<sf_count_t>(n)), static_cast<sf_count_t>(n));
        } else {
            expected = floats;
            ASSERT_EQ(sf_writef_float(f, floats.data(), static_cast<sf_count_t>(n)), static_cast<sf_count_t>(n));
        }
        sf_close(f);
        std::string path = wav;
        if (c.ffmpeg_args) {
            path = dir.file(c.name);
            ASSERT_TRUE(korvane_test::ffmpeg_convert(wav, c.ffmpeg_args, path));
        }
        auto result = assets::decode(path);
        ASSERT_TRUE(result.ok()) << result.error();
        ASSERT_EQ(result->channels.size(), 1u);
        ASSERT_EQ(result->channels[0].size(), n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(result->channels[0][i], expected[i]) << "sample " << i;
    }
}

TEST(Decode, RefusesWhatItCannotRead) {
    TempFolder dir;
    const std::string missing = dir.file("missing.wav");
    const std::vector<char> words = {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'};
    const std::string text = dir.file("x.wav");
    write_bytes(text, words);
    const std::string text_flac = dir.file("x.flac"), text_mp3 = dir.file("x.mp3"), text_m4a = dir.file("x.m4a");
    for (const auto& p : {text_flac, text_mp3, text_m4a}) write_bytes(p, words);
    const std::string empty_file = dir.file("nothing.flac");
    write_bytes(empty_file, {});
    const std::string empty_wav = dir.file("empty.wav");
    ASSERT_TRUE(write_sndfile(empty_wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {{}}, 44100));
    const std::string empty_aiff = dir.file("empty.aiff");
    ASSERT_TRUE(write_sndfile(empty_aiff, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, {{}, {}}, 44100));

    struct Case {
        std::string path;
        std::string message;  // exact, or a prefix when it ends in ": "
    };
    std::vector<Case> cases = {
        {missing, "cannot open " + missing + ": No such file or directory"},
        {dir.path().string(), "cannot open " + dir.path().string() + ": Is a directory"},
        {text, "unsupported audio file: "},
        {text_flac, "unsupported audio file: "},
        {text_mp3, "unsupported audio file: "},
        {text_m4a, "unsupported audio file: "},
        {empty_file, "unsupported audio file: "},
        {empty_wav, "file decoded to zero samples"},
        {empty_aiff, "file decoded to zero samples"},
    };
    if (korvane_test::have_tool("ffmpeg")) {
        const std::string video = dir.file("video.mkv");
        ASSERT_TRUE(korvane_test::run(
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 0.5 -c:v ffv1 " +
            korvane_test::quoted(video)));
        cases.push_back({video, "no audio track in file"});
        const std::string empty_flac = dir.file("empty.flac");
        ASSERT_TRUE(korvane_test::run(
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i anullsrc=r=44100:cl=stereo -t 0 -c:a flac " +
            korvane_test::quoted(empty_flac)));
        cases.push_back({empty_flac, "file decoded to zero samples"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = assets::decode(c.path);
        ASSERT_FALSE(result.ok());
        if (c.message.ends_with(": ")) {
            EXPECT_TRUE(result.error().starts_with(c.message)) << result.error();
            EXPECT_GT(result.error().size(), c.message.size()) << "the decoder's own message is missing";
        } else {
            EXPECT_EQ(result.error(), c.message);
        }
    }
}

// A file cut short or damaged part-way is an error, never a shorter success. Each fixture is 2 s of stereo
// tones; `keep` is the fraction of its bytes left, or for damage where 300 random bytes go from the middle on.
struct BrokenCase {
    const char* name;
    Maker maker;
    bool cut;  // true: truncated; false: bytes overwritten
    double keep;
    const char* message;  // prefix of the error
};

const BrokenCase kBroken[] = {
    {"cut.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_16}, true, 0.6, "decoding failed after 52915 frames: "},
    {"cut.aiff", {SF_FORMAT_AIFF | SF_FORMAT_PCM_16}, true, 0.6, "decoding failed after "},
    {"cut_float.wav", {SF_FORMAT_WAV | SF_FORMAT_FLOAT}, true, 0.9, "decoding failed after "},
    {"cut.caf", {SF_FORMAT_CAF | SF_FORMAT_PCM_24}, true, 0.6, "decoding failed after "},
    {"cut.flac", {SF_FORMAT_FLAC | SF_FORMAT_PCM_16}, true, 0.6, "decoding failed after "},
    {"cut.mp3", {0, "-c:a libmp3lame -b:a 128k"}, true, 0.6, "decoding failed after "},
    {"cut.ogg", {0, "-c:a libvorbis"}, true, 0.9, "decoding failed after "},
    {"cut_faststart.m4a", {0, "-c:a aac -movflags +faststart"}, true, 0.6, "decoding failed after "},
    {"cut.m4a", {0, "-c:a aac"}, true, 0.6, "unsupported audio file: "},
    {"cut.mka", {0, "-c:a flac"}, true, 0.6, "decoding failed after "},
    {"cut_alac.caf", {0, "-c:a alac"}, true, 0.6, "unsupported audio file: "},
    {"damaged.flac", {SF_FORMAT_FLAC | SF_FORMAT_PCM_16}, false, 0.5, "decoding failed after "},
    {"damaged.mp3", {0, "-c:a libmp3lame -b:a 128k"}, false, 0.5, "decoding failed after "},
    {"damaged.ogg", {0, "-c:a libvorbis"}, false, 0.5, "decoding failed after "},
    {"damaged.m4a", {0, "-c:a aac -movflags +faststart"}, false, 0.5, "decoding failed after "},
    {"damaged.mka", {0, "-c:a flac"}, false, 0.5, "decoding failed after "},
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

// Overwrites 300 bytes from `at` on with the same pseudo-random values every time.
void damage(std::vector<char>& bytes, std::size_t at) {
    std::uint32_t noise = 12345;
    for (std::size_t i = at; i < at + 300 && i < bytes.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(noise >> 24);
    }
}

class DecodeBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(DecodeBroken, IsAnError) {
    const BrokenCase& c = GetParam();
    TempFolder dir;
    std::string why;
    const std::string whole = std::string("whole_") + c.name;
    if (!make_fixture(dir, whole, c.maker, stereo_source(kRate, 2.0), 44100, why)) GTEST_SKIP() << why;
    ASSERT_TRUE(assets::decode(dir.file(whole)).ok()) << "the undamaged file must decode";

    std::vector<char> bytes = read_bytes(dir.file(whole));
    const auto at = static_cast<std::size_t>(double(bytes.size()) * c.keep);
    if (c.cut) {
        bytes.resize(at);
    } else {
        damage(bytes, at);
    }
    write_bytes(dir.file(c.name), bytes);

    auto result = assets::decode(dir.file(c.name));
    ASSERT_FALSE(result.ok()) << "decoded " << result->channels[0].size() << " frames of 88200 without an error";
    EXPECT_TRUE(result.error().starts_with(c.message)) << result.error();
}

INSTANTIATE_TEST_SUITE_P(Files, DecodeBroken, ::testing::ValuesIn(kBroken), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// A writer that cannot seek back leaves the data size open; such a file is whole, not cut.
TEST(Decode, ReadsAWaveWhoseDataSizeWasLeftOpen) {
    if (!korvane_test::have_tool("ffmpeg")) GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
    TempFolder dir;
    const std::string source = dir.file("source.wav");
    ASSERT_TRUE(write_sndfile(source, SF_FORMAT_WAV | SF_FORMAT_FLOAT, stereo_source(kRate), 44100));
    const std::string piped = dir.file("piped.wav");
    ASSERT_TRUE(korvane_test::run("ffmpeg -nostdin -hide_banner -loglevel error -i " + korvane_test::quoted(source) +
                                  " -c:a pcm_s16le -f wav - > " + korvane_test::quoted(piped)));
    auto result = assets::decode(piped);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->channels[0].size(), 44100u);
}

// Some taggers append an ID3v1 tag to any file: after the last Ogg page it is no sign of a cut.
TEST(Decode, ReadsAnOggFileWithATagAfterItsLastPage) {
    TempFolder dir;
    ASSERT_TRUE(write_sndfile(dir.file("tagged.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, stereo_source(kRate), 44100));
    std::vector<char> bytes = read_bytes(dir.file("tagged.ogg"));
    std::vector<char> tag(128, ' ');
    tag[0] = 'T', tag[1] = 'A', tag[2] = 'G';
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    write_bytes(dir.file("tagged.ogg"), bytes);
    auto result = assets::decode(dir.file("tagged.ogg"));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_NEAR(double(result->channels[0].size()), 44100.0, 2300);
}

// Decoding is reentrant: several files at once on several threads give what each gives alone.
TEST(Decode, RunsOnSeveralThreadsAtOnce) {
    TempFolder dir;
    const char* names[] = {"a.wav", "b.flac", "c.aiff", "d.wav"};
    const int formats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                           SF_FORMAT_AIFF | SF_FORMAT_PCM_24, SF_FORMAT_WAV | SF_FORMAT_FLOAT};
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(write_sndfile(dir.file(names[i]), formats[i], stereo_source(kRate), 44100));
    std::string extra;
    const bool with_ffmpeg = make_fixture(dir, "e.m4a", {0, "-c:a aac"}, stereo_source(kRate), 44100, extra);

    std::vector<std::string> paths;
    for (int round = 0; round < 3; ++round) {
        for (const char* name : names) paths.push_back(dir.file(name));
        if (with_ffmpeg) paths.push_back(dir.file("e.m4a"));
    }
    std::vector<std::size_t> lengths(paths.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        threads.emplace_back([&, i] {
            auto result = assets::decode(paths[i]);
            if (result.ok() && result->channels.size() == 2) lengths[i] = result->channels[1].size();
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_NEAR(double(lengths[i]), 44100.0, 2300) << paths[i];
}

// Values far beyond full scale (or not numbers at all) mean a file written wrong: it is refused with the first
// such frame named, whichever library reads it, while values within four times full scale pass.
TEST(Decode, RefusesSampleValuesFarBeyondFullScale) {
    struct Case {
        float value;
        const char* error;  // empty: decodes
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {1e30f, "sample value 1e+30 at frame 300 is far beyond full scale (more than 4)"},
        {-1e6f, "sample value -1000000 at frame 300 is far beyond full scale (more than 4)"},
        {4.5f, "sample value 4.5 at frame 300 is far beyond full scale (more than 4)"},
        {std::nanf(""), "sample value at frame 300 is not a finite number"},
        {-inf, "sample value at frame 300 is not a finite number"},
        {3.9f, ""},
        {-4.0f, ""},
    };
    TempFolder dir;
    const bool with_ffmpeg = korvane_test::have_tool("ffmpeg");
    for (const Case& c : cases) {
        auto channels = stereo_source(kRate, 0.1);
        channels[1][300] = c.value;  // the right channel, so both channels are looked at
        const std::string wav = dir.file("hot.wav");
        ASSERT_TRUE(write_sndfile(wav, SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, 44100));
        std::vector<std::string> paths{wav};
        // The same values in a container only FFmpeg reads.
        if (with_ffmpeg && korvane_test::ffmpeg_convert(wav, "-c:a pcm_f32le", dir.file("hot.mkv")))
            paths.push_back(dir.file("hot.mkv"));
        for (const auto& path : paths) {
            auto result = assets::decode(path);
            if (*c.error == 0) {
                ASSERT_TRUE(result.ok()) << path << " with " << c.value << ": " << result.error();
                EXPECT_EQ(result->channels[1][300], c.value) << path;
            } else {
                ASSERT_FALSE(result.ok()) << path << " with " << c.value << " decoded";
                EXPECT_EQ(result.error(), c.error) << path;
            }
        }
    }
}

// A named pipe (or any other file that is not a regular one) is refused at once, even with no writer at its
// other end; decoding it must not wait for one.
TEST(Decode, RefusesANamedPipeWithoutWaiting) {
    TempFolder dir;
    const std::string fifo = dir.file("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto answer = std::make_shared<std::string>();
    ASSERT_TRUE(korvane_test::returns_within(std::chrono::seconds(20), [fifo, answer] {
        auto result = assets::decode(fifo);
        *answer = result.ok() ? std::string("decoded") : result.error();
    })) << "decoding a named pipe hangs";
    EXPECT_EQ(*answer, "cannot open " + fifo + ": it is a named pipe, not a regular file");

    auto device = assets::decode("/dev/zero");
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error(), "cannot open /dev/zero: it is a character device, not a regular file");
}

// A caller's stop request ends a long decode between blocks, on both libraries' paths.
TEST(Decode, EndsWhenTheCallerAsksItToStop) {
    TempFolder dir;
    ASSERT_TRUE(write_sndfile(dir.file("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, stereo_source(kRate, 5.0), 44100));
    ASSERT_TRUE(
        write_sndfile(dir.file("long.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, stereo_source(kRate, 5.0), 44100));
    for (const char* name : {"long.wav", "long.ogg"}) {
        int asked = 0;
        auto result = assets::decode(dir.file(name), [&] { return ++asked >= 3; });
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_EQ(result.error(), "decoding stopped") << name;
        EXPECT_EQ(asked, 3) << name << ": the decode went on after it was asked to stop";
        int never = 0;
        EXPECT_TRUE(assets::decode(dir.file(name), [&] { return ++never < 0; }).ok()) << name;
        EXPECT_GT(never, 3) << name << ": a long decode should ask more than a few times";
    }
}

// FFmpeg's log settings (its callback and level) are process-wide and belong to the host, so decoding changes
// none of them, and a demuxer's few lines about a file it cannot read reach the library's log (standard error by
// default) as they are. The decoders' own lines, many for a damaged stream, are moved past the most detailed
// level and never printed; and a failure comes back only as our error. Each printed line must come from the
// named demuxer: "[{demuxer} @ 0x...] ...".
TEST(Decode, PrintsNoDecodersLinesToStandardError) {
    TempFolder dir;
    std::vector<char> garbage(4000);
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 7919u + 13u) >> 3);
    std::vector<char> flac{'f', 'L', 'a', 'C', 0, 0, 0, 34};
    flac.insert(flac.end(), garbage.begin(), garbage.end());
    write_bytes(dir.file("bad.flac"), flac);
    write_bytes(dir.file("bad.mp3"), garbage);
    std::vector<char> ogg{'O', 'g', 'g', 'S', 0, 2};
    ogg.insert(ogg.end(), garbage.begin(), garbage.end());
    write_bytes(dir.file("bad.ogg"), ogg);

    struct Case {
        std::string name;
        const char* demuxer;
    };
    std::vector<Case> cases = {{"bad.flac", "flac"}, {"bad.mp3", "mp3"}, {"bad.ogg", "ogg"}};
    // Streams whose decoders meet damaged packets (the decoders' names differ from the demuxers').
    const struct {
        const char* name;
        Maker maker;
        const char* demuxer;
    } damaged[] = {{"damaged.mp3", {0, "-c:a libmp3lame -b:a 128k"}, "mp3"},
                   {"damaged.ogg", {0, "-c:a libvorbis"}, "ogg"},
                   {"damaged.m4a", {0, "-c:a aac -movflags +faststart"}, "mov,mp4,m4a,3gp,3g2,mj2"}};
    std::string why;
    for (const auto& d : damaged) {
        const std::string whole = std::string("whole_") + d.name;
        if (!make_fixture(dir, whole, d.maker, stereo_source(kRate, 2.0), 44100, why)) continue;
        std::vector<char> bytes = read_bytes(dir.file(whole));
        damage(bytes, bytes.size() / 2);
        write_bytes(dir.file(d.name), bytes);
        cases.push_back({d.name, d.demuxer});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        auto result = assets::decode(dir.file(c.name));
        const std::string printed = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(printed.find(result.error()), std::string::npos) << printed;
        const std::string from_demuxer = std::string("[") + c.demuxer + " @ 0x";
        std::size_t line_start = 0;
        while (line_start < printed.size()) {
            std::size_t end = printed.find('\n', line_start);
            if (end == std::string::npos) end = printed.size();
            const std::string line = printed.substr(line_start, end - line_start);
            EXPECT_TRUE(line.starts_with(from_demuxer)) << line;
            line_start = end + 1;
        }
    }
    if (cases.size() == 3) GTEST_SKIP() << "only the undecodable files were checked: " << why;
}

}  // namespace

// A window gives exactly the frames of the whole decode that it covers, on both libraries' paths (a seek where
// libsndfile can, frames decoded and dropped where FFmpeg reads), says whether the file goes on and how long it
// is; one past the end keeps nothing and is no error.
TEST(DecodeWindow, GivesTheFramesOfTheWholeFileThatItCovers) {
    TempFolder dir;
    const std::vector<FormatCase> formats = {kFormats[0], kFormats[4], kFormats[8], kFormats[9],
                                             kFormats[10], kFormats[11], kFormats[14]};
    const struct {
        double from, until;
    } windows[] = {{0.0, 1.0}, {0.5, 1.25}, {1.0 / 3.0, 2.5}, {2.0, HUGE_VAL}, {0.0, 3.5}, {4.0, 6.0}};
    for (const FormatCase& c : formats) {
        const auto source = stereo_source(c.rate, 3.0);
        std::string why;
        if (!make_fixture(dir, c.name, c.maker, source, c.rate, why)) continue;  // no ffmpeg tool: the rest
        auto whole = assets::decode(dir.file(c.name));
        ASSERT_TRUE(whole.ok()) << c.name << ": " << whole.error();
        const std::uint64_t length = whole->channels[0].size();
        EXPECT_EQ(whole->file_frames, length) << c.name;
        EXPECT_FALSE(whole->longer) << c.name;
        for (const auto& w : windows) {
            SCOPED_TRACE(fmt::format("{} from {} s until {} s", c.name, w.from, w.until));
            auto part = assets::decode(dir.file(c.name), assets::Window{w.from, w.until});
            ASSERT_TRUE(part.ok()) << part.error();
            const auto first = std::min<std::uint64_t>(std::uint64_t(w.from * c.rate), length);
            const auto last = std::min<std::uint64_t>(std::isfinite(w.until) ? std::uint64_t(w.until * c.rate) : length,
                                                      length);
            EXPECT_EQ(part->first, std::uint64_t(w.from * c.rate));
            EXPECT_EQ(part->rate, c.rate);
            ASSERT_EQ(part->channels.size(), 2u);
            EXPECT_EQ(part->longer, last < length);
            if (!part->longer) {
                EXPECT_EQ(part->file_frames, length);
            }
            for (std::size_t ch = 0; ch < 2; ++ch) {
                const std::vector<float> want(whole->channels[ch].begin() + std::ptrdiff_t(first),
                                              whole->channels[ch].begin() + std::ptrdiff_t(last));
                EXPECT_EQ(part->channels[ch], want) << "channel " << ch;
            }
        }
    }
}

// A long file (an hour that costs no disk: a header and a hole) is read no further than the window's end, on
// both paths: the decoder's own count of the frames it went through, and the length the header states.
TEST(DecodeWindow, ReadsALongFileOnlyToTheWindowsEnd) {
    TempFolder dir;
    constexpr std::uint32_t rate = 48000;
    constexpr std::uint64_t hour = std::uint64_t(3600) * rate;
    const std::vector<float> opening = korvane_test::sine(440, 0.5, rate, rate);
    const struct {
        const char* name;
        korvane_test::LongKind kind;
        std::uint64_t past;  // frames the decoder may go through past the window: FFmpeg decodes whole packets
    } files[] = {{"hour.wav", korvane_test::LongKind::wav, 0}, {"hour.au", korvane_test::LongKind::au, 1 << 16}};
    for (const auto& f : files) {
        ASSERT_TRUE(korvane_test::write_long_audio(dir.file(f.name), f.kind, rate, hour, opening)) << f.name;
        for (const auto& [from, until] : {std::pair{0.0, 120.0}, std::pair{0.25, 10.0}}) {
            SCOPED_TRACE(fmt::format("{} from {} s until {} s", f.name, from, until));
            auto part = assets::decode(dir.file(f.name), assets::Window{from, until});
            ASSERT_TRUE(part.ok()) << part.error();
            const auto first = std::uint64_t(from * rate), last = std::uint64_t(until * rate);
            ASSERT_EQ(part->channels.size(), 1u);
            EXPECT_EQ(part->channels[0].size(), last - first);
            EXPECT_TRUE(part->longer);
            EXPECT_EQ(part->file_frames, hour);
            EXPECT_LE(part->read, last + f.past) << "the decoder read past the window";
            EXPECT_NEAR(part->channels[0][rate / 2 - first], opening[rate / 2], 1.0 / 32768);
        }
    }
}

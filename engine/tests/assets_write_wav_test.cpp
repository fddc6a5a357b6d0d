// WAV writing: the header forms, sample values read back through libsndfile, dither, clamping, folders, and
// that a failed write never leaves a partial file under the real name.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "assets/write_wav.h"
#include "support/sound_kit.h"

namespace {

using korvane_test::TempFolder;

std::vector<unsigned char> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le(const std::vector<unsigned char>& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

struct ReadBack {
    SF_INFO info{};
    std::vector<int> ints;  // interleaved, libsndfile's 32-bit view (a 24-bit value v reads as v << 8)
    std::vector<float> floats;
};

ReadBack read_back(const std::string& path) {
    ReadBack r;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
    if (!f) return r;
    const auto n = static_cast<std::size_t>(r.info.frames * r.info.channels);
    r.ints.resize(n);
    sf_readf_int(f, r.ints.data(), r.info.frames);
    sf_seek(f, 0, SEEK_SET);
    r.floats.resize(n);
    sf_readf_float(f, r.floats.data(), r.info.frames);
    sf_close(f);
    return r;
}

// The header: a plain 44-byte PCM header up to two channels and 16 bits, otherwise the 68-byte extensible
// form; what libsndfile makes of it; and the RIFF and data sizes.
TEST(WriteWav, WritesTheHeaderForm) {
    struct Case {
        std::uint16_t bits;
        std::size_t channels;
        bool extensible;
        int subtype;  // as libsndfile reads it back
    };
    const Case cases[] = {
        {8, 1, false, SF_FORMAT_PCM_U8}, {16, 2, false, SF_FORMAT_PCM_16}, {16, 3, true, SF_FORMAT_PCM_16},
        {24, 1, true, SF_FORMAT_PCM_24}, {24, 2, true, SF_FORMAT_PCM_24},  {32, 2, true, SF_FORMAT_FLOAT},
        {8, 4, true, SF_FORMAT_PCM_U8},  {32, 1, true, SF_FORMAT_FLOAT},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " channels");
        const std::size_t frames = 101;  // odd, so that 8 and 24-bit mono data needs a pad byte
        assets::Channels channels(c.channels, korvane_test::sine(1000, 0.5, 44100, frames));
        const std::string path = dir.file("h.wav");
        ASSERT_TRUE(assets::write_wav(path, channels, c.bits, 44100.9).ok());

        const auto bytes = read_bytes(path);
        const std::size_t header = c.extensible ? 68 : 44;
        const std::size_t data = frames * c.channels * c.bits / 8;
        ASSERT_EQ(bytes.size(), header + data + (data & 1));
        EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
        EXPECT_EQ(le(bytes, 4, 4), bytes.size() - 8);
        EXPECT_EQ(le(bytes, 16, 4), c.extensible ? 40u : 16u);
        EXPECT_EQ(le(bytes, 20, 2), c.extensible ? 0xfffeu : 1u);
        EXPECT_EQ(le(bytes, 22, 2), c.channels);
        EXPECT_EQ(le(bytes, 24, 4), 44100u);  // the rate cut to a whole number
        EXPECT_EQ(le(bytes, 28, 4), 44100u * c.channels * c.bits / 8);
        EXPECT_EQ(le(bytes, 32, 2), c.channels * c.bits / 8);
        EXPECT_EQ(le(bytes, 34, 2), c.bits);
        if (c.extensible) {
            EXPECT_EQ(le(bytes, 36, 2), 22u);
            EXPECT_EQ(le(bytes, 38, 2), c.bits);  // valid bits
            EXPECT_EQ(le(bytes, 40, 4), (1u << c.channels) - 1);
            EXPECT_EQ(le(bytes, 44, 2), c.bits == 32 ? 3u : 1u);
        }
        EXPECT_EQ(std::memcmp(bytes.data() + header - 8, "data", 4), 0);
        EXPECT_EQ(le(bytes, header - 4, 4), data);

        const ReadBack r = read_back(path);
        EXPECT_EQ(r.info.format & SF_FORMAT_TYPEMASK, c.extensible ? SF_FORMAT_WAVEX : SF_FORMAT_WAV);
        EXPECT_EQ(r.info.format & SF_FORMAT_SUBMASK, c.subtype);
        EXPECT_EQ(r.info.channels, static_cast<int>(c.channels));
        EXPECT_EQ(r.info.samplerate, 44100);
        EXPECT_EQ(r.info.frames, static_cast<sf_count_t>(frames));
    }
}

// 24-bit samples are rounded once to the nearest step (halves away from zero), clamped to +-8388607; 32-bit
// floats are kept bit for bit, beyond full scale too. Both read back exactly through libsndfile.
TEST(WriteWav, ReadsBackBitExact) {
    TempFolder dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> left = {0.0f, 0.5f, -0.5f, 1.0f,           -1.0f,           1.5f,         -7.0f,   inf,
                                     -inf, nan,  1e-9f, 0.5f / 8388607, -0.5f / 8388607, 0.123456789f, 1.0f / 3};
    std::vector<float> right(left.rbegin(), left.rend());

    const std::string path24 = dir.file("x24.wav");
    ASSERT_TRUE(assets::write_wav(path24, {left, right}, 24, 48000).ok());
    const ReadBack r24 = read_back(path24);
    ASSERT_EQ(r24.ints.size(), 2 * left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            const float v = ch == 0 ? left[i] : right[i];
            // Independent of the writer: clamp, scale, round half away from zero, NaN as 0.
            const double clamped = std::isnan(v) ? 0.0 : std::fmax(-1.0, std::fmin(1.0, double(v)));
            const double scaled = clamped * 8388607.0;
            const auto expected = static_cast<int>(scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5));
            EXPECT_EQ(r24.ints[2 * i + ch] / 256, expected) << "sample " << i << " channel " << ch << " value " << v;
        }
    }

    const std::string path32 = dir.file("x32.wav");
    ASSERT_TRUE(assets::write_wav(path32, {left, right}, 32, 48000).ok());
    const ReadBack r32 = read_back(path32);
    ASSERT_EQ(r32.floats.size(), 2 * left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        std::uint32_t want, got;
        std::memcpy(&want, &left[i], 4);
        std::memcpy(&got, &r32.floats[2 * i], 4);
        EXPECT_EQ(got, want) << "sample " << i;
    }
}

// 8 and 16-bit samples get triangular dither of one step peak: within one step of the plain rounding, and
// silence comes out as a few -1, 0 and +1.
TEST(WriteWav, DithersEightAndSixteenBits) {
    TempFolder dir;
    for (std::uint16_t bits : {std::uint16_t(8), std::uint16_t(16)}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        const double s = bits == 8 ? 127 : 32767;
        const std::vector<float> tone = korvane_test::sine(997, 0.7, 44100, 20000);
        const std::vector<float> silence(20000, 0.0f);
        const std::string path = dir.file("d.wav");
        ASSERT_TRUE(assets::write_wav(path, {tone, silence}, bits, 44100).ok());
        const ReadBack r = read_back(path);
        ASSERT_EQ(r.ints.size(), 40000u);
        const int shift = 32 - bits;
        int off_by_one = 0, nonzero = 0;
        for (std::size_t i = 0; i < 20000; ++i) {
            const int q = r.ints[2 * i] >> shift;
            const int plain = static_cast<int>(std::lround(double(tone[i]) * s));
            ASSERT_LE(std::abs(q - plain), 1) << i;
            off_by_one += q != plain;
            const int quiet = r.ints[2 * i + 1] >> shift;
            ASSERT_LE(std::abs(quiet), 1) << i;
            nonzero += quiet != 0;
        }
        // |r1 - r2| >= 0.5 has probability 1/4.
        EXPECT_NEAR(nonzero / 20000.0, 0.25, 0.03);
        EXPECT_GT(off_by_one, 1000);
    }
}

TEST(WriteWav, CreatesMissingFoldersAndReplacesAnExistingFile) {
    TempFolder dir;
    const std::string path = dir.file("a/b/c.wav");
    ASSERT_TRUE(assets::write_wav(path, {std::vector<float>(10, 0.25f)}, 24, 44100).ok());
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b"));
    ASSERT_TRUE(assets::write_wav(path, {std::vector<float>(20, 0.5f), std::vector<float>(20, -0.5f)}, 16, 48000).ok());
    const ReadBack r = read_back(path);
    EXPECT_EQ(r.info.frames, 20);
    EXPECT_EQ(r.info.channels, 2);
    EXPECT_EQ(r.info.samplerate, 48000);
    // Nothing else is left in the folder: the temporary file was renamed, not copied.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "a" / "b"),
                            std::filesystem::directory_iterator()),
              1);
}

// A second channel shorter than the first is written as silence past its end.
TEST(WriteWav, WritesTheMissingEndOfAShorterChannelAsSilence) {
    TempFolder dir;
    const std::string path = dir.file("short.wav");
    ASSERT_TRUE(assets::write_wav(path, {std::vector<float>(8, 0.5f), std::vector<float>(3, 0.5f)}, 24, 44100).ok());
    const ReadBack r = read_back(path);
    ASSERT_EQ(r.info.frames, 8);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(r.ints[2 * i + 1] / 256, i < 3 ? 4194304 : 0) << i;
}

TEST(WriteWav, RefusesWithoutTouchingTheDisk) {
    TempFolder dir;
    const std::string path = dir.file("new/x.wav");
    struct Case {
        assets::Channels channels;
        std::uint16_t bits;
        double rate;
        const char* message;
    };
    const Case cases[] = {
        {{{0.1f}}, 12, 44100, "unsupported bits per sample: 12"},
        {{{0.1f}}, 0, 44100, "unsupported bits per sample: 0"},
        {{}, 16, 44100, "no channels to write"},
        {{{0.1f}}, 16, 0.5, "sample rate out of range for a WAV file"},
        {{{0.1f}}, 16, std::numeric_limits<double>::quiet_NaN(), "sample rate out of range for a WAV file"},
        {{{0.1f}}, 16, 5e9, "sample rate out of range for a WAV file"},
    };
    for (const Case& c : cases) {
        auto status = assets::write_wav(path, c.channels, c.bits, c.rate);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "new"));
}

TEST(WriteWav, GivesTheSystemsErrorText) {
    TempFolder dir;
    std::filesystem::create_directory(dir.path() / "folder");
    // A file where a folder is needed, and a folder where the file should go.
    std::ofstream(dir.file("plain")) << "x";
    auto under_file = assets::write_wav(dir.file("plain/x.wav"), {{0.1f}}, 16, 44100);
    ASSERT_FALSE(under_file.ok());
    EXPECT_EQ(under_file.error(), "Not a directory");
    auto onto_folder = assets::write_wav(dir.file("folder"), {{0.1f}}, 16, 44100);
    ASSERT_FALSE(onto_folder.ok());
    EXPECT_EQ(onto_folder.error(), "Is a directory");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

// A write that fails part-way (here the file-size limit) reports the error and leaves whatever was under the
// name before untouched, with no temporary file behind. Runs in a child process so that the limit binds it alone.
TEST(WriteWav, AFailedWriteLeavesTheOldFileAndNoPartialOne) {
    TempFolder dir;
    const std::string path = dir.file("take.wav");
    const assets::Channels before = {std::vector<float>(100, 0.25f)};
    ASSERT_TRUE(assets::write_wav(path, before, 16, 44100).ok());
    const auto old_bytes = read_bytes(path);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const assets::Channels big = {std::vector<float>(200000, 0.5f), std::vector<float>(200000, -0.5f)};
        auto status = assets::write_wav(path, big, 24, 44100);
        ::_exit(!status.ok() && status.error() == "File too large" ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "the write did not fail with the system's text";
    EXPECT_EQ(read_bytes(path), old_bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace

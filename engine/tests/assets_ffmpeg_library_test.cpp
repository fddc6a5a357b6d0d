// FFmpeg opened at run time: its libraries are loaded only when a file needs them, and when they cannot be used
// the error names what is missing.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assets/decode.h"
#include "assets/ffmpeg_library.h"
#include "support/pinned_libraries.h"
#include "support/sound_kit.h"
#include "support/this_test_again.h"

namespace {

using assets::detail::FfmpegLibraries;
using korvane_test::TempFolder;

bool write_tone(const std::string& path, int format) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const std::vector<float> tone = korvane_test::sine(440.0, 0.5, 44100.0, 22050);
    const bool whole = sf_writef_float(f, tone.data(), sf_count_t(tone.size())) == sf_count_t(tone.size());
    sf_close(f);
    return whole;
}

TEST(FfmpegLibrary, NamesTheLibraryOrFunctionThatIsMissing) {
    const FfmpegLibraries real = assets::detail::ffmpeg_library_names();
    struct Case {
        FfmpegLibraries libraries;
        std::string error;  // exact, or a prefix when it ends in ": "
    };
    const Case cases[] = {
        {{"libkorvane-absent.so.1", real.avcodec, real.avformat},
         "libkorvane-absent.so.1 cannot be loaded: libkorvane-absent.so.1: cannot open shared object file: No such "
         "file or directory"},
        {{real.avutil, real.avcodec, "libkorvane-absent.so.2"}, "libkorvane-absent.so.2 cannot be loaded: "},
        // A library that loads but is not the one asked for.
        {{real.avutil, real.avutil, real.avformat}, real.avutil + " has no avcodec_version"},
        {{real.avutil, real.avcodec, "libz.so.1"}, "libz.so.1 has no avformat_version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.libraries.avutil + " " + c.libraries.avcodec + " " + c.libraries.avformat);
        const auto opened = assets::detail::open_ffmpeg(c.libraries);
        ASSERT_FALSE(opened.ok());
        if (c.error.ends_with(": "))
            EXPECT_TRUE(opened.error().starts_with(c.error)) << opened.error();
        else
            EXPECT_EQ(opened.error(), c.error);
    }
    const auto opened = assets::detail::open_ffmpeg(real);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_NE(opened->av_read_frame, nullptr);
}

// Run in a process of its own (ctest runs each "ProcessWide" test alone): the usual sample formats, which
// libsndfile reads, leave FFmpeg unloaded; the first file that needs it loads it.
TEST(ProcessWideFfmpeg, IsLoadedOnlyWhenAFileNeedsIt) {
    if (testing_support::is_mapped("libavformat.so") || testing_support::is_mapped("libavcodec.so"))
        GTEST_SKIP() << "FFmpeg was loaded before this test (run it in a process of its own)";
    TempFolder dir;
    const struct {
        const char* name;
        int format;
    } sample_formats[] = {{"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                          {"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
                          {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                          {"a.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT}};
    for (const auto& f : sample_formats) {
        ASSERT_TRUE(write_tone(dir.file(f.name), f.format)) << f.name;
        const auto decoded = assets::decode(dir.file(f.name));
        ASSERT_TRUE(decoded.ok()) << f.name << ": " << decoded.error();
        EXPECT_FALSE(testing_support::is_mapped("libavformat.so")) << f.name;
        EXPECT_FALSE(testing_support::is_mapped("libavcodec.so")) << f.name;
    }
    // Ogg Vorbis is read with FFmpeg, which reports damaged pages.
    ASSERT_TRUE(write_tone(dir.file("a.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS));
    const auto decoded = assets::decode(dir.file("a.ogg"));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_TRUE(testing_support::is_mapped("libavformat.so"));
    EXPECT_TRUE(testing_support::is_mapped("libavcodec.so"));
}

// Set in the environment of the child process that decodes without a usable libavformat; its value is the
// folder of the files to decode.
constexpr const char* kChildRole = "KORVANE_TEST_BROKEN_FFMPEG";

// With a libavformat that the loader cannot load (here a file of the same name earlier on LD_LIBRARY_PATH), a
// file that needs FFmpeg fails with an error that names it, and the formats libsndfile reads still decode.
TEST(FfmpegLibrary, ADecodeThatNeedsItNamesTheLibraryThatCannotBeLoaded) {
    const std::string avformat = assets::detail::ffmpeg_library_names().avformat;
    if (const char* folder = std::getenv(kChildRole)) {
        const std::string base = folder;
        const auto wav = assets::decode(base + "/a.wav");
        EXPECT_TRUE(wav.ok()) << wav.error();
        const auto ogg = assets::decode(base + "/a.ogg");
        ASSERT_FALSE(ogg.ok());
        const std::string prefix = "unsupported audio file: reading it needs FFmpeg, and " + avformat +
                                   " cannot be loaded: " + base + "/libs/" + avformat + ": ";
        EXPECT_TRUE(ogg.error().starts_with(prefix)) << ogg.error();
        EXPECT_GT(ogg.error().size(), prefix.size()) << "the loader's reason is missing";
        return;
    }
    TempFolder dir;
    ASSERT_TRUE(write_tone(dir.file("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE(write_tone(dir.file("a.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS));
    std::filesystem::create_directories(dir.path() / "libs");
    std::ofstream(dir.path() / "libs" / avformat) << "not a shared object\n";
    const char* old_path = std::getenv("LD_LIBRARY_PATH");
    std::string path = (dir.path() / "libs").string();
    if (old_path && *old_path) path += std::string(":") + old_path;
    const korvane_test::ChildRun child = korvane_test::run_this_test_again(
        {std::string(kChildRole) + "=" + dir.path().string(), "LD_LIBRARY_PATH=" + path}, std::chrono::minutes(2));
    EXPECT_TRUE(child.exited_cleanly()) << "the child ended with " << child.how_it_ended() << ":\n" << child.output;
}

}  // namespace

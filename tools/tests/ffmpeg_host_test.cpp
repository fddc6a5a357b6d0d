// A host that uses FFmpeg itself, as hosts that import video or compressed audio do, with the bundle in its
// process: it sets its own log callback in the library, loads the bundle, has the vocal slice instrument decode
// an MP3 (a format the bundle reads with FFmpeg), unloads the bundle for real and logs again. Its callback gets
// every one of its lines, and nothing of the bundle is left behind for the library to call.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "build_paths.h"
#include "dsp/factory.h"
#include "dsp/pruv/state.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host_script.h"
#include "state.h"
#include "support/pinned_libraries.h"
#include "support/signal.h"
#include "support/sound_kit.h"
#include "support/this_test_again.h"

namespace {

namespace fs = std::filesystem;
using Kind = host::ScriptEvent::Kind;

// Set in the environment of the child process that plays the host; its value is the MP3 to decode.
constexpr const char* kChildRole = "KORVANE_FFMPEG_HOST_MP3";
constexpr const char* kHostMark = "host line ";

// The host's own lines, as its callback received them.
std::mutex g_mutex;
std::vector<std::string> g_host_lines;

void host_callback(void*, int, const char* format, std::va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    if (std::strncmp(text, kHostMark, std::strlen(kHostMark)) != 0) return;
    const std::lock_guard lock(g_mutex);
    g_host_lines.emplace_back(text);
}

std::vector<std::string> host_lines() {
    const std::lock_guard lock(g_mutex);
    return g_host_lines;
}

void progress(const char* what) {
    std::printf("host: %s\n", what);
    std::fflush(stdout);
}

// The host's side, in the child process.
void play_the_host(const std::string& mp3) {
    av_log_set_callback(host_callback);
    av_log(nullptr, AV_LOG_WARNING, "%s%d\n", kHostMark, 1);

    const std::string bundle_path = fs::canonical(build_paths::bundle_unpinned).string();
    ASSERT_FALSE(testing_support::is_mapped(bundle_path));
    std::string error;
    auto bundle = host::Bundle::open(bundle_path, error, host::Bundle::AtClose::unload);
    ASSERT_TRUE(bundle) << error;
    progress("bundle loaded");
    {
        auto session = host::Session::create(*bundle, "pruv", error);
        ASSERT_TRUE(session) << error;
        dsp::pruv::State st;
        st.source = mp3;
        st.from = "a tone made by the test";
        st.how = "grid";
        dsp::pruv::Slice whole;
        whole.e = 2.0;
        st.slices = {whole};
        const std::string document =
            state::Saved::make("com.korvane.pruv", dsp::default_params("pruv"), st.encode()).encode();
        // Rendered as an export is: the source decodes when the state is loaded, before the first block.
        ASSERT_TRUE(session->set_render_offline(true));
        ASSERT_TRUE(session->load_state(document));
        ASSERT_TRUE(session->activate(48000.0, 1024));
        const std::vector<float> quiet(4800, 0.0f);
        const auto r = session->render(quiet, quiet, {note_at(Kind::note_on, 0, 36), note_at(Kind::note_off, 4000, 36)},
                                       host::RenderOptions{});
        ASSERT_GT(korvane_test::peak(r.left), 0.01f) << "the MP3 did not play; the plug-in's log:\n"
                                                      << testing::PrintToString(session->log_lines());
        progress("the MP3 played");
        EXPECT_TRUE(testing_support::is_mapped("libavformat.so")) << "the MP3 was not read with FFmpeg";
        av_log(nullptr, AV_LOG_WARNING, "%s%d\n", kHostMark, 2);
        EXPECT_EQ(host_lines().size(), 2u) << "the host's callback was replaced while the bundle was loaded";
    }
    bundle.reset();  // the entry's deinit, then dlclose
    EXPECT_FALSE(testing_support::is_mapped(bundle_path)) << "the bundle is still mapped: this check needs it unloaded";
    progress("bundle unloaded");

    av_log(nullptr, AV_LOG_WARNING, "%s%d\n", kHostMark, 3);
    av_log(nullptr, AV_LOG_ERROR, "%s%d\n", kHostMark, 4);
    progress("logged after the unload");
    EXPECT_EQ(host_lines(), (std::vector<std::string>{"host line 1\n", "host line 2\n", "host line 3\n",
                                                     "host line 4\n"}));
}

TEST(FfmpegInTheHost, TheHostsLogCallbackGetsEveryLineAfterTheBundleDecodesAndIsUnloaded) {
    if (const char* mp3 = std::getenv(kChildRole)) return play_the_host(mp3);

    if (!korvane_test::have_tool("ffmpeg")) GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
    korvane_test::TempFolder dir;
    const std::string mp3 = dir.file("tone.mp3");
    ASSERT_TRUE(korvane_test::run(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
        "-c:a libmp3lame -b:a 128k " +
        korvane_test::quoted(mp3)));
    // The host runs in a process of its own: a bundle that left its code in the library's state ends it with a
    // crash that this process reports. Unloading the bundle takes the libraries it pulled in with it, and
    // LeakSanitizer would report their start-up allocations, which it can no longer name, as leaks at that
    // process's exit; its leak check is off there only (the tests that keep the bundle mapped check its leaks).
    const korvane_test::ChildRun child = korvane_test::run_this_test_again(
        {std::string(kChildRole) + "=" + mp3, "KORVANE_PRUVS_DIR=" + dir.path().string(),
         "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0"},
        std::chrono::minutes(4));
    ASSERT_TRUE(child.exited_cleanly()) << "the host ended with " << child.how_it_ended() << ":\n" << child.output;
    EXPECT_NE(child.output.find("host: logged after the unload"), std::string::npos) << child.output;
}

}  // namespace

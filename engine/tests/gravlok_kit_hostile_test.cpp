// The kit loader against hostile sample files and an unloading bundle: values far beyond full scale and named
// pipes become error lines of the kit (the other hits play), and a stop request (the bundle's deinit) ends a
// running load soon, leaving no entry behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "assets/write_wav.h"
#include "core/background.h"
#include "dsp/gravlok/runtime/kit.h"
#include "kit_files.h"
#include "support/sound_kit.h"
#include "support/give_up.h"

namespace {

using korvane_test::result_within;
using korvane_test::returns_within;

using namespace dsp::gravlok;
using korvane_test::TempFolder;
using namespace std::chrono_literals;

kit::LoadSpec spec_of(const std::filesystem::path& dir) {
    kit::LoadSpec s;
    s.dir = dir;
    s.rate = 48000;
    return s;
}

std::string one_pad(const std::vector<std::string>& files) {
    std::string rrs;
    for (const auto& f : files) rrs += (rrs.empty() ? "" : ",") + std::string("{\"files\": {\"main\": \"") + f + "\"}}";
    return "{\"pads\": [{\"note\": 38, \"name\": \"Snare\", \"layers\": [{\"vel\": [1, 127], \"rr\": [" + rrs + "]}]}]}";
}

// A float file whose samples sit near +-1e30 (finite, so nothing downstream would catch them), a named pipe and
// a good file: the first two are refused with their reasons in the kit's error lines, and the pad plays the
// good one alone.
TEST(KitLoaderHostile, RefusesFilesBeyondFullScaleAndNamedPipes) {
    TempFolder tmp;
    const auto dir = tmp.path() / "hostile";
    kit_files::kit(dir, one_pad({"samples/hot.wav", "samples/pipe.wav", "samples/good.wav"}));
    std::vector<float> hot(4800, 1e30f);
    for (std::size_t i = 1; i < hot.size(); i += 2) hot[i] = -1e30f;
    ASSERT_TRUE(assets::write_wav((dir / "samples" / "hot.wav").string(), {hot}, 32, 48000).ok());
    ASSERT_EQ(::mkfifo((dir / "samples" / "pipe.wav").c_str(), 0600), 0);
    ASSERT_TRUE(assets::write_wav((dir / "samples" / "good.wav").string(), {korvane_test::sine(200, 0.5, 48000, 4800)},
                                  24, 48000)
                    .ok());
    const auto spec = spec_of(dir);
    kit::request(spec, nullptr);
    const auto settled = result_within(20s, [key = spec.key()] { return kit::wait(key, 15s); });
    ASSERT_TRUE(settled) << "the load hangs";
    ASSERT_TRUE(std::holds_alternative<kit::Ready>(*settled));
    const kit::Kit& k = *std::get<kit::Ready>(*settled).kit;
    ASSERT_EQ(k.errors.size(), 2u);
    EXPECT_EQ(k.errors[0], "samples/hot.wav: sample value 1e+30 at frame 0 is far beyond full scale (more than 4)");
    EXPECT_EQ(k.errors[1], "samples/pipe.wav: cannot open " + (dir / "samples" / "pipe.wav").string() +
                               ": it is a named pipe, not a regular file");
    ASSERT_EQ(k.pads.size(), 1u);
    ASSERT_EQ(k.pads[0].layers.size(), 1u);
    ASSERT_EQ(k.pads[0].layers[0].rrs.size(), 1u);
    EXPECT_EQ(k.pads[0].layers[0].rrs[0].index, 2u);
    EXPECT_NEAR(k.pads[0].layers[0].rrs[0].peak, 0.5f, 0.01f);
}

// A named pipe in the kit document's place is refused at once, not waited on.
TEST(KitLoaderHostile, RefusesANamedPipeAsTheKitDocument) {
    TempFolder tmp;
    const auto dir = tmp.path() / "piped";
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "kit.json").c_str(), 0600), 0);
    const auto error = result_within(20s, [dir] {
        auto doc = kit::Manifest::read(dir);
        return doc ? std::string("read") : doc.error();
    });
    ASSERT_TRUE(error) << "reading the document hangs";
    EXPECT_EQ(*error, "cannot read " + (dir / "kit.json").string() + ": not a regular file");
}

// A kit of many long files, stopped mid-load as the bundle's deinit stops it: the stop returns long before the
// files are all decoded, the entry is gone (a later request loads afresh) and the slot keeps what it had.
TEST(KitLoaderHostile, AStopRequestEndsARunningLoad) {
    TempFolder tmp;
    const auto dir = tmp.path() / "long";
    // One 5 s file at 96 kHz (converted to the kit's 48 kHz: slow work) under many names: each name is a file of
    // its own to the loader.
    ASSERT_TRUE(assets::write_wav((dir / "samples" / "s0.wav").string(), {korvane_test::sine(100, 0.5, 96000, 480000)},
                                  16, 96000)
                    .ok());
    constexpr int kFiles = 400;
    std::vector<std::string> files{"samples/s0.wav"};
    for (int i = 1; i < kFiles; ++i) {
        const std::string name = "samples/s" + std::to_string(i) + ".wav";
        ASSERT_EQ(::link((dir / "samples" / "s0.wav").c_str(), (dir / name).c_str()), 0);
        files.push_back(name);
    }
    kit_files::kit(dir, one_pad(files));
    const auto spec = spec_of(dir);
    auto slot = std::make_shared<kit::Slot>();
    slot->requested.store(spec.key());
    const std::uint64_t before = kit::decode_count();
    ASSERT_TRUE(std::holds_alternative<kit::Loading>(kit::request(spec, slot)));
    // Mid-load: some files are done.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (kit::decode_count() == before && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    ASSERT_GT(kit::decode_count(), before) << "the load never started";

    ASSERT_TRUE(returns_within(20s, [] { core::background::stop(); })) << "the stop waits for the whole load";
    EXPECT_LT(kit::decode_count() - before, std::uint64_t(kFiles)) << "every file was decoded after the stop";
    EXPECT_TRUE(std::holds_alternative<kit::Absent>(kit::status(spec.key())));
    EXPECT_FALSE(slot->get());
}

}  // namespace

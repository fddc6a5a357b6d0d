// The kit loader against hostile sample files and an unloading bundle: values far beyond full scale and named
// pipes become error lines of the kit (the other hits play); files that cannot be had (empty, a named pipe, a
// folder, unreadable, undecodable, missing) are listed by pad with the reason of each; and a stop request (the
// bundle's deinit) ends a running load soon, leaving no entry behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "assets/write_wav.h"
#include "core/background.h"
#include "dsp/gravlok/runtime/kit.h"
#include "kit_files.h"
#include "support/give_up.h"
#include "support/read_denied.h"
#include "support/sound_kit.h"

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

// Pads whose files cannot be had, each in its own way (one only under a mic the kit does not list), beside a pad
// that plays: the kit loads (at once: the named pipe is not waited on), and its faults name each pad in the
// document's order with each of its files once and the true reason; a pad left without any hit is called
// silent, one that keeps a hit is not. The unreadable file is refused by its permission bits also when the tests
// run as root (see ReadDenied).
TEST(KitLoaderHostile, PadsItCannotPlayAreListedWithTheReasonOfEachFile) {
    TempFolder tmp;
    const auto dir = tmp.path() / "gaps";
    const auto samples = dir / "samples";
    std::filesystem::create_directories(samples / "folder.wav");
    kit_files::write(samples / "empty.wav", "");
    ASSERT_EQ(::mkfifo((samples / "pipe.wav").c_str(), 0600), 0);
    ASSERT_TRUE(
        assets::write_wav((samples / "good.wav").string(), {korvane_test::sine(200, 0.5, 48000, 4800)}, 24, 48000).ok());
    std::filesystem::copy_file(samples / "good.wav", samples / "locked.wav");
    ASSERT_EQ(::chmod((samples / "locked.wav").c_str(), 0), 0);
    {
        // A sparse file: a megabyte of holes, no audio in it.
        const int fd = ::open((samples / "sparse.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 1 << 20), 0);
        ::close(fd);
    }
    const auto pad = [](int note, const char* name, std::vector<std::string> files, std::string mic = "main") {
        std::string rrs;
        for (const auto& f : files)
            rrs += std::string(rrs.empty() ? "" : ",") + "{\"files\": {\"" + mic + "\": \"" + f + "\"}}";
        return "{\"note\": " + std::to_string(note) + ", \"name\": \"" + name +
               "\", \"layers\": [{\"vel\": [1, 127], \"rr\": [" + rrs + "]}]}";
    };
    kit_files::kit(dir, "{\"pads\": [" + pad(36, "Kick", {"samples/empty.wav"}) + "," +
                            pad(38, "Snare", {"samples/pipe.wav", "samples/good.wav", "samples/pipe.wav"}) + "," +
                            pad(42, "Hat", {"samples/folder.wav"}) + "," + pad(45, "Tom", {"samples/locked.wav"}) + "," +
                            pad(49, "Crash", {"samples/sparse.wav"}) + "," + pad(51, "Ride", {"samples/gone.wav"}) +
                            "," + pad(53, "Bell", {"samples/good.wav"}, "room") + "," +
                            pad(39, "Clap", {"samples/good.wav"}) + "]}");
    const auto spec = spec_of(dir);
    testing_support::ReadDenied denied;  // the loader's threads start from this one
    kit::request(spec, nullptr);
    const auto settled = result_within(20s, [key = spec.key()] { return kit::wait(key, 15s); });
    ASSERT_TRUE(settled) << "the load hangs";
    ASSERT_TRUE(std::holds_alternative<kit::Ready>(*settled));
    const kit::Kit& k = *std::get<kit::Ready>(*settled).kit;

    const std::string at = samples.string() + "/";
    struct Row {
        const char* name;
        int note;
        bool silent;
        std::string file;  // the one line of the pad
    };
    std::vector<Row> rows = {
        {"Kick", 36, true, "samples/empty.wav: unsupported audio file: the file is empty"},
        {"Snare", 38, false, "samples/pipe.wav: cannot open " + at + "pipe.wav: it is a named pipe, not a regular file"},
        {"Hat", 42, true, "samples/folder.wav: cannot open " + at + "folder.wav: Is a directory"},
        {"Tom", 45, true, "samples/locked.wav: cannot open " + at + "locked.wav: Permission denied"},
        {"Crash", 49, true, "samples/sparse.wav: unsupported audio file: "},  // then the decoder's own words
        {"Ride", 51, true, "samples/gone.wav: cannot open " + at + "gone.wav: No such file or directory"},
        {"Bell", 53, true, "samples/good.wav: its mic \"room\" is not one of the kit's mics"},
    };
    if (!denied.active()) {
        rows.erase(rows.begin() + 3);
        std::cout << "not checked: an unreadable file (root reads it, and its capabilities could not be dropped: "
                  << denied.why_not() << ")\n";
    }
    ASSERT_EQ(k.faults.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const kit::PadFault& f = k.faults[i];
        EXPECT_EQ(f.name, rows[i].name);
        EXPECT_EQ(f.note, rows[i].note);
        EXPECT_EQ(f.silent, rows[i].silent);
        ASSERT_EQ(f.files.size(), 1u) << "each file once";
        if (std::string_view(rows[i].name) == "Crash") {
            EXPECT_TRUE(f.files[0].starts_with(rows[i].file)) << f.files[0];
            EXPECT_GT(f.files[0].size(), rows[i].file.size()) << "the decoder's reason is given";
        } else {
            EXPECT_EQ(f.files[0], rows[i].file);
        }
    }
    // The pads that keep a hit play: the snare its good file, the clap.
    ASSERT_EQ(k.pads.size(), 2u);
    EXPECT_EQ(k.pads[0].name, "Snare");
    EXPECT_EQ(k.pads[1].name, "Clap");
    // The lines for the log and the panel: one per file, pads in order, the silent ones said to be.
    const std::string lines = kit::fault_lines(k);
    EXPECT_TRUE(lines.starts_with("Kick (36, silent): samples/empty.wav: unsupported audio file: the file is empty\n"
                                  "Snare (38): samples/pipe.wav: "))
        << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), std::ptrdiff_t(rows.size() - 1)) << lines;
    EXPECT_EQ(kit::fault_lines(k, 2).substr(kit::fault_lines(k, 2).rfind('\n') + 1),
              "and " + std::to_string(rows.size() - 2) + " more");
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

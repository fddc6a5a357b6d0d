// The drum sampler through the unpinned bundle and the test host, as a host meets a kit with pads it cannot play
// (an empty file, a named pipe): the kit loads without waiting on the pipe, the pad that can play plays, and the
// host's log names the kit, the pads and their files with the reasons in one line, once: also when a new state
// naming the same kit rebuilds the processor and when the plug-in is activated again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/write_wav.h"
#include "build_paths.h"
#include "dsp/factory.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host_script.h"
#include "state.h"
#include "support/signal.h"
#include "support/sound_kit.h"

namespace {

namespace fs = std::filesystem;
using Kind = host::ScriptEvent::Kind;

TEST(GravlokHost, AKitWithPadsItCannotPlayIsNamedInTheLogOnceInOneLine) {
    korvane_test::TempFolder tmp;
    const fs::path kit = tmp.path() / "gaps";
    fs::create_directories(kit / "samples");
    ASSERT_TRUE(assets::write_wav((kit / "samples" / "k.wav").string(), {korvane_test::sine(200, 0.5, 48000, 9600)}, 24,
                                  48000)
                    .ok());
    { std::ofstream((kit / "samples" / "empty.wav").string()); }
    ASSERT_EQ(::mkfifo((kit / "samples" / "pipe.wav").c_str(), 0600), 0);
    const auto pad = [](int note, const char* name, const char* file) {
        return nlohmann::json{{"note", note},
                              {"name", name},
                              {"layers", {{{"vel", {1, 127}}, {"rr", {{{"files", {{"main", file}}}}}}}}}};
    };
    std::ofstream((kit / "kit.json").string()) << nlohmann::json{{"name", "Gaps"},
                                                                 {"pads",
                                                                  {pad(36, "Kick", "samples/k.wav"),
                                                                   pad(38, "Snare", "samples/empty.wav"),
                                                                   pad(42, "Hat", "samples/pipe.wav")}}}
                                                      .dump(2);
    const auto document = [&](nlohmann::json state) {
        state["kit"] = kit.string();
        return state::Saved::make("com.korvane.gravlok", dsp::default_params("gravlok"), state.dump()).encode();
    };

    std::string error;
    auto bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
    ASSERT_TRUE(bundle) << error;
    auto s = host::Session::create(*bundle, "gravlok", error);
    ASSERT_TRUE(s) << error;
    ASSERT_TRUE(s->load_state(document({})));
    ASSERT_TRUE(s->activate(48000, 1024));
    auto naming = [&] {
        std::vector<std::string> out;
        for (const std::string& line : s->log_lines())
            if (line.find(kit.string()) != std::string::npos) out.push_back(line);
        return out;
    };
    // The host's idle main loop: it answers the plug-in's callback requests and nothing else.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (naming().empty() && std::chrono::steady_clock::now() < give_up) {
        s->serve_main_thread();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(naming().size(), 1u) << ::testing::PrintToString(s->log_lines());
    const std::string line = naming()[0];
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line, "warning: korvane: gravlok: the kit " + kit.string() +
                        " loaded with 2 pads it cannot play in full (Snare (38, silent): samples/empty.wav: unsupported "
                        "audio file: the file is empty; Hat (42, silent): samples/pipe.wav: cannot open " +
                        (kit / "samples" / "pipe.wav").string() +
                        ": it is a named pipe, not a regular file); the rest of the kit plays");

    // The kick plays.
    const std::vector<float> quiet(9600, 0.0f);
    const auto r = s->render(quiet, quiet, {note_at(Kind::note_on, 0, 36), note_at(Kind::note_off, 4800, 36)},
                             host::RenderOptions{});
    EXPECT_GT(korvane_test::peak(r.left), 0.01f);

    // A new state naming the same kit rebuilds the processor, and so does an activation: still one line.
    ASSERT_TRUE(s->load_state(document({{"raw", true}})));
    s->render(quiet, quiet, {}, host::RenderOptions{});
    s->deactivate();
    ASSERT_TRUE(s->activate(48000, 1024));
    s->render(quiet, quiet, {}, host::RenderOptions{});
    for (int i = 0; i < 20; ++i) {
        s->serve_main_thread();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(naming().size(), 1u) << ::testing::PrintToString(s->log_lines());
}

// A state field of the wrong type reaches the host's log through the plug-in's state load, naming the field: a
// kit kind of another type reads as unknown and the kit plays; a kit folder of another type refuses the state.
TEST(GravlokHost, AStateFieldOfTheWrongTypeIsNamedInTheLog) {
    korvane_test::TempFolder tmp;
    const fs::path kit = tmp.path() / "one";
    fs::create_directories(kit / "samples");
    ASSERT_TRUE(assets::write_wav((kit / "samples" / "k.wav").string(), {korvane_test::sine(200, 0.5, 48000, 9600)}, 24,
                                  48000)
                    .ok());
    std::ofstream((kit / "kit.json").string())
        << nlohmann::json{{"id", "one"},
                          {"pads", {{{"note", 36}, {"layers", {{{"vel", {1, 127}}, {"rr", {{{"files", {{"main", "samples/k.wav"}}}}}}}}}}}}}
               .dump();
    const struct {
        nlohmann::json state;
        bool plays;
        std::string line;
    } cases[] = {
        {{{"kit", kit.string()}, {"kit_id", "one"}, {"kit_kind", 5}}, true,
         "warning: korvane: gravlok: the saved state cannot be used as it is (\"kit_kind\": invalid type: integer "
         "`5`, expected \"pack\" or \"user\", so the kit is looked for as in a state that kept no kind; the rest "
         "of it is used); the text is kept unchanged"},
        {{{"kit", 5}, {"kit_id", "one"}, {"kit_kind", "user"}}, false,
         "warning: korvane: gravlok: the saved state cannot be used as it is (\"kit\": invalid type: integer `5`, "
         "expected a string or null, so none of it is used and no kit plays); the text is kept unchanged"},
    };
    std::string error;
    auto bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
    ASSERT_TRUE(bundle) << error;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.dump());
        auto s = host::Session::create(*bundle, "gravlok", error);
        ASSERT_TRUE(s) << error;
        ASSERT_TRUE(s->set_render_offline(true));
        ASSERT_TRUE(s->load_state(
            state::Saved::make("com.korvane.gravlok", dsp::default_params("gravlok"), c.state.dump()).encode()));
        ASSERT_TRUE(s->activate(48000, 1024));
        const std::vector<float> quiet(4800, 0.0f);
        const auto r = s->render(quiet, quiet, {note_at(Kind::note_on, 0, 36)}, host::RenderOptions{});
        EXPECT_EQ(korvane_test::peak(r.left) > 0.01f, c.plays);
        s->serve_main_thread();
        std::vector<std::string> said;
        for (const std::string& line : s->log_lines()) {
            if (line.find("saved state") != std::string::npos) said.push_back(line);
        }
        EXPECT_EQ(said, std::vector<std::string>{c.line});
    }
}

}  // namespace

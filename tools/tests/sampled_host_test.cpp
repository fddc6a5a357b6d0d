// The sampled player through the unpinned bundle and the test host, as a user meets a broken instrument package:
// why it is silent, or why a key plays its neighbour's sample, reaches the host's log as one warning per load,
// not once per rebuilt processor.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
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
#include "state.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct SampledHost : testing::Test {
    fs::path folder = fs::temp_directory_path() / ("korvane-sampled-host-" + std::to_string(getpid()));
    std::unique_ptr<host::Bundle> bundle;

    void SetUp() override {
        fs::create_directories(folder / "library");
        // An empty library: the instance's own first instrument is none of the test's packages.
        setenv("KORVANE_INSTRUMENTS_DIR", (folder / "library").c_str(), 1);
        std::string error;
        bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
        ASSERT_TRUE(bundle) << error;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
        unsetenv("KORVANE_INSTRUMENTS_DIR");
    }

    static std::string saved(const fs::path& package) {
        return state::Saved::make("com.korvane.sampled", dsp::default_params("sampled"),
                                  nlohmann::json{{"instrument", package.string()}}.dump())
            .encode();
    }

    // The host's log lines that name `what`, once the player has had `settle` to report (the load runs on its
    // own thread; the wait ends as soon as a line is there).
    static std::vector<std::string> lines_naming(const host::Session& s, const std::string& what,
                                                 std::chrono::seconds settle) {
        const auto give_up = std::chrono::steady_clock::now() + settle;
        std::vector<std::string> found;
        for (;;) {
            found.clear();
            for (const auto& line : s.log_lines())
                if (line.find(what) != std::string::npos) found.push_back(line);
            if (!found.empty() || std::chrono::steady_clock::now() > give_up) return found;
            std::this_thread::sleep_for(10ms);
        }
    }
};

TEST_F(SampledHost, ABrokenPackageIsExplainedInTheHostLogOncePerLoad) {
    struct Case {
        const char* what;
        std::string manifest;
        std::vector<std::string> expected;  // parts of the one warning
    };
    const std::string zone = R"({"root":60,"layers":[{"vel":[1,127],"rr":[{"files":{"main":"a.wav"}},)"
                             R"({"files":{"main":"gone.wav"}},{"files":{"main":"empty.wav"}}]}]})";
    const Case cases[] = {
        {"missing and empty samples", R"({"articulations":[{"id":"s","kind":"sustain","zones":[)" + zone + "]}]}",
         {"has 2 problems", "gone.wav: cannot open ", "empty.wav: unsupported audio file: the file is empty"}},
        {"an empty manifest", "", {"cannot be played: ", "instrument.json is not a valid instrument"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path package = folder / ("package-" + std::to_string(n++));
        fs::create_directories(package);
        std::ofstream(package / "instrument.json") << c.manifest;
        ASSERT_TRUE(assets::write_wav((package / "a.wav").string(), {std::vector<float>(4800, 0.25f)}, 16, 48000).ok());
        std::ofstream(package / "empty.wav").flush();

        std::string error;
        auto s = host::Session::create(*bundle, "sampled", error);
        ASSERT_TRUE(s) << error;
        ASSERT_TRUE(s->load_state(saved(package)));
        ASSERT_TRUE(s->activate(48000, 512));
        const std::vector<float> quiet(4800, 0.0f);
        s->render(quiet, quiet, {}, host::RenderOptions{});
        auto lines = lines_naming(*s, package.string(), 60s);
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_TRUE(lines[0].starts_with("warning: korvane: sampled: the instrument " + package.string())) << lines[0];
        for (const auto& part : c.expected) EXPECT_NE(lines[0].find(part), std::string::npos) << c.what << ": " << lines[0];

        // The same state again and a new rate: new processors, and the second rate a new load with its own report.
        ASSERT_TRUE(s->load_state(saved(package)));
        s->render(quiet, quiet, {}, host::RenderOptions{});
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(lines_naming(*s, package.string(), 0s).size(), 1u) << c.what << ": reported again without a new load";
        s->deactivate();
        ASSERT_TRUE(s->activate(44100, 512));
        s->render(quiet, quiet, {}, host::RenderOptions{});
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (lines_naming(*s, package.string(), 0s).size() < 2 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(lines_naming(*s, package.string(), 0s).size(), 2u) << c.what;
    }
}

}  // namespace

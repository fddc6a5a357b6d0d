// Sample files a user might hand the drum sampler's sample assignment or the vocal slicer's source by mistake or
// by malice: a named pipe (which would block a plain open for ever) and audio whose values are far beyond full
// scale. Each command answers a clear error within a give-up deadline and changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "dsp/gravlok/state/state.h"
#include "gravlok_kit_files.h"
#include "support/give_up.h"

namespace {

using korvane_test::result_within;

using namespace gravlok_test;
using namespace std::chrono_literals;

struct Hostile {
    const char* what;
    std::string file;
    std::string reason;  // the decoder's part of the error
};

std::vector<Hostile> hostile_files(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path pipe = folder / "pipe.wav";
    EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    tone(folder / "hot.wav", 300, 0.5, 1e30);
    tone(folder / "loud.wav", 300, 0.5, 1e6);
    return {{"a named pipe", pipe.string(), "cannot open " + pipe.string() + ": it is a named pipe, not a regular file"},
            {"values near 1e30", (folder / "hot.wav").string(), "is far beyond full scale (more than 4)"},
            {"values near 1e6", (folder / "loud.wav").string(), "is far beyond full scale (more than 4)"}};
}

// A command's reply and the model it ran on, both owned by the thread that ran it.
struct Ran {
    std::optional<commands::Reply> reply;
    commands::model::Plugin model;
};

// The command on a copy of `model` (the copy comes back with the reply), given up on after 20 s.
std::optional<Ran> run_within(commands::model::Plugin model, std::string name, json args) {
    return result_within(20s, [model = std::move(model), name = std::move(name), args = std::move(args)]() mutable {
        auto reply = commands::plugin_command(model, name, args);
        return Ran{std::move(reply), std::move(model)};
    });
}

TEST_F(Studio, SampleAssignRefusesHostileFiles) {
    for (const Hostile& h : hostile_files(sandbox.root() / "hostile")) {
        const auto before = model.state;
        const auto ran = run_within(model, "gravlok_sample_assign", {{"pad", 38}, {"file", h.file}});
        ASSERT_TRUE(ran) << h.what << ": the command hangs";
        const auto& reply = ran->reply;
        ASSERT_TRUE(reply) << h.what;
        ASSERT_FALSE(reply->ok()) << h.what << " was accepted";
        EXPECT_TRUE(reply->error().starts_with("cannot use " + h.file + ": ")) << reply->error();
        EXPECT_NE(reply->error().find(h.reason), std::string::npos) << reply->error();
        EXPECT_EQ(ran->model.state, before) << h.what;
    }
}

TEST(PruvSource, RefusesHostileFiles) {
    testing_support::SettingsSandbox sandbox;
    testing_support::EnvScope pruvs{"KORVANE_PRUVS_DIR", (sandbox.root() / "pruvs").string()};
    for (const Hostile& h : hostile_files(sandbox.root() / "hostile")) {
        commands::model::Plugin m;
        m.id = "plugin";
        m.kind = "pruv";
        m.name = "pruv";
        m.params = dsp::default_params("pruv");
        const auto ran = run_within(m, "pruv", {{"source", h.file}});
        ASSERT_TRUE(ran) << h.what << ": the command hangs";
        const auto& reply = ran->reply;
        ASSERT_TRUE(reply) << h.what;
        ASSERT_FALSE(reply->ok()) << h.what << " was accepted";
        EXPECT_NE(reply->error().find(h.reason), std::string::npos) << reply->error();
        EXPECT_FALSE(ran->model.state) << h.what;
    }
}

}  // namespace

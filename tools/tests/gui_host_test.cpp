// The pinned bundle's editor opened by the test host in a real X11 window on a private Xvfb, through the CLAP
// ABI only: it ticks from the host's timer, and its screenshot shows the amp-capture player's fill, the footer
// rule and the footer link.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build_paths.h"
#include "host/gui_session.h"
#include "support/fixtures.h"
#include "support/png.h"
#include "support/xvfb.h"
#include "toskel_support.h"

namespace {

namespace fs = std::filesystem;

// The editor's child process runs without the leak check at its exit: with the GL driver's and the editor's
// threads still winding down, LeakSanitizer's exit scan itself crashes now and then on a loaded machine (its
// "fatal error", exit status 134), which says nothing about the editor. Leaks of the host's own code are checked by
// the tests that run it without an editor.
constexpr const char* kChildSanitizer = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 ";

std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    const int rc = pclose(pipe);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

TEST(GuiHost, TheToskelEditorOpensTicksAndShowsItsFillRuleAndLink) {
    if (std::string(build_paths::pinned_id) != "toskel") GTEST_SKIP() << "built with another pinned id";
    korvane_test::Xvfb server;
    ASSERT_TRUE(server.ok()) << "Xvfb did not start";
    const fs::path shot = fs::temp_directory_path() / ("korvane-gui-host-" + std::to_string(getpid()) + ".png");
    int status = -1;
    // Appended piece by piece: GCC 12 warns falsely (-Warray-bounds) on a chain of string + char*.
    std::string command = kChildSanitizer;
    command.append(build_paths::host_exe);
    command.append(" gui ").append(build_paths::bundle).append(" toskel --seconds 1.5 --min-ticks 3 --shot ").append(shot.string());
    command.append(" --click 600,400@0.3 2>&1");
    const std::string out = run(command, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("editor: 1280x800 pixels"), std::string::npos) << out;
    unsigned long long ticks = 0;
    double per_second = 0;
    const auto at = out.find("ticks: ");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "ticks: %llu (%lf per second)", &ticks, &per_second), 2) << out;
    // It ticks and draws; the host stays open until it has ticked three times, however slowly a loaded machine
    // draws (how fast it keeps up with the 16 ms timer is the frame benchmark's business, not this test's).
    EXPECT_GE(ticks, 3u) << out;

    auto img = korvane_test::read_png(shot.string());
    fs::remove(shot);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width, 1280u);
    ASSERT_EQ(img->height, 800u);
    EXPECT_EQ(img->rgb(8, 400), 0x08090Bu);  // the player's fill, in its panel's margin
    EXPECT_EQ(img->rgb(640, 778), 0x1A1D22u);  // the footer rule
    EXPECT_EQ(img->rgb(8, 778), 0x08090Bu);    // inset 16 points from the edges
    int lit = 0;  // the link's text, right-aligned in the footer
    for (std::uint32_t y = 782; y < 796; ++y)
        for (std::uint32_t x = 1080; x < 1264; ++x) lit += img->rgb(x, y) != 0x08090Bu;
    EXPECT_GT(lit, 50);
}

// Through the ABI alone: the editor asks for the rig list, a click on the "High gain guitar" row (the fourth
// starting rig; at 1280 x 800 the rows start at y 376, 38 points apart) loads it, and the host's saved state
// holds the new rig.
TEST(GuiHost, ClickingARigRowInTheToskelPanelLoadsThatRig) {
    if (std::string(build_paths::pinned_id) != "toskel") GTEST_SKIP() << "built with another pinned id";
    korvane_test::Xvfb server;
    ASSERT_TRUE(server.ok()) << "Xvfb did not start";
    const fs::path saved = fs::temp_directory_path() / ("korvane-gui-state-" + std::to_string(getpid()) + ".json");
    const fs::path settings = fs::temp_directory_path() / ("korvane-gui-settings-" + std::to_string(getpid()));
    fs::create_directories(settings);
    int status = -1;
    // Appended piece by piece: GCC 12 warns falsely (-Warray-bounds) on a chain of string + char*.
    std::string command = kChildSanitizer;
    command.append("KORVANE_SETTINGS_DIR=").append(settings.string()).append(" ").append(build_paths::host_exe);
    command.append(" gui ").append(build_paths::bundle).append(" toskel --seconds 2.5 --min-ticks 10 --click 1000,507@1.5");
    // The load runs on a worker: the host stays open until it has landed in the state (a missed click fails
    // after --wait-state's limit, a minute).
    command.append(" --wait-state \"High gain guitar\" --save-state ");
    command.append(saved.string()).append(" 2>&1");
    const std::string out = run(command, &status);
    ASSERT_EQ(status, 0) << out;
    std::ifstream in(saved);
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(saved);
    fs::remove_all(settings);
    EXPECT_NE(doc.find("High gain guitar"), std::string::npos) << doc.substr(0, 400);
}

TEST(GuiHost, ScriptedInputParses) {
    using K = host::GuiAction::Kind;
    struct Case {
        K kind;
        const char* text;
        bool ok;
        double at = 0.0;
        int x = 0, y = 0, x2 = 0, y2 = 0, lines = 0;
        const char* key = "";
    };
    for (const Case& k : std::vector<Case>{{K::click, "600,400@0.5", true, 0.5, 600, 400, 0, 0, 0, ""},
                                           {K::drag, "10,20,30,-40@1", true, 1.0, 10, 20, 30, -40, 0, ""},
                                           {K::wheel, "5,6,-3@2.25", true, 2.25, 5, 6, 0, 0, -3, ""},
                                           {K::key, "Return@0", true, 0.0, 0, 0, 0, 0, 0, "Return"},
                                           {K::click, "600,400", false},
                                           {K::click, "600@1", false},
                                           {K::drag, "1,2,3@1", false},
                                           {K::click, "1,x@1", false},
                                           {K::click, "1,2@-1", false},
                                           {K::click, "1,2@", false},
                                           {K::key, "@1", false},
                                           {K::drop, "640,300,/a b/take,1.wav@0.5", true, 0.5, 640, 300, 0, 0, 0, "/a b/take,1.wav"},
                                           {K::drop, "640,300,@1", false},
                                           {K::drop, "640,/x.wav@1", false},
                                           {K::drop, "6x,3,/x.wav@1", false}}) {
        SCOPED_TRACE(k.text);
        auto a = host::parse_gui_action(k.kind, k.text);
        ASSERT_EQ(a.has_value(), k.ok);
        if (!a) continue;
        EXPECT_EQ(a->at, k.at);
        EXPECT_EQ(a->x, k.x);
        EXPECT_EQ(a->y, k.y);
        EXPECT_EQ(a->x2, k.x2);
        EXPECT_EQ(a->y2, k.y2);
        EXPECT_EQ(a->lines, k.lines);
        EXPECT_EQ(a->key, k.key);
    }
}

// Through the ABI alone on the bundle that lists every plug-in, the host acting as the drag's source: the sung
// fixture dropped on the vocal slice panel over XDND becomes a source in the sources folder and its slices in
// the saved state.
TEST(GuiHost, AWavDroppedOnThePruvPanelIsCutIntoSlices) {
    korvane_test::Xvfb server;
    ASSERT_TRUE(server.ok()) << "Xvfb did not start";
    const std::string tag = std::to_string(getpid());
    const fs::path saved = fs::temp_directory_path() / ("korvane-gui-pruv-" + tag + ".json");
    const fs::path pruvs = fs::temp_directory_path() / ("korvane-gui-pruvs-" + tag);
    const fs::path sung = testing_support::fixtures_dir() / "voice" / "sung.wav";
    int status = -1;
    std::string command = kChildSanitizer;
    command.append("KORVANE_PRUVS_DIR=").append(pruvs.string()).append(" ").append(build_paths::host_exe);
    // The cut runs on a worker thread of the editor's: the host stays open until the plug-in's state names the
    // cut (its source file is written before the state), however long a loaded machine takes.
    command.append(" gui ").append(build_paths::bundle_unpinned).append(" pruv --seconds 1 --min-ticks 60 --drop 640,200,");
    command.append(fs::weakly_canonical(sung).string()).append("@0.3 --wait-state '\\\"how\\\":\\\"notes\\\"'");
    command.append(" --save-state ").append(saved.string()).append(" 2>&1");
    const std::string out = run(command, &status);
    ASSERT_EQ(status, 0) << out;
    std::ifstream in(saved);
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(saved);
    std::size_t sources = 0;
    if (fs::exists(pruvs))
        for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(pruvs)) ++sources;
    fs::remove_all(pruvs);
    EXPECT_NE(doc.find("\\\"from\\\":\\\"sung\\\""), std::string::npos) << doc;
    EXPECT_NE(doc.find("\\\"how\\\":\\\"notes\\\""), std::string::npos) << doc;
    EXPECT_GE(sources, 1u);
}

TEST(GuiHost, APluginWithoutAnEditorIsReported) {
    korvane_test::Xvfb server;
    ASSERT_TRUE(server.ok());
    int status = -1;
    // Appended piece by piece: GCC 12 warns falsely (-Warray-bounds) on a chain of string + char*.
    std::string command = kChildSanitizer;
    command.append(build_paths::host_exe);
    command.append(" gui ").append(build_paths::bundle_unpinned).append(" eq --seconds 0.2 2>&1");
    const std::string out = run(command, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("has no editor"), std::string::npos) << out;
}

// --wait-state closes the editor once the saved state holds the text, with or without --seconds; a text that does
// not come ends the wait at --wait-max, fails the run naming the text, and writes neither the picture nor the
// state. So do ticks that cannot come before the host gives up: the failure names them, and the text waited for
// only after them is not blamed on --wait-max. What the plug-in logs (a damaged state it loaded) is in the report.
// The host runs under `timeout`, so a wait without end fails the test instead of hanging it.
TEST(GuiHost, WhatWasAskedForComesOrTheRunFailsNamingIt) {
    korvane_test::Xvfb server;
    ASSERT_TRUE(server.ok()) << "Xvfb did not start";
    const fs::path folder = fs::temp_directory_path() / ("korvane-gui-wait-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path saved = folder / "state.json", shot = folder / "shot.png", damaged = folder / "damaged.json";
    std::ofstream(damaged) << toskel_test::saved_document(R"({"format":1,"name":"cut)");
    const struct Case {
        std::string options;
        int status;
        std::vector<std::string> says;
        const char* not_says = nullptr;
    } cases[] = {
        {"--wait-state com.korvane.toskel", 0, {"editor: "}},
        {"--seconds 0.5 --wait-state com.korvane.toskel", 0, {"editor: "}},
        {"--wait-state never-there --wait-max 1", 1,
         {"korvane-host: the plug-in's saved state did not hold 'never-there' after waiting "}},
        {"--seconds 0.5 --min-ticks 2 --wait-state never-there --wait-max 0.5", 1,
         {"korvane-host: the plug-in's saved state did not hold 'never-there' after waiting "}},
        // The editor's timer ticks every 16 ms: a million ticks cannot come within the two minutes the host waits.
        {"--seconds 0 --min-ticks 1000000 --wait-state NEVER --wait-max 5", 1,
         {"korvane-host: the editor closed without all it was given: --min-ticks 1000000 (the editor's timer ticked ",
          " times before the host gives up, 120 s after --seconds); --wait-state 'NEVER' (the saved state did not hold "
          "it; the host waits for it once the rest has come)"},
         "--wait-max S waits longer"},
        // The rig is read when the plug-in is activated, as in process.
        {"--seconds 0 --rate 48000 --load-state " + damaged.string(), 0,
         {"\nplugin log: warning: korvane: toskel: the saved state cannot be used as it is (the rig does not read (not "
          "JSON at line 1 column 24)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        int status = -1;
        std::string command = kChildSanitizer;
        command.append("timeout 300 ").append(build_paths::host_exe).append(" gui ").append(build_paths::bundle_unpinned);
        command.append(" toskel ").append(c.options).append(" --save-state ").append(saved.string());
        command.append(" --shot ").append(shot.string()).append(" 2>&1");
        const std::string out = run(command, &status);
        EXPECT_EQ(status, c.status) << out;
        for (const std::string& part : c.says) {
            EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
        }
        if (c.not_says) {
            EXPECT_EQ(out.find(c.not_says), std::string::npos) << out;
        }
        EXPECT_EQ(fs::exists(saved), c.status == 0);
        EXPECT_EQ(fs::exists(shot), c.status == 0);
        if (c.status != 0) {
            EXPECT_NE(out.find("--shot and --save-state wrote nothing"), std::string::npos) << out;
        }
        fs::remove(saved);
        fs::remove(shot);
    }
    fs::remove_all(folder);
}

// A key name X knows that the display's keyboard has no key for (a US keyboard has no ÿ) would be sent as nothing:
// it is refused, naming it, before the editor opens.
TEST(GuiHost, AKeyTheKeyboardLacksIsRefusedBeforeTheEditorOpens) {
    korvane_test::Xvfb server;
    ASSERT_TRUE(server.ok()) << "Xvfb did not start";
    int status = -1;
    std::string command = kChildSanitizer;
    command.append("timeout 300 ").append(build_paths::host_exe).append(" gui ").append(build_paths::bundle_unpinned);
    command.append(" toskel --seconds 0.2 --key ydiaeresis@0 2>&1");
    const std::string out = run(command, &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out, "korvane-host: --key: the display's keyboard has no key 'ydiaeresis'\n");
}

}  // namespace

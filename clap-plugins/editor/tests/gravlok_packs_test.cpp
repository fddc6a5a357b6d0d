// The drum sampler's panel end to end in the plug-in editor, with the real command handler and a pack server of
// the test's own on 127.0.0.1: the browser's Download tab lists the pack, a double click installs it while the
// panel polls the kit list, the kit appears under Installed, and a double click there loads it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "dsp/gravlok/library/fetch.h"
#include "dsp/gravlok/library/install.h"
#include "editor_support.h"
#include "gui/editor.h"
#include "https_server.h"
#include "panels/gravlok/browser.h"
#include "packs_fixture.h"
#include "support/offscreen.h"
#include "zip_writer.h"

namespace {

using nlohmann::json;
namespace library = dsp::gravlok::library;

std::string pack_kit(const std::string& id, const std::string& name) {
    return json{{"format", 1},
                {"id", id},
                {"name", name},
                {"category", "acoustic"},
                {"about", "brushes on a jazz kit"},
                {"mics", {"main"}},
                {"pads", {{{"note", 38}, {"name", "Snare"}, {"layers", {{{"vel", {1, 127}}, {"rr", {{{"files", {{"main", "samples/a.wav"}}}, {"gain_db", 0.0}}}}}}}}}}}
        .dump(2);
}

struct EditorRun {
    editor_test::Made made{"gravlok"};
    std::unique_ptr<gui::Editor> editor;
    EditorRun() {
        // A session whose state names no kit: the browser fills the body (a new instance's own state names the
        // starter pack, whose card is the other tests' business).
        made.inst().edit_state(std::nullopt);
        editor = std::make_unique<gui::Editor>(made.inst());
        editor_test::attach_offscreen(*editor, 1280, 800);
    }
    // Frames with the pointer resting at (x, y) until `done` holds, at most `seconds`.
    template <class Done>
    bool frames_until(float x, float y, double seconds, Done done) {
        auto frame = [&] {
            editor->events().push_back(gui::InputEvent::moved(x, y));
            editor->frame(1280, 800, 1.0f);
        };
        return editor_test::frames_until(frame, done, seconds);
    }
    // Frames with the pointer resting at (x, y) until no request of the panel is out and no answer waits for it,
    // at most `seconds`. With `fresh`, also until its kit list is newer than this call: a request started after
    // the call was answered, or none came for twice the poll time (the panel asks again every kPollSeconds
    // while its list shows an install, so a list that asks no more shows none). A frame takes the answers sent
    // before it starts, but a worker can send between that and the frame's reap: two frames in a row that end
    // with no worker left and no answer waiting leave nothing behind.
    bool frames_until_settled(float x, float y, double seconds, bool fresh = false) {
        bool idle_seen = false, asked = false;
        int quiet = 0;
        auto since = std::chrono::steady_clock::now();
        return frames_until(x, y, seconds, [&] {
            const gui::HostState& h = editor->host_state();
            const auto now = std::chrono::steady_clock::now();
            if (h.workers.unjoined() != 0 || !h.replies.empty()) {
                asked = asked || idle_seen;  // a request that began after a quiet frame began after the call
                quiet = 0;
                return false;
            }
            idle_seen = true;
            if (quiet++ == 0) since = now;
            return quiet >= 2 && (!fresh || asked ||
                                  std::chrono::duration<double>(now - since).count() >= 2 * panels::gravlok::kPollSeconds);
        });
    }
    void press(float x, float y, bool down) {
        editor->events().push_back(gui::InputEvent::press(gui::Button::primary, down, x, y, {}));
        editor->frame(1280, 800, 1.0f);
    }
    void click(float x, float y) {
        frames_until(x, y, 0.05, [] { return false; });
        press(x, y, true);
        press(x, y, false);
    }
    void double_click(float x, float y) {
        click(x, y);
        press(x, y, true);
        press(x, y, false);
    }
    std::string state() { return made.inst().state().value_or(""); }
};

TEST(GravlokPanelPacks, InstallFromTheBrowserThenLoadTheInstalledKit) {
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    packs_test::TempFolder kits;
    testing_support::EnvScope kits_env("KORVANE_KITS_DIR", kits.path().string());
    // Made before the test's pack server listens: the new instance's starter download ends at once.
    EditorRun run;
    packs_test::TempFolder server_files;
    packs_test::Server server(server_files.path());
    library::set_trusted_certificates(server.ca_file());
    testing_support::EnvScope url_env("KORVANE_PACKS_URL", server.base());
    const std::string id = "jazz-brushes-" + std::to_string(::getpid());
    const auto zip = packs_test::write_zip({{packs_test::ZipEntry(id + "/kit.json", packs_test::bytes_of(pack_kit(id, "Jazz Brushes"))),
                                             packs_test::ZipEntry(id + "/samples/a.wav", packs_test::bytes_of("RIFF"))}});
    server.route("/" + id + ".zip", {200, std::string(zip.begin(), zip.end())});
    server.route("/index.json",
                 {200, json::array({{{"id", id}, {"name", "Jazz Brushes"}, {"category", "Acoustic"}, {"bytes", zip.size()},
                                     {"sha256", library::sha256_hex(zip)}}})
                           .dump()});

    // The first frames ask for the installed list; its answer comes before the tab is switched, so the switch's
    // online refresh is not skipped as pending.
    ASSERT_TRUE(run.frames_until_settled(600, 600, 30));
    // No kit: the browser fills the body (from x 8). Its Download tab sits at (8 + 158 .. 8 + 378, 44 + 24 .. 46).
    run.click(8 + 320, 44 + 35);
    const float row_x = 8 + 400, row_y = 44 + 54 + 22;
    ASSERT_TRUE(run.frames_until(row_x, 600, 30, [&] { return server.requests("/index.json") > 0; }));
    ASSERT_TRUE(run.frames_until_settled(row_x, 600, 30));  // the reply reaches the panel
    run.double_click(row_x, row_y);
    // The install runs and the panel polls the list until nothing installs any more.
    ASSERT_TRUE(run.frames_until(row_x, 600, 60, [&] {
        const auto s = library::status_of(id);
        return s && (s->stage == "done" || s->stage == "failed");
    }));
    ASSERT_EQ(library::status_of(id)->stage, "done") << library::status_of(id)->error.value_or("");
    // Installed tab, once the panel's list is newer than the install: the one kit, double-clicked, loads.
    ASSERT_TRUE(run.frames_until_settled(row_x, 600, 30, true));
    run.click(8 + 200, 44 + 35);
    ASSERT_TRUE(run.frames_until_settled(row_x, 600, 30));
    run.double_click(row_x, row_y);
    ASSERT_TRUE(run.frames_until(row_x, 600, 10, [&] { return run.state().find(id) != std::string::npos; }))
        << run.state();
    EXPECT_EQ(json::parse(run.state())["kit_id"], id);
    library::set_trusted_certificates({});
}

}  // namespace

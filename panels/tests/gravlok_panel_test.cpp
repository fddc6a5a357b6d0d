// Frames of the drum sampler's panel on a recording host, with a kit folder written by the test and a meter tap:
// what the first frame asks for, when the derived view is rebuilt, the header's commands, throttled knob
// gestures, the missing-kit banner's retry, the pads grid's clicks and drops, and the palette it paints with.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "assets/write_wav.h"
#include "dsp/gravlok/kit/effective.h"
#include "dsp/gravlok/library/set_aside.h"
#include "dsp/gravlok/kit/manifest.h"
#include "dsp/gravlok/runtime/kit.h"
#include "gravlok_host.h"
#include "gui_frame.h"
#include "panels/gravlok/panel.h"
#include "support/lock_holder.h"
#include "support/settings_sandbox.h"

namespace {

namespace gv = panels::gravlok;
using nlohmann::json;
using panel_test::GravlokHost;
using panel_test::GuiFrame;

struct Fixture {
    std::filesystem::path dir;
    commands::model::Plugin model;
    Fixture(bool two_mics = true) {
        dir = std::filesystem::temp_directory_path() /
              ("gv_panel_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        panel_test::write_small_kit(dir / "small-kit", two_mics);
        model.id = "plugin";
        model.kind = "gravlok";
        model.name = "gravlok";
        model.state = json{{"kit", (dir / "small-kit").string()}, {"kit_id", "small-kit"}}.dump();
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

double st_default(std::string_view key) {
    for (const auto& row : dsp::gravlok::state::kit_rows())
        if (row.name == key) return row.def;
    return std::nan("");
}

void frame(GravlokHost& host, gv::GravlokUi& ui, const commands::model::Plugin& model, gv::Rect rect = {0, 0, 1280, 778}) {
    std::array<float, 2> meters{};
    gv::panel(host, rect, "plugin", model, meters, ui);
}

TEST(GravlokPanel, FirstFrameSizesTheListsBuildsTheViewAndAsksForTheKitsOnce) {
    Fixture fx;
    GravlokHost host;
    gv::GravlokUi ui;
    GuiFrame f;
    frame(host, ui, fx.model);
    ASSERT_EQ(ui.glow.size(), 128u);
    ASSERT_EQ(ui.pad_gr.size(), 128u);
    ASSERT_EQ(ui.flash_at.size(), 128u);
    EXPECT_EQ(ui.flash_at[36], -10.0);
    EXPECT_EQ(ui.glow[36], 0.0f);  // -10 s ago: no flash
    ASSERT_TRUE(ui.derived.kit);
    EXPECT_EQ(ui.derived.kit->name, "Small Kit");
    EXPECT_EQ(ui.selected_pad, std::optional<std::uint8_t>(36));
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].key, "gv_kits");
    EXPECT_EQ(host.requests[0].name, "gravlok_kits");
    EXPECT_EQ(host.requests[0].args, (json{{"online", false}}));
    f.next(-1, -1);
    frame(host, ui, fx.model);  // the request is out: not asked again
    EXPECT_EQ(host.requests.size(), 1u);
    host.replies.insert_or_assign("gv_kits", panels::host::Answer(core::error("no kits folder")));
    f.next(-1, -1);
    frame(host, ui, fx.model);
    EXPECT_EQ(host.statuses, (std::vector<std::pair<std::string, bool>>{{"no kits folder", true}}));
    EXPECT_EQ(host.requests.size(), 1u);  // not asked again at once after an error
    host.clock = 6.0;
    f.next(-1, -1);
    frame(host, ui, fx.model);
    EXPECT_EQ(host.requests.size(), 2u);  // but after a few seconds
}

TEST(GravlokPanel, DerivedViewRebuildsOnlyWhenItsInputsMoveOrAfterThreeSeconds) {
    Fixture fx;
    gv::Derived d;
    gv::gv_derive(d, fx.model, 48000, 10.0);
    ASSERT_EQ(d.rebuilds, 1u);
    ASSERT_TRUE(d.kit);
    const std::uint64_t key48 = d.load_key;
    EXPECT_NE(key48, 0u);
    struct Step {
        const char* what;
        double rate, now;
        bool rebuilt;
    };
    const Step steps[] = {{"same inputs", 48000, 11.0, false},
                          {"0.4 Hz", 48000.4, 12.0, false},
                          {"3 s old", 48000, 13.0, true},
                          {"new rate", 44100, 13.1, true}};
    for (const Step& s : steps) {
        const std::uint64_t before = d.rebuilds;
        gv::gv_derive(d, fx.model, s.rate, s.now);
        EXPECT_EQ(d.rebuilds > before, s.rebuilt) << s.what;
    }
    EXPECT_NE(d.load_key, key48);
    // A pad override changes the state text: rebuilt at once; a soloed pad is seen.
    commands::model::Plugin m = fx.model;
    m.state = json{{"kit", (fx.dir / "small-kit").string()}, {"pads", {{"38", {{"solo", 1}}}}}}.dump();
    const std::uint64_t before = d.rebuilds;
    gv::gv_derive(d, m, 44100, 13.2);
    EXPECT_EQ(d.rebuilds, before + 1);
    EXPECT_TRUE(d.any_solo);
    // A document that is not valid JSON: no kit, the reader's error naming the document, tried again later.
    std::ofstream(fx.dir / "small-kit" / "kit.json") << "{ not json";
    gv::gv_derive(d, m, 44100, 20.0);
    EXPECT_FALSE(d.kit);
    EXPECT_FALSE(d.any_solo);
    EXPECT_TRUE(d.base.pads.empty());
    ASSERT_TRUE(d.kit_error);
    EXPECT_TRUE(d.kit_error->starts_with((fx.dir / "small-kit" / "kit.json").string() + " is not a valid kit: "))
        << *d.kit_error;
    EXPECT_EQ(d.kit_folder, "small-kit");
}

// A state naming a kit whose document is broken shows the reader's error (with the document's path) instead of
// the browser, and the header names the kit's folder; the card's button opens the browser.
TEST(GravlokPanel, AKitWhoseDocumentIsBrokenShowsWhy) {
    Fixture fx;
    std::ofstream(fx.dir / "small-kit" / "kit.json") << "{ not json";
    GravlokHost host;
    gv::GravlokUi ui;
    GuiFrame f;
    frame(host, ui, fx.model);
    ASSERT_TRUE(ui.derived.kit_error);
    EXPECT_FALSE(ui.browser_open);
    // The card on a 1280 x 778 panel: its "Browse kits" button spans x 378..490, y 427..455.
    f.click(430, 445, [&] { frame(host, ui, fx.model); });
    EXPECT_TRUE(ui.browser_open);
}

// Presses at (x, y), holds for `hold` frames and releases, running a panel frame in each.
void click_at(GuiFrame& f, GravlokHost& host, gv::GravlokUi& ui, const commands::model::Plugin& m, float x, float y,
              gv::Rect rect = {0, 0, 1280, 778}) {
    f.click(x, y, [&] { frame(host, ui, m, rect); });
}

TEST(GravlokPanel, HeaderSendsRawMixAndStepCommands) {
    Fixture fx;
    GravlokHost host;
    gv::GravlokUi ui;
    ui.kits = json{{"installed", {{{"id", "other"}, {"path", "/kits/other"}}, {{"id", "small-kit"}, {"path", "/kits/small"}},
                                  {{"id", "third"}}}}};
    GuiFrame f;
    frame(host, ui, fx.model);
    // Layout at 1280: the kit-name button spans 92..352, the Mixed/Raw switch 362..480 (Raw on its right half).
    click_at(f, host, ui, fx.model, 450, 23);
    click_at(f, host, ui, fx.model, 53, 23);  // previous
    click_at(f, host, ui, fx.model, 77, 23);  // next
    const auto mixes = host.sent_commands("gravlok_mix");
    ASSERT_EQ(mixes.size(), 1u);
    EXPECT_EQ(mixes[0], (json{{"track", "plugin"}, {"raw", true}}));
    const auto loads = host.sent_commands("gravlok_kit_load");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0], (json{{"track", "plugin"}, {"kit", "/kits/other"}}));
    EXPECT_EQ(loads[1], (json{{"track", "plugin"}, {"kit", ""}}));  // the next entry has no path
    // The kit-name button opens the browser (and asks for the list, here already there but not pending).
    click_at(f, host, ui, fx.model, 200, 23);
    EXPECT_TRUE(ui.browser_open);
}

TEST(GravlokPanel, KnobDragsSendThrottledGesturesInWholeSemitones) {
    Fixture fx;
    GravlokHost host;
    gv::GravlokUi ui;
    const gv::Rect compact{0, 0, 700, 500};
    GuiFrame f(700, 500);
    frame(host, ui, fx.model, compact);
    // Compact: the TUNE knob of the selected pad sits at (509.5, 86).
    f.next(509.5f, 86);
    frame(host, ui, fx.model, compact);
    f.next(509.5f, 86, true);
    frame(host, ui, fx.model, compact);
    const int frames = 60;
    for (int i = 1; i <= frames; ++i) {
        f.next(509.5f, 86 - 2.0f * float(i), true);  // 120 points up over one second
        frame(host, ui, fx.model, compact);
    }
    f.next(509.5f, 86 - 120.0f, false);
    frame(host, ui, fx.model, compact);
    const auto sets = host.sent_commands("gravlok_pad_set");
    ASSERT_GE(sets.size(), 5u);
    EXPECT_LE(sets.size(), std::size_t(frames / 2 + 2));  // at most one every 33 ms, plus the release
    const std::string gesture = sets[0]["gesture"];
    EXPECT_EQ(gesture.rfind("ui-", 0), 0u);
    for (const json& s : sets) {
        EXPECT_EQ(s["pad"], 36);
        EXPECT_EQ(s["gesture"], gesture);
        const double v = s["set"]["tune_st"];
        EXPECT_EQ(v, std::round(v));
    }
    // 120 of 190 points over -24..24 semitones: +30 semitones capped at +24 from 0.
    EXPECT_DOUBLE_EQ(sets.back()["set"]["tune_st"].get<double>(), 24.0 * std::min(1.0, 120.0 / 190.0 * 2.0));
}

TEST(GravlokPanel, RetryInTheFailedBannerReinstallsTheMissingKit) {
    GravlokHost host;
    gv::GravlokUi ui;
    GuiFrame f;
    const dsp::gravlok::Missing m{"lost-kit", "Lost Kit", "failed", "download failed (404): not found",
                                  0,          0,          false,    std::nullopt, {}};
    const gv::Rect B{8, 44, 1272, 770};
    // The card is centred: Retry at its content's left, 30 points above its bottom.
    const float L = 640 - 230 + 18, E = (44 + 770) / 2.0f + 66 - 16;
    f.click(L + 40, E - 16, [&] { gv::gv_missing(host, ui, B, m); });
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_EQ(host.commands[0].name, "gravlok_pack_install");
    EXPECT_EQ(host.commands[0].args, (json{{"id", "lost-kit"}, {"wait", false}}));
    f.click(L + 150, E - 16, [&] { gv::gv_missing(host, ui, B, m); });
    EXPECT_TRUE(ui.browser_open);
}

TEST(GravlokPads, ClicksAuditionByHeightAndDropsReplaceOnlyOnATile) {
    Fixture fx;
    GravlokHost host;
    gv::GravlokUi ui;
    ui.glow.assign(128, 0);
    ui.flash_at.assign(128, -10);
    ui.pad_gr.assign(128, 0);
    gv::gv_derive(ui.derived, fx.model, 48000, 0);
    const auto& pads = ui.derived.kit->pads;
    const gv::Rect card{0, 0, 434, 442};  // content 8..426 x 24..436: tiles of 100 x 100
    GuiFrame f;
    const auto draw = [&] { gv::gv_pads(host, ui, card, "plugin", pads, 36); };
    // Snare (second pad): bottom row, second tile at x 114..214, y 342..442 less the content's offsets.
    const gv::Rect snare = gv::tile_rect({8, 24, 426, 436}, 1);
    f.click((snare.x0 + snare.x1) / 2, snare.y0 + 1, draw);
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_EQ(host.commands[0].name, "gravlok_audition");
    EXPECT_EQ(host.commands[0].args["pad"], 38);
    EXPECT_GE(host.commands[0].args["velocity"].get<int>(), 126);
    EXPECT_EQ(ui.selected_pad, std::optional<std::uint8_t>(38));

    struct Drop {
        const char* what;
        float x, y;
        bool taken, assigned;
    };
    const Drop drops[] = {{"on the kick tile", (snare.x0 - 50), (snare.y0 + snare.y1) / 2, true, true},
                          {"in the gap between tiles", snare.x0 - 3, (snare.y0 + snare.y1) / 2, true, false},
                          {"outside the card", 600, 300, false, false}};
    for (const Drop& d : drops) {
        host.commands.clear();
        host.drop = std::vector<std::string>{"/music/hit.wav", "/music/other.wav"};
        const int taken = host.drops_taken;
        f.next(d.x, d.y);
        draw();
        EXPECT_EQ(host.drops_taken > taken, d.taken) << d.what;
        EXPECT_EQ(host.drop.has_value(), !d.taken) << d.what;
        const auto assigns = host.sent_commands("gravlok_sample_assign");
        ASSERT_EQ(assigns.size(), d.assigned ? 1u : 0u) << d.what;
        if (d.assigned) {
            EXPECT_EQ(assigns[0], (json{{"track", "plugin"}, {"pad", 36}, {"file", "/music/hit.wav"}}));
            EXPECT_EQ(ui.selected_pad, std::optional<std::uint8_t>(36));
        }
        host.drop.reset();
    }
}

// The pads the panel shows are the kit as the user hears it: the kit's pads with the user's own samples laid over
// them. The snare given the user's sample has that sample alone, one layer over every velocity, in its tile's
// editor (the kit's three layers gone); a sample given to a note the kit has no pad on makes a pad there, named
// after the file, the fifth tile, which a click plays.
TEST(GravlokPads, TheUsersOwnSamplesAreOnTheirPads) {
    Fixture fx;
    commands::model::Plugin m = fx.model;
    m.state = json{{"kit", (fx.dir / "small-kit").string()},
                   {"kit_id", "small-kit"},
                   {"samples", json::array({json{{"note", 38}, {"file", "/music/my snare.wav"}, {"mode", "replace"}},
                                            json{{"note", 60}, {"file", "/music/Clap Hit.wav"}, {"mode", "replace"}}})}}
                  .dump();
    GravlokHost host;
    gv::GravlokUi ui;
    ui.glow.assign(128, 0);
    ui.flash_at.assign(128, -10);
    ui.pad_gr.assign(128, 0);
    gv::gv_derive(ui.derived, m, 48000, 0);
    ASSERT_TRUE(ui.derived.kit);
    const auto& pads = ui.derived.kit->pads;
    const auto pad = [&](int note) -> const dsp::gravlok::kit::PadDef* {
        for (const auto& p : pads)
            if (p.note == note) return &p;
        return nullptr;
    };
    EXPECT_EQ(pads.size(), 5u);
    const auto* snare = pad(38);
    ASSERT_NE(snare, nullptr);
    ASSERT_EQ(snare->layers.size(), 1u);
    ASSERT_EQ(snare->layers[0].rr.size(), 1u);
    EXPECT_EQ(snare->layers[0].rr[0].files.at("main"), "/music/my snare.wav");
    const auto* clap = pad(60);
    ASSERT_NE(clap, nullptr) << "the pad on the user's new note is missing";
    EXPECT_EQ(clap->name, "Clap Hit");
    EXPECT_EQ(clap->layers[0].rr[0].files.at("main"), "/music/Clap Hit.wav");

    GuiFrame f;
    const gv::Rect card{0, 0, 434, 442};  // content 8..426 x 24..436: tiles of 100 x 100
    const gv::Rect fifth = gv::tile_rect({8, 24, 426, 436}, 4);
    f.click((fifth.x0 + fifth.x1) / 2, (fifth.y0 + fifth.y1) / 2, [&] { gv::gv_pads(host, ui, card, "plugin", pads, 36); });
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_EQ(host.commands[0].args["pad"], 60);

    // The snare's editor: the one cell, across the column where the kit's middle layer was, plays the user's hit.
    host.commands.clear();
    const gv::Rect r{0, 0, 900, 700};
    const auto [l1, r1] = gv::layer_column(8, 892, 43, 84);
    f.click((l1 + r1) / 2, 262, [&] { gv::gv_editor(host, ui, r, "plugin", pads, 38, dsp::gravlok::kit::Status{}); });
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_EQ(host.commands[0].args, (json{{"track", "plugin"}, {"pad", 38}, {"velocity", 127}, {"hit", 1}}));
}

TEST(GravlokPads, SeventeenPadsMakeTwoBanks) {
    dsp::gravlok::kit::Manifest m;
    for (int n = 30; n < 47; ++n) {
        dsp::gravlok::kit::PadDef p;
        p.note = std::uint8_t(n);
        p.name = "P" + std::to_string(n);
        m.pads.push_back(p);
    }
    GravlokHost host;
    gv::GravlokUi ui;
    ui.glow.assign(128, 0);
    ui.flash_at.assign(128, -10);
    ui.bank = 5;  // beyond the banks: back to A
    GuiFrame f;
    gv::gv_pads(host, ui, {0, 0, 434, 442}, "plugin", m.pads, 30);
    EXPECT_EQ(ui.bank, 0u);
    // Bank B: the seventeenth pad alone, bottom left.
    const float bx = 434 - 10 - 26 + 13;
    f.click(bx, 13, [&] { gv::gv_pads(host, ui, {0, 0, 434, 442}, "plugin", m.pads, 30); });
    EXPECT_EQ(ui.bank, 1u);
    const gv::Rect first = gv::tile_rect({8, 24, 426, 436}, 0);
    f.click((first.x0 + first.x1) / 2, (first.y0 + first.y1) / 2,
            [&] { gv::gv_pads(host, ui, {0, 0, 434, 442}, "plugin", m.pads, 30); });
    ASSERT_FALSE(host.commands.empty());
    EXPECT_EQ(host.commands.back().args["pad"], 46);
}

TEST(GravlokPanel, PaintsWithItsOwnPalette) {
    Fixture fx;
    GravlokHost host;
    gv::GravlokUi ui;
    GuiFrame f;
    ImDrawList* p = f.painter();
    const int from = p->VtxBuffer.Size;
    frame(host, ui, fx.model);
    const auto rgb = [](gv::Rgb c) { return unsigned(c.r) << 16 | unsigned(c.g) << 8 | c.b; };
    EXPECT_GT(panel_test::count_rgb(p, from, rgb(gv::pal::kBackground)), 0);
    EXPECT_GT(panel_test::count_rgb(p, from, rgb(gv::pal::kAccent)), 0);
    EXPECT_GT(panel_test::count_rgb(p, from, rgb(gv::pal::kCard)), 0);
    EXPECT_GT(panel_test::count_rgb(p, from, rgb(gv::pal::kNameNormal)), 0);
    EXPECT_EQ(panel_test::count_rgb(p, from, rgb(panels::theme::kAccent)), 0);  // not the kit theme's accent
}

}  // namespace

namespace {

json kits_reply(int installed, bool installing) {
    json list = json::array();
    for (int i = 0; i < installed; ++i)
        list.push_back({{"id", "kit-" + std::to_string(i)}, {"name", "Kit " + std::to_string(i)}, {"category", "acoustic"},
                        {"path", "/kits/kit-" + std::to_string(i)}, {"pads", 12}, {"disk_mb", 3.4}});
    json busy = json::array();
    if (installing) busy.push_back({{"id", "pack-a"}, {"bytes", 10}, {"total", 40}, {"stage", "downloading"}});
    return json{{"installed", list},
                {"downloadable", {{{"id", "pack-a"}, {"name", "Pack A"}, {"category", "electronic"}}}},
                {"installing", busy}};
}

TEST(GravlokBrowser, PollsOneRequestAtATimeWhileAPackInstalls) {
    GravlokHost host;
    gv::GravlokUi ui;
    ui.kits = kits_reply(2, true);
    GuiFrame f;
    for (int i = 0; i < 40; ++i) {
        host.clock = 0.1 * i;
        f.next(-1, -1);
        gv::gv_browser(host, ui, {0, 0, 900, 600}, "plugin", "kit-0");
    }
    // A request every 0.5 s at most, never a second one while the first is out.
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].args, (json{{"online", false}}));
    ui.kits_pending = false;  // the reply was taken
    ui.kits = kits_reply(2, false);
    host.clock = 10;
    f.next(-1, -1);
    gv::gv_browser(host, ui, {0, 0, 900, 600}, "plugin", "kit-0");
    EXPECT_EQ(host.requests.size(), 1u);  // nothing installs: polling stopped
}

TEST(GravlokBrowser, DoubleClickLoadsClosesAndTheSaveSendsTheTrimmedName) {
    GravlokHost host;
    gv::GravlokUi ui;
    ui.browser_open = true;
    ui.kits = kits_reply(10, false);
    GuiFrame f;
    const gv::Rect R{0, 0, 900, 600};
    const auto draw = [&] { gv::gv_browser(host, ui, R, "plugin", "kit-0"); };
    // Rows start at y 54, 44 high, from x 158: the second row.
    const float x = 400, y = 54 + 44 + 20;
    f.next(x, y);
    draw();
    f.next(x, y);
    draw();
    for (int i = 0; i < 2; ++i) {
        f.next(x, y, true);
        draw();
        f.next(x, y, false);
        draw();
    }
    const auto loads = host.sent_commands("gravlok_kit_load");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0], (json{{"track", "plugin"}, {"kit", "/kits/kit-1"}}));
    EXPECT_FALSE(ui.browser_open);
    EXPECT_EQ(ui.selected_kit, std::optional<std::string>("kit-1"));
    // Ten rows of 44 in a well of 600 - 80 - 54 = 466 points: no thumb; a shorter well scrolls.
    ui.save_name = "  My kit ";
    f.click(78, 600 - 21, draw);
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].key, "gv_save");
    EXPECT_EQ(host.requests[0].args, (json{{"track", "plugin"}, {"name", "My kit"}}));
    EXPECT_EQ(host.statuses.back(), (std::pair<std::string, bool>{"Saving kit My kit\xE2\x80\xA6", false}));
    EXPECT_TRUE(ui.save_name.empty());
    EXPECT_EQ(ui.saving, "My kit");
}

TEST(GravlokBrowser, AKitPickedInPlaceOfAMissingKitKeepsTheShaping) {
    GravlokHost host;
    gv::GravlokUi ui;
    ui.kits = kits_reply(1, false);
    ui.derived.state = dsp::gravlok::state::State::parse(std::string(R"({"kit": "/nowhere/gone", "kit_id": "gone-kit"})"));
    const char* saved = std::getenv("KORVANE_KITS_DIR");
    const std::filesystem::path empty = std::filesystem::temp_directory_path() / ("gv_empty_" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty);
    ::setenv("KORVANE_KITS_DIR", empty.c_str(), 1);
    ::setenv("KORVANE_PACKS_URL", "https://127.0.0.1:9/", 1);
    GuiFrame f;
    const float x = 400, y = 54 + 20;
    const auto draw = [&] { gv::gv_browser(host, ui, {0, 0, 900, 600}, "plugin", ""); };
    f.next(x, y);
    draw();
    for (int i = 0; i < 2; ++i) {
        f.next(x, y, true);
        draw();
        f.next(x, y, false);
        draw();
    }
    const auto picked = host.sent_commands("gravlok_kit_load");
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], (json{{"track", "plugin"}, {"kit", "/kits/kit-0"}, {"keep_shaping", true}}));
    // The header's next-kit button from the same state keeps the shaping too.
    host.commands.clear();
    f.click(77, 23, [&] {
        std::array<float, 2> meters{};
        commands::model::Plugin m;
        m.kind = "gravlok";
        m.state = R"({"kit": "/nowhere/gone", "kit_id": "gone-kit"})";
        gv::gv_derive(ui.derived, m, 48000, 0);
        gv::gv_header(host, ui, {0, 0, 1280, 778}, "plugin", meters, dsp::gravlok::kit::Absent{}, 0, 0);
    });
    const auto steps = host.sent_commands("gravlok_kit_load");
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0], (json{{"track", "plugin"}, {"kit", "/kits/kit-0"}, {"keep_shaping", true}}));
    if (saved) ::setenv("KORVANE_KITS_DIR", saved, 1); else ::unsetenv("KORVANE_KITS_DIR");
    std::filesystem::remove_all(empty);
}

}  // namespace

namespace {

TEST(GravlokPanel, RepliesOfTheSaveAndTheFileDialogs) {
    struct Case {
        const char* what;
        std::string key;
        panels::host::Answer answer;
        std::vector<json> assigns;  // gravlok_sample_assign commands sent
        std::vector<std::pair<std::string, bool>> statuses;
        bool kits_kept, hit_kept;
    };
    const std::vector<Case> cases{
        {"saved", "gv_save", json{{"saved", "Mine"}}, {}, {{"Saved kit Mine", false}}, false, true},
        {"saved without a name", "gv_save", json{{"saved", 3}}, {}, {{"Saved kit ", false}}, false, true},
        {"save failed", "gv_save", core::error("cannot create /x: denied"), {}, {{"cannot create /x: denied", true}},
         true, true},
        {"replace", "gv_pick_replace", json("/s/kick.wav"),
         {json{{"track", "plugin"}, {"pad", 38}, {"file", "/s/kick.wav"}}}, {}, true, false},
        {"round robin", "gv_pick_rr", json("/s/kick2.wav"),
         {json{{"track", "plugin"}, {"pad", 38}, {"file", "/s/kick2.wav"}, {"mode", "rr"}}}, {}, true, true},
        {"cancelled", "gv_pick_replace", core::error("cancelled"), {}, {}, true, true},
    };
    for (const Case& c : cases) {
        GravlokHost host;
        gv::GravlokUi ui;
        ui.kits = json::object();
        ui.pick_pad = 38;
        ui.selected_hit = std::pair<std::size_t, std::size_t>(1, 0);
        host.replies.insert_or_assign(c.key, c.answer);
        gv::take_replies(host, ui, "plugin");
        EXPECT_EQ(host.sent_commands("gravlok_sample_assign"), c.assigns) << c.what;
        EXPECT_EQ(host.statuses, c.statuses) << c.what;
        EXPECT_EQ(ui.kits.has_value(), c.kits_kept) << c.what;
        EXPECT_EQ(ui.selected_hit.has_value(), c.hit_kept) << c.what;
    }
}

// A save that waits on another save's lock (another program's, or a stopped one) says so in the status line, once
// for each lock it comes to wait on (the user folder's, then its kit folder's), naming it; its reply then replaces
// the line. A save that waits on nothing says nothing more.
TEST(GravlokPanel, ASaveThatWaitsOnAnotherSaysSoNamingEachLock) {
    namespace set_aside = dsp::gravlok::library::set_aside;
    testing_support::SettingsSandbox sandbox;
    const std::filesystem::path folder_lock = set_aside::lock_file(sandbox.root(), "");
    const std::filesystem::path kit_lock = set_aside::lock_file(sandbox.root(), "mine");
    GravlokHost host;
    gv::GravlokUi ui;
    ui.saving = "Mine";
    gv::take_replies(host, ui, "plugin");
    EXPECT_TRUE(host.statuses.empty()) << "no save waits";

    testing_support::LockHolder folder_holder(folder_lock), kit_holder(kit_lock);
    ASSERT_TRUE(folder_holder.held() && kit_holder.held());
    std::thread waiter([&] {
        const set_aside::FolderLock folder(folder_lock, set_aside::FolderLock::Wait::yes, std::chrono::minutes(5));
        const set_aside::FolderLock kit(kit_lock, set_aside::FolderLock::Wait::yes, std::chrono::minutes(5));
    });
    // A guard against a hang, not a measure: the wait is named as soon as it finds the lock held.
    const auto wait_for = [](const std::filesystem::path& lock) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (set_aside::waiting_on() != lock && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(set_aside::waiting_on(), lock);
    };
    const auto line = [](const std::filesystem::path& lock) {
        return std::pair<std::string, bool>{"Saving kit Mine: waiting for another save into the kits folder to end (" +
                                                lock.string() + " is held; at most 30 s in all)\xE2\x80\xA6",
                                            false};
    };
    wait_for(folder_lock);
    for (int frame = 0; frame < 3; ++frame) gv::take_replies(host, ui, "plugin");
    EXPECT_EQ(host.statuses, (std::vector<std::pair<std::string, bool>>{line(folder_lock)}));
    folder_holder.release();
    wait_for(kit_lock);
    for (int frame = 0; frame < 3; ++frame) gv::take_replies(host, ui, "plugin");
    EXPECT_EQ(host.statuses, (std::vector<std::pair<std::string, bool>>{line(folder_lock), line(kit_lock)}));
    kit_holder.release();
    waiter.join();
    EXPECT_EQ(set_aside::waiting_on(), std::nullopt) << "the wait ended";

    host.replies.insert_or_assign("gv_save", panels::host::Answer(json{{"saved", "Mine"}}));
    gv::take_replies(host, ui, "plugin");
    EXPECT_EQ(host.statuses.back(), (std::pair<std::string, bool>{"Saved kit Mine", false}));
    EXPECT_FALSE(ui.saving.has_value());
}

TEST(GravlokPanel, PadLightsFlashOnAClickAndFollowThePeaks) {
    gv::GravlokUi ui;
    ui.glow.assign(128, 0);
    ui.pad_gr.assign(128, 0);
    ui.flash_at.assign(128, -10);
    std::array<float, 128> peaks{}, grs{};
    ui.flash_at[36] = 5.0;
    EXPECT_TRUE(gv::step_lights(ui, peaks, grs, 5.0));
    EXPECT_FLOAT_EQ(ui.glow[36], 1.0f);
    gv::step_lights(ui, peaks, grs, 5.125);
    EXPECT_FLOAT_EQ(ui.glow[36], 0.86f);  // the decay wins over the half-faded flash (0.5)
    for (int i = 0; i < 60; ++i) gv::step_lights(ui, peaks, grs, 5.25 + i / 60.0);
    EXPECT_LT(ui.glow[36], 0.01f);
    peaks[38] = 0.5f;
    grs[38] = 6.0f;
    peaks[40] = std::nanf("");
    gv::step_lights(ui, peaks, grs, 9);
    EXPECT_FLOAT_EQ(ui.glow[38], 0.8f);  // 1.6 x the peak
    EXPECT_FLOAT_EQ(ui.pad_gr[38], 6.0f);
    EXPECT_EQ(ui.glow[40], 0.0f);  // a NaN peak is ignored
    grs[38] = 0;
    gv::step_lights(ui, peaks, grs, 9.1);
    EXPECT_FLOAT_EQ(ui.pad_gr[38], 5.4f);
}

TEST(GravlokEditorPanel, ACellClickShowsAndAuditionsItsHit) {
    Fixture fx;
    GravlokHost host;
    gv::GravlokUi ui;
    ui.glow.assign(128, 0);
    ui.flash_at.assign(128, -10);
    ui.pad_gr.assign(128, 0);
    commands::model::Plugin m = fx.model;
    m.state = json{{"kit", (fx.dir / "small-kit").string()}, {"pads", {{"38", {{"hit", 0}}}}}}.dump();
    gv::gv_derive(ui.derived, m, 48000, 0);
    const auto& pads = ui.derived.kit->pads;
    GuiFrame f;
    const gv::Rect r{0, 0, 900, 700};
    const auto draw = [&] { gv::gv_editor(host, ui, r, "plugin", pads, 38, dsp::gravlok::kit::Status{}); };
    // The waveform box: T + 32 .. + clamp(700 x 0.26, 140, 240) = 182; the band from 222 to 294; cells from 248
    // to 276. The snare's three layers cover 1-42, 43-84, 85-127.
    const float cy = 262;
    const auto [l1, r1] = gv::layer_column(8, 892, 43, 84);
    f.click((l1 + r1) / 2, cy, draw);
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_EQ(host.commands[0].name, "gravlok_audition");
    EXPECT_EQ(host.commands[0].args, (json{{"track", "plugin"}, {"pad", 38}, {"velocity", 84}, {"hit", 1}}));
    EXPECT_EQ(ui.selected_hit, (std::optional<std::pair<std::size_t, std::size_t>>(std::pair(1, 0))));
    // Without a loaded kit the box says the samples are loading (a kit is to be loaded).
    EXPECT_NE(ui.derived.load_key, 0u);
}

// A layer whose round robins are [missing, b, c]: the loader drops the first, and the editor's cells still show
// their own hits, looked up by the kit document's indices: cell 0 failed (with the loader's reason), cell 1 b's
// waveform, cell 2 c's. A kit that failed as a whole, or one still loading, says so.
TEST(GravlokEditorPanel, EachCellShowsItsOwnHitAndAFailedOneAsFailed) {
    namespace gk = dsp::gravlok::kit;
    const auto dir = std::filesystem::temp_directory_path() / ("gv_cells_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "samples");
    // b is short and loud, c long and quiet: their overviews tell them apart.
    ASSERT_TRUE(assets::write_wav((dir / "samples" / "b.wav").string(), {std::vector<float>(2400, 0.8f)}, 24, 48000).ok());
    ASSERT_TRUE(assets::write_wav((dir / "samples" / "c.wav").string(), {std::vector<float>(24000, 0.2f)}, 24, 48000).ok());
    const json rr = json::array({json{{"files", {{"main", "samples/missing.wav"}}}}, json{{"files", {{"main", "samples/b.wav"}}}},
                                 json{{"files", {{"main", "samples/c.wav"}}}}});
    std::ofstream(dir / "kit.json") << json{{"format", 1}, {"id", "cells"}, {"name", "Cells"}, {"mics", {"main"}},
                                             {"pads", {{{"note", 38}, {"name", "Snare"}, {"layers", {{{"vel", {1, 127}}, {"rr", rr}}}}}}}}
                                            .dump();
    auto doc = gk::Manifest::read(dir);
    ASSERT_TRUE(doc.ok()) << doc.error();
    std::atomic<std::uint32_t> progress{0};
    const auto kit = std::make_shared<const gk::Kit>(gk::load(5, dir, gk::effective(*doc, {}), {}, progress, 48000));
    const gk::PadDef& pad = doc->pads.front();

    const gk::Status ready = gk::Ready{kit};
    const gv::HitShown first = gv::hit_shown(ready, true, pad, 0, 0);
    EXPECT_EQ(first.kind, gv::HitShown::Kind::failed);
    EXPECT_EQ(first.rr, nullptr);
    EXPECT_TRUE(first.message.starts_with("This hit failed to load: samples/missing.wav: cannot open ")) << first.message;
    const gv::HitShown second = gv::hit_shown(ready, true, pad, 0, 1);
    const gv::HitShown third = gv::hit_shown(ready, true, pad, 0, 2);
    ASSERT_EQ(second.kind, gv::HitShown::Kind::wave);
    ASSERT_EQ(third.kind, gv::HitShown::Kind::wave);
    EXPECT_NEAR(second.rr->len_s, 0.05, 1e-6);
    EXPECT_NEAR(second.rr->peak, 0.8f, 1e-3);
    EXPECT_NEAR(third.rr->len_s, 0.5, 1e-6);
    EXPECT_NEAR(third.rr->peak, 0.2f, 1e-3);

    const gv::HitShown whole = gv::hit_shown(gk::Failed{"the kit has no playable sample\nx.wav: gone"}, true, pad, 0, 1);
    EXPECT_EQ(whole.kind, gv::HitShown::Kind::failed);
    EXPECT_EQ(whole.message, "The kit failed to load: the kit has no playable sample");
    EXPECT_EQ(gv::hit_shown(gk::Loading{0.5f}, true, pad, 0, 1).kind, gv::HitShown::Kind::loading);
    EXPECT_EQ(gv::hit_shown(gk::Status{}, false, pad, 0, 1).message, "No sample");
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

TEST(GravlokKitCard, MicMixerMutesAndResetsAMic) {
    Fixture fx;  // two mics, "main" and "room"
    GravlokHost host;
    gv::GravlokUi ui;
    GuiFrame f;
    frame(host, ui, fx.model);
    // Wide at 1280: left column 505.6 wide, the mixer card from y 638 to 770; two columns of 244.8 from x 16.
    click_at(f, host, ui, fx.model, 242, 670);  // the first mic's "M"
    const auto mutes = host.sent_commands("gravlok_mic_set");
    ASSERT_EQ(mutes.size(), 1u);
    EXPECT_EQ(mutes[0], (json{{"track", "plugin"}, {"mic", "main"}, {"mute", true}}));
    // A double click on the first mic's level knob (size 38 at (89.4, 707)) always sends the base value.
    f.next(89.4f, 707);
    frame(host, ui, fx.model);
    for (int i = 0; i < 2; ++i) {
        f.next(89.4f, 707, true);
        frame(host, ui, fx.model);
        f.next(89.4f, 707, false);
        frame(host, ui, fx.model);
    }
    const auto sets = host.sent_commands("gravlok_mic_set");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1], (json{{"track", "plugin"}, {"mic", "main"}, {"level_db", 0.0}}));
    EXPECT_EQ(gv::mic_knob_size(192, 102), 38.0f);
    EXPECT_EQ(gv::mic_knob_size(40, 60), 22.0f);
}

TEST(GravlokKitCard, KitKnobDoubleClickSendsTheRowDefaultWithoutAGesture) {
    Fixture fx;
    GravlokHost host;
    gv::GravlokUi ui;
    host.values["glue"] = 0.7;
    GuiFrame f;
    frame(host, ui, fx.model);
    // The kit card from y 380 (wide, with the mixer): GLUE is the second knob of the first row, at y 421.
    const float L = 16, W = 505.6f - 16, u = (W - 24) / 7;
    const float x = L + u * 1.5f, y = 372 + 8 + 41;
    f.next(x, y);
    frame(host, ui, fx.model);
    for (int i = 0; i < 2; ++i) {
        f.next(x, y, true);
        frame(host, ui, fx.model);
        f.next(x, y, false);
        frame(host, ui, fx.model);
    }
    ASSERT_FALSE(host.sent.empty());
    EXPECT_EQ(host.sent.back().edits[0].key, "glue");
    EXPECT_EQ(host.sent.back().edits[0].value, st_default("glue"));
    EXPECT_FALSE(host.sent.back().gesture.has_value());
}

}  // namespace

// gravlok_kit_load, gravlok_kit_save, gravlok_kits and gravlok_pack_install over a kits folder and a pack server
// of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/gravlok.h"
#include "dsp/gravlok/kit/manifest.h"
#include "dsp/gravlok/library/install.h"
#include "dsp/gravlok/library/save_kit.h"
#include "dsp/gravlok/mod/base.h"
#include "dsp/gravlok/runtime/kit.h"
#include "dsp/gravlok/state/state.h"
#include "gravlok_kit_files.h"
#include "zip_writer.h"

namespace {

using namespace gravlok_test;
using dsp::gravlok::state::State;
namespace library = dsp::gravlok::library;

State state_of(const commands::model::Plugin& m) { return State::parse(m.state); }

// Names of the entries of a list in a gravlok_kits reply.
std::vector<std::string> ids(const json& list, const char* key = "id") {
    std::vector<std::string> out;
    for (const json& e : list) out.push_back(e[key].get<std::string>());
    return out;
}

TEST_F(Studio, KitLoadFindsKitsByPathIdNameOrPart) {
    write_text(kits / "acoustic-one" / "kit.json", small_kit("acoustic-one", "Big Acoustic", "acoustic"));
    write_text(kits / "folder-b" / "kit.json", small_kit("brushes", "Brush Kit", "jazz"));
    write_text(sandbox.home() / "mykits" / "own" / "kit.json", small_kit("own", "Own Kit", "user"));
    write_text(kits / "user" / "mine" / "kit.json", small_kit("mine", "Mine", "user"));
    using dsp::gravlok::library::Kind;
    struct Case {
        const char* kit;
        const char* name;
        fs::path folder;
        Kind kind = Kind::pack;  // stored beside the id: where a state looks for the kit once its folder is gone
    } cases[] = {
        {"studio", "Studio Kit", kits / "studio"},
        {" STUDIO ", "Studio Kit", kits / "studio"},
        {"Brush Kit", "Brush Kit", kits / "folder-b"},
        {"brushes", "Brush Kit", kits / "folder-b"},
        {"acou", "Big Acoustic", kits / "acoustic-one"},
        {"Acoustic One", "Big Acoustic", kits / "acoustic-one"},  // its slug is the id
        {"~/mykits/own", "Own Kit", sandbox.home() / "mykits" / "own"},
        {"Mine", "Mine", kits / "user" / "mine", Kind::user},
    };
    for (const auto& c : cases) {
        const json reply = ok("gravlok_kit_load", {{"kit", c.kit}, {"track", "ignored"}});
        EXPECT_EQ(reply["kit"], c.name) << c.kit;
        EXPECT_EQ(reply.size(), 2u);
        const State st = state_of(model);
        EXPECT_EQ(st.kit, c.folder.string()) << c.kit;
        EXPECT_EQ(st.kit_id, reply["id"]) << c.kit;
        EXPECT_EQ(st.kit_kind, c.kind) << c.kit;
    }
}

// Packs "k" and "K": each loads by its own id; a loose query that two kits answer is refused, naming both.
TEST_F(Studio, KitLoadTakesTheExactIdAndRefusesAnAmbiguousQuery) {
    write_text(kits / "k" / "kit.json", small_kit("k", "Lower Kit", "jazz"));
    write_text(kits / "K" / "kit.json", small_kit("K", "Upper Kit", "jazz"));
    for (const char* id : {"k", "K"}) {
        const json reply = ok("gravlok_kit_load", {{"kit", id}});
        EXPECT_EQ(reply["id"], id);
        EXPECT_EQ(state_of(model).kit, (kits / id).string());
    }
    EXPECT_EQ(ok("gravlok_kit_load", {{"kit", "upper kit"}})["id"], "K");  // the one name in another case
    const auto several = run("gravlok_kit_load", {{"kit", "Kit"}});
    ASSERT_TRUE(several && !several->ok());
    EXPECT_EQ(several->error().rfind("'Kit' could be any of 3 kits: ", 0), 0u) << several->error();
    EXPECT_EQ(state_of(model).kit, (kits / "K").string());  // unchanged
}

// A name as typed before ids in other cases; and a save and a load of one name mean one kit.
TEST_F(Studio, KitSaveAndLoadAgreeOnTheKitANameMeans) {
    write_text(kits / "a" / "kit.json", small_kit("Jazz", "Jazz", "jazz"));
    write_text(kits / "b" / "kit.json", small_kit("jazz", "jazz", "jazz"));
    write_text(kits / "c" / "kit.json", small_kit("third", "JAZZ", "jazz"));
    for (const auto& [query, id] : {std::pair{"JAZZ", "third"}, {"Jazz", "Jazz"}, {"jazz", "jazz"}}) {
        EXPECT_EQ(ok("gravlok_kit_load", {{"kit", query}})["id"], id) << query;
    }
    fs::remove_all(kits / "a");
    EXPECT_EQ(ok("gravlok_kit_load", {{"kit", "JAZZ"}})["id"], "third");

    ok("gravlok_kit_load", {{"kit", "studio"}});
    for (const auto& [name, id] : {std::pair{"Stra\xC3\x9F" "e", "strasse"}, {"Strasse", "strasse-2"},
                                   {"STRASSE", "strasse-2"}, {"STRASSE", "strasse-2"}}) {
        EXPECT_EQ(ok("gravlok_kit_save", {{"name", name}})["id"], id) << name;
        const json loaded = ok("gravlok_kit_load", {{"kit", name}});
        EXPECT_EQ(loaded["id"], id) << name;
        EXPECT_EQ(loaded["kit"], name);
        ok("gravlok_kit_load", {{"kit", "studio"}});
    }
    EXPECT_EQ(ok("gravlok_kit_load", {{"kit", "Stra\xC3\x9F" "e"}})["id"], "strasse");
}

TEST_F(Studio, KitLoadKeepsShapingOnlyWhenAsked) {
    tone(sandbox.root() / "clap.wav", 900);
    ok("gravlok_mix", {{"mix", "Wet"}, {"raw", true}});
    ok("gravlok_pad_set", {{"pad", 36}, {"set", {{"pan", 0.5}}}});
    ok("gravlok_mic_set", {{"mic", "room"}, {"mute", true}});
    ok("gravlok_sample_assign", {{"pad", 38}, {"file", (sandbox.root() / "clap.wav").string()}});
    const dsp::ParamMap params = model.params;
    ok("gravlok_kit_load", {{"kit", "studio"}, {"keep_shaping", true}});
    State st = state_of(model);
    EXPECT_EQ(st.pads.at(36).at("pan"), 0.5);
    EXPECT_EQ(st.mics.at("room").at("mute"), 1);
    EXPECT_TRUE(st.raw);
    EXPECT_FALSE(st.mix);
    EXPECT_TRUE(st.samples.empty());
    EXPECT_EQ(model.params, params);
    // A flag sent as a text is an error that changes nothing; without the flag the shaping goes.
    const auto kept = model.state;
    auto wrong = run("gravlok_kit_load", {{"kit", "studio"}, {"keep_shaping", "true"}});
    ASSERT_TRUE(wrong && !wrong->ok());
    EXPECT_EQ(wrong->error(), "keep_shaping: true or false");
    EXPECT_EQ(model.state, kept);
    ok("gravlok_kit_load", {{"kit", "studio"}});
    EXPECT_EQ(*model.state,
              R"({"kit":")" + studio.string() + R"(","kit_id":"studio","pads":{},"mics":{},"samples":[],"kit_kind":"pack"})");
}

TEST_F(Studio, KitSaveLeavesTheModelAndTheReplySwitchesTheCurrentOne) {
    tone(sandbox.root() / "clap.wav", 900);
    ok("gravlok_pad_set", {{"pad", 36}, {"set", {{"pan", 0.5}}}});
    ok("gravlok_sample_assign", {{"pad", 39}, {"file", (sandbox.root() / "clap.wav").string()}});
    const commands::model::Plugin at_click = model;
    const json reply = ok("gravlok_kit_save", {{"name", "My Studio"}, {"category", "rock"}});
    EXPECT_EQ(model, at_click);
    EXPECT_EQ(reply["saved"], "My Studio");
    EXPECT_EQ(reply["id"], "my-studio");
    EXPECT_EQ(reply["path"], (kits / "user" / "my-studio").string());
    EXPECT_EQ(reply["pads"], 4u);
    EXPECT_TRUE(reply["pads"].is_number_unsigned());

    // While the save ran the user moved a pad and assigned another sample: both stay; the saved one goes.
    tone(sandbox.root() / "rim.wav", 1100);
    ok("gravlok_pad_set", {{"pad", 38}, {"set", {{"level_db", -2}}}});
    ok("gravlok_sample_assign", {{"pad", 37}, {"file", (sandbox.root() / "rim.wav").string()}});
    ASSERT_TRUE(commands::gravlok::settle(model, "gravlok_kit_save", at_click, reply));
    State st = state_of(model);
    EXPECT_EQ(st.kit, (kits / "user" / "my-studio").string());
    EXPECT_EQ(st.kit_id, "my-studio");
    EXPECT_EQ(st.kit_kind, dsp::gravlok::library::Kind::user);
    EXPECT_EQ(st.pads.at(36).at("pan"), 0.5);
    EXPECT_EQ(st.pads.at(38).at("level_db"), -2);
    ASSERT_EQ(st.samples.size(), 1u);
    EXPECT_EQ(st.samples[0].note, 37);
    // The saved kit plays the assigned clap as a pad of its own.
    const json listed = ok("gravlok_kits", {{"category", "user"}});
    ASSERT_EQ(listed["installed"].size(), 1u);
    EXPECT_EQ(listed["installed"][0]["category"], "rock");
    EXPECT_EQ(listed["installed"][0]["user"], true);
    EXPECT_EQ(ok("gravlok_pad_set", {{"pad", 39}, {"set", {{"pan", 0.1}}}})["pads"][0]["note"], 39u);

    // Only the save has such a step, and a reply of another kind changes nothing.
    const commands::model::Plugin now = model;
    EXPECT_FALSE(commands::gravlok::settle(model, "gravlok_kit_load", at_click, reply));
    EXPECT_FALSE(commands::gravlok::settle(model, "gravlok_kit_save", at_click, json{{"saved", "x"}}));
    EXPECT_EQ(model, now);
    // A user who loaded another kit during the save keeps it.
    write_text(kits / "other" / "kit.json", small_kit("other", "Other", "electronic"));
    ok("gravlok_kit_load", {{"kit", "other"}});
    const commands::model::Plugin other = model;
    EXPECT_FALSE(commands::gravlok::settle(model, "gravlok_kit_save", at_click, reply));
    EXPECT_EQ(model, other);
}

TEST_F(Studio, KitSaveErrorsPassThrough) {
    model.state = R"({"kit": "/nowhere/gone"})";
    const commands::model::Plugin before = model;
    auto reply = run("gravlok_kit_save", {{"name", "Lost"}});
    ASSERT_TRUE(reply);
    ASSERT_FALSE(reply->ok());
    EXPECT_EQ(reply->error(), library::save_user_kit(kits, State::parse(model.state), "Lost", std::nullopt).error());
    EXPECT_EQ(model, before);
    EXPECT_FALSE(fs::exists(kits / "user" / "lost"));
}

TEST_F(Studio, KitsListsAndSearches) {
    write_text(kits / "dry-room" / "kit.json", small_kit("dry-room", "Dry Room", "acoustic", "close and tight", R"(["studio"])"));
    write_text(kits / "neon" / "kit.json", small_kit("neon", "Neon Beats", "electronic", "a ROOMY machine"));
    write_text(kits / "user" / "mine" / "kit.json", small_kit("mine", "Mine", "acoustic"));
    write_text(kits / "user" / "tagged" / "kit.json", small_kit("tagged", "Tagged", "user"));
    struct Case {
        json args;
        std::vector<std::string> installed;
    } cases[] = {
        {json::object(), {"dry-room", "neon", "studio", "mine", "tagged"}},
        {{{"query", "Dry  ROOM"}}, {"dry-room", "studio"}},  // the studio kit's tag "dry", "live room"
        {{{"query", "ROOMY"}}, {"neon"}},
        {{{"query", "roo"}}, {"dry-room", "neon", "studio"}},  // "A small live room", "a ROOMY machine"
        {{{"query", " wood\tdry "}}, {"studio"}},               // tags count
        {{{"category", "Acoustic"}}, {"dry-room", "studio", "mine"}},
        {{{"category", "user"}}, {"mine", "tagged"}},
        {{{"category", ""}}, {}},
        {{{"category", "acoustic"}, {"query", "tight"}}, {"dry-room"}},
        {{{"query", nullptr}, {"category", nullptr}}, {"dry-room", "neon", "studio", "mine", "tagged"}},
    };
    for (const auto& c : cases) {
        const json reply = ok("gravlok_kits", c.args);
        EXPECT_EQ(ids(reply["installed"]), c.installed) << c.args.dump();
        EXPECT_EQ(reply["folder"], kits.string());
        EXPECT_FALSE(reply.contains("note"));
    }
    const json all = ok("gravlok_kits", json::object());
    json studio_entry = all["installed"][2];
    studio_entry.erase("memory_mb");  // present when an earlier test of this process left a kit of its name loaded
    EXPECT_EQ(studio_entry.dump(),
              json({{"about", "A small live room"}, {"category", "acoustic"}, {"credit", "the tests"},
                    {"disk_mb", studio_entry["disk_mb"]}, {"id", "studio"}, {"license", "CC0"},
                    {"mics", {"close", "overheads", "room"}}, {"name", "Studio Kit"}, {"pads", 3u},
                    {"path", studio.string()}, {"source", "made by the test"}, {"tags", {"dry", "wood"}},
                    {"user", false}})
                  .dump());
    EXPECT_TRUE(studio_entry["disk_mb"].is_number_float());
    EXPECT_EQ(studio_entry["disk_mb"], 0.4);  // four half-second tones of 32-bit floats
}

TEST_F(Studio, KitsShowsWhatIsInMemory) {
    // A sampler holds the studio kit: it is listed in memory, with its size on the installed entry.
    auto spec = dsp::gravlok::spec_for(state_of(model), kRate);
    ASSERT_TRUE(spec);
    auto slot = std::make_shared<dsp::gravlok::kit::Slot>();
    dsp::gravlok::kit::request(*spec, slot);
    ASSERT_TRUE(std::holds_alternative<dsp::gravlok::kit::Ready>(
        dsp::gravlok::kit::wait(spec->key(), std::chrono::seconds(60))));
    const json reply = ok("gravlok_kits", json::object());
    // Other tests of this process may have left kits of the same name in the cache: the first entry of the name
    // is the one the installed kit's entry quotes.
    json mine;
    for (const json& e : reply["in_memory"]) {
        if (e["kit"] == "Studio Kit") {
            mine = e;
            break;
        }
    }
    ASSERT_TRUE(mine.is_object()) << reply["in_memory"].dump();
    EXPECT_TRUE(mine["mb"].is_number_float());
    EXPECT_GT(mine["mb"].get<double>(), 0.0);
    EXPECT_TRUE(mine["users"].is_number_unsigned());
    EXPECT_EQ(reply["installed"][0]["memory_mb"], mine["mb"]);
}

// A pack server of the test's own: its index and archives.
class Packs : public Studio {
protected:
    void SetUp() override {
        Studio::SetUp();
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        server = std::make_unique<packs_test::Server>(sandbox.root());
        library::set_trusted_certificates(server->ca_file());
        url_env.emplace("KORVANE_PACKS_URL", server->base());
    }
    void TearDown() override {
        url_env.reset();
        server.reset();
        library::set_trusted_certificates({});
    }

    void publish(const std::vector<json>& packs) {
        json index = json::array();
        for (json p : packs) {
            const std::string id = p["id"];
            const auto zip = packs_test::write_zip(
                {{packs_test::ZipEntry(id + "/kit.json", packs_test::bytes_of(small_kit(id, p["name"].get<std::string>(), "acoustic"))),
                  packs_test::ZipEntry(id + "/samples/a.wav", packs_test::bytes_of("RIFF"))}});
            p["bytes"] = zip.size();
            p["sha256"] = library::sha256_hex(zip);
            index.push_back(p);
            server->route("/" + id + ".zip", {200, std::string(zip.begin(), zip.end())});
        }
        server->route("/index.json", {200, index.dump()});
    }

    // The install record of an id once its stage is "done" or "failed".
    library::InstallStatus finished(const std::string& id) {
        for (int i = 0; i < 6000; ++i) {
            if (auto s = library::status_of(id); s && (s->stage == "done" || s->stage == "failed")) return *s;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << id << " never finished";
        return {};
    }

    std::unique_ptr<packs_test::Server> server;
    std::optional<testing_support::EnvScope> url_env;
};

TEST_F(Packs, KitsListsDownloadablePacksAndNotesAFailedRefresh) {
    publish({{{"id", "studio"}, {"name", "Studio Again"}, {"category", "Acoustic"}},
             {{"id", "folder-name"}, {"name", "Other Id"}, {"category", "Acoustic"}},
             {{"id", "jazz-brushes"}, {"name", "Jazz Brushes"}, {"category", "Acoustic"}, {"tags", {"soft"}},
              {"about", "brushes"}, {"license", "CC-BY"}, {"credit", "a drummer"}},
             {{"id", "no-category"}, {"name", "Unsorted"}, {"category", ""}}});
    write_text(kits / "folder-name" / "kit.json", small_kit("another-id", "Another", "electronic"));

    // Without "online" nothing was fetched yet: no packs, and no note.
    json reply = ok("gravlok_kits", json::object());
    EXPECT_TRUE(reply["downloadable"].empty());
    EXPECT_FALSE(reply.contains("note"));
    EXPECT_EQ(server->requests("/index.json"), 0);

    // A pack whose id is an installed kit's id or folder name is not offered.
    reply = ok("gravlok_kits", {{"online", true}});
    EXPECT_EQ(ids(reply["downloadable"]), (std::vector<std::string>{"jazz-brushes", "no-category"}));
    EXPECT_EQ(reply["downloadable"][0].dump(),
              R"({"about":"brushes","category":"Acoustic","credit":"a drummer","download_mb":0.0,"id":"jazz-brushes",)"
              R"("license":"CC-BY","name":"Jazz Brushes","tags":["soft"]})");
    EXPECT_EQ(ids(ok("gravlok_kits", {{"category", "acoustic"}})["downloadable"]), std::vector<std::string>{"jazz-brushes"});
    EXPECT_EQ(ids(ok("gravlok_kits", {{"category", ""}})["downloadable"]), std::vector<std::string>{"no-category"});

    // The server goes away: the cached list, and a note.
    server->route("/index.json", {500, "down"});
    reply = ok("gravlok_kits", {{"online", true}});
    EXPECT_EQ(ids(reply["downloadable"]), (std::vector<std::string>{"jazz-brushes", "no-category"}));
    ASSERT_TRUE(reply.contains("note"));
    EXPECT_TRUE(reply["note"].get<std::string>().starts_with("could not fetch the pack list: ")) << reply["note"];
}

// A command that may fetch refuses an argument it cannot use before any request reaches the pack server.
TEST_F(Packs, ArgumentsOfTheWrongKindAreRefusedBeforeAnyRequest) {
    publish({{{"id", "jazz-brushes"}, {"name", "Jazz Brushes"}, {"category", "Acoustic"}}});
    const commands::model::Plugin before = model;
    const struct {
        const char* name;
        json args;
        std::string error;
    } cases[] = {
        {"gravlok_kits", {{"online", true}, {"query", 5}}, "query: give a text"},
        {"gravlok_kits", {{"online", true}, {"category", json::array({"acoustic"})}}, "category: give a text"},
        {"gravlok_kits", {{"online", "yes"}, {"query", "jazz"}}, "online: true or false"},
        {"gravlok_pack_install", {{"id", json::array({"jazz-brushes"})}}, "id: give a text"},
        {"gravlok_pack_install", {{"id", " "}}, "no pack given (' ' is only white space): give a pack's id or name"},
    };
    for (const auto& c : cases) {
        const auto reply = run(c.name, c.args);
        ASSERT_TRUE(reply) << c.name;
        ASSERT_FALSE(reply->ok()) << c.args.dump() << " answered " << reply->value().dump();
        EXPECT_EQ(reply->error(), c.error);
        EXPECT_EQ(model, before);
    }
    EXPECT_EQ(server->requests("/index.json"), 0);
    EXPECT_EQ(server->requests("/jazz-brushes.zip"), 0);
    // The same fetch with arguments it takes reaches the server.
    EXPECT_EQ(ids(ok("gravlok_kits", {{"online", true}, {"query", "jazz"}})["downloadable"]),
              std::vector<std::string>{"jazz-brushes"});
    EXPECT_EQ(server->requests("/index.json"), 1);
}

TEST_F(Packs, PackInstallAnswersAtOnceAndTheListFollowsIt) {
    publish({{{"id", "jazz-brushes"}, {"name", "Jazz Brushes"}, {"category", "Acoustic"}}});
    // The user's own folder at the pack's name is moved aside whole, and the list says where.
    write_text(kits / "jazz-brushes" / "notes.txt", "my notes");
    const commands::model::Plugin before = model;
    json reply = ok("gravlok_pack_install", {{"id", "jazz-brushes"}, {"wait", true}});
    EXPECT_EQ(reply.dump(), R"({"installing":"jazz-brushes"})");
    EXPECT_EQ(model, before);
    EXPECT_EQ(finished("jazz-brushes").stage, "done");
    reply = ok("gravlok_kits", json::object());
    EXPECT_EQ(reply["notes"], json::array({"something that is not a kit stood at " + (kits / "jazz-brushes").string() +
                                           ": moved to " + (kits / "jazz-brushes (kept)").string()}));
    std::ifstream kept(kits / "jazz-brushes (kept)" / "notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "my notes");
    EXPECT_EQ(ids(reply["installed"]), (std::vector<std::string>{"jazz-brushes", "studio"}));
    for (const json& r : reply["installing"]) EXPECT_NE(r["id"], "jazz-brushes");
    EXPECT_EQ(ok("gravlok_kit_load", {{"kit", "Jazz"}})["id"], "jazz-brushes");

    // An id the server does not offer still answers; the failure shows later among the installs.
    reply = ok("gravlok_pack_install", {{"id", "no-such-pack"}});
    EXPECT_EQ(reply["installing"], "no-such-pack");
    EXPECT_EQ(finished("no-such-pack").stage, "failed");
    reply = ok("gravlok_kits", json::object());
    json failed;
    for (const json& r : reply["installing"]) {
        if (r["id"] == "no-such-pack") failed = r;
    }
    ASSERT_TRUE(failed.is_object()) << reply["installing"].dump();
    EXPECT_EQ(failed["id"], "no-such-pack");
    EXPECT_EQ(failed["stage"], "failed");
    EXPECT_EQ(failed["missing"], true);
    EXPECT_TRUE(failed["error"].is_string());
    EXPECT_TRUE(failed["bytes"].is_number_unsigned());
    EXPECT_EQ(failed["notes"], json::array());  // nothing in the kits folder was moved aside
    EXPECT_EQ(failed.size(), 9u);
}

}  // namespace

// The editor's panel host over a real instance: edits and gestures on the editor-event ring, command results
// applied as differences, requests on worker threads, dialogs, status lines, drops and auditioned notes.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "editor_support.h"
#include "gui/install.h"
#include "gui/plug_host.h"

namespace {

using editor_test::Made;
using gui::HostState;
using gui::PlugHost;

// One ring event as text: b<i> begin, v<i>=<value>, e<i> end, on<key>/<vel>, off<key>.
std::string text_of(const rt::GuiEv& ev) {
    using K = rt::GuiEv::Kind;
    // One branch for each kind the ring carries; a new kind needs a case here, or its events read
    // "?" in every expected list.
    switch (ev.kind) {
        case K::gesture_begin: return "b" + std::to_string(ev.index);
        case K::value: {
            char buf[64];
            // %g prints six significant digits and drops trailing zeros, so a stored 3.0 reads
            // "v<i>=3". Expected texts have to be built with the same format to match.
            std::snprintf(buf, sizeof buf, "v%u=%g", ev.index, ev.value);
            return buf;
        }
        case K::gesture_end: return "e" + std::to_string(ev.index);
        case K::note_on: return "on" + std::to_string(ev.key) + "/" + std::to_string(ev.velocity);
        case K::note_off: return "off" + std::to_string(ev.key);
    }
    // Reached when kind holds a value that no case names.
    return "?";
}

std::vector<std::string> texts(const std::vector<rt::GuiEv>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(text_of(e));
    return out;
}

// The member order matters: cont and step are looked up in made's table, so made must be built
// before them. It is also destroyed last, after the state that hosts over it worked on.
struct Fixture {
    Made made{"vocoder"};
    HostState state;
    std::size_t cont = editor_test::row_of_kind(made.inst(), params::kContinuous);
    std::size_t step = editor_test::stepped_row(made.inst());
    const params::ParamDef& def(std::size_t i) { return made.inst().table().defs[i]; }
    std::string key(std::size_t i) { return std::string(def(i).key); }
    // Each call gives a new host over the same instance and state, so what one host leaves open is
    // still there for the next. The fixed now stamps note ends and status lines, which makes times
    // exact in the tests.
    PlugHost host(double now = 1.0) { return PlugHost(made.inst(), state, nullptr, now); }
};

// Each case sends one edit to a fresh instance and compares the ring's whole content, so a
// missing, extra or misplaced event fails the case just as a wrong value does.
TEST(PlugHost, SendQueuesGestureSequencesAndStoresCleanValues) {
    Fixture f;
    // Both indexes go straight into the table below. One at or past the end would read outside it,
    // so the test stops here first.
    ASSERT_LT(f.cont, f.made.inst().table().defs.size());
    ASSERT_LT(f.step, f.made.inst().table().defs.size());
    const auto c = std::uint32_t(f.cont), s = std::uint32_t(f.step);
    const std::string C = std::to_string(c), S = std::to_string(s);
    // Formatted with the same %g as text_of, so the default and the maximum compare as equal text
    // whatever their digits.
    char def_text[64], max_text[64];
    std::snprintf(def_text, sizeof def_text, "%g", f.def(c).def);
    std::snprintf(max_text, sizeof max_text, "%g", f.def(c).max);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A stepped row whose range holds 2.6 rounds it to 3.
    ASSERT_LE(f.def(s).min, 2.6);
    // With 3 inside the range, the expected 3 comes from rounding 2.6 and not from holding the
    // value to the maximum.
    ASSERT_GE(f.def(s).max, 3.0);

    struct Case {
        const char* what;
        bool begin_first;    // begin(key) before the sends
        int sends;           // how many times the edit is sent
        bool named;          // with a gesture name
        std::size_t row;
        double value;
        std::vector<std::string> events;
        bool open_after;  // the gesture is still open
    };
    // An unnamed edit is a whole gesture: begin, value, end. A name leaves the gesture open, so a
    // second send under it adds a value without another begin. An unnamed edit inside a gesture
    // that begin() opened does not close it, since that end belongs to whoever began it.
    const std::vector<Case> cases = {
        {"NaN becomes the default", false, 1, false, c, nan, {"b" + C, "v" + C + "=" + def_text, "e" + C}, false},
        {"above max stores max", false, 1, false, c, 1e9, {"b" + C, "v" + C + "=" + max_text, "e" + C}, false},
        {"stepped rounds, unnamed closes", false, 1, false, s, 2.6, {"b" + S, "v" + S + "=3", "e" + S}, false},
        {"named stays open", false, 1, true, s, 2.6, {"b" + S, "v" + S + "=3"}, true},
        {"second named adds a value", false, 2, true, s, 2.6, {"b" + S, "v" + S + "=3", "v" + S + "=3"}, true},
        {"unnamed inside begin keeps it open", true, 1, false, s, 2.6, {"b" + S, "v" + S + "=3"}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new instance for each case keeps open gestures and stored values from leaking into the
        // next. The row numbers found through f hold for g too, as both load the same plug-in.
        Fixture g;
        PlugHost host = g.host();
        if (k.begin_first) host.begin(g.key(k.row));
        for (int i = 0; i < k.sends; ++i)
            host.send(std::vector<PlugHost::Edit>{{g.key(k.row), k.value}},
                      k.named ? std::optional<std::string>("ui-1") : std::nullopt);
        EXPECT_EQ(texts(g.made.drain()), k.events);
        EXPECT_EQ(!g.state.gestures.empty(), k.open_after);
        EXPECT_TRUE(host.dirty());
        // What the host reports must be what the instance stored, after cleaning. Exact equality
        // also catches a NaN that slipped through, since NaN equals nothing, not even itself.
        EXPECT_EQ(host.model(g.key(k.row)), g.made.inst().shared().value(k.row));
    }
}

TEST(PlugHost, BeginEndAndUnknownKeys) {
    Fixture f;
    PlugHost host = f.host();
    const std::string S = std::to_string(f.step), C = std::to_string(f.cont);
    host.end(f.key(f.step));  // nothing open: nothing queued
    host.send(std::vector<PlugHost::Edit>{{"no_such_key", 1.0}});
    host.begin("no_such_key");
    EXPECT_TRUE(f.made.drain().empty());
    EXPECT_FALSE(host.dirty());

    host.begin(f.key(f.step));
    host.begin(f.key(f.step));  // already open: nothing more
    host.begin(f.key(f.cont));
    host.end(f.key(f.step));
    // The stepped row was ended just above, so end_all has the continuous row left to close. That
    // is why each end appears once, with the continuous one last.
    host.end_all();
    EXPECT_EQ(texts(f.made.drain()), (std::vector<std::string>{"b" + S, "b" + C, "e" + S, "e" + C}));
    EXPECT_TRUE(f.state.gestures.empty());
}

TEST(PlugHost, ModelFallsBackToTheBuiltinDefaultThenZero) {
    Fixture f;
    PlugHost host = f.host();
    EXPECT_EQ(host.model(f.key(f.cont)), f.def(f.cont).def);
    EXPECT_EQ(host.model("no_such_key"), 0.0);
    ASSERT_NE(host.spec(f.key(f.cont)), nullptr);
    // The spec's name carries the table's key, the same text that model() and send() look rows up
    // by.
    EXPECT_EQ(host.spec(f.key(f.cont))->name, f.def(f.cont).key);
    EXPECT_EQ(host.spec("no_such_key"), nullptr);
    EXPECT_EQ(host.sample_rate(), 48000.0);
}

TEST(PlugHost, ApplySendsOnlyDifferencesAboveTheEpsilonAndStateEdits) {
    struct Case {
        const char* what;
        double delta;  // added to the continuous row in `after`
        bool drop_from_before;
        bool sent;
    };
    // The two deltas lie on either side of the epsilon: 1e-13 is dropped and 1e-11 is sent. The
    // third case has no delta at all, so its edit goes out purely because before has no value to
    // compare with.
    const std::vector<Case> cases = {
        {"1e-13 is no change", 1e-13, false, false},
        {"1e-11 is a change", 1e-11, false, true},
        {"a key before lacks is sent", 0.0, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Fixture f;
        PlugHost host = f.host();
        auto before = PlugHost::fresh(f.made.inst());
        auto after = before;
        after.params[f.key(f.cont)] += k.delta;
        if (k.drop_from_before) before.params.erase(f.key(f.cont));
        host.apply(before, after);
        // One changed row is one unnamed gesture, so three events: begin, value and end.
        EXPECT_EQ(f.made.drain().size(), k.sent ? 3u : 0u);
    }

    Fixture f;
    PlugHost host = f.host();
    auto before = PlugHost::fresh(f.made.inst());
    auto after = before;
    after.state = "{\"changed\": true}";
    const auto count = f.made.inst().edit_count();
    host.apply(before, after);
    // A changed state counts as exactly one edit, although the params on both sides are equal and
    // add nothing.
    EXPECT_EQ(f.made.inst().edit_count(), count + 1);
    EXPECT_EQ(f.made.inst().state(), after.state);
    EXPECT_EQ(f.made.host.dirty, 1);
}

// A kit save runs on a worker from the model at the click; its reply switches the sampler to the saved kit on
// the model as it is when the reply is taken, so a pad moved while the save ran keeps its new value.
TEST(PlugHost, ASavedKitsReplySwitchesKitsAndKeepsEditsMadeMeanwhile) {
    Made made{"gravlok"};
    HostState state;
    PlugHost host(made.inst(), state, nullptr, 1.0);
    auto at_click = PlugHost::fresh(made.inst());
    at_click.state = R"({"kit":"/kits/old","kit_id":"old","pads":{},"mics":{},"samples":[)"
                     R"({"note":39,"file":"/x/clap.wav","mode":"replace","layer":null,"vel":null,"mic":null,"name":null}]})";
    // Puts the click's state into the instance. The next apply then moves pad 36, so the instance
    // is ahead of the at_click model that the reply comes back with.
    host.apply(PlugHost::fresh(made.inst()), at_click);
    auto edited = at_click;
    edited.state = R"({"kit":"/kits/old","kit_id":"old","pads":{"36":{"pan":0.5}},"mics":{},"samples":[)"
                   R"({"note":39,"file":"/x/clap.wav","mode":"replace","layer":null,"vel":null,"mic":null,"name":null}]})";
    host.apply(at_click, edited);

    const nlohmann::json reply = {{"saved", "Mine"}, {"id", "mine"}, {"path", "/kits/user/mine"}, {"pads", 4}};
    // Before and after are the same model, so a plain difference would change nothing. The kit
    // switch has to come from the reply, laid over the instance's current state: pad 36 keeps its
    // pan of 0.5 though at_click has no pads.
    host.take("gravlok_kit_save", at_click, at_click, reply);
    ASSERT_TRUE(made.inst().state());
    // Compared as text, so key order counts too. The kit path and id come from the reply, the
    // sample list is emptied, and kit_kind is added at the end.
    EXPECT_EQ(*made.inst().state(), R"({"kit":"/kits/user/mine","kit_id":"mine","pads":{"36":{"pan":0.5}},)"
                                    R"("mics":{},"samples":[],"kit_kind":"user"})");
    // Any other command's reply changes nothing beyond its own model.
    const auto count = made.inst().edit_count();
    host.take("gravlok_kits", at_click, at_click, reply);
    EXPECT_EQ(made.inst().edit_count(), count);
}

TEST(PlugHost, RefreshRebuildsWhenTheEditCountMovesAndKeepsItsKeys) {
    Fixture f;
    PlugHost host = f.host();
    host.refresh();
    ASSERT_TRUE(f.state.model);
    // Refers into the stored model, which a later refresh may replace. The checks after the next
    // refresh therefore go through f.state.model again.
    const auto& m = f.state.model->second;
    EXPECT_EQ(m.id, "plugin");
    EXPECT_EQ(m.kind, "vocoder");
    EXPECT_EQ(m.name, "vocoder");
    std::size_t with_dsp = 0;
    // Adds one for each row that has a dsp_index; rows without one are left out of the model's
    // params.
    for (const auto& d : f.made.inst().table().defs) with_dsp += d.dsp_index.has_value();
    EXPECT_EQ(m.params.size(), with_dsp);

    // A value moved elsewhere is refreshed; a key the panel removed is not added back.
    f.state.model->second.params.erase(f.key(f.step));
    // Writes the shared value directly, which does not move the edit count. The refresh below
    // therefore updates the keys the model still has and does not rebuild it.
    f.made.inst().shared().set_value(f.cont, f.def(f.cont).min);
    host.refresh();
    EXPECT_EQ(f.state.model->second.params.at(f.key(f.cont)), f.def(f.cont).min);
    EXPECT_FALSE(f.state.model->second.params.contains(f.key(f.step)));
    // A state edit moves the edit count: the model is built afresh.
    f.made.inst().edit_state("{}");
    host.refresh();
    EXPECT_TRUE(f.state.model->second.params.contains(f.key(f.step)));
    EXPECT_EQ(f.state.model->second.state, std::optional<std::string>("{}"));
}

TEST(PlugHost, AuditionCommandsPlayNotesAndEveryOtherNameGoesToTheRouter) {
    struct Case {
        const char* name;
        const char* args;
        std::vector<std::string> events;
    };
    // A name must end in "_audition", underscore included, to play. Pad is taken before note, and
    // key 60 and velocity 110 are the defaults, also when the arguments are not an object. Values
    // too high are held to 127 and velocity 0 is raised to 1, but a negative note falls back to 60
    // and is not held to 0.
    const std::vector<Case> cases = {
        {"gravlok_audition", R"({"pad": 200})", {"on127/110"}},
        {"x_audition", R"({"note": 64, "velocity": 0})", {"on64/1"}},
        {"x_audition", R"({"note": -3})", {"on60/110"}},
        {"x_audition", R"({"note": 70, "velocity": 300})", {"on70/127"}},
        {"x_audition", R"({"pad": 5, "note": 70})", {"on5/110"}},
        {"x_audition", R"([1, 2])", {"on60/110"}},
        {"_audition", "null", {"on60/110"}},
        {"audition", "{}", {}},
        {"no_such_command", "{}", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + k.args);
        Fixture f;
        PlugHost host = f.host(2.0);
        host.command(k.name, nlohmann::json::parse(k.args));
        EXPECT_EQ(texts(f.made.drain()), k.events);
        EXPECT_EQ(f.state.note_offs.size(), k.events.size());
        if (!f.state.note_offs.empty()) {
            // Now is 2.0 and an auditioned note is held for 0.6 s, so its end is due at 2.6.
            EXPECT_DOUBLE_EQ(f.state.note_offs[0].off_at, 2.6);
        }
        // Each note asks the plug-in's host for processing once; names that play nothing do not
        // ask.
        EXPECT_EQ(f.made.host.processes, int(k.events.size()));
        EXPECT_FALSE(f.state.status);
    }
}

TEST(PlugHost, PruvAuditionPlaysTheCutsKeyForItsLength) {
    struct Case {
        const char* args;
        std::vector<std::string> events;
        double off_at;
    };
    // Cuts of 0.5, 0.05 and 6 s; the selected cut is 2. At now = 2: a cut's note ends after its length, held
    // between 0.1 and 4 s.
    const std::vector<Case> cases = {
        {R"({"slice": 0})", {"on36/110"}, 2.5},
        {R"({"slice": 1, "velocity": 64})", {"on37/64"}, 2.1},
        {R"({"slice": 200})", {"on127/110"}, 6.0},
        {R"({"note": 64})", {"on64/110"}, 6.0},
        {R"({"note": -1})", {}, 0.0},
        {"{}", {}, 0.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        Made made("pruv");
        made.inst().edit_state(R"({"slices":[{"s":1.0,"e":1.5},{"s":2.0,"e":2.05},{"s":3.0,"e":9.0}]})");
        const auto slice = made.inst().table().index_by_name("slice");
        ASSERT_TRUE(slice);
        // Selects the third cut, from 3.0 to 9.0. Its 6 s are held to 4, which gives the end at 2
        // + 4 = 6.0 expected where the arguments name no existing cut.
        made.inst().shared().set_value(*slice, 2.0);
        HostState state;
        PlugHost host(made.inst(), state, nullptr, 2.0);
        host.command("pruv_audition", nlohmann::json::parse(k.args));
        EXPECT_EQ(texts(made.drain()), k.events);
        ASSERT_EQ(state.note_offs.size(), k.events.size());
        if (!state.note_offs.empty()) {
            EXPECT_NEAR(state.note_offs[0].off_at, k.off_at, 1e-9);
        }
        EXPECT_FALSE(state.status);
    }
    // Without cuts nothing plays.
    Made made("pruv");
    HostState state;
    PlugHost host(made.inst(), state, nullptr, 2.0);
    host.command("pruv_audition", nlohmann::json{{"slice", 0}});
    EXPECT_TRUE(made.drain().empty());
}

TEST(PlugHost, CommandErrorsShowInTheStatusLine) {
    Fixture f;
    PlugHost host = f.host(3.0);
    // toskel_load is the player's own command; a file that is not there is its error.
    host.command("toskel_load", nlohmann::json{{"file", "/nonexistent/amp.nam"}, {"instrument", "guitar"}});
    // The command has run by the time it returns, so its error is already in the status line,
    // stamped with the host's now.
    ASSERT_TRUE(f.state.status);
    EXPECT_TRUE(f.state.status->is_error);
    EXPECT_EQ(f.state.status->at, 3.0);
    EXPECT_FALSE(f.state.status->text.empty());
}

// Waits until a worker's answer is in the channel (a few seconds at most).
std::vector<gui::Done> wait_for_answers(HostState& state, std::size_t n) {
    std::vector<gui::Done> all;
    // Polls up to 3000 times, 10 ms apart, then returns what it has. The list can be shorter than
    // n, so callers check its size before indexing.
    for (int i = 0; i < 3000 && all.size() < n; ++i) {
        // The channel pointer may be empty. Answers are gathered across polls, because those
        // already taken will not be handed out again.
        if (state.requests)
            for (auto& d : state.requests->take_all()) all.push_back(std::move(d));
        if (all.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return all;
}

TEST(PlugHost, RequestsAnswerFromKorvanePanelThreads) {
    Fixture f;
    PlugHost host = f.host();
    host.request("k1", "capture_from_song", nlohmann::json::object());
    auto answers = wait_for_answers(f.state, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].key, "k1");
    ASSERT_FALSE(answers[0].result.ok());
    EXPECT_EQ(answers[0].result.error(), "That lives in Korvane");
    // A failed request leaves the worker's model as it was, so applying the answer would send
    // nothing.
    EXPECT_EQ(answers[0].before, answers[0].after);

    // The worker's own name, read on the worker.
    static std::string seen_name;
    // The lambda captures nothing, which is why seen_name is static. It is written before the
    // answer is posted and read after the answer has been taken, so the two threads do not touch
    // it at once.
    auto runner = [](commands::model::Plugin& m, std::string_view, const nlohmann::json&) -> std::optional<commands::Reply> {
        char name[32] = {};
        // Linux limits a thread name to 15 characters and the terminator; "korvane-panel" has 13
        // and comes back whole.
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen_name = name;
        m.state = "from worker";
        return commands::Reply(nlohmann::json("ok"));
    };
    // Started directly with its own runner, past the command router, on the channel that carried
    // the first answer.
    f.state.workers.start(f.state.requests, "k2", "anything", nullptr, PlugHost::fresh(f.made.inst()), runner);
    answers = wait_for_answers(f.state, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(seen_name, "korvane-panel");
    EXPECT_EQ(answers[0].after.state, std::optional<std::string>("from worker"));
    // The runner edits the after copy; before keeps the model as it was at the start, so the two
    // can be compared when the answer is applied.
    EXPECT_NE(answers[0].before.state, answers[0].after.state);
}

TEST(PlugHost, AnEditorGoingAwayJoinsItsRunningWorkers) {
    static std::atomic<bool> finished{false};
    // Being static, the flag outlives one run of the test, so it is cleared in case the test is
    // repeated in the same process.
    finished = false;
    auto slow = [](commands::model::Plugin&, std::string_view, const nlohmann::json&) -> std::optional<commands::Reply> {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
        return commands::Reply(nlohmann::json(1));
    };
    Made made("toskel");
    {
        // Held by pointer so that the state can be destroyed at a chosen moment, while the worker
        // is still in its 200 ms sleep.
        auto state = std::make_unique<HostState>();
        state->requests = std::make_shared<gui::Channel>();
        state->workers.start(state->requests, "k", "slow", nullptr, PlugHost::fresh(made.inst()), slow);
        EXPECT_EQ(state->workers.running(), 1u);
        state.reset();  // must wait for the worker; its answer is dropped with the channel
    }
    // The flag is set after the sleep, so it would still be false here if the reset had returned
    // without waiting.
    EXPECT_TRUE(finished);
    gui::wait_for_all_workers();  // returns at once: nothing of the process runs
}

TEST(PlugHost, TheLibrarysDeinitWaitsForRunningWorkers) {
    static std::atomic<bool> finished{false};
    finished = false;
    auto slow = [](commands::model::Plugin&, std::string_view, const nlohmann::json&) -> std::optional<commands::Reply> {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
        return commands::Reply(nlohmann::json(1));
    };
    gui::install();
    Made made("toskel");
    HostState state;
    state.requests = std::make_shared<gui::Channel>();
    state.workers.start(state.requests, "k", "slow", nullptr, PlugHost::fresh(made.inst()), slow);
    // The state is still alive at this point, so its destructor cannot be what waits: the deinit
    // itself has to.
    korvane_clap_deinit();  // what the entry's deinit calls before the library is unloaded
    EXPECT_TRUE(finished);
}

TEST(PlugHost, RepliesDialogsStatusAndDrops) {
    Fixture f;
    PlugHost host = f.host(10.0);
    EXPECT_FALSE(host.reply("k"));

    const std::vector<std::string> wav = {"wav"}, nam = {"nam", "json"};
    host.pick_file("first", "Open", "Audio", wav);
    host.pick_file("second", "Open capture", "Captures", nam);
    // One dialog is open at a time, and the second pick replaces the first. The first key gets no
    // answer from that, not even "cancelled".
    ASSERT_TRUE(f.state.dialog);
    EXPECT_EQ(f.state.dialog->key, "second");
    EXPECT_EQ(f.state.dialog->extensions, nam);
    // No path means the dialog was closed without a choice, which reaches the panel as an error
    // reply.
    f.state.dialog_answer("second", std::nullopt);
    EXPECT_FALSE(host.reply("first"));
    auto cancelled = host.reply("second");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->error(), "cancelled");
    EXPECT_FALSE(host.reply("second"));  // taking it removed it

    // 0xff cannot occur in UTF-8. The reply holds U+FFFD (EF BF BD) in its place, so the path is
    // valid text for JSON.
    f.state.dialog_answer("p", std::string("/tmp/a\xff.wav"));
    auto chosen = host.reply("p");
    ASSERT_TRUE(chosen && chosen->ok());
    EXPECT_EQ(chosen->value(), "/tmp/a\xEF\xBF\xBD.wav");

    host.status("saved", false);
    ASSERT_TRUE(f.state.status);
    EXPECT_EQ(f.state.status->at, 10.0);

    // An empty drop leaves nothing pending, so a panel does not have to handle a drop without
    // files.
    f.state.drop_files({});
    EXPECT_FALSE(host.pending_drop());
    f.state.drop_files({"/a.wav", "/b.wav"});
    EXPECT_EQ(host.pending_drop(), (std::vector<std::string>{"/a.wav", "/b.wav"}));
    host.take_drop();
    EXPECT_FALSE(host.pending_drop());
}

TEST(PlugHost, StatusLinesAndDropsExpireOnTime) {
    const gui::StatusLine line{"x", false, 100.0};
    const gui::Dropped drop{{"/a"}, 100.0};
    struct Case {
        double now;
        bool status_shows, drop_gone;
    };
    // Both were stamped at 100. A status line shows for less than 6 s, so it is gone at exactly
    // 106. A drop lasts through 0.5 s inclusive: it is still there at 100.5 and gone at 100.51.
    for (const Case& k : std::vector<Case>{{100.0, true, false},
                                           {100.5, true, false},
                                           {100.51, true, true},
                                           {105.99, true, true},
                                           {106.0, false, true}}) {
        SCOPED_TRACE(k.now);
        EXPECT_EQ(gui::status_shows(line, k.now), k.status_shows);
        EXPECT_EQ(gui::drop_expired(drop, k.now), k.drop_gone);
    }
    EXPECT_FALSE(gui::status_shows(std::nullopt, 0.0));
}

}  // namespace

// The delay a host compensates, checked from outside, as an independent host would. CLAP lets a plug-in's latency
// change only in activate: a value that needs another latency asks for a restart, which a host serves at once, a
// while later or never, and until then it compensates the latency it read at the last activation. Every parameter
// of every plug-in the factory lists is probed for the values that make the plug-in ask for a restart; each one
// found is then played at several rates and block sizes, sent by event and by flush, both ways and back again,
// with the restart served at once, late or never, the render mode switched meanwhile (which builds a new
// processor while active). After every block the output must be the input exactly as late as the host compensates (an effect at mix 0 plays its dry path alone, which is the input that late), and
// `latency.get` must keep its activation's answer. An activation that reads another latency than the last one
// calls the host's latency `changed`, and the first call after any activation tells the host of a tail that
// differs from the one it last heard of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "clap_abi.h"
#include "desc.h"
#include "lib.h"
#include "params.h"
#include "state.h"
#include "support/clap_host.h"
#include "support/fixtures.h"
#include "toskel/nam/capture.h"
#include "toskel/rig/rig.h"

namespace {

using korvane_test::Serving;

// A host that counts what the plug-in asks of it and keeps the tail as the plug-in last told it.
struct Host {
    clap_host_t host = korvane_test::plain_host(this, "Korvane latency probe");
    clap_host_latency_t latency{};
    clap_host_tail_t tail{};
    korvane_test::CallbackServer* server = nullptr;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_tail_t* plugin_tail = nullptr;
    int restarts = 0;
    int latency_changes = 0;
    std::uint32_t told = 0;  // the tail read at the first activation, then as each `changed` tells it

    Host() {
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            auto* self = static_cast<Host*>(h->host_data);
            if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &self->latency;
            if (!std::strcmp(id, CLAP_EXT_TAIL)) return &self->tail;
            return nullptr;
        };
        host.request_restart = [](const clap_host_t* h) { ++static_cast<Host*>(h->host_data)->restarts; };
        host.request_callback = [](const clap_host_t* h) {
            if (auto* server = static_cast<Host*>(h->host_data)->server) server->requested();
        };
        latency.changed = [](const clap_host_t* h) { ++static_cast<Host*>(h->host_data)->latency_changes; };
        tail.changed = [](const clap_host_t* h) {
            auto* self = static_cast<Host*>(h->host_data);
            if (self->plugin && self->plugin_tail) self->told = self->plugin_tail->get(self->plugin);
        };
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
};

// One plug-in instance of the factory, created and initialised; the host serves its callbacks as `serving` says.
struct Instance {
    Host host;
    korvane_test::CallbackServer server;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_latency_t* latency = nullptr;
    const clap_plugin_tail_t* tail = nullptr;
    bool active = false;
    std::uint32_t compensated = 0;  // what the host read at the last activation

    explicit Instance(const std::string& id, Serving serving = Serving::every_call, unsigned every = 1)
        : server(serving, every) {
        host.server = &server;
        const auto* factory =
            static_cast<const clap_plugin_factory_t*>(korvane_clap_get_factory(CLAP_PLUGIN_FACTORY_ID));
        plugin = factory->create_plugin(factory, &host.host, id.c_str());
        if (!plugin || !plugin->init(plugin)) {
            ADD_FAILURE() << id << ": cannot be created";
            return;
        }
        params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        latency = static_cast<const clap_plugin_latency_t*>(plugin->get_extension(plugin, CLAP_EXT_LATENCY));
        tail = static_cast<const clap_plugin_tail_t*>(plugin->get_extension(plugin, CLAP_EXT_TAIL));
        host.plugin = plugin;
        host.plugin_tail = tail;
        server.start(plugin);
    }
    ~Instance() {
        if (!plugin) return;
        deactivate();
        plugin->on_main_thread(plugin);
        plugin->destroy(plugin);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool ready() const { return plugin && params && latency && tail; }
    std::optional<clap_param_info_t> info(std::string_view key) const {
        return korvane_test::param_info(plugin, *params, params::param_id(key));
    }
    bool activate(double rate, std::uint32_t max_frames) {
        if (!plugin->activate(plugin, rate, 1, max_frames)) return false;
        plugin->start_processing(plugin);
        active = true;
        compensated = latency->get(plugin);
        return true;
    }
    void deactivate() {
        if (!active) return;
        plugin->stop_processing(plugin);
        plugin->deactivate(plugin);
        active = false;
    }
    // The restart the plug-in asked for, served: the host reads the latency again.
    void restart(double rate, std::uint32_t max_frames) {
        deactivate();
        server.serve();
        ASSERT_TRUE(activate(rate, max_frames));
    }
    void process(korvane_test::StereoBuffers& io, std::uint32_t frames, korvane_test::ParamEvents& ev) {
        clap_process_t pr = korvane_test::process_block(io, frames, &ev.in);
        pr.steady_time = -1;
        plugin->process(plugin, &pr);
        server.after_call();
    }
    void flush(korvane_test::ParamEvents& ev) {
        params->flush(plugin, &ev.in, &ev.out);
        server.after_call();
    }
    // A saved state handed to the plug-in as a host opening a project (inactive) or loading a preset (active).
    bool load(const std::string& bytes) {
        const auto* state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
        struct Reader {
            const std::string& bytes;
            std::size_t at = 0;
        } reader{bytes};
        clap_istream_t in{&reader, [](const clap_istream_t* s, void* p, std::uint64_t n) -> std::int64_t {
                              auto* r = static_cast<Reader*>(s->ctx);
                              n = std::min<std::uint64_t>(n, r->bytes.size() - r->at);
                              std::memcpy(p, r->bytes.data() + r->at, n);
                              r->at += n;
                              return std::int64_t(n);
                          }};
        const bool loaded = state && state->load(plugin, &in);
        server.after_call();
        return loaded;
    }
};

// What the probe tries of a parameter: every value of a stepped one with up to eight, else its ends and middle
// (continuous ones: their ends).
std::vector<double> probe_values(const clap_param_info_t& info) {
    std::vector<double> v;
    const bool stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
    if (stepped && info.max_value - info.min_value <= 7.0) {
        for (double x = info.min_value; x <= info.max_value; x += 1.0) v.push_back(x);
    } else {
        v = {info.min_value, info.max_value};
        if (stepped) v.push_back(std::round(0.5 * (info.min_value + info.max_value)));
    }
    v.erase(std::remove(v.begin(), v.end(), info.default_value), v.end());
    return v;
}

// A parameter value that makes the plug-in ask for a restart, set from the value before (its default).
struct Mover {
    std::string id;
    std::string key;
    double from = 0.0;
    double to = 0.0;
};

std::vector<std::string> plugin_ids() {
    const auto* factory = static_cast<const clap_plugin_factory_t*>(korvane_clap_get_factory(CLAP_PLUGIN_FACTORY_ID));
    std::vector<std::string> ids;
    for (std::uint32_t p = 0; p < factory->get_plugin_count(factory); ++p) {
        ids.emplace_back(factory->get_plugin_descriptor(factory, p)->id);
    }
    return ids;
}

// Every parameter of every plug-in, each probe value sent in a block at 48 kHz from the defaults and sent back:
// the ones after which the plug-in asks the host for a restart.
std::vector<Mover> probe_movers() {
    constexpr std::uint32_t kFrames = 64;
    std::vector<Mover> found;
    korvane_test::StereoBuffers io(kFrames);
    for (const std::string& id : plugin_ids()) {
        Instance p(id);
        if (!p.ready() || !p.activate(48000.0, kFrames)) {
            ADD_FAILURE() << id << ": cannot be activated for the probe";
            continue;
        }
        // The value reaches the processor within a few calls, the main thread's work (builds, prebuilds) served
        // between them; a restart asked for is served at once, so the next value starts from a clean slate.
        const auto settle = [&](const clap_param_info_t& info, double value) {
            const int before = p.host.restarts;
            for (int call = 0; call < 3; ++call) {
                korvane_test::ParamEvents ev;
                if (call == 0) ev.add(info, value);
                p.process(io, kFrames, ev);
            }
            if (p.host.restarts == before) return false;
            p.restart(48000.0, kFrames);
            return true;
        };
        const params::Table& table = params::table(desc::find(id)->first);
        for (std::uint32_t k = 0; k < p.params->count(p.plugin); ++k) {
            clap_param_info_t info{};
            if (!p.params->get_info(p.plugin, k, &info)) continue;
            const std::optional<std::size_t> row = table.index_of(info.id);
            if (!row) continue;
            for (const double value : probe_values(info)) {
                if (settle(info, value)) found.push_back({id, std::string(table.defs[*row].key), info.default_value, value});
                settle(info, info.default_value);
            }
        }
    }
    return found;
}

enum class Restart { at_once, late, never };
constexpr const char* kRestartNames[] = {"at once", "late", "never"};
enum class By { event, flush };

struct Trial {
    double rate;
    std::uint32_t block;
    By by;
    Restart restart;
    bool reverse;  // starts at the mover's new value and goes to the old one and back
    Serving serving;
};

std::string describe(const Mover& m, const Trial& r) {
    const double a = r.reverse ? m.to : m.from, b = r.reverse ? m.from : m.to;
    char text[256];
    std::snprintf(text, sizeof text, "%s %s %g -> %g -> %g at %.0f Hz, blocks of %u, by %s, restart served %s%s",
                  m.id.c_str(), m.key.c_str(), a, b, a, r.rate, r.block, r.by == By::event ? "event" : "flush",
                  kRestartNames[int(r.restart)], r.serving == Serving::every_nth ? ", callbacks every 3rd call" : "");
    return text;
}

// How late `out` (frames [at, at + n) since the activation) plays `in`, if it plays it at any delay up to 8192.
std::optional<std::size_t> delay_of(const std::vector<float>& in, std::size_t at, const float* out, std::size_t n) {
    for (std::size_t lag = 0; lag <= std::min<std::size_t>(at + n, 8192); ++lag) {
        bool same = true;
        for (std::size_t j = 0; j < n && same; ++j) {
            const float expected = at + j >= lag ? in[at + j - lag] : 0.0f;
            same = std::abs(out[j] - expected) <= 1e-3f;
        }
        if (same) return lag;
    }
    return std::nullopt;
}

// One run of a mover: clicks of random spacing and sign through the effect at mix 0, its value sent to the other
// setting and back while it plays. Stops at the first block that fails.
void play(const Mover& m, const Trial& r, unsigned seed) {
    const std::string name = describe(m, r);
    Instance p(m.id, r.serving, 3);
    ASSERT_TRUE(p.ready()) << name;
    const std::optional<clap_param_info_t> info = p.info(m.key);
    ASSERT_TRUE(info) << name;
    const std::optional<clap_param_info_t> mix = p.info("mix");
    if (!mix) {
        ADD_FAILURE() << name << ": has no `mix` to play its dry path alone, so its delay cannot be measured here";
        return;
    }
    const double a = r.reverse ? m.to : m.from, b = r.reverse ? m.from : m.to;
    {
        korvane_test::ParamEvents before;
        before.add(*mix, 0.0);
        before.add(*info, a);
        p.params->flush(p.plugin, &before.in, &before.out);
    }
    ASSERT_TRUE(p.activate(r.rate, r.block)) << name;
    p.host.told = p.tail->get(p.plugin);

    const auto seconds = [&](double s) { return std::uint64_t(s * r.rate); };
    // When the value is sent: to the other setting, then back.
    const std::uint64_t changes[] = {seconds(0.06), seconds(0.18)};
    const double sent[] = {b, a};
    // Meanwhile the host renders offline for a while: each switch builds a new processor while active, which
    // must play as late as the one it replaces.
    const std::uint64_t offline_from = seconds(0.12), offline_to = seconds(0.24);
    const auto* render = static_cast<const clap_plugin_render_t*>(p.plugin->get_extension(p.plugin, CLAP_EXT_RENDER));
    ASSERT_NE(render, nullptr) << name;
    bool offline = false;
    const std::uint64_t end = seconds(0.3);
    const std::uint64_t late = seconds(0.05);

    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> gap(16, 160);
    std::uint64_t next_click = 0;
    std::vector<float> in;  // since the activation
    korvane_test::StereoBuffers io(r.block);
    std::uint64_t played = 0;
    std::size_t next_change = 0;
    int restarts_seen = 0;
    constexpr std::uint64_t kNoRestart = ~std::uint64_t(0);
    std::uint64_t restart_at = kNoRestart;  // when the host serves the restart asked for
    bool first_call = true;
    while (played < end) {
        const auto n = std::uint32_t(std::min<std::uint64_t>(r.block, end - played));
        for (std::uint32_t j = 0; j < n; ++j) {
            float x = 0.0f;
            if (played + j == next_click) {
                x = gap(rng) % 2 ? 0.5f : -0.5f;
                next_click += std::uint64_t(gap(rng));
            }
            io.in_l[j] = io.in_r[j] = x;
            in.push_back(x);
        }
        if (offline != (played >= offline_from && played < offline_to)) {
            offline = !offline;
            ASSERT_TRUE(render->set(p.plugin, offline ? CLAP_RENDER_OFFLINE : CLAP_RENDER_REALTIME)) << name;
        }
        korvane_test::ParamEvents ev;
        const bool sends = next_change < 2 && changes[next_change] < played + n;
        if (sends) {
            if (r.by == By::event) {
                ev.add(*info, sent[next_change], std::uint32_t(std::max(changes[next_change], played) - played));
            } else {
                korvane_test::ParamEvents flushed;
                flushed.add(*info, sent[next_change]);
                p.flush(flushed);
            }
            ++next_change;
        }
        p.process(io, n, ev);
        const std::size_t at = in.size() - n;
        const std::uint32_t lat = p.compensated;
        for (std::uint32_t j = 0; j < n; ++j) {
            const float expected = at + j >= lat ? in[at + j - lat] : 0.0f;
            if (std::abs(io.out_l[j] - expected) > 1e-3f || std::abs(io.out_r[j] - expected) > 1e-3f) {
                const std::optional<std::size_t> d = delay_of(in, at, io.out_l.data(), n);
                ADD_FAILURE() << name << ": frames " << at << " to " << at + n << " after the activation play "
                              << (d ? std::to_string(*d) + " frames late" : std::string("no delay of the input"))
                              << " while the host compensates " << lat << " (frame " << at + j << ": "
                              << io.out_l[j] << " where the input " << lat << " frames back is " << expected << ")";
                return;
            }
        }
        ASSERT_EQ(p.latency->get(p.plugin), lat) << name << ": `latency.get` moved while active, frame " << at;
        // A value sent in that same call may lengthen the tail and shorten it again, and a shorter tail is told
        // only 0.1 s after the longer one: the host then rightly keeps the longer.
        if (first_call) {
            if (!sends) {
                EXPECT_EQ(p.host.told, p.tail->get(p.plugin))
                    << name << ": the first call after an activation left the host at another tail";
            }
            first_call = false;
        }
        played += n;
        if (p.host.restarts > restarts_seen && restart_at == kNoRestart) {
            restarts_seen = p.host.restarts;
            if (r.restart == Restart::at_once) restart_at = played;
            if (r.restart == Restart::late) restart_at = played + late;
        }
        if (played >= restart_at) {
            restart_at = kNoRestart;
            restarts_seen = p.host.restarts;
            const int changed = p.host.latency_changes;
            p.restart(r.rate, r.block);
            EXPECT_EQ(p.host.latency_changes - changed, p.compensated != lat ? 1 : 0)
                << name << ": latency " << lat << " then " << p.compensated << " at the activation serving the restart";
            in.clear();
            first_call = true;
        }
    }
}

TEST(LatencyProbe, EveryValueThatMovesTheLatencyKeepsTheOutputAsLateAsTheHostCompensates) {
    const std::vector<Mover> movers = probe_movers();
    ASSERT_FALSE(movers.empty()) << "the probe found no value that moves a latency: nothing was checked";
    const double rates[] = {44100.0, 48000.0, 96000.0};
    const std::uint32_t blocks[] = {61, 256, 1024, 4096};
    std::mt19937 rng(105);
    for (std::size_t i = 0; i < movers.size(); ++i) {
        const Mover& m = movers[i];
        std::printf("%s %s %g -> %g asks for a restart\n", m.id.c_str(), m.key.c_str(), m.from, m.to);
        // Six runs a mover: each way of serving the restart from each side, each by event once and by flush once,
        // the rates taken in turn and the block sizes drawn.
        for (unsigned k = 0; k < 6; ++k) {
            const Trial r{rates[(k + i) % 3],
                        blocks[std::uniform_int_distribution<std::size_t>(0, 3)(rng)],
                        k % 2 ? By::flush : By::event,
                        Restart(k % 3),
                        k >= 3,
                        k == 4 ? Serving::every_nth : Serving::every_call};
            play(m, r, unsigned(rng()));
        }
    }
}

// The amp-capture player's saved state with the fixtures' small WaveNet capture as if made at `rate` (no cabinet):
// at a 48 kHz session its sample-rate bridge delays 0 (48 kHz), 33 (96 kHz) or 37 (44.1 kHz) frames.
std::string capture_state(double rate) {
    std::ifstream file(testing_support::fixtures_dir() / "nam" / "wavenet.nam", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    auto capture = toskel::nam::Capture::parse(text.str(), "wavenet.nam");
    EXPECT_TRUE(capture.ok());
    if (!capture.ok()) return {};
    toskel::rig::Rig rig = toskel::rig::Rig::starter(toskel::rig::Instrument::guitar, "clean");
    rig.voicing = "linear";
    rig.gain_db = 0.0;
    rig.tight_hz = 15.0;
    rig.cab_db.assign(60, 0.0f);
    rig.nam = *capture;
    rig.nam->sample_rate = rate;
    return state::Saved::make("com.korvane.toskel", dsp::default_params("toskel"), rig.to_state()).encode();
}

// A capture comes by state: a state whose capture was made at another rate, loaded while active, keeps the output
// as late as the host compensates until the restart it asks for is served (at once, late or never), whichever
// way the delay moves. Its sound is a capture's, not the input, so the output is held against what an instance
// with each capture loaded before activation plays of the same steady tones (a frame off is a tenth of their
// level): the old capture plays on while the new one would play later, the new one plays once it can play as
// late (after the cross-fade), and after the restart the new one plays at its own latency.
TEST(LatencyProbe, ACaptureOfAnotherRateLoadedWhileActivePlaysAsLateAsTheHostCompensates) {
    constexpr double kRate = 48000.0;
    const auto frames = [](double s) { return std::uint64_t(s * kRate); };
    const std::uint64_t end = frames(0.3), load_at = frames(0.08), late = frames(0.05), settle = frames(0.04);
    std::vector<float> in(end);
    for (std::uint64_t i = 0; i < end; ++i) {
        const double t = double(i) / kRate;
        in[i] = float(0.3 * std::sin(2.0 * M_PI * 220.0 * t) + 0.2 * std::sin(2.0 * M_PI * 1000.0 * t));
    }
    const double rates[] = {44100.0, 48000.0, 96000.0};
    std::map<double, std::string> states;
    std::map<double, std::pair<std::uint32_t, std::vector<float>>> reference;  // latency, output
    std::map<double, float> peaks;
    for (const double r : rates) {
        states[r] = capture_state(r);
        Instance p("com.korvane.toskel");
        ASSERT_TRUE(p.ready() && p.load(states[r]) && p.activate(kRate, 256)) << r;
        korvane_test::StereoBuffers io(256);
        std::vector<float>& out = reference[r].second;
        for (std::uint64_t at = 0; at < end; at += 256) {
            const auto n = std::uint32_t(std::min<std::uint64_t>(256, end - at));
            std::copy_n(in.begin() + std::ptrdiff_t(at), n, io.in_l.begin());
            std::copy_n(in.begin() + std::ptrdiff_t(at), n, io.in_r.begin());
            korvane_test::ParamEvents ev;
            p.process(io, n, ev);
            out.insert(out.end(), io.out_l.begin(), io.out_l.begin() + n);
        }
        reference[r].first = p.compensated;
        float peak = 0.0f;
        for (float v : out) peak = std::max(peak, std::abs(v));
        ASSERT_GT(peak, 0.05f) << r << " Hz: the capture plays too little to compare";
        peaks[r] = peak;
    }
    ASSERT_EQ(reference[48000.0].first, 0u);
    ASSERT_EQ(reference[96000.0].first, 33u);
    ASSERT_EQ(reference[44100.0].first, 37u);

    struct Case {
        double from, to;
    };
    const Case cases[] = {{48000, 44100}, {44100, 48000}, {96000, 44100}, {44100, 96000}};
    const std::uint32_t blocks[] = {61, 256, 1024};
    for (std::size_t k = 0; k < std::size(cases) * 3; ++k) {
        const Case& c = cases[k / 3];
        const auto restart = Restart(k % 3);
        const std::uint32_t block = blocks[k % 3 == 1 ? 2 : (k / 3) % 2];
        char name[160];
        std::snprintf(name, sizeof name, "toskel: a %.0f Hz capture, then a %.0f Hz one loaded while active, blocks "
                      "of %u, restart served %s", c.from, c.to, block, kRestartNames[int(restart)]);
        Instance p("com.korvane.toskel");
        ASSERT_TRUE(p.ready() && p.load(states[c.from]) && p.activate(kRate, block)) << name;
        const std::uint32_t held = p.compensated;
        const std::uint32_t needs = reference[c.to].first;
        const float peak = std::min(peaks[c.from], peaks[c.to]);
        korvane_test::StereoBuffers io(block);
        std::optional<std::uint64_t> loaded, restart_at, restarted;
        for (std::uint64_t at = 0; at < end; at += block) {
            const auto n = std::uint32_t(std::min<std::uint64_t>(block, end - at));
            std::copy_n(in.begin() + std::ptrdiff_t(at), n, io.in_l.begin());
            std::copy_n(in.begin() + std::ptrdiff_t(at), n, io.in_r.begin());
            if (!loaded && at >= load_at) {
                ASSERT_TRUE(p.load(states[c.to])) << name;
                loaded = at;
            }
            korvane_test::ParamEvents ev;
            p.process(io, n, ev);
            // What plays now, and how much later than the reference of its capture.
            const std::vector<float>* expected = nullptr;
            std::uint64_t lag = 0;
            if (restarted) {
                if (at >= *restarted + settle) expected = &reference[c.to].second;
            } else if (!loaded || needs > held) {
                expected = &reference[c.from].second;
            } else if (at >= *loaded + held + frames(0.02) + settle) {
                expected = &reference[c.to].second;
                lag = held - needs;
            }
            for (std::uint32_t j = 0; expected && j < n; ++j) {
                const float want = (*expected)[at + j - lag];
                if (std::abs(io.out_l[j] - want) > 0.03f * peak || io.out_r[j] != io.out_l[j]) {
                    ADD_FAILURE() << name << ": frame " << at + j << " plays " << io.out_l[j] << " where the "
                                  << (expected == &reference[c.to].second ? "new" : "old") << " capture played "
                                  << want << " (the host compensates " << p.compensated << ")";
                    return;
                }
            }
            ASSERT_EQ(p.latency->get(p.plugin), restarted ? needs : held) << name << ": `latency.get` moved while active";
            if (!restarted && !restart_at && p.host.restarts > 0) {
                if (restart == Restart::at_once) restart_at = at + n;
                if (restart == Restart::late) restart_at = at + n + late;
            }
            if (restart_at && !restarted && at + n >= *restart_at) {
                const int changed = p.host.latency_changes;
                p.restart(kRate, block);
                EXPECT_EQ(p.compensated, needs) << name;
                EXPECT_EQ(p.host.latency_changes - changed, needs != held ? 1 : 0) << name;
                restarted = at + n;
            }
        }
        EXPECT_EQ(p.host.restarts > 0, needs != held) << name << ": a restart asked for";
    }
}

}  // namespace

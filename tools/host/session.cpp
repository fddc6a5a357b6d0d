/*
 * Drives one CLAP plug-in as a host does: creates it from a bundle, activates it, plays scripted
 * events and audio through it in blocks, and reads or writes its state and parameters. The calling
 * thread acts as the main thread, while processing runs on an audio thread that is joined before
 * the call returns. A streamed render goes in rounds: next_piece chooses block sizes, process
 * plays them, and finish stops the plug-in's processing and reads its latency. Script frames count
 * from the start of the whole render, so cutting it into pieces does not shift an event.
 */
#include "session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "dsp/registry.h"
#include "support/alloc_count.h"
#include "support/clap_host.h"

namespace host {
namespace {

// Host extensions the plug-ins may ask for; the session records what they ask of it.
const clap_host_latency_t kLatency = {[](const clap_host_t*) {}};
// Rescan, clear and flush requests are accepted and ignored. The functions still have to exist,
// because a plug-in that is given the extension may call them.
const clap_host_params_t kParams = {
    [](const clap_host_t*, clap_param_rescan_flags) {},
    [](const clap_host_t*, clap_id, clap_param_clear_flags) {},
    [](const clap_host_t*) {},
};
const clap_host_state_t kState = {[](const clap_host_t*) {}};
// The callback can capture nothing, so it finds its session through host_data. A null message is
// logged as an empty one.
const clap_host_log_t kLog = {[](const clap_host_t* h, clap_log_severity severity, const char* msg) {
    static_cast<Session*>(h->host_data)->add_log(severity, msg ? msg : "");
}};

// The bundle's plug-in ids are this prefix and the registration row's id.
constexpr std::string_view kKorvaneIdPrefix = "com.korvane.";

// Turns a parameter's key into its id: 32-bit FNV-1a with the top bit cleared, so ids stay within
// 0 to 0x7fffffff. Events, queries and key lookups in this code all use it, so it has to agree
// with the ids the plug-in reports, or no parameter is found by its key.
std::uint32_t fnv1a(const std::string& key) {
    std::uint32_t h = 0x811c9dc5u;
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x01000193u;
    }
    return h & 0x7fffffffu;
}

// The events of one block, sorted by time, as the plug-in reads them.
struct EventList {
    // Each event has a byte buffer of its own, so events of different sizes share one list, and
    // growth of the outer vector leaves the buffers where they are. `in` keeps a pointer to this
    // object: a copied or moved list would still read from the old one.
    std::vector<std::vector<std::uint8_t>> storage;
    clap_input_events_t in{this, [](const clap_input_events_t* l) {
                               return std::uint32_t(static_cast<const EventList*>(l->ctx)->storage.size());
                           },
                           [](const clap_input_events_t* l, std::uint32_t i) {
                               return reinterpret_cast<const clap_event_header_t*>(
                                   static_cast<const EventList*>(l->ctx)->storage[i].data());
                           }};
    // Copies the event's raw bytes, so E must be a plain CLAP event struct that begins with its
    // header. Nothing is sorted here: the caller adds events in order of time.
    template <class E>
    void add(const E& e) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&e);
        storage.emplace_back(p, p + sizeof(E));
    }
};

// Keeps the plug-in's MIDI and note output in a list reserved in advance (the audio thread never grows it).
struct Sink {
    // Null when the output is not wanted, as in a flush: events are then accepted and dropped.
    std::vector<OutEvent>* events = nullptr;
    std::uint64_t block_start = 0;
    clap_output_events_t out{this, [](const clap_output_events_t* list, const clap_event_header_t* h) {
                                 auto* self = static_cast<Sink*>(list->ctx);
                                 // True is also the answer for events that are not kept, since
                                 // false would tell the plug-in that the queue could not take
                                 // them.
                                 if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || !self->events) return true;
                                 OutEvent e;
                                 e.frame = self->block_start + h->time;
                                 if (h->type == CLAP_EVENT_MIDI) {
                                     const auto* m = reinterpret_cast<const clap_event_midi_t*>(h);
                                     e.status = m->data[0];
                                     e.data1 = m->data[1];
                                     e.data2 = m->data[2];
                                 } else if (h->type == CLAP_EVENT_NOTE_ON || h->type == CLAP_EVENT_NOTE_OFF) {
                                     const auto* n = reinterpret_cast<const clap_event_note_t*>(h);
                                     const bool on = h->type == CLAP_EVENT_NOTE_ON;
                                     e.status = std::uint8_t((on ? 0x90 : 0x80) | (n->channel & 15));
                                     e.data1 = std::uint8_t(n->key & 127);
                                     // MIDI has 7 bits for velocity: 0.5 gives 63.5, which rounds
                                     // to 64.
                                     e.data2 = std::uint8_t(std::lround(std::clamp(n->velocity, 0.0, 1.0) * 127.0));
                                 } else {
                                     return true;
                                 }
                                 // The reserved capacity is the limit. An event past it is left
                                 // out, because growing the vector would allocate in the middle of
                                 // a block.
                                 if (self->events->size() < self->events->capacity()) self->events->push_back(e);
                                 return true;
                             }};
};

// Collects what the plug-in writes. Each call takes all n bytes, so a save never meets a short
// write.
struct MemoryOut {
    std::string data;
    clap_ostream_t stream{this, [](const clap_ostream_t* s, const void* p, std::uint64_t n) -> std::int64_t {
                              static_cast<MemoryOut*>(s->ctx)->data.append(static_cast<const char*>(p), n);
                              return std::int64_t(n);
                          }};
};

// Reads from a string it does not own, which must outlive it. A read gives at most what is left,
// then 0 for the end: 10 bytes read 8 at a time come as 8, 2 and 0.
struct MemoryIn {
    const std::string* data;
    std::size_t at = 0;
    clap_istream_t stream{this, [](const clap_istream_t* s, void* p, std::uint64_t n) -> std::int64_t {
                              auto* self = static_cast<MemoryIn*>(s->ctx);
                              n = std::min<std::uint64_t>(n, self->data->size() - self->at);
                              std::memcpy(p, self->data->data() + self->at, n);
                              self->at += n;
                              return std::int64_t(n);
                          }};
};

}  // namespace

// Lists ids in the factory's order. A bundle without a factory gives an empty list, and
// descriptors without an id are skipped.
std::vector<std::string> plugin_ids(const Bundle& bundle) {
    std::vector<std::string> listed;
    if (const clap_plugin_factory_t* factory = bundle.plugin_factory()) {
        for (std::uint32_t i = 0, n = factory->get_plugin_count(factory); i < n; ++i) {
            const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, i);
            if (d && d->id) listed.emplace_back(d->id);
        }
    }
    return listed;
}

// Explains why `id` could not be created, trying the causes in turn: listed but not creatable,
// known to the registry but absent from a bundle that lists too few, or unknown. It expects the
// full id, as full_id gives it, because the listed ids are compared whole.
std::string missing_plugin(const Bundle& bundle, const std::string& id) {
    const std::vector<std::string> listed = plugin_ids(bundle);
    if (std::find(listed.begin(), listed.end(), id) != listed.end()) return "the bundle cannot create " + id;
    std::string names;
    for (const std::string& l : listed) names += (names.empty() ? "" : ", ") + l;
    if (names.empty()) names = "none";
    std::string_view short_id = id;
    if (short_id.starts_with(kKorvaneIdPrefix)) short_id.remove_prefix(kKorvaneIdPrefix.size());
    // Counts only the registrations that have a listing. A bundle with fewer ids than this is
    // taken as a pinned one.
    std::size_t all = 0;
    for (const dsp::Registration& r : dsp::registry()) all += r.listing ? 1 : 0;
    const bool ours = id.starts_with(kKorvaneIdPrefix) && dsp::registration(short_id) != nullptr;
    if (ours && dsp::registration(short_id)->listing && listed.size() < all) {
        // The default build pins one plug-in: the plug-in exists, this bundle only does not list it.
        return "the bundle " + bundle.path() + " does not list " + id + ": it was built pinned to " + names +
               ". Build the bundle that lists all " + std::to_string(all) +
               " plug-ins with ./scripts/run.sh --all (it replaces ~/.clap/Korvane.clap), or use a test tree's "
               "bundle-unpinned/Korvane.clap (e.g. build/release-tests/bundle-unpinned/Korvane.clap)";
    }
    return "the bundle " + bundle.path() + " has no plug-in " + id + ". It lists: " + names;
}

namespace {

// A plug-in id as the bundle lists it: a word without a dot is one of ours.
std::string full_id(const std::string& id) {
    return id.find('.') == std::string::npos ? std::string(kKorvaneIdPrefix) + id : id;
}

bool has_feature(const clap_plugin_descriptor_t& d, std::string_view feature) {
    for (const char* const* f = d.features; f && *f; ++f) {
        if (feature == *f) return true;
    }
    return false;
}

}  // namespace

// Checks an effect and instrument pair before anything is created; an empty string means no
// objection from here. One pass over the factory finds both descriptors and sorts the ids into the
// three lists that the messages quote. A plug-in that has both features is listed as a note
// effect, since that one is tested first.
std::string into_refusal(const Bundle& bundle, const std::string& effect, const std::string& instrument) {
    const clap_plugin_factory_t* factory = bundle.plugin_factory();
    if (!factory) return {};
    const clap_plugin_descriptor_t *from = nullptr, *into = nullptr;
    std::string note_effects, instruments, others;
    for (std::uint32_t i = 0, n = factory->get_plugin_count(factory); i < n; ++i) {
        const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, i);
        if (!d || !d->id) continue;
        if (d->id == full_id(effect)) from = d;
        if (d->id == full_id(instrument)) into = d;
        std::string_view id = d->id;
        if (id.starts_with(kKorvaneIdPrefix)) id.remove_prefix(kKorvaneIdPrefix.size());
        std::string& list = has_feature(*d, "note-effect") ? note_effects
                            : has_feature(*d, "instrument") ? instruments
                                                            : others;
        list += (list.empty() ? "" : ", ") + std::string(id);
    }
    // A plug-in the bundle does not list: the effect's own refusal comes when it is created; an --into is the
    // option's value refused.
    if (!from) return {};
    if (!into) return "--into " + instrument + ": " + missing_plugin(bundle, full_id(instrument));
    const auto what = [](const clap_plugin_descriptor_t& d) {
        return has_feature(d, "note-effect")    ? "a note effect"
               : has_feature(d, "instrument")   ? "an instrument"
               : has_feature(d, "audio-effect") ? "an audio effect"
                                                : "neither a note effect nor an instrument";
    };
    const auto none = [](const std::string& list) { return list.empty() ? std::string("none") : list; };
    if (!has_feature(*from, "note-effect")) {
        return "--into plays a note effect's notes into an instrument: " + effect + " is " + what(*from) +
               ", not a note effect (this bundle's note effects: " + none(note_effects) + ")";
    }
    if (!has_feature(*into, "instrument")) {
        return "--into " + instrument + ": " + instrument + " is " + what(*into) + ", not an instrument; " + effect +
               "'s notes play into one (this bundle's instruments: " + none(instruments) + ")";
    }
    return {};
}

// The tables handed out are constants that live as long as the program, so a plug-in may keep the
// pointer. Null tells it that the host lacks the extension.
const void* Session::host_get_extension(const clap_host_t*, const char* id) {
    if (!id) return nullptr;
    if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &kLatency;
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &kParams;
    if (!std::strcmp(id, CLAP_EXT_STATE)) return &kState;
    if (!std::strcmp(id, CLAP_EXT_LOG)) return &kLog;
    return nullptr;
}

void Session::add_log(clap_log_severity severity, const std::string& line) {
    static constexpr const char* kWords[] = {"debug", "info", "warning", "error", "fatal", "host misbehaving",
                                             "plugin misbehaving"};
    // The words are indexed by severity, so their order must follow CLAP's numbering, from 0 for
    // debug to 6 for a misbehaving plug-in. A number outside that becomes "log".
    const char* word = severity >= 0 && severity < 7 ? kWords[severity] : "log";
    // CLAP lets a plug-in log from any thread, so a line can arrive while log_lines copies the
    // list.
    const std::lock_guard<std::mutex> lock(log_mutex_);
    log_.push_back(std::string(word) + ": " + line);
}

std::vector<std::string> Session::log_lines() const {
    const std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
}

// Builds the session on the heap before the plug-in exists, because the plug-in is given the
// address of host_ and the callbacks reach the session through host_data: neither may move
// afterwards. On failure it returns null with `error` set.
std::unique_ptr<Session> Session::create(const Bundle& bundle, const std::string& plugin_id, std::string& error) {
    const clap_plugin_factory_t* factory = bundle.plugin_factory();
    if (!factory) {
        error = "the bundle has no plug-in factory";
        return nullptr;
    }
    std::unique_ptr<Session> s(new Session());
    s->host_ = korvane_test::plain_host(s.get(), "korvane-host");
    s->host_.version = "1.0.0";
    s->host_.get_extension = host_get_extension;
    // The test host counts a restart request and plays on, compensating the latency it read at activation.
    s->host_.request_restart = [](const clap_host_t* h) {
        static_cast<Session*>(h->host_data)->restarts_.fetch_add(1, std::memory_order_acq_rel);
    };
    // A plug-in may ask from any thread, so this only raises a flag. The call itself is made by
    // serve_main_thread, on the thread that plays the main one.
    s->host_.request_callback = [](const clap_host_t* h) {
        static_cast<Session*>(h->host_data)->callback_requested_.store(true, std::memory_order_release);
    };
    const std::string full = full_id(plugin_id);
    s->plugin_ = factory->create_plugin(factory, &s->host_, full.c_str());
    if (!s->plugin_) {
        error = missing_plugin(bundle, full);
        return nullptr;
    }
    // CLAP wants a plug-in destroyed even when its init fails. Returning here does that, since the
    // session's destructor runs and plugin_ is already set.
    if (!s->plugin_->init(s->plugin_)) {
        error = full + ": init failed";
        return nullptr;
    }
    return s;
}

// plugin_ is null when creation failed. Otherwise the order matters: CLAP requires a plug-in to be
// inactive when it is destroyed, and a callback still pending can be served only while it exists.
Session::~Session() {
    if (!plugin_) return;
    deactivate();
    serve_main_thread();
    plugin_->destroy(plugin_);
}

// False both when the plug-in has no render extension and when it turns the mode down.
bool Session::set_render_offline(bool offline) {
    auto* render = static_cast<const clap_plugin_render_t*>(plugin_->get_extension(plugin_, CLAP_EXT_RENDER));
    return render && render->set(plugin_, offline ? CLAP_RENDER_OFFLINE : CLAP_RENDER_REALTIME);
}

// CLAP activates only an inactive plug-in, so an active one is deactivated first. It is promised
// blocks of 1 to max_frames frames, so a render's block option must not exceed that. process uses
// the rate kept here to turn frames into song seconds.
bool Session::activate(double sample_rate, std::uint32_t max_frames) {
    if (active_) deactivate();
    rate_ = sample_rate;
    active_ = plugin_->activate(plugin_, sample_rate, 1, max_frames);
    return active_;
}

void Session::deactivate() {
    if (!active_) return;
    plugin_->deactivate(plugin_);
    active_ = false;
}

// The exchange clears the flag before the call, so a request made during on_main_thread stays set
// for the next round instead of being lost.
void Session::serve_main_thread() {
    if (callback_requested_.exchange(false, std::memory_order_acq_rel)) plugin_->on_main_thread(plugin_);
}

// Lets the plug-in take in pending changes without rendering any audio. While a plug-in is active,
// CLAP assigns flush to the audio thread, so each flush runs on a thread of its own, joined before
// the main thread answers. An inactive plug-in, or one without flush, gets only its pending
// callback.
void Session::settle() {
    serve_main_thread();
    auto* params = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    if (!active_ || !params || !params->flush) return;
    EventList none;
    Sink sink;
    // What the audio thread takes in can ask the main thread for more (a tail worked out for values that moved
    // again after the last ask): flush and serve until the plug-in asks for nothing. Each round answers one
    // ask, and the values no longer move, so two or three rounds do.
    constexpr int kRounds = 16;
    // The limit ends the loop for a plug-in that asks again after every flush.
    for (int round = 0; round < kRounds; ++round) {
        std::thread audio([&] { params->flush(plugin_, &none.in, &sink.out); });
        audio.join();
        if (!callback_requested_.load(std::memory_order_acquire)) break;
        serve_main_thread();
    }
}

struct StreamRender::Random {
    std::mt19937 engine;
};

// The session must outlive the render, because the destructor still stops its plug-in. The
// generator starts from the seed in the options, so the same seed and options draw the same block
// sizes again.
StreamRender::StreamRender(Session& session, std::vector<ScriptEvent> script, const RenderOptions& options,
                           std::uint64_t frames)
    : session_(session), script_(std::move(script)), options_(options), total_(frames),
      rng_(std::make_unique<Random>(Random{std::mt19937(options.seed)})) {
    // A stable sort keeps the script's order among events of the same frame: a parameter written
    // before a note at frame 0 also reaches the plug-in before it.
    std::stable_sort(script_.begin(), script_.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
    // Reserved once: the audio thread never grows it.
    totals_.events.reserve(std::size_t(1) << 20);
}

StreamRender::~StreamRender() { finish(); }

// Chooses the blocks of the next piece and returns their length in frames, 0 once the render is
// over. The first block is taken even if it is longer than `about`. With blocks of 512, a total of
// 1200 and `about` 1000, the pieces are 512 and then 688 (512 + 176). The position moves on only
// in process, so each piece is played before the next is chosen. options_.block must be at least
// 1.
std::size_t StreamRender::next_piece(std::size_t about) {
    piece_.clear();
    std::size_t sum = 0;
    while (at_ + sum < total_) {
        // Sizes are drawn in the order one render of the whole draws them; one drawn past the piece waits for the
        // next.
        if (drawn_ == 0) drawn_ = options_.random_blocks ? 1 + rng_->engine() % options_.block : options_.block;
        // The last block is cut to the frames that remain.
        const auto n = std::uint32_t(std::min<std::uint64_t>(drawn_, total_ - at_ - sum));
        if (!piece_.empty() && sum + n > about) break;
        piece_.push_back(n);
        sum += n;
        drawn_ = 0;
    }
    return sum;
}

// Sorts only the events not yet given to a block; those before next_event_ are done and have to
// stay in front. An event whose frame has already passed is played at the start of the next block.
void StreamRender::add(const std::vector<ScriptEvent>& more) {
    script_.insert(script_.end(), more.begin(), more.end());
    std::stable_sort(script_.begin() + std::ptrdiff_t(next_event_), script_.end(),
                     [](const auto& a, const auto& b) { return a.frame < b.frame; });
}

// Plays the piece that next_piece chose. Both inputs, and the sidechain unless it is null, must
// hold as many frames as it returned; the outputs are resized to that length. Events are first
// sorted into blocks on the calling thread, which then acts as the main thread while a second one
// processes.
void StreamRender::process(const float* left, const float* right, const float* sidechain,
                           std::vector<float>& out_left, std::vector<float>& out_right) {
    std::size_t piece = 0;
    for (const std::uint32_t n : piece_) piece += n;
    out_left.assign(piece, 0.0f);
    out_right.assign(piece, 0.0f);
    in_left_.assign(left, left + piece);
    in_right_.assign(right, right + piece);
    const clap_plugin_t* const plugin = session_.plugin_;

    // Everything a block needs is prepared here, so the audio thread allocates nothing of the host's own.
    struct Prepared {
        std::uint64_t start;  // in the whole render
        std::uint32_t offset, frames;  // in the piece
        EventList events;
        std::vector<const ScriptEvent*> loads;
        bool reset = false;  // the host resets the plug-in before the block
    };
    std::deque<Prepared> blocks;  // a deque never moves its elements: event lists point at themselves
    std::uint64_t at = at_;
    for (const std::uint32_t n : piece_) {
        Prepared& b = blocks.emplace_back();
        b.start = at;
        b.offset = std::uint32_t(at - at_);
        b.frames = n;
        // Takes the events that start before the block ends and makes their frames relative to it:
        // frame 700 in a block that starts at 512 gets time 188. next_event_ keeps its place
        // between blocks and pieces, so each event is handed over once.
        for (; next_event_ < script_.size() && script_[next_event_].frame < at + n; ++next_event_) {
            const ScriptEvent& e = script_[next_event_];
            const auto time = std::uint32_t(e.frame > at ? e.frame - at : 0);
            if (e.kind == ScriptEvent::Kind::param) {
                clap_event_param_value_t p{};
                p.header = {sizeof(p), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
                p.param_id = fnv1a(e.key);
                // In CLAP -1 matches everything, so the value is set for the parameter as a whole
                // and not for a single note, port, channel or key.
                p.note_id = p.port_index = p.channel = p.key = -1;
                p.value = e.value;
                b.events.add(p);
            } else if (e.kind == ScriptEvent::Kind::load_state) {
                // Points into script_, which must not change until the blocks are played. A load
                // has no time within its block: it is done before the block starts.
                b.loads.push_back(&e);
            } else if (e.kind == ScriptEvent::Kind::reset) {
                b.reset = true;
            } else if (e.kind == ScriptEvent::Kind::midi || e.midi) {
                clap_event_midi_t m{};
                m.header = {sizeof(m), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
                // The MIDI event's port is unsigned, so a negative port of the script becomes port
                // 0.
                m.port_index = std::uint16_t(std::max(e.port, 0));
                if (e.kind == ScriptEvent::Kind::midi) {
                    std::copy(std::begin(e.message), std::end(e.message), m.data);
                } else {
                    const bool on = e.kind == ScriptEvent::Kind::note_on;
                    m.data[0] = std::uint8_t((on ? 0x90 : 0x80) | (e.channel & 0x0F));
                    m.data[1] = std::uint8_t(e.note & 0x7F);
                    // In MIDI a note-on with velocity 0 means note-off, so a note-on is held to at
                    // least 1: 0.001 would round to 0 and is sent as 1. A note-off may carry 0.
                    m.data[2] = std::uint8_t(std::clamp(std::lround(e.value * 127.0), on ? 1L : 0L, 127L));
                }
                b.events.add(m);
            } else {
                clap_event_note_t note{};
                // A choke flag changes only what would be a note-off; a note-on stays a note-on.
                const std::uint16_t type = e.kind == ScriptEvent::Kind::note_on ? CLAP_EVENT_NOTE_ON
                                           : e.choke                         ? CLAP_EVENT_NOTE_CHOKE
                                                                             : CLAP_EVENT_NOTE_OFF;
                note.header = {sizeof(note), time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
                note.note_id = e.note_id;
                note.port_index = std::int16_t(e.port);
                note.channel = std::int16_t(e.channel);
                note.key = std::int16_t(e.note);
                note.velocity = e.value;
                b.events.add(note);
            }
        }
        at += n;
    }

    std::atomic<std::size_t> done{0};
    std::atomic<bool> finished{false};
    Sink sink;
    sink.events = &totals_.events;
    clap_event_transport_t transport{};
    transport.header = {sizeof(transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | (options_.playing ? CLAP_TRANSPORT_IS_PLAYING : 0);
    transport.tempo = options_.tempo;
    transport.tsig_num = 4;
    transport.tsig_denom = 4;
    // State loads happen on the main thread between blocks, as a host's do; the audio thread waits for them.
    std::atomic<std::size_t> load_gate{0};
    // CLAP expects start_processing before the first block and on the audio thread. Later pieces
    // skip it and carry on the same run, so the plug-in is not restarted between pieces.
    const bool start = !started_;
    started_ = true;

    const auto t0 = std::chrono::steady_clock::now();
    std::thread audio([&] {
        if (start) plugin->start_processing(plugin);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            Prepared& b = blocks[i];
            // load_gate holds the number of blocks whose loads are done, so block i may go on once
            // it is above i. The acquire here pairs with the release on the main thread, which
            // makes the loaded state visible before the block is processed.
            if (!b.loads.empty()) {
                while (load_gate.load(std::memory_order_acquire) <= i) std::this_thread::yield();
            }
            float* ins[2] = {in_left_.data() + b.offset, in_right_.data() + b.offset};
            float* outs[2] = {out_left.data() + b.offset, out_right.data() + b.offset};
            clap_audio_buffer_t in_bufs[2]{};
            clap_audio_buffer_t& in_buf = in_bufs[0];
            in_buf.data32 = ins;
            in_buf.channel_count = 2;
            float* keys[2] = {nullptr, nullptr};
            if (sidechain) {
                // One mono key feeds both channels of the second input port. The cast is there
                // because CLAP's buffer type has no const samples.
                keys[0] = keys[1] = const_cast<float*>(sidechain) + b.offset;
                in_bufs[1].data32 = keys;
                in_bufs[1].channel_count = 2;
            }
            clap_audio_buffer_t out_buf{};
            out_buf.data32 = outs;
            out_buf.channel_count = 2;
            clap_process_t pr{};
            // Steady time counts from start_frame and does not depend on the song position set
            // below.
            pr.steady_time = std::int64_t(options_.start_frame + b.start);
            pr.frames_count = b.frames;
            if (options_.song_zero) {
                transport.flags |= CLAP_TRANSPORT_HAS_SECONDS_TIMELINE;
                // Both numbers become doubles before the subtraction, because an unsigned
                // difference would wrap for blocks ahead of song_zero. At 48 kHz with song_zero at
                // 48000, the block at frame 0 lies at -1 second. CLAP takes the result as a
                // fixed-point integer, hence the factor.
                const double seconds = (double(b.start) - double(*options_.song_zero)) / session_.rate_;
                transport.song_pos_seconds = std::llround(seconds * double(CLAP_SECTIME_FACTOR));
            }
            pr.transport = &transport;
            pr.audio_inputs = in_bufs;
            pr.audio_inputs_count = sidechain ? 2 : 1;
            pr.audio_outputs = &out_buf;
            pr.audio_outputs_count = 1;
            pr.in_events = &b.events.in;
            // The plug-in gives event times within the block; the sink adds this start to get
            // frames of the whole render.
            sink.block_start = b.start;
            pr.out_events = &sink.out;
            // Counting is on only around the plug-in's reset and process, so the host's own work
            // in this loop stays out of the figures.
            if (options_.count_allocations) alloc_count::count_this_thread(true);
            if (b.reset) plugin->reset(plugin);
            plugin->process(plugin, &pr);
            if (options_.count_allocations) alloc_count::count_this_thread(false);
            // Tells the main thread that i + 1 blocks are finished, so the loads of the block
            // after this one may run.
            done.store(i + 1, std::memory_order_release);
        }
        finished.store(true, std::memory_order_release);
    });

    const alloc_count::Totals before = alloc_count::totals();
    std::size_t served = 0;
    // Plays the main thread until the audio thread ends: serves callbacks, opens the gate for
    // blocks whose turn has come, then sleeps. With no block done it opens block 0, with one done
    // block 1. A load therefore runs only while the audio thread waits for it, never during
    // process. The gate also moves past blocks without loads, or a later load would never be
    // reached.
    while (!finished.load(std::memory_order_acquire)) {
        session_.serve_main_thread();
        const std::size_t d = done.load(std::memory_order_acquire);
        // Loads scheduled for block d run once the audio thread has finished the block before it.
        while (served < blocks.size() && served <= d) {
            for (const ScriptEvent* e : blocks[served].loads) {
                // A refused state does not stop the render; its key and frame are kept in the
                // totals.
                if (!session_.load_state(e->state)) totals_.refused_states.emplace_back(e->key, e->frame);
            }
            load_gate.store(served + 1, std::memory_order_release);
            ++served;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(options_.main_thread_pause_us));
    }
    audio.join();
    // The last block may ask for a callback after the loop's final look at the flag, so the flag
    // is checked once more after the join.
    session_.serve_main_thread();
    const alloc_count::Totals after = alloc_count::totals();
    totals_.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    totals_.blocks += blocks.size();
    // The difference between two readings belongs to this piece, and the pieces add up over the
    // render.
    totals_.allocations += after.allocations - before.allocations;
    totals_.frees += after.frees - before.frees;
    // The position moves on only here, as the block offsets above are measured from the old one.
    // With the piece cleared, a call to process without a new next_piece plays no frames.
    at_ = at;
    piece_.clear();
}

// Takes effect once, whether the caller or the destructor comes first. If no piece was played,
// processing is started just to be stopped, so stop_processing has a start to match. Both calls
// belong to CLAP's audio thread, hence the thread for so little work.
void StreamRender::finish() {
    if (finished_) return;
    finished_ = true;
    const clap_plugin_t* const plugin = session_.plugin_;
    const bool start = !started_;
    const auto t0 = std::chrono::steady_clock::now();
    const alloc_count::Totals before = alloc_count::totals();
    std::thread audio([&] {
        if (start) plugin->start_processing(plugin);
        plugin->stop_processing(plugin);
    });
    audio.join();
    session_.serve_main_thread();
    const alloc_count::Totals after = alloc_count::totals();
    totals_.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    totals_.allocations += after.allocations - before.allocations;
    totals_.frees += after.frees - before.frees;
    totals_.latency = session_.latency();
}

// Renders everything as one piece: with `about` equal to the total, next_piece takes every block.
// The shorter input sets the length, and a sidechain must hold at least that many frames. The
// audio is collected apart from the stream's totals and moved into them at the end.
RenderResult Session::render(const std::vector<float>& in_left, const std::vector<float>& in_right,
                             const std::vector<ScriptEvent>& script, const RenderOptions& options) {
    const std::size_t total = std::min(in_left.size(), in_right.size());
    StreamRender stream(*this, script, options, total);
    RenderResult result;
    stream.next_piece(total);
    stream.process(in_left.data(), in_right.data(), options.sidechain ? options.sidechain->data() : nullptr,
                   result.left, result.right);
    stream.finish();
    RenderResult counts = stream.totals();
    counts.left = std::move(result.left);
    counts.right = std::move(result.right);
    return counts;
}

// Makes a script from recorded output, so that one plug-in's notes can be played into another. The
// order stays as it was, and messages other than notes are left out.
std::vector<ScriptEvent> notes_script(const std::vector<OutEvent>& events) {
    std::vector<ScriptEvent> script;
    for (const OutEvent& e : events) {
        // The low four bits are the channel, so 0x93 counts as a note-on just as 0x90 does.
        const std::uint8_t kind = e.status & 0xF0;
        if (kind != 0x90 && kind != 0x80) continue;
        ScriptEvent s;
        // A note-on with velocity 0 is a note-off in MIDI and becomes one here.
        s.kind = kind == 0x90 && e.data2 > 0 ? ScriptEvent::Kind::note_on : ScriptEvent::Kind::note_off;
        s.frame = e.frame;
        s.note = e.data1;
        s.value = double(e.data2) / 127.0;
        script.push_back(s);
    }
    return script;
}

// None when the plug-in has no state extension or its save fails. An empty string is a different
// answer: a save that succeeded and wrote nothing.
std::optional<std::string> Session::save_state() {
    auto* st = static_cast<const clap_plugin_state_t*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
    if (!st) return std::nullopt;
    MemoryOut out;
    if (!st->save(plugin_, &out.stream)) return std::nullopt;
    return out.data;
}

// The plug-in reads straight from `bytes` during the call. process calls this on the main thread
// between two blocks, with the plug-in still active; false means that there is no state extension
// or that the state was refused.
bool Session::load_state(const std::string& bytes) {
    auto* st = static_cast<const clap_plugin_state_t*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
    if (!st) return false;
    MemoryIn in{&bytes};
    return st->load(plugin_, &in.stream);
}

// A plug-in without the latency extension counts as having none.
std::uint32_t Session::latency() const {
    auto* l = static_cast<const clap_plugin_latency_t*>(plugin_->get_extension(plugin_, CLAP_EXT_LATENCY));
    return l ? l->get(plugin_) : 0;
}

// None means that the plug-in does not report a tail, which is not the same as reporting one of 0
// frames.
std::optional<std::uint32_t> Session::tail() const {
    auto* t = static_cast<const clap_plugin_tail_t*>(plugin_->get_extension(plugin_, CLAP_EXT_TAIL));
    if (!t) return std::nullopt;
    return t->get(plugin_);
}

// Reads the value only to learn whether the plug-in knows the id; the value itself is dropped.
std::optional<clap_id> Session::param_id(const std::string& key) const {
    auto* p = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    if (!p) return std::nullopt;
    const clap_id id = fnv1a(key);
    double v;
    if (!p->get_value(plugin_, id, &v)) return std::nullopt;
    return id;
}

// Works only while the plug-in is inactive, when CLAP lets the main thread call flush; during a
// render, values go in as script events. True means that the event was handed over: the value is
// not read back.
bool Session::set_param(const std::string& key, double value) {
    auto* p = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    const std::optional<clap_id> id = param_id(key);
    if (active_ || !p || !p->flush || !id) return false;
    clap_event_param_value_t e{};
    e.header.size = sizeof e;
    e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    e.header.type = CLAP_EVENT_PARAM_VALUE;
    e.param_id = *id;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    EventList list;
    list.add(e);
    Sink sink;
    p->flush(plugin_, &list.in, &sink.out);
    return true;
}

std::optional<double> Session::param_value(const std::string& key) const {
    auto* p = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    double v;
    if (!p || !p->get_value(plugin_, fnv1a(key), &v)) return std::nullopt;
    return v;
}

std::optional<double> Session::param_from_text(const std::string& key, const std::string& text) const {
    auto* p = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    double v;
    if (!p || !p->text_to_value(plugin_, fnv1a(key), text.c_str(), &v)) return std::nullopt;
    return v;
}

// Writes the part of a message that says which values a parameter takes, from what the plug-in
// reports about it. The cases run from unknown through continuous and choices to switches and
// plain whole numbers, and the first that fits decides.
std::string Session::param_accepts(const std::string& key) const {
    auto* p = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    const clap_id id = fnv1a(key);
    clap_param_info_t info{};
    bool found = false;
    for (std::uint32_t i = 0, n = p ? p->count(plugin_) : 0; i < n && !found; ++i) {
        // The loop stops at the match, so `info` still describes that parameter afterwards. A null
        // `p` gives a count of 0 and ends in the "not one of" answer, so the code below may use
        // `p` freely.
        found = p->get_info(plugin_, i, &info) && info.id == id;
    }
    if (!found) return "it is not one of the plug-in's parameters";
    // The plug-in's own wording of a value, or the bare number if it offers none.
    const auto text = [&](double v) {
        char out[256] = "";
        if (!p->value_to_text || !p->value_to_text(plugin_, id, v, out, sizeof out)) return fmt::format("{}", v);
        return std::string(out);
    };
    const auto whole = [](double v) { return fmt::format("{}", std::int64_t(std::llround(v))); };
    const std::string from = text(info.min_value), to = text(info.max_value);
    if (!(info.flags & CLAP_PARAM_IS_STEPPED)) return "it takes a number from " + from + " to " + to;
    const double steps = std::round(info.max_value) - std::round(info.min_value);
    // A choice: its value names, when the plug-in shows its values by name.
    if ((info.flags & CLAP_PARAM_IS_ENUM) && steps >= 1 && steps <= 64) {
        std::vector<std::string> names;
        bool named = false;
        for (double v = std::round(info.min_value); v <= std::round(info.max_value); v += 1.0) {
            names.push_back(text(v));
            // One value whose text differs from its plain number is enough to call the choice
            // named. If the texts are just 0, 1 and 2, listing them would say no more than the
            // range does.
            named = named || names.back() != whole(v);
        }
        if (named) {
            std::string list;
            for (std::size_t k = 0; k < names.size(); ++k) {
                // Three names are joined as "A, B or C".
                list += (k == 0 ? "" : k + 1 == names.size() ? " or " : ", ") + names[k];
            }
            return "it takes one of its value names: " + list;
        }
        std::string said = "it takes a whole number from " + from + " to " + to;
        std::string_view plugin_id = plugin_->desc->id;
        if (plugin_id.starts_with(kKorvaneIdPrefix)) plugin_id.remove_prefix(kKorvaneIdPrefix.size());
        // A choice shown only as numbers says little, so the help text of the parameter's registry
        // row is added when there is one.
        if (const dsp::BuiltinInfo* row_info = dsp::builtin_info(plugin_id)) {
            for (const dsp::ParamSpec& row : row_info->params) {
                if (row.name == key && !row.help.empty()) said += " (" + key + ": " + std::string(row.help) + ")";
            }
        }
        return said;
    }
    // Two steps whose upper one reads "On" make a switch.
    if (steps == 1 && text(info.max_value) == "On") return "it takes on or off (1 or 0)";
    return "it takes a whole number from " + from + " to " + to;
}

// The plug-in reports ids and names but no keys, and a hash cannot be turned back. So the known
// keys are hashed and compared with each id, and the result follows the plug-in's own order. A
// parameter that no key matches appears as its name in brackets, so it is not lost from the list.
std::vector<std::string> Session::param_keys() const {
    std::vector<std::string> keys;
    auto* p = static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    if (!p) return keys;
    // This key is tried for every plug-in, whether or not its registry rows name it.
    std::vector<std::string> candidates = {"sc_external"};
    std::string_view id = plugin_->desc->id;
    if (id.starts_with(kKorvaneIdPrefix)) id.remove_prefix(kKorvaneIdPrefix.size());
    if (const dsp::BuiltinInfo* info = dsp::builtin_info(id)) {
        for (const dsp::ParamSpec& row : info->params) candidates.emplace_back(row.name);
    }
    for (std::uint32_t i = 0, n = p->count(plugin_); i < n; ++i) {
        clap_param_info_t info{};
        if (!p->get_info(plugin_, i, &info)) continue;
        const auto key = std::find_if(candidates.begin(), candidates.end(),
                                      [&](const std::string& k) { return fnv1a(k) == info.id; });
        if (key != candidates.end()) {
            keys.push_back(*key);
        } else {
            keys.emplace_back("[");
            keys.back().append(info.name).append("]");
        }
    }
    return keys;
}

}  // namespace host

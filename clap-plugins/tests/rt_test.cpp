// The audio-thread bridge driven directly with probe processors: sub-blocks, events, transport, ports,
// tails and allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "desc.h"
#include "params.h"
#include "rt/rt.h"
#include "support/alloc_count.h"

namespace {

// What a probe saw in one process call.
struct Call {
    std::uint32_t frames;
    double tempo;
    std::uint32_t num, den;
    std::uint64_t position;
    bool sidechain;
    std::vector<dsp::MidiEvent> events;
    std::size_t changes_before;  // single parameter changes the probe had taken when this call began
};

// A test processor: writes a constant into its output (or passes its input when `constant` is NaN) and
// records its calls into storage reserved up front. The recording vectors are reserved so that the bridge's
// own allocations can be counted separately.
class Probe final : public dsp::Processor {
public:
    explicit Probe(float constant = NAN, std::size_t latency = 0) : constant_(constant), latency_(latency) {
        calls.reserve(20000);
        real.reserve(20000);
    }
    void prepare(std::size_t, float) override {}
    void set_params(const dsp::ParamMap&) override { ++full_maps; }
    bool set_param_real(std::size_t index, double value) noexcept override {
        if (real.size() < real.capacity()) real.push_back({index, value});
        return accept_real;
    }
    void process(std::span<float> l, std::span<float> r, const dsp::ProcessCtx& ctx) noexcept override {
        if (record && calls.size() < calls.capacity()) {
            Call c{std::uint32_t(l.size()), ctx.tempo, ctx.time_sig.num, ctx.time_sig.den, ctx.position,
                   ctx.sidechain.has_value(), {}, real.size()};
            if (!ctx.events.empty()) c.events.assign(ctx.events.begin(), ctx.events.end());
            calls.push_back(std::move(c));
        }
        if (!std::isnan(constant_)) {
            std::fill(l.begin(), l.end(), constant_);
            std::fill(r.begin(), r.end(), constant_);
        }
        if (bad_calls > 0 && !l.empty()) {
            --bad_calls;
            r[r.size() / 2] = NAN;
        }
    }
    // A note effect's call, recorded as a process call.
    void process_midi(std::uint32_t frames, const dsp::ProcessCtx& ctx, std::span<const dsp::MidiEvent> events,
                      std::uint8_t, dsp::MidiOut&) noexcept override {
        if (record && calls.size() < calls.capacity()) {
            Call c{frames, ctx.tempo, ctx.time_sig.num, ctx.time_sig.den, ctx.position, false, {}, real.size()};
            c.events.assign(events.begin(), events.end());
            calls.push_back(std::move(c));
        }
    }
    void reset() noexcept override { ++resets; }
    std::size_t latency() const noexcept override { return latency_; }
    std::shared_ptr<dsp::tap::FxTap> tap() override { return nullptr; }

    bool record = true;
    bool accept_real = true;
    int bad_calls = 0;  // the next this many calls put one NaN into the right channel
    int full_maps = 0;
    int resets = 0;
    std::vector<Call> calls;
    std::vector<std::pair<std::size_t, double>> real;

private:
    float constant_;
    std::size_t latency_;
};

std::size_t row_index(std::string_view id) { return desc::find(std::string("com.korvane.") + std::string(id))->first; }

// Host-side plumbing: buffers, event lists and a transport, as a host hands them over.
struct Block {
    std::vector<float> in_l, in_r, out_l, out_r;
    float* in_ptrs[2];
    float* out_ptrs[2];
    clap_audio_buffer_t in_port{}, out_port{};
    std::vector<std::vector<std::uint8_t>> events;
    std::vector<std::vector<std::uint8_t>> sent;
    clap_input_events_t in_events{};
    clap_output_events_t out_events{};
    clap_event_transport_t transport{};
    clap_process_t process{};

    explicit Block(std::uint32_t frames, std::uint32_t out_channels = 2)
        : in_l(frames, 0.25f), in_r(frames, -0.25f), out_l(frames, 9.0f), out_r(frames, 9.0f) {
        in_ptrs[0] = in_l.data();
        in_ptrs[1] = in_r.data();
        out_ptrs[0] = out_l.data();
        out_ptrs[1] = out_r.data();
        in_port.data32 = in_ptrs;
        in_port.channel_count = 2;
        out_port.data32 = out_ptrs;
        out_port.channel_count = out_channels;
        in_events.ctx = this;
        in_events.size = [](const clap_input_events_t* l) {
            return std::uint32_t(static_cast<Block*>(l->ctx)->events.size());
        };
        in_events.get = [](const clap_input_events_t* l, std::uint32_t i) {
            return reinterpret_cast<const clap_event_header_t*>(static_cast<Block*>(l->ctx)->events[i].data());
        };
        out_events.ctx = this;
        out_events.try_push = [](const clap_output_events_t* l, const clap_event_header_t* h) {
            auto* b = static_cast<Block*>(l->ctx);
            const auto* p = reinterpret_cast<const std::uint8_t*>(h);
            b->sent.emplace_back(p, p + h->size);
            return true;
        };
        process.frames_count = frames;
        process.audio_inputs = &in_port;
        process.audio_inputs_count = 1;
        process.audio_outputs = &out_port;
        process.audio_outputs_count = 1;
        process.in_events = &in_events;
        process.out_events = &out_events;
    }

    template <class E>
    void add(const E& e) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&e);
        events.emplace_back(p, p + sizeof(E));
    }
    void param(std::uint32_t time, std::uint32_t id, double value) {
        clap_event_param_value_t e{};
        e.header = {sizeof(e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = id;
        e.note_id = e.port_index = e.channel = e.key = -1;
        e.value = value;
        add(e);
    }
    void note(std::uint16_t type, std::uint32_t time, std::int16_t key, double velocity, std::int16_t channel = 0,
              std::int32_t note_id = -1, std::int16_t port = 0) {
        clap_event_note_t e{};
        e.header = {sizeof(e), time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
        e.note_id = note_id;
        e.port_index = port;
        e.channel = channel;
        e.key = key;
        e.velocity = velocity;
        add(e);
    }
    void midi(std::uint32_t time, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint16_t port = 0) {
        clap_event_midi_t e{};
        e.header = {sizeof(e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
        e.port_index = port;
        e.data[0] = a;
        e.data[1] = b;
        e.data[2] = c;
        add(e);
    }
};

// A bridge around a probe for one plug-in row.
struct Bench {
    std::size_t row;
    const params::Table& table;
    rt::Shared shared;
    std::shared_ptr<plugin::Rings> rings = std::make_shared<plugin::Rings>();
    rt::GuiRing gui;
    Probe* probe;
    std::unique_ptr<rt::Rt> bridge;
    int callbacks = 0;
    clap_host_t host{};

    explicit Bench(std::string_view id, std::unique_ptr<Probe> p = std::make_unique<Probe>(), float rate = 48000.0f)
        : row(row_index(id)), table(params::table(row)), shared(table), probe(p.get()) {
        host.clap_version = CLAP_VERSION_INIT;
        host.host_data = this;
        host.request_callback = [](const clap_host_t* h) { ++static_cast<Bench*>(h->host_data)->callbacks; };
        host.request_process = [](const clap_host_t*) {};
        host.request_restart = [](const clap_host_t*) {};
        auto live = std::make_unique<plugin::LiveProcessor>();
        live->params = table.param_map(shared.values());
        live->processor = std::move(p);
        bridge = std::make_unique<rt::Rt>(desc::rows()[row], table, std::move(live), rings, false, rate, 0, nullptr);
    }
    void run(Block& b) { bridge->process(shared, &host, b.process, gui); }
    std::vector<std::uint32_t> frames() const {
        std::vector<std::uint32_t> f;
        for (const Call& c : probe->calls) f.push_back(c.frames);
        return f;
    }
    std::uint32_t id_of(std::string_view key) const { return table.defs[*table.index_by_name(key)].id; }
};

TEST(RtSubBlocks, SplitAtParameterEventsOnTheGrid) {
    struct Case {
        std::uint32_t frames;
        std::vector<std::uint32_t> event_times;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {256, {37}, {32, 224}},
        {3000, {}, {1024, 1024, 952}},
        {256, {5}, {256}},  // frames 1 to 15 apply from frame 0
        {2048, {1040, 1500}, {1024, 16, 448, 560}},
        {64, {500}, {48, 16}},  // capped to the last frame (63), which lies on the grid at 48
    };
    for (const Case& c : cases) {
        Bench bench("compressor");
        Block b(c.frames);
        for (std::uint32_t t : c.event_times) b.param(t, bench.id_of("ratio"), 4.0);
        bench.run(b);
        EXPECT_EQ(bench.frames(), c.expected) << c.frames;
        EXPECT_EQ(bench.probe->real.size(), c.event_times.size());
    }
}

TEST(RtSubBlocks, ChangeReachesTheProcessorAtItsSubBlock) {
    Bench bench("compressor", std::make_unique<Probe>(NAN));
    Block b(256);
    b.param(37, bench.id_of("threshold_db"), -30.0);
    bench.run(b);
    ASSERT_EQ(bench.probe->real.size(), 1u);
    EXPECT_EQ(bench.probe->real[0].first, *bench.table.index_by_name("threshold_db"));
    EXPECT_EQ(bench.probe->real[0].second, -30.0);
    EXPECT_EQ(bench.shared.value(*bench.table.index_by_name("threshold_db")), -30.0);
    EXPECT_EQ(bench.bridge->live().params.at("threshold_db"), -30.0);
    // A processor that refuses single changes gets the whole map once.
    Bench refusing("compressor");
    refusing.probe->accept_real = false;
    Block b2(64);
    b2.param(0, refusing.id_of("ratio"), 5.0);
    b2.param(0, refusing.id_of("mix"), 0.5);
    refusing.run(b2);
    EXPECT_EQ(refusing.probe->full_maps, 1);
}

TEST(RtSubBlocks, ZeroFramesStillAppliesChanges) {
    Bench bench("compressor");
    Block b(0);
    b.param(12, bench.id_of("ratio"), 7.0);
    b.transport.flags = CLAP_TRANSPORT_IS_PLAYING;
    b.process.transport = &b.transport;
    bench.run(b);
    EXPECT_TRUE(bench.probe->calls.empty());
    EXPECT_EQ(bench.probe->real.size(), 1u);
    EXPECT_EQ(bench.bridge->position(), 0u);
}

// A change and a note at the same frame: the change is applied before the sub-block that plays the note, and
// every note lands inside its own sub-block, whether the frame falls on a split or inside a sub-block.
TEST(RtSubBlocks, NoteAtAChangeFollowsItAndStaysInsideItsSubBlock) {
    struct Case {
        std::uint32_t frames;
        std::uint32_t change_at;  // a single parameter change
        std::uint32_t note_at;
        std::size_t call;         // the sub-block that must play the note
        std::uint32_t offset;     // and the note's offset in it
    };
    const Case cases[] = {
        {256, 64, 64, 1, 0},     // both on a split
        {256, 40, 40, 1, 8},     // the change splits at 32; the note is inside the second sub-block
        {256, 64, 63, 0, 63},    // the frame before a split stays in the first sub-block
        {2048, 1500, 1024, 1, 0},  // on a split by the longest sub-block, before the change's own split
        {2048, 1024, 1024, 1, 0},  // both on the longest sub-block's split
    };
    for (const Case& c : cases) {
        Bench bench("nimb");
        Block b(c.frames);
        b.param(c.change_at, bench.id_of("level_db"), -6.0);
        b.note(CLAP_EVENT_NOTE_ON, c.note_at, 60, 1.0);
        bench.run(b);
        const auto& calls = bench.probe->calls;
        ASSERT_GT(calls.size(), c.call) << c.note_at;
        std::size_t found = calls.size();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            for (const dsp::MidiEvent& e : calls[i].events) {
                EXPECT_LT(e.offset(), calls[i].frames) << "note at " << c.note_at << " in sub-block " << i;
                if (e.status() == 0x90) found = i;
            }
        }
        ASSERT_EQ(found, c.call) << c.note_at;
        ASSERT_EQ(calls[found].events.size(), 1u);
        EXPECT_EQ(calls[found].events[0].offset(), c.offset) << c.note_at;
        if (c.change_at <= c.note_at) {
            EXPECT_EQ(calls[found].changes_before, 1u) << c.note_at;
        }
    }
}

TEST(RtEvents, NotesAndMidiAreTranslated) {
    Bench bench("nimb");  // an instrument row
    Block b(128);
    b.note(CLAP_EVENT_NOTE_ON, 3, 60, 0.0, 2);   // velocity 0 becomes 1
    b.note(CLAP_EVENT_NOTE_ON, 4, 61, 1.0);
    b.note(CLAP_EVENT_NOTE_CHOKE, 4, 61, 1.0);   // a choke is a note off
    b.note(CLAP_EVENT_NOTE_ON, 5, -1, 1.0);      // wildcard key: ignored
    b.note(CLAP_EVENT_NOTE_ON, 6, 62, 0.5, 99);  // channel clamped to 15
    b.midi(7, 0xC3, 5, 77);                      // program change: length 2
    b.midi(8, 0xF8, 0, 0);                       // system message: dropped
    b.midi(9, 0x40, 1, 2);                       // data byte: dropped
    b.note(CLAP_EVENT_NOTE_OFF, 500, 60, 0.3, 2);  // time capped at frame 127
    bench.run(b);
    ASSERT_EQ(bench.probe->calls.size(), 1u);
    const auto& ev = bench.probe->calls[0].events;
    ASSERT_EQ(ev.size(), 6u);
    EXPECT_EQ(ev[0], dsp::MidiEvent::make(3, 0x92, 60, 1, 3));
    EXPECT_EQ(ev[1], dsp::MidiEvent::make(4, 0x90, 61, 127, 3));
    EXPECT_EQ(ev[2], dsp::MidiEvent::make(4, 0x80, 61, 127, 3));
    EXPECT_EQ(ev[3], dsp::MidiEvent::make(6, 0x9F, 62, 64, 3));
    EXPECT_EQ(ev[4], dsp::MidiEvent::make(7, 0xC3, 5, 77, 2));
    EXPECT_EQ(ev[5], dsp::MidiEvent::make(127, 0x82, 60, 38, 3));
}

TEST(RtEvents, EditorNoteDuringAFlushSoundsAtTheNextBlock) {
    Bench bench("nimb");
    bench.gui.push(rt::GuiEv::note_on(64, 0));
    bench.bridge->flush(bench.shared, &bench.host, nullptr, bench.gui, nullptr);
    Block b(32);
    bench.run(b);
    ASSERT_EQ(bench.probe->calls.size(), 1u);
    ASSERT_EQ(bench.probe->calls[0].events.size(), 1u);
    EXPECT_EQ(bench.probe->calls[0].events[0], dsp::MidiEvent::make(0, 0x90, 64, 1, 3));
}

TEST(RtEvents, EditorGesturesAreEchoedToTheHost) {
    Bench bench("compressor");
    const std::uint32_t idx = std::uint32_t(*bench.table.index_by_name("ratio"));
    bench.gui.push(rt::GuiEv::gesture_begin(idx));
    bench.gui.push(rt::GuiEv::set_value(idx, 50.0));  // stored clamped, echoed as queued
    bench.gui.push(rt::GuiEv::gesture_end(idx));
    Block b(16);
    bench.run(b);
    ASSERT_EQ(b.sent.size(), 3u);
    auto header = [&](int i) { return reinterpret_cast<const clap_event_header_t*>(b.sent[i].data()); };
    EXPECT_EQ(header(0)->type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(header(0)->size, 20u);
    EXPECT_EQ(header(1)->type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(header(1)->size, 56u);
    EXPECT_EQ(reinterpret_cast<const clap_event_param_value_t*>(header(1))->value, 50.0);
    EXPECT_EQ(header(2)->type, CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_EQ(bench.shared.value(idx), 20.0);
    ASSERT_EQ(bench.probe->real.size(), 1u);
    EXPECT_EQ(bench.probe->real[0].second, 20.0);
}

TEST(RtTransport, DefaultsAndPositions) {
    struct Case {
        std::uint32_t flags;
        double tempo;
        std::uint16_t num, den;
        double beats, seconds;
        double want_tempo;
        std::uint32_t want_num, want_den;
        std::uint64_t want_position;
    };
    const Case cases[] = {
        {CLAP_TRANSPORT_HAS_TEMPO, 0.0, 0, 0, 0, 0, 120.0, 4, 4, 0},
        {CLAP_TRANSPORT_HAS_TIME_SIGNATURE, 0, 7, 0, 0, 0, 120.0, 4, 4, 0},
        {CLAP_TRANSPORT_HAS_TIME_SIGNATURE | CLAP_TRANSPORT_HAS_TEMPO, 90.0, 7, 8, 0, 0, 90.0, 7, 8, 0},
        {CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE, 120.0, 0, 0, 4.0, 0, 120.0, 4, 4, 96000},
        {CLAP_TRANSPORT_HAS_SECONDS_TIMELINE | CLAP_TRANSPORT_HAS_BEATS_TIMELINE, 0, 0, 0, 4.0, 1.5, 120.0, 4, 4, 72000},
        {CLAP_TRANSPORT_HAS_SECONDS_TIMELINE, 0, 0, 0, 0, -3.0, 120.0, 4, 4, 0},
    };
    for (const Case& c : cases) {
        Bench bench("compressor");
        Block b(64);
        b.transport.flags = c.flags;
        b.transport.tempo = c.tempo;
        b.transport.tsig_num = c.num;
        b.transport.tsig_denom = c.den;
        b.transport.song_pos_beats = clap_beattime(std::llround(c.beats * double(CLAP_BEATTIME_FACTOR)));
        b.transport.song_pos_seconds = clap_sectime(std::llround(c.seconds * double(CLAP_SECTIME_FACTOR)));
        b.process.transport = &b.transport;
        bench.run(b);
        ASSERT_EQ(bench.probe->calls.size(), 1u);
        const Call& call = bench.probe->calls[0];
        EXPECT_EQ(call.tempo, c.want_tempo);
        EXPECT_EQ(call.num, c.want_num);
        EXPECT_EQ(call.den, c.want_den);
        EXPECT_EQ(call.position, c.want_position);
    }
    // No transport at all: 120, 4/4, not playing; the position stays.
    Bench bench("compressor");
    Block b(64);
    bench.run(b);
    bench.run(b);
    EXPECT_EQ(bench.probe->calls[1].tempo, 120.0);
    EXPECT_EQ(bench.probe->calls[1].position, 0u);
}

TEST(RtTransport, PositionAdvancesWhilePlaying) {
    Bench bench("compressor");
    Block b(100);
    b.transport.flags = CLAP_TRANSPORT_IS_PLAYING;
    b.process.transport = &b.transport;
    bench.run(b);
    bench.run(b);
    EXPECT_EQ(bench.probe->calls[1].position, 100u);
    EXPECT_EQ(bench.bridge->position(), 200u);
}

TEST(RtPorts, AudioInputOutputAndSidechain) {
    // An effect passes its input; a one-channel output gets the average.
    {
        Bench bench("compressor", std::make_unique<Probe>(NAN));
        Block b(64, 1);
        bench.run(b);
        EXPECT_EQ(b.out_l[10], 0.0f);  // (0.25 + -0.25) / 2
    }
    {
        Bench bench("compressor", std::make_unique<Probe>(NAN));
        Block b(64);
        b.in_port.channel_count = 1;  // one input channel feeds both
        bench.run(b);
        EXPECT_EQ(b.out_r[10], 0.25f);
        EXPECT_EQ(b.out_port.constant_mask, 0u);
    }
    // An instrument gets silence in, whatever the host gives.
    {
        Bench bench("nimb", std::make_unique<Probe>(NAN));
        Block b(64);
        bench.run(b);
        EXPECT_EQ(b.out_l[0], 0.0f);
    }
    // Denormal outputs are written as zero.
    {
        Bench bench("compressor", std::make_unique<Probe>(1e-40f));
        Block b(16);
        bench.run(b);
        EXPECT_EQ(b.out_l[3], 0.0f);
    }
    // The sidechain reaches the processor only with the switch on and a second port given.
    struct Case {
        const char* id;
        double sc_external;
        std::uint32_t ports;
        bool expect;
    };
    for (const Case& c : {Case{"compressor", 0.0, 2, false}, Case{"compressor", 1.0, 2, true},
                          Case{"compressor", 1.0, 1, false}, Case{"vocoder", 0.0, 2, true}, Case{"eq", 1.0, 2, false}}) {
        Bench bench(c.id);
        Block b(32);
        clap_audio_buffer_t ins[2] = {b.in_port, b.in_port};
        b.process.audio_inputs = ins;
        b.process.audio_inputs_count = c.ports;
        if (auto sc = bench.table.index_by_name("sc_external")) {
            Block first(0);
            first.param(0, bench.table.defs[*sc].id, c.sc_external);
            bench.run(first);
        }
        bench.run(b);
        ASSERT_FALSE(bench.probe->calls.empty());
        EXPECT_EQ(bench.probe->calls.back().sidechain, c.expect) << c.id << " " << c.sc_external << " " << c.ports;
    }
}

// A processor that needs another latency than the activation's asks for a restart, once; what `latency.get`
// answers stays the activation's until the host serves it.
TEST(RtLatency, AChangeAsksForARestartOnce) {
    Bench bench("compressor", std::make_unique<Probe>(NAN, 64));
    Block b(16);
    bench.run(b);
    EXPECT_EQ(bench.shared.latency.load(), 0u);
    EXPECT_TRUE(bench.shared.read_flags() & rt::kFlagRestart);
    EXPECT_EQ(bench.callbacks, 1);
    bench.run(b);
    EXPECT_EQ(bench.callbacks, 1);
}

// Tails: a build carrying the ring-out mark keeps the old processor sounding.
plugin::LiveBox marked(const Bench& bench, float constant) {
    auto live = std::make_unique<plugin::LiveProcessor>();
    live->processor = std::make_unique<Probe>(constant);
    live->params = bench.table.param_map(bench.shared.values());
    rt::index_values(*live, bench.table);
    live->ring_out = true;
    return live;
}

TEST(RtTails, EffectCrossFadesOver20Ms) {
    Bench bench("compressor", std::make_unique<Probe>(1.0f));
    ASSERT_TRUE(bench.rings->builds.push(marked(bench, 0.0f)));
    Block b(1024);
    bench.run(b);
    EXPECT_FLOAT_EQ(b.out_l[0], 1.0f);
    EXPECT_FLOAT_EQ(b.out_l[480], 0.5f);
    EXPECT_FLOAT_EQ(b.out_l[960], 0.0f);
    EXPECT_EQ(bench.bridge->tail_count(), 0u);  // retired after the block that reached 960 frames
    plugin::LiveBox back;
    int retired = 0;
    while (bench.rings->retired.pop(back)) ++retired;
    EXPECT_EQ(retired, 1);
    EXPECT_TRUE(bench.shared.read_flags() & rt::kFlagGarbage);
}

TEST(RtTails, InstrumentRingsOutThenFades) {
    Bench bench("nimb", std::make_unique<Probe>(0.5f));
    ASSERT_TRUE(bench.rings->builds.push(marked(bench, 0.0f)));
    std::vector<float> out;
    for (int i = 0; i < 145; ++i) {  // 148480 frames: past 144000 + 2400
        Block b(1024);
        bench.run(b);
        out.insert(out.end(), b.out_l.begin(), b.out_l.end());
    }
    EXPECT_FLOAT_EQ(out[143999], 0.5f);
    EXPECT_NEAR(out[144000 + 1200], 0.25f, 1e-6);
    EXPECT_EQ(out[146400], 0.0f);
    EXPECT_EQ(bench.bridge->tail_count(), 0u);
}

TEST(RtTails, QuietInstrumentTailRetiresAfter4096Frames) {
    Bench bench("nimb", std::make_unique<Probe>(0.0f));
    ASSERT_TRUE(bench.rings->builds.push(marked(bench, 0.0f)));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bench.bridge->tail_count(), i == 0 ? 0u : 1u);
        Block b(1024);
        bench.run(b);
    }
    EXPECT_EQ(bench.bridge->tail_count(), 0u);
}

TEST(RtTails, AFifthSwapEvictsTheOldest) {
    Bench bench("nimb", std::make_unique<Probe>(0.3f));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(bench.rings->builds.push(marked(bench, 0.3f)));
        Block b(64);
        bench.run(b);
    }
    EXPECT_EQ(bench.bridge->tail_count(), 4u);
    plugin::LiveBox back;
    while (bench.rings->retired.pop(back)) back.reset();
    ASSERT_TRUE(bench.rings->builds.push(marked(bench, 0.3f)));
    Block b(64);
    bench.run(b);
    EXPECT_EQ(bench.bridge->tail_count(), 4u);
    int evicted = 0;
    while (bench.rings->retired.pop(back)) ++evicted;
    EXPECT_EQ(evicted, 1);
}

TEST(RtTails, NewNotesNeverReachATailButReleasesDo) {
    auto old_probe = std::make_unique<Probe>(0.0f);
    Probe* old = old_probe.get();
    Bench bench("nimb", std::move(old_probe));
    ASSERT_TRUE(bench.rings->builds.push(marked(bench, 0.0f)));
    Block b(64);
    b.note(CLAP_EVENT_NOTE_ON, 0, 60, 1.0);
    b.midi(1, 0xB0, 64, 0);  // sustain release
    b.midi(2, 0xB0, 1, 10);  // mod wheel: not for tails
    bench.run(b);
    ASSERT_EQ(old->calls.size(), 1u);
    ASSERT_EQ(old->calls[0].events.size(), 1u);
    EXPECT_EQ(old->calls[0].events[0].data1(), 64);
}

TEST(RtTails, UnmarkedBuildAndNoteEffectsLeaveNoTail) {
    Bench bench("compressor", std::make_unique<Probe>(1.0f));
    auto plain = marked(bench, 0.0f);
    plain->ring_out = false;
    ASSERT_TRUE(bench.rings->builds.push(std::move(plain)));
    Block b(64);
    bench.run(b);
    EXPECT_EQ(bench.bridge->tail_count(), 0u);
    EXPECT_EQ(b.out_l[0], 0.0f);

    Bench chords("marlune", std::make_unique<Probe>(1.0f));
    ASSERT_TRUE(chords.rings->builds.push(marked(chords, 0.0f)));
    Block c(64);
    chords.run(c);
    EXPECT_EQ(chords.bridge->tail_count(), 0u);
}

TEST(RtTails, ResetHandsEveryTailBack) {
    Bench bench("nimb", std::make_unique<Probe>(0.3f));
    ASSERT_TRUE(bench.rings->builds.push(marked(bench, 0.3f)));
    Block b(64);
    bench.run(b);
    bench.shared.clear_flags(rt::kFlagGarbage);
    bench.bridge->reset();
    EXPECT_EQ(bench.bridge->tail_count(), 0u);
    EXPECT_FALSE(bench.shared.read_flags() & rt::kFlagGarbage);
}

TEST(RtAllocation, NothingOnTheAudioThreadOverManyRandomBlocks) {
    Bench bench("compressor", std::make_unique<Probe>(NAN));
    bench.probe->record = false;
    std::mt19937 rng(7);
    std::vector<std::unique_ptr<Block>> blocks;
    for (int i = 0; i < 64; ++i) {
        auto b = std::make_unique<Block>(1 + rng() % 4096);
        for (int k = 0; k < 6; ++k) b->param(rng() % b->process.frames_count, bench.id_of("threshold_db"), -float(rng() % 60));
        b->note(CLAP_EVENT_NOTE_ON, 0, 60, 0.5);
        b->midi(1, 0xB0, 64, 0);
        b->out_events.try_push = [](const clap_output_events_t*, const clap_event_header_t*) { return true; };
        blocks.push_back(std::move(b));
    }
    std::size_t allocations = 0;
    for (int i = 0; i < 10000; ++i) {
        if (i == 5000) {
            plugin::LiveBox swap = marked(bench, 0.1f);
            static_cast<Probe*>(swap->processor.get())->record = false;
            ASSERT_TRUE(bench.rings->builds.push(std::move(swap)));
        }
        if (i % 7 == 0) bench.gui.push(rt::GuiEv::set_value(0, -12.0));
        Block& b = *blocks[std::size_t(i) % blocks.size()];
        korvane_test::AllocScope scope;
        bench.run(b);
        allocations += scope.count();
    }
    EXPECT_EQ(allocations, 0u);
}

// Bad audio: hosts may hand over anything, and a processor's state may blow up; neither may reach the other side.
TEST(RtSafety, InputReachesProcessorsFiniteAndWithin60Dbfs) {
    struct Case {
        float host;
        float seen;
    };
    const Case cases[] = {{NAN, 0.0f},         {INFINITY, 0.0f},      {-INFINITY, 0.0f}, {3.4e38f, 1000.0f},
                          {-3.4e38f, -1000.0f}, {1000.5f, 1000.0f},   {999.0f, 999.0f},  {-0.5f, -0.5f}};
    for (const Case& c : cases) {
        Bench bench("compressor", std::make_unique<Probe>(NAN));  // passes its input through
        Block b(64);
        b.in_l[7] = c.host;
        b.in_r[7] = c.host;
        // The sidechain port gets the same cleaning.
        clap_audio_buffer_t ins[2] = {b.in_port, b.in_port};
        b.process.audio_inputs = ins;
        b.process.audio_inputs_count = 2;
        Block on(0);
        on.param(0, bench.id_of("sc_external"), 1.0);
        bench.run(on);
        bench.run(b);
        EXPECT_EQ(b.out_l[7], c.seen) << c.host;
        EXPECT_EQ(b.out_r[7], c.seen) << c.host;
        EXPECT_EQ(b.out_l[6], 0.25f);
        // The host's own buffer is left as it was.
        EXPECT_EQ(std::isnan(b.in_l[7]), std::isnan(c.host));
        if (!std::isnan(c.host)) {
            EXPECT_EQ(b.in_l[7], c.host);
        }
        EXPECT_EQ(bench.shared.silenced.load(), 0u);
    }
}

TEST(RtSafety, NonFiniteOutputIsSilencedResetAndPlaysOn) {
    Bench bench("compressor", std::make_unique<Probe>(0.5f));
    bench.probe->record = false;
    bench.probe->bad_calls = 1;
    Block first(2048);  // two sub-blocks: only the first one is bad
    std::size_t allocations = 0;
    {
        korvane_test::AllocScope scope;
        bench.run(first);
        allocations += scope.count();
    }
    for (std::size_t k = 0; k < 1024; ++k) ASSERT_EQ(first.out_l[k], 0.0f) << k;
    for (std::size_t k = 0; k < 1024; ++k) ASSERT_EQ(first.out_r[k], 0.0f) << k;
    EXPECT_EQ(first.out_l[1024], 0.5f);
    EXPECT_EQ(first.out_r[2047], 0.5f);
    EXPECT_EQ(bench.probe->resets, 1);
    EXPECT_EQ(bench.shared.silenced.load(), 1u);
    EXPECT_TRUE(bench.shared.read_flags() & rt::kFlagSilenced);
    EXPECT_GE(bench.callbacks, 1);

    // Plays on: later blocks pass, and each further bad block is caught the same way.
    Block next(256);
    {
        korvane_test::AllocScope scope;
        bench.run(next);
        bench.probe->bad_calls = 1;
        bench.run(next);
        allocations += scope.count();
    }
    EXPECT_EQ(bench.probe->resets, 2);
    EXPECT_EQ(bench.shared.silenced.load(), 2u);
    EXPECT_EQ(allocations, 0u);
}

TEST(RtSafety, ABadTailIsResetWithTheProcessor) {
    // The replaced processor, still sounding, goes bad: the block is silenced and the tail handed back.
    auto old_probe = std::make_unique<Probe>(0.5f);
    old_probe->bad_calls = 1;
    Bench bench("nimb", std::move(old_probe));
    ASSERT_TRUE(bench.rings->builds.push(marked(bench, 0.25f)));
    Block b(64);
    bench.run(b);
    EXPECT_EQ(b.out_l[10], 0.0f);
    EXPECT_EQ(bench.bridge->tail_count(), 0u);
    EXPECT_EQ(bench.shared.silenced.load(), 1u);
    Block again(64);
    bench.run(again);
    EXPECT_EQ(again.out_l[10], 0.25f);
}

// The note-end events a bridge sends, kept without allocating (the bridge's own allocations are counted).
struct NoteEnds {
    std::array<clap_event_note_t, 64> ends{};
    std::size_t count = 0;
    clap_output_events_t list{this, [](const clap_output_events_t* l, const clap_event_header_t* h) {
                                  auto* self = static_cast<NoteEnds*>(l->ctx);
                                  if (h->type != CLAP_EVENT_NOTE_END || self->count == self->ends.size()) return true;
                                  self->ends[self->count++] = *reinterpret_cast<const clap_event_note_t*>(h);
                                  return true;
                              }};

    // (note id, channel, key, time) of each, sorted; the list is emptied.
    std::vector<std::array<std::int32_t, 4>> take() {
        std::vector<std::array<std::int32_t, 4>> out;
        for (std::size_t i = 0; i < count; ++i) {
            const clap_event_note_t& n = ends[i];
            out.push_back({n.note_id, n.channel, n.key, std::int32_t(n.header.time)});
        }
        count = 0;
        std::sort(out.begin(), out.end());
        return out;
    }
};

// An instrument reset by the safety net has dropped its voices: the host hears that the notes it held have
// ended (so a held key is no longer stuck in its view) and the next notes reach the processor and sound.
TEST(RtSafety, AResetInstrumentEndsTheHeldNotesAndPlaysTheNextOnes) {
    Bench bench("synth", std::make_unique<Probe>(0.5f));
    NoteEnds sent;
    using Ends = std::vector<std::array<std::int32_t, 4>>;
    Block first(2048);  // the first sub-block goes bad, the second plays
    first.process.out_events = &sent.list;
    first.note(CLAP_EVENT_NOTE_ON, 0, 60, 0.8, 0, 7);
    first.note(CLAP_EVENT_NOTE_ON, 0, 64, 0.8, 1, 8);
    first.midi(0, 0x92, 67, 100);                        // a MIDI note: its end carries no id
    first.note(CLAP_EVENT_NOTE_OFF, 10, 64, 0.0, 1, 8);  // ended before the reset: no note end
    first.note(CLAP_EVENT_NOTE_ON, 1500, 72, 0.8, 0, 9);  // after the reset: still held, still sounding
    bench.probe->record = false;  // recording a call's events allocates
    bench.probe->bad_calls = 1;
    std::size_t allocations = 0;
    {
        korvane_test::AllocScope scope;
        bench.run(first);
        allocations += scope.count();
    }
    EXPECT_EQ(bench.probe->resets, 1);
    EXPECT_EQ(sent.take(), (Ends{{-1, 2, 67, 0}, {7, 0, 60, 0}}));
    EXPECT_EQ(first.out_l[1500], 0.5f);

    // The next notes play; a second reset ends what is held by then, once.
    Block next(256);
    next.process.out_events = &sent.list;
    next.note(CLAP_EVENT_NOTE_ON, 0, 62, 0.8, 0, 10);
    bench.probe->record = true;
    bench.run(next);
    bench.probe->record = false;
    EXPECT_TRUE(sent.take().empty());
    ASSERT_FALSE(bench.probe->calls.empty());
    const Call& played = bench.probe->calls.back();
    ASSERT_EQ(played.events.size(), 1u);
    EXPECT_EQ(played.events[0].status(), 0x90);
    EXPECT_EQ(played.events[0].data1(), 62);
    EXPECT_EQ(next.out_l[100], 0.5f);

    Block bad(256);
    bad.process.out_events = &sent.list;
    bench.probe->bad_calls = 1;
    {
        korvane_test::AllocScope scope;
        bench.run(bad);
        allocations += scope.count();
    }
    EXPECT_EQ(sent.take(), (Ends{{9, 0, 72, 0}, {10, 0, 62, 0}}));
    Block quiet(256);
    quiet.process.out_events = &sent.list;
    bench.probe->bad_calls = 1;
    bench.run(quiet);
    EXPECT_TRUE(sent.take().empty());
    EXPECT_EQ(allocations, 0u);
}

// A host's note-off or choke that names its notes by wildcard ends exactly the held notes it names, each with one
// note-off to the processor at the event's frame; the notes it does not name are still held (a reset ends them).
// A wildcard is never an exact end: with an id it names only the notes struck with that id, not the note struck
// without one, whose key and channel only an exact end (or a wildcard without an id) names.
TEST(RtNotes, AWildcardNoteOffOrChokeEndsExactlyTheNotesItNames) {
    struct Held {
        std::int16_t channel, key;
        std::int32_t id;
    };
    const Held held[] = {{0, 60, 7}, {1, 64, 8}, {2, 67, -1}};
    struct Case {
        const char* name;
        std::int16_t key, channel, port;
        std::int32_t id;
        std::vector<std::size_t> named;  // of `held`
    };
    const Case cases[] = {
        {"every key of channel 0", -1, 0, 0, -1, {0}},
        {"every key of channel 1", -1, 1, 0, -1, {1}},
        {"every key, channel and port", -1, -1, -1, -1, {0, 1, 2}},
        {"key 64 of every channel", 64, -1, 0, -1, {1}},
        {"key 60 of every channel", 60, -1, 0, -1, {0}},
        {"key 60 of channel 0 on every port", 60, 0, -1, -1, {0}},
        {"note 7 by its id alone", -1, -1, -1, 7, {0}},
        {"note 8 by its id alone", -1, -1, -1, 8, {1}},
        {"note 8 by its id on every key of its channel", -1, 1, 0, 8, {1}},
        {"an id no held note has", -1, -1, -1, 9, {}},
        {"note 8's id on channel 0", -1, 0, -1, 8, {}},
        {"every key of a channel that holds none", -1, 5, -1, -1, {}},
        {"a key of every channel that holds none", 61, -1, -1, -1, {}},
        {"key 128 of every channel", 128, -1, -1, -1, {}},
        {"key -2 of every channel", -2, -1, -1, -1, {}},
        // The note struck without an id.
        {"key 67 of every channel", 67, -1, 0, -1, {2}},
        {"key 67 of every channel and port", 67, -1, -1, -1, {2}},
        {"every key of channel 2", -1, 2, 0, -1, {2}},
        {"key 67 of channel 2 with an id no held note has", 67, 2, 0, 9, {2}},
        {"key 67 of channel 2 on every port with an id no held note has", 67, 2, -1, 9, {2}},
        {"key 67 of every channel with an id no held note has", 67, -1, 0, 9, {}},
        {"key 67 of every channel and port with note 7's id", 67, -1, -1, 7, {}},
        {"key 60 of every channel with note 7's id", 60, -1, 0, 7, {0}},
        {"key 60 of every channel with note 8's id", 60, -1, 0, 8, {}},
        {"every key of channel 2 with an id no held note has", -1, 2, 0, 9, {}},
        {"every key of channel 2 with note 7's id", -1, 2, -1, 7, {}},
    };
    using Ends = std::vector<std::array<std::int32_t, 4>>;
    for (const std::uint16_t type : {std::uint16_t(CLAP_EVENT_NOTE_OFF), std::uint16_t(CLAP_EVENT_NOTE_CHOKE)}) {
        for (const std::size_t count : {std::size_t(1), std::size_t(2), std::size_t(3)}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << (type == CLAP_EVENT_NOTE_OFF ? ", note-off" : ", choke")
                                                << ", " << count << " held");
                Bench bench("synth", std::make_unique<Probe>(0.5f));
                Block on(64);
                for (std::size_t i = 0; i < count; ++i) {
                    on.note(CLAP_EVENT_NOTE_ON, 0, held[i].key, 0.8, held[i].channel, held[i].id);
                }
                bench.run(on);
                Block off(64);
                off.note(type, 10, c.key, 0.5, c.channel, c.id, c.port);
                bench.run(off);
                std::vector<dsp::MidiEvent> expected;
                Ends still;
                for (std::size_t i = 0; i < count; ++i) {
                    if (std::find(c.named.begin(), c.named.end(), i) != c.named.end()) {
                        expected.push_back(dsp::MidiEvent::make(10, std::uint8_t(0x80 | held[i].channel),
                                                                std::uint8_t(held[i].key), 64, 3));
                    } else {
                        still.push_back({held[i].id, held[i].channel, held[i].key, 0});
                    }
                }
                std::sort(still.begin(), still.end());
                ASSERT_EQ(bench.probe->calls.size(), 2u);
                EXPECT_EQ(bench.probe->calls[1].events, expected);
                // What is still held is what the runtime ends when the processor goes bad.
                NoteEnds sent;
                Block bad(64);
                bad.process.out_events = &sent.list;
                bench.probe->bad_calls = 1;
                bench.run(bad);
                EXPECT_EQ(sent.take(), still);
            }
        }
    }
}

// A wildcard ends the notes held at its frame: struck in an earlier sub-block or earlier in its own, by the CLAP
// or the MIDI dialect, and a key struck twice ends once, by either note's id (the processor takes the key's notes
// as one). A note struck after it, and the MIDI dialect's own events, pass as they are. Nothing is allocated.
TEST(RtNotes, AWildcardEndsTheNotesHeldAtItsFrameInHostOrder) {
    Bench bench("synth", std::make_unique<Probe>(0.5f));
    Block b(256);
    b.param(20, bench.table.defs[0].id, bench.table.defs[0].max);  // sub-blocks 0..16 and 16..256
    b.midi(0, 0x92, 67, 100);                                      // a MIDI note on channel 2
    b.note(CLAP_EVENT_NOTE_ON, 0, 60, 0.8, 0, 7);
    b.note(CLAP_EVENT_NOTE_ON, 5, 60, 0.8, 0, 9);                  // key 60 again, another note
    b.note(CLAP_EVENT_NOTE_CHOKE, 10, -1, 0.0, -1, 7, -1);         // the first one's id: the key ends once
    b.note(CLAP_EVENT_NOTE_OFF, 12, -1, 0.0, -1, 9, -1);           // the second's: ended already
    b.note(CLAP_EVENT_NOTE_ON, 20, 70, 0.8, 3, 11);
    b.midi(25, 0xB2, 7, 90);                                       // a MIDI controller passes as it is
    b.note(CLAP_EVENT_NOTE_OFF, 30, -1, 0.0, -1, -1, -1);         // every note held now
    b.note(CLAP_EVENT_NOTE_ON, 40, 61, 0.8, 0, 12);
    b.note(CLAP_EVENT_NOTE_OFF, 50, -1, 0.0, 5, -1, 0);           // a channel that holds none
    bench.probe->record = false;  // recording a call's events allocates
    {
        korvane_test::AllocScope scope;
        bench.run(b);
        EXPECT_EQ(scope.count(), 0u);
    }
    Block again(256);
    again.note(CLAP_EVENT_NOTE_OFF, 0, -1, 0.0, -1, -1, -1);      // ends the note struck at 40 only
    bench.probe->record = true;
    Bench replay("synth", std::make_unique<Probe>(0.5f));
    replay.run(b);
    replay.run(again);
    std::vector<std::pair<std::uint32_t, dsp::MidiEvent>> seen;  // (frame of the stream, event)
    std::uint32_t start = 0;
    for (const Call& c : replay.probe->calls) {
        for (dsp::MidiEvent e : c.events) seen.push_back({start + e.offset(), e.with_offset(0)});
        start += c.frames;
    }
    using E = dsp::MidiEvent;
    const std::vector<std::pair<std::uint32_t, dsp::MidiEvent>> expected = {
        {0, E::make(0, 0x92, 67, 100, 3)}, {0, E::make(0, 0x90, 60, 102, 3)},  {5, E::make(0, 0x90, 60, 102, 3)},
        {10, E::make(0, 0x80, 60, 0, 3)},  {20, E::make(0, 0x93, 70, 102, 3)}, {25, E::make(0, 0xB2, 7, 90, 3)},
        {30, E::make(0, 0x82, 67, 0, 3)},  {30, E::make(0, 0x83, 70, 0, 3)},   {40, E::make(0, 0x90, 61, 102, 3)},
        {256, E::make(0, 0x80, 61, 0, 3)},
    };
    EXPECT_EQ(seen, expected);
    ASSERT_GE(replay.probe->calls.size(), 2u);
    EXPECT_EQ(replay.probe->calls[0].frames, 16u);
}


// One host event of a note table: a note or an end, or the host's reset between blocks.
struct NoteStep {
    enum class Kind { on, off, choke, midi_on, midi_off, all_notes_off, all_sound_off, reset } kind;
    std::int16_t key = 60, channel = 0;
    std::int32_t id = -1;
    std::int16_t port = 0;  // of a note-on or an exact end (a wildcard key's end is on every port)
};

// The host's notes as the processor takes them: one note per key and channel however many times it was struck,
// which one end ends; an end that names a note by an id nobody holds on its key ends nothing; a note struck
// without an id ends by its key and channel whatever id the end carries (an exact end: a key and a channel, not a
// wildcard); a reset forgets the notes and their ids. An end names notes of its own channel only: the processor,
// which keys its voices by key alone, hears of a key's end when no channel holds the key any more (the chord
// generator keeps its pass-through channel 16 apart). A note keeps the 32 ids it was struck with last, an id
// struck again counting as its newest, whatever other keys do. Events on a port other than 0 are ignored.
// Each row plays its steps a block each (at frame 10) and lists the note-offs and all-off messages the processor
// got, then what the safety net ends when the processor goes bad: every strike still held, each with its end.
TEST(RtNotes, AnEndEndsTheKeyItNamesOnceAndNothingItDoesNotName) {
    using K = NoteStep::Kind;
    using Ends = std::vector<std::array<std::int32_t, 4>>;
    using Offs = std::vector<std::array<int, 2>>;  // (channel, key) of each note-off, in order
    constexpr int kAllNotesOff = -123, kAllSoundOff = -120;  // in place of the key: the message itself
    struct Case {
        const char* name;
        std::vector<NoteStep> steps;
        Offs offs;
        Ends still;
        const char* plugin = "synth";  // a note effect has no safety net: `still` is not checked
    };
    // A note struck twice, 40 strikes of another key, then the ends; and a key struck 40 times.
    std::vector<NoteStep> others = {{K::on, 60, 0, 1}, {K::on, 60, 0, 2}};
    for (std::int32_t i = 0; i < 40; ++i) others.push_back({K::on, 64, 0, 100 + i});
    others.push_back({K::off, 64, 0, -1});
    std::vector<NoteStep> restruck;
    Ends restruck_ids;
    for (std::int32_t i = 1; i <= 40; ++i) {
        restruck.push_back({K::on, 60, 0, i});
        if (i > 8) restruck_ids.push_back({i, 0, 60, 0});
    }
    // A key struck with ids 1 to 32, then with 1 again and with 100: 2 gives way, 1 is kept.
    std::vector<NoteStep> repeated;
    Ends repeated_ids = {{1, 0, 60, 0}, {100, 0, 60, 0}};
    for (std::int32_t i = 1; i <= 32; ++i) {
        repeated.push_back({K::on, 60, 0, i});
        if (i > 2) repeated_ids.push_back({i, 0, 60, 0});
    }
    repeated.push_back({K::on, 60, 0, 1});
    repeated.push_back({K::on, 60, 0, 100});
    std::sort(repeated_ids.begin(), repeated_ids.end());
    const auto with = [](std::vector<NoteStep> steps, std::initializer_list<NoteStep> more) {
        steps.insert(steps.end(), more);
        return steps;
    };
    const Case cases[] = {
        {"a key struck twice, then a full wildcard", {{K::on, 60, 0, 1}, {K::on, 60, 0, 2}, {K::off, -1, -1, -1}},
         {{0, 60}}, {}},
        {"a key struck twice, then a key-only off", {{K::on, 60, 0, 1}, {K::on, 60, 0, 2}, {K::off, 60, 0, -1}},
         {{0, 60}}, {}},
        {"a key struck twice, then both exact offs",
         {{K::on, 60, 0, 1}, {K::on, 60, 0, 2}, {K::off, 60, 0, 1}, {K::off, 60, 0, 2}}, {{0, 60}}, {}},
        {"a key struck twice, then the later strike's exact off",
         {{K::on, 60, 0, 1}, {K::on, 60, 0, 2}, {K::off, 60, 0, 2}}, {{0, 60}}, {}},
        {"a key struck twice by MIDI, then one MIDI off", {{K::midi_on}, {K::midi_on}, {K::midi_off}}, {{0, 60}}, {}},
        {"a key struck twice, held", {{K::on, 60, 0, 1}, {K::on, 60, 0, 2}}, {}, {{1, 0, 60, 0}, {2, 0, 60, 0}}},
        {"a key struck by MIDI and with an id, held", {{K::midi_on}, {K::on, 60, 0, 4}}, {},
         {{-1, 0, 60, 0}, {4, 0, 60, 0}}},
        {"an exact off naming a wrong id", {{K::on, 60, 0, 7}, {K::off, 60, 0, 99}}, {}, {{7, 0, 60, 0}}},
        {"a choke naming a wrong id", {{K::on, 60, 0, 7}, {K::choke, 60, 0, 99}}, {}, {{7, 0, 60, 0}}},
        {"a wrong id, then the right one", {{K::on, 60, 0, 7}, {K::off, 60, 0, 99}, {K::choke, 60, 0, 7}},
         {{0, 60}}, {}},
        {"the right id on another channel", {{K::on, 60, 0, 7}, {K::off, 60, 1, 7}}, {}, {{7, 0, 60, 0}}},
        {"a note struck without an id, an off carrying one", {{K::on, 60, 0, -1}, {K::off, 60, 0, 5}}, {{0, 60}}, {}},
        {"a MIDI note, a choke carrying an id", {{K::midi_on}, {K::choke, 60, 0, 5}}, {{0, 60}}, {}},
        // An end that names no channel is not exact: with an id it ends only the notes struck with it.
        {"a MIDI note, the key on every channel with an id", {{K::midi_on}, {K::off, 60, -1, 5}}, {},
         {{-1, 0, 60, 0}}},
        {"a MIDI note, a choke of the key on every channel with an id", {{K::midi_on}, {K::choke, 60, -1, 5}}, {},
         {{-1, 0, 60, 0}}},
        {"a note struck without an id, the key on every channel with an id",
         {{K::on, 60, 0, -1}, {K::off, 60, -1, 5}}, {}, {{-1, 0, 60, 0}}},
        {"a MIDI note, the key on every channel without an id", {{K::midi_on}, {K::off, 60, -1, -1}}, {{0, 60}}, {}},
        {"a key struck by MIDI and with an id, the key on every channel with another id",
         {{K::midi_on}, {K::on, 60, 0, 4}, {K::off, 60, -1, 5}}, {}, {{-1, 0, 60, 0}, {4, 0, 60, 0}}},
        {"a key struck by MIDI and with an id, the key on every channel with that id",
         {{K::midi_on}, {K::on, 60, 0, 4}, {K::choke, 60, -1, 4}}, {{0, 60}}, {}},
        {"the key without an id on one channel and with one on another, the key on every channel with that id",
         {{K::on, 60, 0, -1}, {K::on, 60, 1, 7}, {K::off, 60, -1, 7}}, {}, {{-1, 0, 60, 0}}},
        {"the key without an id on one channel and with one on another, the key on every channel with another id",
         {{K::on, 60, 0, -1}, {K::on, 60, 1, 7}, {K::off, 60, -1, 5}}, {}, {{-1, 0, 60, 0}, {7, 1, 60, 0}}},
        {"the key without an id on one channel and with one on another, that id alone",
         {{K::on, 60, 0, -1}, {K::on, 60, 1, 7}, {K::off, -1, -1, 7}}, {}, {{-1, 0, 60, 0}}},
        {"the key without an id on one channel and with one on another, every key of the first with that id",
         {{K::on, 60, 0, -1}, {K::on, 60, 1, 7}, {K::off, -1, 0, 7}}, {}, {{-1, 0, 60, 0}, {7, 1, 60, 0}}},
        {"the key without an id on one channel and with one on another, the key on every channel",
         {{K::on, 60, 0, -1}, {K::on, 60, 1, 7}, {K::off, 60, -1, -1}}, {{1, 60}}, {}},
        {"the key without an id on one channel and with one on another, the first's exact end with that id",
         {{K::on, 60, 0, -1}, {K::on, 60, 1, 7}, {K::off, 60, 0, 7}}, {}, {{7, 1, 60, 0}}},
        {"a MIDI note, an id alone", {{K::midi_on}, {K::off, -1, -1, 5}}, {}, {{-1, 0, 60, 0}}},
        {"an id before a reset", {{K::on, 60, 0, 7}, {K::reset}, {K::on, 60, 0, 9}, {K::off, 60, 0, 7}}, {},
         {{9, 0, 60, 0}}},
        {"an id alone before a reset", {{K::on, 60, 0, 7}, {K::reset}, {K::on, 60, 0, 9}, {K::off, -1, -1, 7}}, {},
         {{9, 0, 60, 0}}},
        {"the new id after a reset", {{K::on, 60, 0, 7}, {K::reset}, {K::on, 60, 0, 9}, {K::off, 60, 0, 9}},
         {{0, 60}}, {}},
        {"a note held over a reset", {{K::on, 60, 0, 7}, {K::reset}}, {}, {}},
        {"an id on a key nobody holds", {{K::on, 60, 0, 7}, {K::off, 61, 0, 7}}, {}, {{7, 0, 60, 0}}},
        {"a key-only off on a key nobody holds", {{K::off, 61, 0, -1}}, {}, {}},
        // Ends on a channel that holds nothing of the key.
        {"a key-only off of the key on another channel", {{K::on, 60, 0, 1}, {K::off, 60, 3, -1}}, {},
         {{1, 0, 60, 0}}},
        {"a choke of the key on another channel", {{K::on, 60, 0, 1}, {K::choke, 60, 3, -1}}, {}, {{1, 0, 60, 0}}},
        {"a MIDI off of the key on another channel", {{K::on, 60, 0, 1}, {K::midi_off, 60, 3}}, {}, {{1, 0, 60, 0}}},
        {"every key of another channel", {{K::on, 60, 0, 1}, {K::off, -1, 3, -1}}, {}, {{1, 0, 60, 0}}},
        // All notes off and all sound off end their own channel's notes.
        {"all notes off on the channel", {{K::on, 60, 0, 1}, {K::on, 60, 0, 2}, {K::on, 62, 1, 3}, {K::all_notes_off}},
         {{0, 60}}, {{3, 1, 62, 0}}},
        {"all notes off on a channel that holds nothing", {{K::on, 60, 0, 1}, {K::all_notes_off, 0, 5}}, {},
         {{1, 0, 60, 0}}},
        {"all sound off on a channel that holds nothing", {{K::on, 60, 0, 1}, {K::all_sound_off, 0, 5}}, {},
         {{1, 0, 60, 0}}},
        {"all notes off while nothing is held goes as it is", {{K::all_notes_off, 0, 5}}, {{5, kAllNotesOff}}, {}},
        {"all sound off on the channel of every held note goes as it is",
         {{K::on, 60, 2, 1}, {K::midi_on, 64, 2}, {K::all_sound_off, 0, 2}}, {{2, kAllSoundOff}}, {}},
        {"all sound off on a channel, another holding one of its keys",
         {{K::on, 60, 0, 1}, {K::on, 60, 3, 2}, {K::on, 64, 3, 3}, {K::all_sound_off, 0, 3}}, {{3, 64}},
         {{1, 0, 60, 0}}},
        // The same key on two channels.
        {"the same key on two channels, one ended", {{K::on, 60, 0, 1}, {K::on, 60, 3, 2}, {K::off, 60, 3, 2}}, {},
         {{1, 0, 60, 0}}},
        {"the same key on two channels, ended in order",
         {{K::on, 60, 0, 1}, {K::on, 60, 3, 2}, {K::off, 60, 0, 1}, {K::off, 60, 3, 2}}, {{3, 60}}, {}},
        {"the same key on two channels, ended the other way round",
         {{K::on, 60, 0, 1}, {K::on, 60, 3, 2}, {K::midi_off, 60, 3}, {K::off, 60, 0, -1}}, {{0, 60}}, {}},
        {"the same key on two channels, the key of every channel",
         {{K::on, 60, 0, 1}, {K::on, 60, 3, 2}, {K::off, 60, -1, -1}}, {{3, 60}}, {}},
        {"the same key on two channels, the first one's id alone",
         {{K::on, 60, 0, 1}, {K::on, 60, 3, 2}, {K::off, -1, -1, 1}}, {}, {{2, 3, 60, 0}}},
        // Strike ids.
        {"40 strikes of another key between a note's strikes and its end", with(others, {{K::off, 60, 0, 1}}),
         {{0, 64}, {0, 60}}, {}},
        {"40 strikes of another key, the note held", others, {{0, 64}}, {{1, 0, 60, 0}, {2, 0, 60, 0}}},
        {"a key struck 40 times keeps its latest 32 ids", with(restruck, {{K::off, 60, 0, 8}}), {}, restruck_ids},
        {"a key struck 40 times ends by its 9th id", with(restruck, {{K::off, 60, 0, 8}, {K::off, 60, 0, 9}}),
         {{0, 60}}, {}},
        {"an id struck again is the newest: held", repeated, {}, repeated_ids},
        {"an id struck again is the newest: its exact end", with(repeated, {{K::off, 60, 0, 1}}), {{0, 60}}, {}},
        {"an id struck again is the newest: alone", with(repeated, {{K::choke, -1, -1, 1}}), {{0, 60}}, {}},
        {"an id struck again is the newest: the id it outlived", with(repeated, {{K::off, 60, 0, 2}}), {},
         repeated_ids},
        {"an id struck again right away keeps one place", with(restruck, {{K::on, 60, 0, 40}, {K::off, 60, 0, 8}}),
         {}, restruck_ids},
        // Ports.
        {"a note-on on port 1", {{K::on, 60, 0, 1, 1}, {K::off, 60, 0, -1}}, {}, {}},
        {"an off on port 1", {{K::on, 60, 0, 1}, {K::off, 60, 0, -1, 1}}, {}, {{1, 0, 60, 0}}},
        {"a MIDI off on port 1", {{K::on, 60, 0, 1}, {K::midi_off, 60, 0, -1, 1}}, {}, {{1, 0, 60, 0}}},
        {"a MIDI note on port 1", {{K::midi_on, 60, 0, -1, 1}}, {}, {}},
        {"an off on every port", {{K::on, 60, 0, 1}, {K::off, 60, 0, -1, -1}}, {{0, 60}}, {}},
        // The chord generator keeps channel 16 apart from the others, which share their keys.
        {"channel 16 apart: its end", {{K::on, 60, 0, 1}, {K::on, 60, 15, 2}, {K::off, 60, 15, 2}}, {{15, 60}}, {},
         "marlune"},
        {"channel 16 apart: the other's end", {{K::on, 60, 0, 1}, {K::on, 60, 15, 2}, {K::off, 60, 0, 1}}, {{0, 60}},
         {}, "marlune"},
        {"channels 1 and 4 shared", {{K::on, 60, 0, 1}, {K::on, 60, 3, 2}, {K::off, 60, 3, 2}}, {}, {}, "marlune"},
        {"all notes off on channel 16 apart", {{K::on, 60, 0, 1}, {K::on, 60, 15, 2}, {K::all_notes_off, 0, 15}},
         {{15, 60}}, {}, "marlune"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.plugin, std::make_unique<Probe>(0.5f));
        for (const NoteStep& s : c.steps) {
            if (s.kind == K::reset) {
                bench.bridge->reset();
                continue;
            }
            Block b(64);
            const auto port = std::uint16_t(s.port);
            switch (s.kind) {
                case K::on: b.note(CLAP_EVENT_NOTE_ON, 10, s.key, 0.8, s.channel, s.id, s.port); break;
                case K::off:
                    b.note(CLAP_EVENT_NOTE_OFF, 10, s.key, 0.0, s.channel, s.id, s.key < 0 ? -1 : s.port);
                    break;
                case K::choke: b.note(CLAP_EVENT_NOTE_CHOKE, 10, s.key, 0.0, s.channel, s.id, s.port); break;
                case K::midi_on: b.midi(10, std::uint8_t(0x90 | s.channel), std::uint8_t(s.key), 100, port); break;
                case K::midi_off: b.midi(10, std::uint8_t(0x80 | s.channel), std::uint8_t(s.key), 0, port); break;
                case K::all_notes_off: b.midi(10, std::uint8_t(0xB0 | s.channel), 123, 0); break;
                case K::all_sound_off: b.midi(10, std::uint8_t(0xB0 | s.channel), 120, 0); break;
                case K::reset: break;
            }
            bench.run(b);
        }
        Offs offs;
        for (const Call& call : bench.probe->calls) {
            for (const dsp::MidiEvent& e : call.events) {
                const int kind = e.status() & 0xF0, channel = e.status() & 0x0F;
                if (kind == 0x80) offs.push_back({channel, e.data1()});
                if (kind == 0xB0 && (e.data1() == 120 || e.data1() == 123)) offs.push_back({channel, -e.data1()});
            }
        }
        EXPECT_EQ(offs, c.offs);
        if (std::string_view(c.plugin) == "marlune") continue;
        NoteEnds sent;
        Block bad(64);
        bad.process.out_events = &sent.list;
        bench.probe->bad_calls = 1;
        bench.run(bad);
        EXPECT_EQ(sent.take(), c.still);
    }
}

// A sub-block takes 4096 events besides the ends of held notes: past that, note-ons and other events are dropped,
// never an end of a held note (a wildcard, exact note-offs, all notes off), whatever the host crams into a block.
TEST(RtNotes, EndsOfHeldNotesAreNeverDroppedForLackOfRoom) {
    enum class End { wildcard, exact_offs, midi_offs, all_notes_off };
    struct Case {
        const char* name;
        std::size_t ons;  // at frames 0..1023, each of the 2048 keys of the 16 channels struck in turn
        End end;
    };
    const Case cases[] = {
        {"4096 note-ons, then a full wildcard as the 4097th event", 4096, End::wildcard},
        {"5000 note-ons, then a full wildcard", 5000, End::wildcard},
        {"4096 note-ons, then a key-only off for every key", 4096, End::exact_offs},
        {"4096 note-ons, then a MIDI off for every key", 4096, End::midi_offs},
        {"4096 note-ons, then all notes off on every channel", 4096, End::all_notes_off},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench("synth", std::make_unique<Probe>(0.5f));
        Block b(4096);
        for (std::size_t i = 0; i < c.ons; ++i) {
            const auto key = std::int16_t(i % 128), channel = std::int16_t((i / 128) % 16);
            b.note(CLAP_EVENT_NOTE_ON, std::uint32_t(i * 1023 / c.ons), key, 0.8, channel, std::int32_t(i));
        }
        std::size_t ends = 0;  // events that end notes, as the processor gets them
        for (std::int16_t channel = 0; channel < 16; ++channel) {
            if (c.end == End::all_notes_off) b.midi(1023, std::uint8_t(0xB0 | channel), 123, 0);
            for (std::int16_t key = 0; key < 128; ++key) {
                if (c.end == End::exact_offs) b.note(CLAP_EVENT_NOTE_OFF, 1023, key, 0.0, channel, -1);
                if (c.end == End::midi_offs) b.midi(1023, std::uint8_t(0x80 | channel), std::uint8_t(key), 0);
            }
        }
        if (c.end == End::wildcard) b.note(CLAP_EVENT_NOTE_OFF, 1023, -1, 0.0, -1, -1, -1);
        // Every key is held on all 16 channels: its end reaches the processor once, when the last channel's
        // note of it ends; all notes off goes as it is on the last channel, which then holds every held note.
        if (c.end == End::exact_offs || c.end == End::midi_offs || c.end == End::wildcard) ends = 128;
        if (c.end == End::all_notes_off) ends = 1;
        b.midi(1023, 0xE0, 0, 64);  // past the room: dropped
        bench.run(b);
        ASSERT_GE(bench.probe->calls.size(), 1u);
        const Call& first = bench.probe->calls[0];
        std::size_t ons = 0, offs = 0, controls = 0, others = 0;
        for (const dsp::MidiEvent& e : first.events) {
            const std::uint8_t kind = e.status() & 0xF0;
            if (kind == 0x90) ++ons;
            else if (kind == 0x80) ++offs;
            else if (kind == 0xB0) ++controls;
            else ++others;
        }
        EXPECT_EQ(ons, 4096u);
        EXPECT_EQ(offs + controls, ends);
        EXPECT_EQ(others, 0u);
        // Nothing is left held: the safety net has no note to end.
        NoteEnds sent;
        Block bad(64);
        bad.process.out_events = &sent.list;
        bench.probe->bad_calls = 1;
        bench.run(bad);
        EXPECT_EQ(sent.take(), (std::vector<std::array<std::int32_t, 4>>{}));
    }
    // Nothing is allocated on the way.
    Bench bench("synth", std::make_unique<Probe>(0.5f));
    bench.probe->record = false;
    Block b(1024);
    for (std::size_t i = 0; i < 6000; ++i) {
        b.note(CLAP_EVENT_NOTE_ON, 0, std::int16_t(i % 128), 0.8, std::int16_t((i / 128) % 16), std::int32_t(i));
    }
    b.note(CLAP_EVENT_NOTE_OFF, 0, -1, 0.0, -1, -1, -1);
    korvane_test::AllocScope scope;
    bench.run(b);
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

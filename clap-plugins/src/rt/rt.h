// The plug-in's state on the host's audio thread: takes new processors and prebuilt objects, reads the
// transport, gathers editor and host events, runs the processor in sub-blocks split at parameter changes,
// keeps replaced processors sounding as tails and hands back what it is done with. Never locks and, once
// built, never allocates. Depends on the descriptor rows, the parameter table, the shared record and the
// project's CLAP declarations.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "clap_abi.h"
#include "desc.h"
#include "dsp/factory.h"
#include "live.h"
#include "params.h"
#include "rt/gui_ev.h"
#include "rt/held_notes.h"
#include "rt/shared.h"
#include "rt/tail_work.h"

namespace rt {

inline constexpr std::size_t kMaxFrames = 1024;
// Events a sub-block takes besides the ends of held notes (note-ons, controllers, editor notes);
// past it these are dropped, never an end of a held note.
inline constexpr std::size_t kMaxEvents = 4096;
// Notes the host can hold at once (16 channels of 128 keys).
inline constexpr std::size_t kMaxHeld = 16 * 128;
// A sub-block's MIDI list: up to kMaxEvents events, and a note-off for every held note an event ends, each held
// before the sub-block or struck by one of its note-ons, so no end of a held note is ever lost.
inline constexpr std::size_t kMaxSubEvents = 2 * kMaxEvents + kMaxHeld;
inline constexpr std::size_t kMaxParked = 32;
inline constexpr std::size_t kMaxTails = 4;
inline constexpr std::uint32_t kGrid = 16;  // sub-blocks start on multiples of this many frames (not a note effect's)

// A parameter change for the processor.
struct PEv {
    double value;
    std::uint32_t frame;
    std::uint32_t index;
};

// A replaced processor still sounding.
struct Tail {
    plugin::LiveBox processor;
    std::uint64_t elapsed = 0;
    std::uint64_t quiet = 0;
};

// [any thread] Sends one editor event to the host's output list as a gesture or value event; notes and
// indexes outside the table send nothing.
void emit_gui(const clap_output_events_t* out, const params::Table& table, const GuiEv& ev) noexcept;

// [any thread] The one storage rule of host and editor values: cleaned by the table, then stored.
void store_value(Shared& shared, const params::Table& table, std::size_t index, double value) noexcept;

// [main thread] Fills live.slots from live.params: where each table row's value sits in the map.
void index_values(plugin::LiveProcessor& live, const params::Table& table);

class Rt {
public:
    // [main thread] Reserves every list and buffer; position 0, no tails. `latency` is the one the host compensates
    // from this activation to the next (the live processor is held to it). `host_tail` is the host's tail
    // extension (or null), told of a changed tail on the audio thread; `told` is the shortest tail it may hold
    // from before this activation (none: the host reads this activation's first): a tail that differs is told in
    // the first process or flush call.
    Rt(const desc::Def& row, const params::Table& table, plugin::LiveBox live, std::shared_ptr<plugin::Rings> rings,
       bool prebuilds, float sample_rate, std::uint32_t latency, const clap_host_tail_t* host_tail,
       std::optional<std::uint32_t> told = std::nullopt);
    ~Rt();  // [main thread] drops the live processor and every tail
    Rt(const Rt&) = delete;
    Rt& operator=(const Rt&) = delete;

    // [audio thread] One host block. Processors get finite input within +-1000; a sub-block whose output is
    // not finite is written as silence, the processor and its tails are reset, the host's notes it was holding
    // end (a note-end event each, at that sub-block) and kFlagSilenced is raised; the next notes play.
    void process(Shared& shared, const clap_host_t* host, const clap_process_t& process, GuiRing& gui) noexcept;
    // [audio thread] The host's parameter flush while active: no audio; editor notes are parked.
    void flush(Shared& shared, const clap_host_t* host, const clap_input_events_t* in, GuiRing& gui,
               const clap_output_events_t* out) noexcept;
    // [audio thread] The host's reset: resets the live processor, hands every tail back and forgets the host's
    // notes (the processor has dropped them), so their ids name nothing from now on.
    void reset() noexcept;
    // [audio thread] The host's start and stop of processing: between them audio time passes with its calls.
    void set_processing(bool processing) noexcept { processing_ = processing; }

    // [main thread, not processing] The live processor, taken out as the instance deactivates; the bridge is
    // only destroyed after this.
    plugin::LiveBox release_live() noexcept;

    // [main thread] Where the main thread answers the audio thread's asks for the tail (kFlagTail); null for a
    // plug-in whose tail does not follow its values (instruments, note effects).
    TailWork* tail_work() noexcept { return tail_work_.get(); }

    // For tests and the instance.
    std::uint64_t position() const noexcept { return position_; }
    // [main thread, not processing] The tail the host last heard of (through `changed`, or at activation).
    std::uint32_t told() const noexcept { return told_; }
    std::size_t tail_count() const noexcept;
    const plugin::LiveProcessor& live() const noexcept { return *live_; }

    // [any thread] The tail in frames at these parameters and tempo, latency included; endless as CLAP writes
    // it.
    static std::uint32_t tail_frames(const desc::Def& row, const dsp::ParamMap& params, float sample_rate,
                                     std::uint32_t latency, double tempo = dsp::kDefaultTempo) noexcept;

private:
    // An editor note or a host event, as gathered.
    struct Gathered {
        std::uint32_t frame;
        NoteEvent note;       // its event's own offset is 0
        bool editor = true;   // an editor's note: not one of the host's, not followed
    };
    // The host's input list of the present process call, read a sub-block at a time (so no list of ours limits
    // how many events a block carries).
    struct HostEvents {
        const clap_input_events_t* list = nullptr;
        std::uint32_t count = 0;
        std::uint32_t next = 0;  // the first event not yet taken
        std::uint32_t last = 0;  // the block's last frame: later times are capped to it
    };

    // The steps of a host block, in the order process() runs them (gather and check_latency also serve flush).
    void follow_kit_library(Shared& shared, const clap_host_t* host) noexcept;
    void take_main_thread_work(Shared& shared, const clap_host_t* host) noexcept;
    // The block's tempo, meter and play state; a song position from the host moves position_ to it.
    dsp::ProcessCtx read_transport(const clap_event_transport_t* transport) noexcept;
    // Runs the processor in sub-blocks cut at the grid frames of parameter changes (at most kMaxFrames each),
    // writing the output port; answers the first parameter event not yet applied.
    std::size_t run_sub_blocks(Shared& shared, const clap_host_t* host, const clap_process_t& process,
                               const dsp::ProcessCtx& ctx) noexcept;
    // A note effect's output events of the sub-block starting at `start`, as MIDI events to the host.
    void send_midi(const clap_output_events_t* out, std::uint32_t start) const noexcept;
    // The sub-block's buffers into the host's output port from `start`, denormals flushed; one channel gets
    // the mid, channels past two get silence.
    void write_output(clap_audio_buffer_t* out, std::uint32_t start, std::uint32_t len) const noexcept;
    void request_prebuild(Shared& shared, const clap_host_t* host) noexcept;

    void gather(Shared& shared, const clap_host_t* host, const clap_input_events_t* in, std::uint32_t frames,
                GuiRing& gui, const clap_output_events_t* out, bool in_process) noexcept;
    void take_new_build(Shared& shared, const clap_host_t* host) noexcept;
    // Applies parameter events from `next` while their grid frame is at most `until`; answers the new next.
    std::size_t apply_events(std::size_t next, std::uint64_t until, bool all) noexcept;
    void apply_value(std::size_t index, double value, bool& need_full_map) noexcept;
    void hand_back(plugin::LiveBox box) noexcept;
    void hand_back(plugin::PrebuiltBox box) noexcept;
    void raise(Shared& shared, const clap_host_t* host, std::uint32_t bits) noexcept;
    // `timeless`: a call that carries no audio time while the host plays none (check_tail).
    void check_latency(Shared& shared, const clap_host_t* host, bool timeless) noexcept;
    // The tail's bookkeeping at the end of a call: asks for the tail of settings the answer in force does not
    // cover (in offline rendering works it out here), takes an answer in, and tells the host of a new tail from
    // this call, on the audio thread (a host may only hear of it there), a restart pending or not. `latency` is
    // the one the host compensates.
    void check_tail(Shared& shared, const clap_host_t* host, std::uint32_t latency, bool timeless) noexcept;
    // check_tail's work for a tail that follows the values: the asks, the answers, the tail in force.
    void follow_tail(Shared& shared, const clap_host_t* host, std::uint32_t latency, bool timeless) noexcept;
    // A value set: its span widens to it. A value outside the spans the answer in force was worked out for
    // makes the tail endless until an answer for it arrives.
    void glide_moved(std::size_t index, double value) noexcept;
    // Every span closes on the present values (a new processor starts at its values; a glide has ended).
    void glide_land() noexcept;
    // The present values and spans into the ask, which stands for them from now on.
    void fill_ask(TailAsk& ask) noexcept;
    // An answer for the last ask becomes the tail in force (frames without latency).
    void adopt_tail(std::uint32_t frames, std::uint32_t latency) noexcept;
    std::uint64_t glide_frames() const noexcept { return std::uint64_t(dsp::TailGlide::kSeconds * double(sample_rate_)); }
    // Silences the first n frames of the buffers, resets the processor and its tails, ends the host's held
    // notes at frame `at` of the block and tells the main thread.
    void silence(Shared& shared, const clap_host_t* host, std::uint32_t n, const clap_output_events_t* out,
                 std::uint32_t at) noexcept;
    // A host's note or MIDI event as a gathered entry, its time capped at `last`; false for every other event.
    bool read_host_note(const clap_event_header_t* h, std::uint32_t last, Gathered& g) const noexcept;
    // One note, MIDI event or editor note into the sub-block's MIDI at `offset`, the host's held notes followed
    // (HeldNotes::take): an end of a held note always goes in, anything else while the sub-block has taken fewer
    // than kMaxEvents such events.
    void take_event(const Gathered& g, std::uint32_t offset) noexcept;
    // The live processor reset and every tail handed back.
    void reset_processors() noexcept;

    // Tails.
    void become_tail(plugin::LiveBox old, Shared& shared, const clap_host_t* host) noexcept;
    void run_tails(std::uint32_t s, std::uint32_t n, const dsp::ProcessCtx& ctx) noexcept;

    // Whether the live processor holds no sound (Processor::holds_nothing) and no replaced one still rings: a
    // value moved now is taken at once, so neither the values it moved from nor an earlier tail can be heard.
    bool holds_nothing() const noexcept { return tail_count() == 0 && live_->processor->holds_nothing(); }
    bool is_effect() const noexcept { return row_->kind == desc::Kind::audio_effect; }
    bool is_note_effect() const noexcept { return row_->kind == desc::Kind::note_effect; }
    // The frame a parameter change cuts the block at: a note effect, which has no audio to run in steps, takes
    // it at its own frame, so it lands on the note played there; others on the sub-block grid.
    std::uint32_t cut_at(std::uint32_t frame) const noexcept {
        return is_note_effect() ? frame : frame & ~(kGrid - 1);
    }

    const std::atomic<std::uint64_t>* library_ = nullptr;  // the record's library counter, if it has one
    std::uint64_t generation_ = 0;  // the counter's value the processor was built for
    std::vector<PEv> pevs_;
    std::vector<Gathered> gathered_;  // the block's editor notes (the host's are read from its list)
    std::vector<dsp::MidiEvent> sub_midi_;
    std::vector<dsp::MidiEvent> out_midi_;
    std::array<float, kMaxFrames> left_{}, right_{};
    std::array<float, kMaxFrames> sc_left_{}, sc_right_{};
    std::vector<dsp::MidiEvent> parked_;
    std::array<float, kMaxFrames> tail_left_{}, tail_right_{}, dry_left_{}, dry_right_{};
    std::vector<dsp::MidiEvent> tail_midi_;
    HostEvents host_events_;
    std::size_t taken_ = 0;  // events of the sub-block counted against kMaxEvents
    HeldNotes held_;  // the host's notes
    plugin::LiveBox live_;
    std::shared_ptr<plugin::Rings> rings_;
    const desc::Def* row_;
    const params::Table* table_;
    const clap_host_tail_t* host_tail_;
    std::uint64_t position_ = 0;
    std::array<std::optional<Tail>, kMaxTails> tails_;
    float sample_rate_;
    std::uint32_t latency_;  // the one the host compensates until the next activation

    // The tail. The audio thread keeps which values moved and how far, by table row, in these arrays (sized
    // at construction); what their tail is, the main thread works out (tail_work_) or, offline, in_place_.
    double tail_tempo_ = dsp::kDefaultTempo;  // the last block's tempo, which the tail is worked out at
    std::uint32_t tail_now_ = 0;      // the answer in force, latency not counted
    dsp::TailHold tail_hold_;         // what to report while an earlier, longer tail plays out
    std::uint32_t tail_ = 0;          // the tail `tail.get` answers
    std::uint32_t told_ = 0;          // the tail the host last heard of through `changed` (or at an activation)
    std::uint32_t tail_latency_ = 0;  // the latency it was counted with
    bool tail_follows_tempo_;         // the tail changes with the tempo
    bool tail_fixed_;                 // the tail does not follow the values (instruments, note effects)
    std::vector<double> glide_low_, glide_high_;  // each value's span since its glide began
    std::vector<double> asked_low_, asked_high_;  // the spans of the last ask
    std::vector<double> cover_low_, cover_high_;  // the spans the answer in force was worked out for
    double asked_tempo_ = dsp::kDefaultTempo;
    double cover_tempo_ = dsp::kDefaultTempo;  // the answer in force holds at this tempo and any faster one
    std::uint64_t glide_left_ = 0;   // frames the values may still be moving
    std::uint32_t asks_ = 0;          // asks made (the last one's number)
    bool outstanding_ = false;        // the last ask awaits its answer
    bool ask_needed_ = false;         // the present spans or tempo differ from the last ask's
    bool left_ask_ = false;           // a value left the outstanding ask's spans: its answer is not taken
    bool interim_ = false;            // a value left the cover: the tail is endless until an answer covers it
    bool tail_restart_ = false;       // a value moved while nothing was held: no earlier tail is held on
    std::uint64_t since_ask_ = ~std::uint64_t(0) / 2;      // frames since the last ask
    std::uint64_t since_changed_ = ~std::uint64_t(0) / 2;  // frames since the host was last told
    bool processing_ = false;         // between the host's start and stop of processing
    bool flushed_last_ = false;       // the last audio call was a parameter flush
    std::unique_ptr<TailWork> tail_work_;
    std::unique_ptr<TailEvaluator> in_place_;
    bool prebuilds_;
    bool prebuild_needed_ = false;
};

}  // namespace rt

// One plug-in instance driven through the CLAP ABI as a host drives it: create, init, activate, process in
// host blocks on an audio thread of its own with parameter and note events, answer main-thread callbacks,
// save and load state. Depends on the bundle loader.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/bundle.h"

namespace host {

// One event of a render script, at a frame of the whole render.
struct ScriptEvent {
    // reset: the host's reset (on the audio thread, before the block that holds the frame); midi: the MIDI
    // message in `message`, sent as it is.
    enum class Kind { param, note_on, note_off, load_state, reset, midi };
    Kind kind = Kind::param;
    std::uint64_t frame = 0;
    std::string key;      // parameter key (param), or the file the state was read from (load_state)
    double value = 0.0;   // parameter value, or note velocity 0..1
    int note = 60;        // note number (-1: every key, a note-off's wildcard)
    int channel = 0;      // note channel (-1: every channel)
    int port = 0;         // note port (-1: every port)
    std::int32_t note_id = -1;  // the note's id (-1: none; on a note-off, any)
    bool choke = false;   // a note-off sent as a choke
    bool midi = false;    // a note sent as a MIDI message (key and channel 0..15, velocity x 127 rounded)
    std::string state;    // saved state bytes (load_state)
    std::uint8_t message[3] = {0, 0, 0};  // a MIDI message on the note port (midi): status, data 1, data 2
};

struct RenderOptions {
    std::uint32_t block = 512;       // host block size
    bool random_blocks = false;      // sizes drawn from 1..block instead
    std::uint32_t seed = 1;
    bool count_allocations = true;   // count operator new/delete on the audio thread while processing
    // How long the main thread sleeps between serving the plug-in's callbacks: a host whose main thread is
    // busy (drawing, loading) serves them late.
    std::uint32_t main_thread_pause_us = 200;
    bool playing = true;
    // The frame of the whole stream the render starts at (the process calls' steady time counts from it): a
    // render that continues an earlier one, as a tail after the input, starts where that one ended.
    std::uint64_t start_frame = 0;
    double tempo = 120.0;
    // When set, the transport carries a song position (a seconds timeline) that is 0 at this frame of the render
    // and negative before it, as a host's count-in does: a render that plays a while before the part it compares
    // keeps the plug-in's beat positions where a render starting at that part has them.
    std::optional<std::uint64_t> song_zero = std::nullopt;
    // Fed to both channels of a second audio input (the sidechain port) when set; at least as long as the
    // main input.
    const std::vector<float>* sidechain = nullptr;
};

// A MIDI or note event the plug-in sent to the host, at a frame of the whole render.
struct OutEvent {
    std::uint64_t frame = 0;
    std::uint8_t status = 0;  // MIDI status (a note event becomes 0x90/0x80 with its channel)
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

struct RenderResult {
    std::vector<float> left, right;
    std::uint64_t blocks = 0;
    std::uint64_t allocations = 0;  // on the audio thread during process
    std::uint64_t frees = 0;
    std::uint32_t latency = 0;      // as the plug-in reported it after the render
    double seconds = 0.0;           // wall time of the processing
    std::vector<OutEvent> events;   // the plug-in's MIDI and note output, in order (up to 1 << 20 of them)
    // The states the plug-in refused while playing (load_state events): the file each was read from and its frame.
    std::vector<std::pair<std::string, std::uint64_t>> refused_states;
};

class Session;

// A render fed and written a piece at a time, for an input too long to hold: its blocks, the events they carry
// and the process calls' times are those render() gives the whole, however the input is cut. The plug-in must be
// active; it processes from the first piece until finish().
class StreamRender {
public:
    // `frames`: the length of the whole input (the last block is cut to it).
    StreamRender(Session& session, std::vector<ScriptEvent> script, const RenderOptions& options,
                 std::uint64_t frames);
    StreamRender(const StreamRender&) = delete;
    StreamRender& operator=(const StreamRender&) = delete;
    ~StreamRender();  // finish()

    // The frames of the next piece: whole blocks, about `about` frames (at least one block); 0 at the end.
    std::size_t next_piece(std::size_t about);
    // Renders the piece next_piece() gave: its frames of input, and of the sidechain (null: no second input);
    // the output goes to out_left and out_right, resized to the piece.
    void process(const float* left, const float* right, const float* sidechain, std::vector<float>& out_left,
                 std::vector<float>& out_right);
    // More events, for frames not yet rendered (a note effect's notes played into an instrument).
    void add(const std::vector<ScriptEvent>& more);
    // Ends processing, once.
    void finish();
    // The counts so far (no audio), and the events the plug-in sent.
    const RenderResult& totals() const { return totals_; }
    std::uint64_t position() const { return at_; }

private:
    Session& session_;
    std::vector<ScriptEvent> script_;
    std::size_t next_event_ = 0;
    RenderOptions options_;
    std::uint64_t total_ = 0, at_ = 0;
    std::uint32_t drawn_ = 0;  // a block size drawn and not yet used
    std::vector<std::uint32_t> piece_;
    struct Random;
    std::unique_ptr<Random> rng_;
    bool started_ = false, finished_ = false;
    std::vector<float> in_left_, in_right_;
    RenderResult totals_;
};

// The note events of a note effect's output as a script for the instrument behind it (note-ons and note-offs;
// other messages are left out).
std::vector<ScriptEvent> notes_script(const std::vector<OutEvent>& events);

// The ids of the plug-ins the bundle's factory lists, in its order; none when it has no factory.
std::vector<std::string> plugin_ids(const Bundle& bundle);

// Why the bundle could not create the plug-in id (a full id, "com.korvane.gravlok"): it does not list it (and,
// when the bundle was built pinned to one plug-in, how to build the one that lists all), or it lists it and
// refused anyway.
std::string missing_plugin(const Bundle& bundle, const std::string& id);

// Why --into cannot play `effect`'s notes into `instrument` (ids as Session::create takes them): the one must be
// a note effect and the other an instrument, as their descriptors' features say; the refusal names what each is
// and the plug-ins of the kind wanted; an instrument the bundle does not list is named with the ones it does
// (missing_plugin). Empty when they can, or when the bundle does not list the effect (creating it says so).
std::string into_refusal(const Bundle& bundle, const std::string& effect, const std::string& instrument);

class Session {
public:
    // Creates and initialises the plug-in; null and a message in `error` on failure.
    static std::unique_ptr<Session> create(const Bundle& bundle, const std::string& plugin_id, std::string& error);
    ~Session();  // deactivates when active, then destroys the plug-in

    bool activate(double sample_rate, std::uint32_t max_frames);
    // Asks for offline rendering (as a host's export does) through "clap.render"; false when refused.
    bool set_render_offline(bool offline);
    void deactivate();

    // Processes a stereo signal (mono is fed to both channels by the caller) on a separate audio thread, the
    // calling thread serving main-thread callbacks meanwhile. The plug-in must be active.
    RenderResult render(const std::vector<float>& in_left, const std::vector<float>& in_right,
                        const std::vector<ScriptEvent>& script, const RenderOptions& options);

    std::optional<std::string> save_state();
    bool load_state(const std::string& bytes);

    // [inactive] Sets a parameter as a host restoring a project does before it activates the plug-in (a parameter
    // flush while inactive); false when the plug-in lacks the key or is active. A value that moves the latency
    // sent while active asks for a restart and takes its latency only then; set before, it has it from the start.
    bool set_param(const std::string& key, double value);

    std::uint32_t latency() const;
    // How many times the plug-in asked the host to restart it (as it must when a value needs another latency
    // while active); the test host counts them and plays on, at the latency read at activation.
    std::size_t restart_requests() const { return restarts_.load(std::memory_order_acquire); }
    std::optional<std::uint32_t> tail() const;
    // Parameter id of a key: the plug-ins publish ids as the FNV-1a hash of the key (top bit cleared); the
    // id is checked against the plug-in's parameter list.
    std::optional<clap_id> param_id(const std::string& key) const;
    std::optional<double> param_value(const std::string& key) const;
    // The value the plug-in's parameter text box ("clap.params" text_to_value) makes of a text; none when it
    // refuses it.
    std::optional<double> param_from_text(const std::string& key, const std::string& text) const;
    // What the parameter's text box takes, in words for a refusal, from what the plug-in lists: "it takes one of
    // its value names: 2x or 4x", "it takes on or off (1 or 0)", "it takes a number from -24.0 dB to 24.0 dB"; a
    // choice the plug-in names no values for adds its registration row's help text, which describes them.
    std::string param_accepts(const std::string& key) const;
    // The keys of the parameters the plug-in lists, in its order: each listed id matched to a key of the
    // bundle's registration row for the plug-in (or the runtime's sidechain switch); a listed parameter no key
    // matches is given by its display name in brackets.
    std::vector<std::string> param_keys() const;

    const clap_plugin_t* plugin() const { return plugin_; }
    // Every line the plug-in wrote to the host's log so far, in order, each after its severity ("warning: ...").
    std::vector<std::string> log_lines() const;
    // [any thread] Records one line of the plug-in's log.
    void add_log(clap_log_severity severity, const std::string& line);
    // [the session's thread] Answers the plug-in's request for a main-thread callback, if it made one, as a
    // host's idle main loop does (render does it between blocks).
    void serve_main_thread();
    // [the session's thread] What a host gives a plug-in between a render and its next audio call: the callback it
    // asked for, then empty parameter flushes on an audio thread of its own, where it takes in what its main
    // thread made ready (the tail it works out there while a host plays in real time), each followed by the
    // callback it asks for, until it asks for none.
    void settle();

private:
    friend class StreamRender;
    Session() = default;

    static const void* host_get_extension(const clap_host_t* host, const char* id);

    clap_host_t host_{};
    const clap_plugin_t* plugin_ = nullptr;
    bool active_ = false;
    double rate_ = 48000.0;  // the sample rate of the last activation
    std::atomic<bool> callback_requested_{false};
    std::atomic<std::size_t> restarts_{0};
    mutable std::mutex log_mutex_;  // the log may be written from any thread
    std::vector<std::string> log_;
};

}  // namespace host

// The drum kit in memory: the immutable runtime kit (pads, velocity layers, round robins with one sample store per
// mic and a waveform overview), the slot through which one sampler receives it, and the process-wide kit cache
// with its loader threads. Depends on the kit documents of the kits layer and the sample store.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "assets/decode.h"
#include "core/result.h"
#include "dsp/gravlok/kit/effective.h"
#include "dsp/gravlok/kit/manifest.h"
#include "dsp/gravlok/pcm.h"
#include "dsp/processor.h"

namespace dsp::gravlok::kit {

using SharedPcm = std::shared_ptr<const Pcm>;

// One recorded hit.
struct Rr {
    std::vector<SharedPcm> pcm;                     // one entry per kit mic; empty: muted, not named or failed
    std::vector<std::pair<float, float>> overview;  // (minimum, maximum) points, 16 to 1024
    double len_s = 0;                               // the longest mic sample, each at its own rate
    float gain = 1;                                 // linear: kit level and the round robin's own gain
    float peak = 0;                                 // the largest magnitude in the overview
    std::uint32_t index = 0;                        // its position in the kit document's layer
};

// The loader drops round robins whose audio failed and layers left without any, so positions in the runtime kit
// can differ from the kit document's: each keeps its document index, which is what the user's "hit" choice and
// the panel's cells name.
struct Layer {
    std::vector<Rr> rrs;
    std::uint8_t lo = 1;
    std::uint8_t hi = 127;
    std::uint32_t index = 0;  // its position in the kit document's pad

    // [any thread] The round robin with document index `hit`, or none when it was dropped.
    const Rr* rr_at(std::uint32_t hit) const noexcept;
    // [any thread] The position of the round robin a fixed hit plays: the one with document index `hit`; when that
    // one was dropped, the nearest below it (the first when there is none below), so a hit past the last plays the
    // last. 0 for a layer without round robins.
    std::size_t hit_position(std::uint32_t hit) const noexcept;
};

struct Pad {
    std::optional<std::int64_t> choke;
    std::string name;
    std::string group;
    std::vector<Layer> layers;
    std::uint8_t note = 0;

    // [any thread] The layer with document index `index`, or none when it was dropped.
    const Layer* layer_at(std::uint32_t index) const noexcept;
    // [any thread] The layer a velocity plays: the first whose range holds it, else 0 below the first layer's
    // range and the last layer above (or between) the ranges.
    std::size_t layer_for(std::uint8_t velocity) const noexcept;
};

// A pad of the kit document that cannot play in full: some of the files its hits name could not be had.
struct PadFault {
    std::string name;                // the pad's name in the kit document
    std::uint8_t note = 0;
    bool silent = false;             // none of its hits plays (the loader dropped them all)
    std::vector<std::string> files;  // "<file>: <reason>", each file once, in the document's order
};

// Built once by a loader, then shared read-only by the cache, the slots and the players.
struct Kit {
    std::filesystem::path dir;
    Manifest manifest;  // the effective kit document
    std::vector<Pad> pads;
    std::vector<std::uint64_t> mic_hashes;  // name_hash of each mic, in the document's order
    std::vector<std::string> errors;        // "<file>: <reason>" per use of a sample that could not be had
    std::vector<PadFault> faults;           // the same, by pad, in the document's pad order
    std::uint64_t key = 0;
    std::array<std::int16_t, 128> by_note{};  // index into pads, -1 for a note without a pad
    std::uint64_t bytes = 0;
    double load_ms = 0;
    float rate = 48000;
};

using SharedKit = std::shared_ptr<const Kit>;

// Where one sampler meets the loader. The audio thread reads the kit without a lock and never frees one: a kit
// taken out of the slot is kept in the slot's retired list until no audio-side hold names it, and is released by
// the next writer (or with the slot).
class Slot {
public:
    static constexpr std::size_t kHolds = 3;

    std::atomic<std::uint64_t> requested{0};  // the load key wanted now; 0 for no kit
    // [main thread, before the slot's first request] Where the slot's kit that cannot be had is reported (the
    // instance's log); none: not reported.
    std::shared_ptr<HostLog> log;

    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // [main thread, loader threads] Makes `kit` the slot's kit (none empties it). Releases retired kits that no
    // hold names any more.
    void store(SharedKit kit);
    // [any thread but the audio thread] A reference to the present kit.
    SharedKit get() const;

    // [audio thread] The present kit, protected by hold `h` (0 .. kHolds - 1) until the hold is moved on or
    // cleared: it stays alive while held. Wait-free while no writer runs; a writer makes it retry once.
    const Kit* acquire(std::size_t h) noexcept;
    // [audio thread] Points hold `h` at a kit the caller already holds elsewhere (or at none).
    void hold(std::size_t h, const Kit* kit) noexcept { holds_[h].store(kit, std::memory_order_seq_cst); }

    // [any thread but the audio thread] Reports to the log that the kit of `dir` cannot be had, and why; once
    // for a key while no other line came between.
    void report(std::uint64_t key, const std::filesystem::path& dir, const std::string& why) const;

    // [any thread but the audio thread] Reports to the log that the loaded kit has pads it cannot play in full
    // (nothing for a kit without faults): one line naming the pads and their files with the reasons; once for a
    // key while no other line came between.
    void report_faults(const Kit& kit) const;

    // [any thread but the audio thread] Retired kits still kept (for tests).
    std::size_t retired() const;

private:
    void collect_locked();

    std::atomic<const Kit*> current_{nullptr};
    std::array<std::atomic<const Kit*>, kHolds> holds_{};
    mutable std::mutex writers_;
    SharedKit owner_;               // owns *current_
    std::vector<SharedKit> retired_;
};

// What the cache says about a key.
struct Absent {};
struct Loading {
    float progress = 0;
};
struct Ready {
    SharedKit kit;
};
struct Failed {
    std::string error;
};
using Status = std::variant<Absent, Loading, Ready, Failed>;

// [main thread] The kit of a load request: from the cache, or a new loader thread is started ("Loading"). A slot
// given while the kit loads receives it when the load completes, if it still asks for the key.
Status request(const LoadSpec& spec, const std::shared_ptr<Slot>& slot);

// [any thread] The cache's state for a key; not counted as a use.
Status status(std::uint64_t key);

// [any thread but the audio thread] Blocks while the key loads, at most `timeout`; Loading(0) on time-out.
Status wait(std::uint64_t key, std::chrono::milliseconds timeout);

// [any thread] The pads a kit cannot play in full, one line per file: "<pad> (<note>[, silent]): <file>: <reason>",
// at most `most` lines and then "and N more"; empty for a kit without faults.
std::string fault_lines(const Kit& kit, std::size_t most = 20);

// [any thread] (name, bytes, holders besides the cache) for each loading or ready kit.
std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> report();

// [loader threads] Builds a kit from an effective document: decodes its files on a team of workers (at most
// `workers`, 0 for as many as the machine's processors, at most 6) and writes progress into `progress` (a 32-bit
// float's bits). Sample failures become error lines. Throws only when it cannot start a worker. `stop` is asked
// between files, within long decodes and between round robins: once it answers true the load ends soon, and what
// it gives is unfinished (the caller throws it away).
Kit load(std::uint64_t key, const std::filesystem::path& dir, const Manifest& effective,
         const std::vector<std::string>& muted, std::atomic<std::uint32_t>& progress, double rate,
         const std::vector<Assign>& samples = {}, std::size_t workers = 0, const assets::Stop& stop = {});

// [any thread] One file at a rate (never upsampled), through the process-wide cache of live sample stores; a
// stop request ends its decode with an error.
core::Result<SharedPcm> load_sample(const std::filesystem::path& path, double rate, const assets::Stop& stop = {});

// [any thread] Whether a kit document's sample path leaves the kit folder (absolute, or with a ".." component)
// without being one of the user's own assignments, which may name any file.
bool leaves_kit_folder(const std::string& file, const std::vector<Assign>& samples);

// [any thread] How many files load_sample has decoded in this process (for tests).
std::uint64_t decode_count() noexcept;

// [any thread] The decode workers a load starts by default: the online processors, at most 6; 4 when unknown.
std::size_t default_workers() noexcept;

}  // namespace dsp::gravlok::kit

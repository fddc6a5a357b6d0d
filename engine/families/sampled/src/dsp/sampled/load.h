// Loading instrument packages: the process-wide cache of loaded instruments (shared by every player with the
// same folder, rate and manifest time), one detached "sampled-load" thread per miss with up to four decode
// workers, the playable instrument (`Inst`) with its zone and layer lookups, and the slot through which a
// loaded instrument reaches a player's audio thread without a lock. Depends on dsp/sampled/format and the
// shared sample store (dsp/gravlok/pcm).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/decode.h"
#include "core/result.h"
#include "dsp/gravlok/pcm.h"
#include "dsp/processor.h"
#include "dsp/sampled/format.h"

namespace dsp::sampled::load {

using Pcm = dsp::gravlok::Pcm;
using dsp::HostLog;

struct LoadSpec {
    std::filesystem::path dir;
    double rate = 48000;

    // [any thread] SipHash-1-3 (zero key) of the folder's components, the rounded rate and the manifest's
    // modification time; never 0.
    std::uint64_t key() const;
};

enum class Kind : std::uint8_t { sustain = 0, oneshot = 1, legato = 2, release = 3, noise = 4 };
enum class Via : std::uint8_t { hammer = 0, pull = 1, slide = 2, any = 3 };
enum class On : std::uint8_t { shift = 0, slide = 1, release = 2, pedal_down = 3, pedal_up = 4, none = 5 };

// Sustain and legato voices hold and release.
constexpr bool holds(Kind k) noexcept { return k == Kind::sustain || k == Kind::legato; }

// One playable sample; frames are in frames of the instrument's rate.
struct Smp {
    std::optional<std::pair<double, double>> loop_range;
    std::array<std::shared_ptr<const Pcm>, 2> pcm;  // one store per output in use
    double ratio = 1;                               // playback rate at the zone's root
    double end = 0;
    double start = 0;
    float gain = 1;
};

struct Layer {
    std::vector<Smp> rr;
    std::uint16_t id = 0;  // running number over the instrument's layers: indexes the round-robin counters
    std::uint8_t vel_lo = 0;
    std::uint8_t vel_hi = 0;
};

struct Zone {
    std::vector<Layer> layers;
    std::int16_t from = -1;
    std::uint8_t root = 0;
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    std::int8_t string = -1;
    std::uint8_t fret = 0;

    // [any thread] The first layer holding the velocity; below the first layer layer 0, otherwise (a gap
    // included) the last layer; 0 without layers.
    std::size_t layer_for(int velocity) const noexcept;
};

struct Art {
    std::optional<std::size_t> for_index;
    std::string id;
    std::string name;
    std::vector<Zone> zones;
    std::optional<std::uint8_t> keyswitch;
    bool stack = false;
    Via via = Via::any;
    Kind kind = Kind::sustain;
    On on = On::none;
    std::uint64_t id_hash = 0;    // name_hash of the id
    std::uint64_t name_hash = 0;  // name_hash of the name
};

// The legato, release or noise articulations that serve each articulation: those without a "for" serve every
// one, the others only the one their "for" names. Kept as the two lists (not one list per articulation) so that
// a package with many of both stays linear in size.
struct Served {
    std::vector<std::size_t> every;               // ascending
    std::vector<std::vector<std::size_t>> named;  // per articulation, ascending

    // [any thread] f(j) for each articulation j serving `art`, in ascending order; none for an articulation
    // that does not exist.
    template <class F>
    void each(std::size_t art, F&& f) const noexcept {
        if (art >= named.size()) return;
        const std::vector<std::size_t>& own = named[art];
        std::size_t a = 0, b = 0;
        while (a < every.size() || b < own.size()) {
            if (b == own.size() || (a < every.size() && every[a] < own[b])) f(every[a++]);
            else f(own[b++]);
        }
    }
    // [any thread] Whether any articulation serves `art`.
    bool any(std::size_t art) const noexcept { return art < named.size() && (!every.empty() || !named[art].empty()); }
    // [any thread] The articulations serving `art`, as a list. Allocates.
    std::vector<std::size_t> list(std::size_t art) const {
        std::vector<std::size_t> out;
        each(art, [&](std::size_t j) { out.push_back(j); });
        return out;
    }
};

// A loaded instrument; never changed after the loader builds it.
struct Inst {
    std::filesystem::path dir;
    format::Manifest manifest;
    std::vector<Art> arts;
    std::vector<std::size_t> main;  // playable: sustain and one-shot articulations with zones
    Served legato, releases, noises;
    std::vector<std::string> errors;
    std::string report;  // for the host's log: the manifest's problems and the errors; empty when there are none
    std::uint64_t key = 0;
    std::array<std::int16_t, 128> keyswitch{};
    std::array<std::uint8_t, 8> open{};
    std::uint8_t strings = 0;
    std::uint8_t frets = 0;
    std::uint8_t outputs = 1;
    std::uint32_t layers = 0;
    std::uint64_t bytes = 0;
    double load_ms = 0;
    float rate = 48000;

    // [any thread] The best zone of an articulation for a note (see the scores in the source); none when
    // nothing qualifies.
    std::optional<std::size_t> zone_for(std::size_t art, int note, std::optional<int> string,
                                        std::optional<int> from) const noexcept;
    // [any thread] The nearest zone of an articulation, every zone qualifying.
    std::optional<std::size_t> zone_near(std::size_t art, int note, std::optional<int> string) const noexcept;
};

// How a loaded instrument reaches one player. The main and loader threads store into it (under its own small
// lock); the player's audio thread reads the pointer without locking and announces the instruments it still
// plays in two hazard cells, so that a replaced instrument is released only once the audio thread has moved
// past it (on the next store or sweep, never on the audio thread).
class Slot {
public:
    std::atomic<std::uint64_t> want{0};  // the key the player wants, 0 for none
    // Where the problems of the loads this slot waits for are reported; set on the main thread before the
    // slot's first request, read by loader threads afterwards.
    std::shared_ptr<HostLog> log;

    // [main or loader thread] Sends a load's report (none when it is empty) to the log, once per load key; the
    // caller holds no lock (the host's log may wait for its main thread).
    void report(std::uint64_t key, const std::string& text) const;

    // [main or loader thread] Replaces the instrument (none empties the slot).
    void store(std::shared_ptr<const Inst> inst);
    // [main or loader thread] The instrument stored last.
    std::shared_ptr<const Inst> held() const;
    // [main thread] Releases replaced instruments the audio thread no longer announces.
    void sweep();

    // [audio thread] The stored instrument, announced in hazard cell `cell` (0 or 1) before it is used.
    const Inst* acquire(int cell) noexcept;
    // [audio thread] Announces an instrument the caller already holds through the other cell (or none).
    void announce(int cell, const Inst* inst) noexcept { hazard_[cell].store(inst, std::memory_order_seq_cst); }
    // [any thread] The stored pointer, for comparisons only.
    const Inst* peek() const noexcept { return inst_.load(std::memory_order_seq_cst); }

private:
    void sweep_locked();

    std::atomic<const Inst*> inst_{nullptr};
    std::atomic<const Inst*> hazard_[2] = {};
    mutable std::mutex mutex_;
    std::shared_ptr<const Inst> current_;
    std::vector<std::shared_ptr<const Inst>> retired_;
};

struct Status {
    enum class Kind { missing, loading, ready, failed };
    Kind kind = Kind::missing;
    std::uint32_t progress = 0;  // loading: the bits of a float between 0 and 1
    std::shared_ptr<const Inst> inst;
    std::string message;
    std::string report;  // ready or failed: what the host's log should say about the load; empty when all is well

    float progress_value() const noexcept;
};

// [main thread] The cached answer for the request, or a new load on its own thread; a slot given is a waiter
// that receives the instrument when it loads (if it still wants the key). Blocks only on the cache lock.
Status request(const LoadSpec& spec, const std::shared_ptr<Slot>& slot);
// [any thread] What the cache holds for a key; changes nothing.
Status status(std::uint64_t key);
// [main thread] Blocks until the key's entry is no longer loading or the timeout passes (then Loading with
// progress 0).
Status wait(std::uint64_t key, std::chrono::nanoseconds timeout);

// [loader thread] Builds the instrument: decodes every distinct sample file on up to four workers at the rate,
// scales offsets, ends and loops to it. Fails when the decoded audio passes the bound, and when `stop` (asked
// for each sample named, between decodes and within long decodes) answers true. Its work grows with the
// manifest's size: files and articulations are found by hashed lookups.
core::Result<Inst> load(std::uint64_t key, const std::filesystem::path& dir, format::Manifest manifest,
                        std::atomic<std::uint32_t>& progress, double rate, const assets::Stop& stop = {});
// [any thread] One file decoded, resampled to the rate and stored, with the file's own rate.
core::Result<std::pair<std::shared_ptr<const Pcm>, double>> load_pcm(const std::filesystem::path& file, double rate,
                                                                     const assets::Stop& stop = {});

// How the loader thread reads a package's manifest: format::Manifest::read unless replaced.
using ManifestReader = core::Result<format::Manifest> (*)(const std::filesystem::path& dir,
                                                          const std::function<bool()>& stop);
// [any thread] Replaces the loader threads' manifest reader (for tests that watch a load read its manifest, and
// stop it); none puts format::Manifest::read back.
void set_manifest_reader(ManifestReader reader);

// [any thread] The bound on the decoded audio of one load (4 GiB unless changed, for tests).
void set_audio_limit(std::uint64_t bytes);
std::uint64_t audio_limit();

// [any thread] SipHash-1-3 (zero key) of the text in lower case (full Unicode mapping) followed by the byte
// 0xff: articulation names compared without regard to case. Allocates.
std::uint64_t name_hash(std::string_view text);

// [any thread] Memory of a sample store as the loader counts it: 2 bytes per sample, 4 per block scale.
std::uint64_t store_bytes(const Pcm& pcm);

}  // namespace dsp::sampled::load

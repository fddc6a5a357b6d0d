/*
 * Turns an instrument folder into a playable instrument in the background and hands it to the
 * players waiting for it. A request hashes the spec to a key and answers from the cache; on a miss
 * it enters a loading entry and starts a loader thread. That thread reads the manifest, decodes
 * the distinct files on a small pool, assembles articulations, zones and layers, then swaps the
 * entry for a ready or failed one and stores the instrument into each waiting slot that still
 * wants the key. One mutex guards the cache; a slot's own mutex is taken inside it, so slot code
 * must not enter the cache while holding its own.
 */
#include "dsp/sampled/load.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "assets/decode.h"
#include "assets/resample.h"
#include "core/background.h"
#include "core/siphash.h"
#include "core/utf8.h"
#include "dsp/sampled/names.h"
#include "fx_presets/text.h"

namespace dsp::sampled::load {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A load reads this once, just before its decode workers start, so a change reaches only the loads
// that get there later.
std::atomic<std::uint64_t> g_audio_limit{std::uint64_t(4) << 30};
std::atomic<ManifestReader> g_manifest_reader{nullptr};

// The slots are held weakly, so a pending load does not keep a departed player's slot alive; the
// loader skips those it can no longer lock.
struct Loading {
    std::vector<std::weak_ptr<Slot>> waiters;
    // Shared with the loader thread, which writes it without the cache lock while answers read it.
    std::shared_ptr<std::atomic<std::uint32_t>> progress;
};
// The cache's own reference to a finished instrument. A use count of 1 therefore means no slot or
// answer holds it, which is how gc finds what it may drop.
struct Ready {
    std::shared_ptr<const Inst> inst;
    std::uint64_t last_use = 0;
};
// A failure stays cached: asking again with the same key returns it without a new load, until gc
// drops it or the manifest's changed time gives another key.
struct Failed {
    std::string message;
    std::string report;
};
using Entry = std::variant<Loading, Ready, Failed>;

// The mutex guards the map, the tick and the waiter lists. The condition variable is notified
// whenever an entry stops loading, whatever its key, so a waiter must look its own entry up again.
struct Cache {
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<std::uint64_t, Entry> entries;
    // A counter in place of a clock, raised under the lock by each request and each published
    // load; it orders instruments by last use.
    std::uint64_t tick = 0;
};

// Lives until the process ends: detached loader threads may still report into it.
Cache& cache() {
    static Cache* c = new Cache;
    return *c;
}

// For an entry in the cache the caller holds the lock. The status carries its own reference to the
// instrument, so a later eviction does not take it from the caller.
Status answer(const Entry& e) {
    Status s;
    if (const auto* l = std::get_if<Loading>(&e)) {
        s.kind = Status::Kind::loading;
        s.progress = l->progress->load(std::memory_order_relaxed);
    } else if (const auto* r = std::get_if<Ready>(&e)) {
        s.kind = Status::Kind::ready;
        s.inst = r->inst;
    } else {
        s.kind = Status::Kind::failed;
        s.message = std::get<Failed>(e).message;
        s.report = std::get<Failed>(e).report;
    }
    if (s.inst) s.report = s.inst->report;
    return s;
}

// Reports name the package folder as the user sees it.
std::string shown(const fs::path& dir) { return core::shown_path(dir.native()); }

Failed failed(const fs::path& dir, std::string message) {
    // Built before the message is moved into the result; the other way round the report would lose
    // its reason.
    std::string report = fmt::format("korvane: sampled: the instrument {} cannot be played: {}", shown(dir), message);
    return Failed{std::move(message), std::move(report)};
}

// The manifest's problems and the files that could not be had, for the host's log; a long list is cut.
std::string report_of(const fs::path& dir, const format::Manifest& manifest, const std::vector<std::string>& errors) {
    std::vector<std::string> lines = format::Manifest::problems(manifest, std::nullopt);
    // A sample path that leaves the package is among the errors too, with the loader's words.
    std::erase_if(lines, [](const std::string& line) { return line.ends_with(" leaves the package"); });
    lines.insert(lines.end(), errors.begin(), errors.end());
    if (lines.empty()) return {};
    constexpr std::size_t kMostLines = 20;
    std::string text = fmt::format("korvane: sampled: the instrument {} has {} problem{} (keys may be silent or play "
                                   "a neighbour's sample):",
                                   shown(dir), lines.size(), lines.size() == 1 ? "" : "s");
    // With 23 lines the heading says 23, the first 20 are listed and the text ends in "and 3
    // more".
    for (std::size_t i = 0; i < lines.size() && i < kMostLines; ++i) text += "\n  " + lines[i];
    if (lines.size() > kMostLines) text += fmt::format("\n  and {} more", lines.size() - kMostLines);
    return text;
}

// With the lock held: keeps the two most recently used instruments nobody else holds (failed entries count
// as used at tick 0), removes the other unused ones.
void gc(Cache& c) {
    // Loading entries are not collected here, so a pending load keeps its entry and its waiters.
    // With unused entries last used at 9, 7 and 4 and one failed entry at 0, those at 9 and 7 stay
    // and the other two go.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unused;  // (last use, key)
    for (const auto& [key, e] : c.entries) {
        if (std::holds_alternative<Failed>(e)) {
            unused.emplace_back(0, key);
        } else if (const auto* r = std::get_if<Ready>(&e); r && r->inst.use_count() == 1) {
            unused.emplace_back(r->last_use, key);
        }
    }
    std::stable_sort(unused.begin(), unused.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Erasing drops the last reference, so the instrument is destroyed here, on the requesting
    // thread and under the cache lock.
    for (std::size_t i = 2; i < unused.size(); ++i) c.entries.erase(unused[i].second);
}

// Linux allows a thread name 15 characters and fails on a longer one; "sampled-decode" has 14.
void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// The arguments are copies because the thread outlives the request that started it. Each way
// through the manifest read and the build ends in one result, ready or failed.
void loader(fs::path dir, double rate, std::uint64_t key, std::shared_ptr<std::atomic<std::uint32_t>> progress) {
    name_thread("sampled-load");
    Entry result;
    ManifestReader read = g_manifest_reader.load();
    if (!read) read = &format::Manifest::read;
    // The stop is asked while the manifest is read, which takes long for a large one: an unloading bundle's
    // deinit must not wait for the whole parse.
    if (auto m = read(dir, core::background::stopping); !m) {
        result = failed(dir, m.error());
    } else if (auto inst = load(key, dir, std::move(*m), *progress, rate, core::background::stopping); !inst) {
        result = failed(dir, inst.error());
    } else {
        // The 0 is a placeholder: the real last use is set under the lock, just before publishing.
        result = Ready{std::make_shared<const Inst>(std::move(inst).value()), 0};
    }
    // The result is published first, so that nobody waiting for it (an offline activation) waits for a report,
    // and the players that asked hear of its problems after, with no lock of ours held. A player asking once it
    // is published takes the report from the cache's answer.
    const std::string report = answer(result).report;
    Cache& c = cache();
    std::vector<std::shared_ptr<Slot>> told;  // the players that asked for this load
    {
        std::lock_guard lock(c.mutex);
        auto it = c.entries.find(key);
        // The bundle is being unloaded (its deinit waits for this thread): the load is unfinished. Its entry
        // goes, every slot keeps what it had, and a later request loads afresh.
        if (core::background::stopping()) {
            if (it != c.entries.end() && std::holds_alternative<Loading>(it->second)) c.entries.erase(it);
            // Wakes wait(), which then finds no entry and answers missing instead of sitting out
            // its timeout.
            c.changed.notify_all();
            return;
        }
        if (it != c.entries.end()) {
            if (auto* l = std::get_if<Loading>(&it->second)) {
                for (const auto& w : l->waiters) {
                    // A player may have turned to another instrument since it asked, so its wanted
                    // key is compared again. The strong references in the list keep the slots
                    // alive for the report after the lock is released.
                    if (auto slot = w.lock(); slot && slot->want.load() == key) told.push_back(std::move(slot));
                }
            }
        }
        const std::uint64_t t = c.tick++;
        if (auto* r = std::get_if<Ready>(&result)) {
            // One more than the tick, so even the first instrument ranks above failed entries,
            // which gc counts as 0.
            r->last_use = t + 1;
            // Must come before the result is moved into the map, since r points into it. After a
            // failed load the slots keep the instrument they had and get only the report.
            for (const auto& slot : told) slot->store(r->inst);
        }
        c.entries.insert_or_assign(key, std::move(result));
        c.changed.notify_all();
    }
    for (const auto& slot : told) slot->report(key, report);
}

// The 0xff after each component, a byte that UTF-8 text does not contain, keeps "ab/c" and "a/bc"
// apart. Only the spelling counts: "x/../b" and "b" give different keys even when they are one
// folder.
void mix_path(core::SipHash13& h, const fs::path& dir) {
    for (const fs::path& part : dir) {
        const std::string& s = part.native();
        if (s.empty()) continue;  // a trailing separator
        h.write(s);
        h.write_u8(0xff);
    }
}

}  // namespace

void set_manifest_reader(ManifestReader reader) { g_manifest_reader.store(reader); }

void set_audio_limit(std::uint64_t bytes) { g_audio_limit.store(bytes); }
std::uint64_t audio_limit() { return g_audio_limit.load(); }

std::uint64_t name_hash(std::string_view text) {
    core::SipHash13 h;
    h.write(fx_presets::text::to_lower(text));
    h.write_u8(0xff);
    return h.finish();
}

std::uint64_t store_bytes(const Pcm& pcm) { return std::uint64_t(pcm.data.size()) * 2 + pcm.scales.size() * 4; }

std::uint64_t LoadSpec::key() const {
    core::SipHash13 h;
    mix_path(h, dir);
    const double r = std::round(rate);
    // 44100.4 and 44100 give the same key. A rate that is zero, negative, NaN or too large for 64
    // bits is hashed as 0, because converting it would be undefined.
    h.write_le(r > 0 && r < 1.8e19 ? std::uint64_t(r) : 0);
    struct stat st {};
    // Saving the manifest changes its time and so the key, and the next request loads afresh.
    // Changing a sample file alone does not alter the key.
    if (::stat((dir / "instrument.json").c_str(), &st) == 0) {
        h.write_u8(1);
        h.write_le(std::uint64_t(st.st_mtim.tv_sec));
        h.write_le(std::uint64_t(st.st_mtim.tv_nsec), 4);
    } else {
        h.write_u8(0);
    }
    const std::uint64_t k = h.finish();
    // 0 is kept free because a slot's want uses it for no instrument; a hash of 0 becomes 1.
    return k <= 1 ? 1 : k;
}

// With layers 1-60 and 70-127, velocity 65 lies in the gap and gets the second layer, velocity 0
// the first. Where layers overlap, the earlier one wins.
std::size_t Zone::layer_for(int velocity) const noexcept {
    if (layers.empty()) return 0;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].vel_lo <= velocity && velocity <= layers[i].vel_hi) return i;
    }
    return velocity < layers.front().vel_lo ? 0 : layers.size() - 1;
}

// The lowest score wins. For note 60 on string 2, a zone holding the note with root 58 on string 1
// scores 2 + 300 = 302, one with root 65 on string 2 scores 5 and is chosen. A zone that misses
// the note by range, its root one semitone away, starts at 1011.
std::optional<std::size_t> Inst::zone_for(std::size_t art, int note, std::optional<int> string,
                                          std::optional<int> from) const noexcept {
    if (art >= arts.size()) return std::nullopt;
    const auto& zones = arts[art].zones;
    std::optional<std::size_t> best;
    long best_score = 0;
    for (std::size_t i = 0; i < zones.size(); ++i) {
        const Zone& z = zones[i];
        const long d = std::abs(int(z.root) - note);
        const bool in = z.lo <= note && note <= z.hi;
        // A zone whose range holds the note qualifies however far its root is; one outside it must
        // have its root within an octave. So a result of none is possible even when the
        // articulation has zones.
        if (!in && d > 12) continue;
        long score = in ? d : 1000 + 10 * d + d;
        if (string && z.string >= 0 && z.string != *string) score += 300;
        // A legato start 5 semitones from the recorded one costs 20. A zone that names no start,
        // like one that names no string, pays nothing.
        if (from && z.from >= 0) score += 4 * std::abs(int(z.from) - *from);
        // Strictly less, so on equal scores the earlier zone in the manifest's order stays.
        if (!best || score < best_score) {
            best = i;
            best_score = score;
        }
    }
    return best;
}

std::optional<std::size_t> Inst::zone_near(std::size_t art, int note, std::optional<int> string) const noexcept {
    if (art >= arts.size()) return std::nullopt;
    const auto& zones = arts[art].zones;
    std::optional<std::size_t> best;
    long best_score = 0;
    for (std::size_t i = 0; i < zones.size(); ++i) {
        const Zone& z = zones[i];
        // Key range and starting note play no part. The 200 for a wrong string outweighs the
        // largest root distance between MIDI notes, 127, so a zone on the asked string or on none
        // wins if there is one.
        long score = std::abs(int(z.root) - note);
        if (string && z.string >= 0 && z.string != *string) score += 200;
        if (!best || score < best_score) {
            best = i;
            best_score = score;
        }
    }
    return best;
}

// ---- Slot ----

void Slot::store(std::shared_ptr<const Inst> inst) {
    std::lock_guard lock(mutex_);
    // The new pointer is published before the sweep reads the hazard cells. With acquire's
    // announce and second read, all sequentially consistent, either the sweep sees the
    // announcement or the audio thread sees the new pointer.
    inst_.store(inst.get(), std::memory_order_seq_cst);
    // The old instrument is parked, not released, because the audio thread may still be playing
    // it.
    if (current_) retired_.push_back(std::move(current_));
    current_ = std::move(inst);
    sweep_locked();
}

std::shared_ptr<const Inst> Slot::held() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void Slot::sweep() {
    std::lock_guard lock(mutex_);
    sweep_locked();
}

// The caller holds the slot's mutex. After storing A, B and A again, A is both current and parked;
// that parked reference goes in a sweep after A has been replaced and is no longer announced.
void Slot::sweep_locked() {
    const Inst* h0 = hazard_[0].load(std::memory_order_seq_cst);
    const Inst* h1 = hazard_[1].load(std::memory_order_seq_cst);
    std::erase_if(retired_, [&](const std::shared_ptr<const Inst>& p) {
        return p.get() != h0 && p.get() != h1 && p != current_;
    });
}

void Slot::report(std::uint64_t key, const std::string& text) const {
    if (log && !text.empty()) log->warn_once(key, text);
}

// Announcing alone is not enough. If A is read and a store replaces it with B and sweeps before
// the cell is written, A may be gone; the second read then gives B, and the loop announces B
// instead. It repeats only when the pointer changed in between.
const Inst* Slot::acquire(int cell) noexcept {
    const Inst* p = inst_.load(std::memory_order_seq_cst);
    for (;;) {
        hazard_[cell].store(p, std::memory_order_seq_cst);
        const Inst* q = inst_.load(std::memory_order_seq_cst);
        if (q == p) return p;
        p = q;
    }
}

float Status::progress_value() const noexcept { return std::bit_cast<float>(progress); }

// ---- Cache ----

Status request(const LoadSpec& spec, const std::shared_ptr<Slot>& slot) {
    // Computed before the lock is taken, as it reads the manifest's time from disk.
    const std::uint64_t key = spec.key();
    Cache& c = cache();
    auto progress = std::make_shared<std::atomic<std::uint32_t>>(0u);
    {
        std::lock_guard lock(c.mutex);
        const std::uint64_t t = c.tick++;
        // On a ready hit the slot is left alone: the caller finds the instrument in the answer and
        // has to store it itself. Only a slot that joins a running load is filled by the loader.
        if (auto it = c.entries.find(key); it != c.entries.end()) {
            if (auto* r = std::get_if<Ready>(&it->second)) {
                r->last_use = t + 1;
            } else if (auto* l = std::get_if<Loading>(&it->second); l && slot) {
                l->waiters.push_back(slot);
            }
            return answer(it->second);
        }
        // The cache is trimmed only here, on a miss; hits and finished loads drop nothing.
        gc(c);
        Loading l;
        l.progress = progress;
        if (slot) l.waiters.push_back(slot);
        // Entered before the lock is released and the thread started, so a second request for the
        // key joins this load, and the loader finds the waiter already listed.
        c.entries.insert_or_assign(key, std::move(l));
    }
    try {
        core::background::start([dir = spec.dir, rate = spec.rate, key, progress] { loader(dir, rate, key, progress); });
    } catch (const std::system_error& e) {
        // The entry must leave the loading state here, as no thread will ever finish it and wait()
        // would run to its timeout.
        std::lock_guard lock(c.mutex);
        Failed f = failed(spec.dir, fmt::format("could not start the instrument loader: {}", e.code().message()));
        c.entries.insert_or_assign(key, f);
        c.changed.notify_all();
        return answer(Entry{f});
    }
    Status s;
    s.kind = Status::Kind::loading;
    return s;
}

Status status(std::uint64_t key) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (auto it = c.entries.find(key); it != c.entries.end()) return answer(it->second);
    return {};
}

Status wait(std::uint64_t key, std::chrono::nanoseconds timeout) {
    Cache& c = cache();
    // Fixed once, so wake-ups for other keys do not lengthen the wait.
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(c.mutex);
    for (;;) {
        // Looked up afresh each round, because the map may have changed while the lock was
        // released.
        auto it = c.entries.find(key);
        if (it == c.entries.end()) return {};
        if (!std::holds_alternative<Loading>(it->second)) return answer(it->second);
        if (c.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            // The load may finish just as the time runs out, so the entry is checked once more; if
            // it is no longer loading, the next round returns its answer.
            it = c.entries.find(key);
            if (it != c.entries.end() && std::holds_alternative<Loading>(it->second)) {
                Status s;
                s.kind = Status::Kind::loading;
                return s;
            }
        }
    }
}

// ---- Building ----

core::Result<std::pair<std::shared_ptr<const Pcm>, double>> load_pcm(const fs::path& file, double rate,
                                                                     const assets::Stop& stop) {
    auto decoded = assets::decode(file.native(), stop);
    if (!decoded) return core::error(decoded.error());
    if (stop && stop()) return core::error("the load was stopped");  // before the rate conversion, which is long
    assets::Channels channels = assets::resample(std::move(decoded->channels), decoded->rate, rate);
    auto pcm = std::make_shared<const Pcm>(Pcm::encode(channels, float(rate)));
    // The file's own rate goes along because the manifest's offsets, ends and loops count frames
    // at that rate.
    return std::make_pair(std::move(pcm), decoded->rate);
}

namespace {

// A kind not listed here counts as sustain, so its articulation becomes playable.
Kind kind_of(const std::string& s) {
    if (s == "oneshot") return Kind::oneshot;
    if (s == "legato") return Kind::legato;
    if (s == "release") return Kind::release;
    if (s == "noise") return Kind::noise;
    return Kind::sustain;
}
// An absent value equals none of the words and falls through to the last line, as an unknown word
// does; on_of works the same way.
Via via_of(const std::optional<std::string>& s) {
    if (s == "hammer") return Via::hammer;
    if (s == "pull") return Via::pull;
    if (s == "slide") return Via::slide;
    return Via::any;
}
On on_of(const std::optional<std::string>& s) {
    if (s == "shift") return On::shift;
    if (s == "slide") return On::slide;
    if (s == "release") return On::release;
    if (s == "pedal_down") return On::pedal_down;
    if (s == "pedal_up") return On::pedal_up;
    return On::none;
}

using Outcome = core::Result<std::pair<std::shared_ptr<const Pcm>, double>>;

}  // namespace

// Works in three steps: list the files, decode them, assemble the instrument. Only a stop or too
// much audio fails the whole load; a file that cannot be had is noted in the errors, and its
// sample is left out if no other output supplied audio.
core::Result<Inst> load(std::uint64_t key, const fs::path& dir, format::Manifest manifest,
                        std::atomic<std::uint32_t>& progress, double rate, const assets::Stop& stop) {
    const auto started = Clock::now();
    auto stopped = [&] { return stop && stop(); };
    // A sample has room for two stores, so outputs after the second are not loaded.
    const std::size_t used = std::min<std::size_t>(manifest.outputs.size(), 2);

    // The distinct files, in manifest order; paths that would leave the package are never opened. A manifest
    // may name tens of thousands of files: the stop is asked for each one.
    std::vector<fs::path> files;
    names::PathMap<std::size_t> index;  // file -> its place in `files`
    for (const auto& a : manifest.articulations) {
        for (const auto& z : a.zones) {
            for (const auto& l : z.layers) {
                for (const auto& s : l.rr) {
                    if (stopped()) return core::error("the load was stopped");
                    for (std::size_t k = 0; k < used; ++k) {
                        auto it = s.files.find(manifest.outputs[k]);
                        if (it == s.files.end() || !format::inside_package(it->second)) continue;
                        fs::path p = dir / fs::path(it->second);
                        // A new path is given the place it is about to take in the list; a path
                        // seen before adds nothing, so a file shared by many samples is decoded
                        // once.
                        if (index.try_emplace(p, files.size()).second) files.push_back(std::move(p));
                    }
                }
            }
        }
    }

    // Sized before the workers start, so they can fill separate cells without a lock.
    std::vector<std::optional<Outcome>> results(files.size());  // none: not decoded
    {
        std::atomic<std::size_t> next{0}, done{0};
        std::atomic<std::uint64_t> decoded_bytes{0};
        std::atomic<bool> too_large{false};
        const std::uint64_t limit = audio_limit();
        unsigned workers = std::thread::hardware_concurrency();
        // The system may answer 0 for unknown, which becomes 4; 16 cores also give 4, and 2 give
        // 2.
        workers = workers == 0 ? 4 : std::min(workers, 4u);
        auto work = [&] {
            for (;;) {
                if (too_large.load() || stopped()) return;
                const std::size_t i = next.fetch_add(1);
                if (i >= files.size()) return;
                Outcome o = load_pcm(files[i], rate, stop);
                if (o) {
                    // fetch_add returns the sum before the addition, so the file's own size is
                    // added again to get the running total. Passing the limit stops workers from
                    // taking new files; decodes already under way still finish.
                    const std::uint64_t total = decoded_bytes.fetch_add(store_bytes(*o->first)) + store_bytes(*o->first);
                    if (total > limit) too_large.store(true);
                }
                results[i] = std::move(o);  // each file's cell is written by one worker, read after the join
                // Failed files count as done too: 3 of 4 files give 0.75. Workers may store out of
                // order, so the value can briefly step back.
                const std::size_t d = done.fetch_add(1) + 1;
                const float f = std::min(float(d) / float(std::max<std::size_t>(1, files.size())), 1.0f);
                progress.store(std::bit_cast<std::uint32_t>(f), std::memory_order_relaxed);
            }
        };
        std::vector<std::thread> pool;
        for (unsigned w = 0; w < workers; ++w) {
            pool.emplace_back([&] {
                name_thread("sampled-decode");
                work();
            });
        }
        for (auto& t : pool) t.join();
        // Asked before the results are read, since a stop leaves files undecoded that would
        // otherwise be listed as errors.
        if (stopped()) return core::error("the load was stopped");
        if (too_large.load()) {
            return core::error(fmt::format("{}: the instrument's decoded audio needs more than {} MiB",
                                           shown(dir), limit >> 20));
        }
    }

    Inst inst;
    inst.dir = dir;
    inst.key = key;
    inst.rate = float(rate);
    // Decibels to a factor: -6 dB gives about 0.501, and the upper bound of 48 dB about 251.
    const float level = std::pow(10.0f, std::clamp(manifest.level_db, -48.0f, 48.0f) / 20.0f);
    // The first articulation of each id, for the "for" of the others.
    names::Map<std::size_t> by_id;
    for (std::size_t j = 0; j < manifest.articulations.size(); ++j) by_id.try_emplace(manifest.articulations[j].id, j);
    std::vector<char> counted(files.size(), 0);  // per file: its store is in inst.bytes
    std::uint32_t layer_id = 0;
    for (const auto& ma : manifest.articulations) {
        Art art;
        art.id = ma.id;
        art.name = ma.name.empty() ? ma.id : ma.name;
        art.keyswitch = ma.keyswitch;
        art.stack = ma.mode == "stack";
        art.via = via_of(ma.via);
        art.kind = kind_of(ma.kind);
        art.on = on_of(ma.on);
        art.id_hash = name_hash(art.id);
        art.name_hash = name_hash(art.name);
        if (ma.for_) {
            if (auto it = by_id.find(std::string_view(*ma.for_)); it != by_id.end()) art.for_index = it->second;
        }
        for (const auto& mz : ma.zones) {
            Zone zone;
            zone.from = mz.from ? std::int16_t(*mz.from) : std::int16_t(-1);
            zone.root = mz.root;
            // Without a key range the zone covers its root key alone.
            zone.lo = mz.keys ? mz.keys->first : mz.root;
            zone.hi = mz.keys ? mz.keys->second : mz.root;
            zone.string = mz.position ? std::int8_t(std::min<int>(mz.position->string, 127)) : std::int8_t(-1);
            zone.fret = mz.position ? mz.position->fret : 0;
            for (const auto& ml : mz.layers) {
                Layer layer;
                layer.vel_lo = ml.vel.first;
                layer.vel_hi = ml.vel.second;
                for (const auto& ms : ml.rr) {
                    if (stopped()) return core::error("the load was stopped");
                    Smp smp;
                    // Stays at the instrument's rate when no file is had, which makes the scaling
                    // below 1.
                    double source_rate = rate;
                    for (std::size_t k = 0; k < used; ++k) {
                        auto it = ms.files.find(manifest.outputs[k]);
                        if (it == ms.files.end()) continue;
                        if (!format::inside_package(it->second)) {
                            inst.errors.push_back(fmt::format("{}: the path leaves the package", it->second));
                            continue;
                        }
                        const auto found = index.find(dir / fs::path(it->second));
                        if (found == index.end() || !results[found->second]) {
                            inst.errors.push_back(it->second);
                            continue;
                        }
                        const Outcome& r = *results[found->second];
                        if (!r) {
                            inst.errors.push_back(fmt::format("{}: {}", it->second, r.error()));
                            continue;
                        }
                        smp.pcm[k] = r->first;
                        source_rate = r->second;
                        // A store shared by several samples adds to the instrument's size once.
                        if (!counted[found->second]) {
                            counted[found->second] = 1;
                            inst.bytes += store_bytes(*smp.pcm[k]);
                        }
                    }
                    // Turns the file's frames into the instrument's: from 44100 to 48000 the
                    // factor is about 1.088, so an offset of 441 becomes 480.
                    const double ratio_rate = rate / source_rate;
                    double frames = 0;
                    for (const auto& p : smp.pcm) {
                        if (p) frames = std::max(frames, double(p->frames));
                    }
                    double end = frames;
                    if (ms.end) end = std::min(frames, ratio_rate * double(*ms.end));
                    double start = 0;
                    // An offset past the end is pulled back to end - 1, which the next test
                    // rejects, so such a sample is dropped. The same test drops a sample with no
                    // audio or a single frame.
                    if (ms.offset) start = std::max(std::min(ratio_rate * double(*ms.offset), end - 1), 0.0);
                    if (end <= 0 || start >= end - 1) continue;
                    if (ms.loop_frames) {
                        const double ls = ratio_rate * double(ms.loop_frames->first);
                        const double le = std::min(ratio_rate * double(ms.loop_frames->second), end - 1);
                        // A loop shorter than 64 frames is ignored and the sample plays unlooped:
                        // frames 100 to 150 at 44100 are about 54 frames at 48000.
                        if (le - ls >= 64) smp.loop_range = std::make_pair(ls, le);
                    }
                    const int sample_root = ms.root ? *ms.root : mz.root;
                    const double cents = std::clamp(double(ms.tune_cents), -100.0, 100.0);
                    // The ratio that makes the sample sound the zone's root. Zone root 60 with a
                    // sample root of 62 gives about 0.891; a tune of +50 cents multiplies by about
                    // 0.972, so positive values lower the pitch.
                    smp.ratio = std::exp2((double(mz.root) - sample_root) / 12.0) * std::exp2(-cents / 1200.0);
                    // Held as the level is: a gain that reads (up to 3.4e38 dB) would otherwise be infinite.
                    smp.gain = std::pow(10.0f, std::clamp(ms.gain_db, -48.0f, 48.0f) / 20.0f) * level;
                    smp.start = start;
                    smp.end = end;
                    layer.rr.push_back(std::move(smp));
                }
                // Dropped before a number is taken, so layers without samples leave no gap in the
                // ids. Zones left without layers go too, which keeps the zone lookups from
                // choosing them.
                if (layer.rr.empty()) continue;
                layer.id = std::uint16_t(layer_id++);
                zone.layers.push_back(std::move(layer));
            }
            if (!zone.layers.empty()) art.zones.push_back(std::move(zone));
        }
        // Kept even without zones, so that an articulation has the same index here as in the
        // manifest; for_index and the loop below rely on that.
        inst.arts.push_back(std::move(art));
    }
    inst.layers = layer_id;

    const std::size_t n = inst.arts.size();
    // One list per articulation, since Served treats an index past the end as an articulation that
    // does not exist.
    for (Served* served : {&inst.legato, &inst.releases, &inst.noises}) served->named.resize(n);
    // Going upwards keeps each list ascending, which the merge in Served::each needs.
    for (std::size_t j = 0; j < n; ++j) {
        const Art& a = inst.arts[j];
        if (a.zones.empty()) continue;
        if (a.kind == Kind::sustain || a.kind == Kind::oneshot) inst.main.push_back(j);
        Served* served = a.kind == Kind::legato    ? &inst.legato
                         : a.kind == Kind::release ? &inst.releases
                         : a.kind == Kind::noise   ? &inst.noises
                                                   : nullptr;
        if (!served) continue;
        // Serves every articulation, or the one its "for" names (none when that does not exist).
        if (!manifest.articulations[j].for_) served->every.push_back(j);
        else if (a.for_index) served->named[*a.for_index].push_back(j);
    }
    inst.keyswitch.fill(-1);
    for (std::size_t i : inst.main) {
        // When two playable articulations share a keyswitch, the later one takes it. The remainder
        // keeps the index inside the table: 130 becomes 2.
        if (auto ks = inst.arts[i].keyswitch) inst.keyswitch[*ks % 128] = std::int16_t(i);
    }
    if (manifest.profile == "fretted" && manifest.fretted) {
        // Held to 8, the size of the table of open strings filled below.
        inst.strings = std::uint8_t(std::min<std::size_t>(manifest.fretted->strings.size(), 8));
        for (std::size_t i = 0; i < inst.strings; ++i) inst.open[i] = manifest.fretted->strings[i].open;
        inst.frets = manifest.fretted->frets;
    }
    inst.outputs = std::uint8_t(std::max<std::size_t>(1, used));
    // Must come before the manifest is moved away on the next line, as must everything above that
    // reads it.
    inst.report = report_of(dir, manifest, inst.errors);
    inst.manifest = std::move(manifest);  // a large manifest is not copied
    // Covers listing, decoding and assembling; the manifest was read before the clock started.
    inst.load_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    return inst;
}

}  // namespace dsp::sampled::load

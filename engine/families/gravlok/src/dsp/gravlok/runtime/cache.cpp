// The process-wide kit cache, the slots and the loader threads.
#include <pthread.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "core/background.h"
#include "core/utf8.h"
#include "dsp/gravlok/kit/cache.h"
#include "dsp/gravlok/runtime/kit.h"

namespace dsp::gravlok::kit {

std::size_t Pad::layer_for(std::uint8_t v) const noexcept {
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].lo <= v && v <= layers[i].hi) return i;
    }
    // With ranges 1 to 60 and 80 to 127, velocity 70 falls through to the last layer, position 1.
    // An empty pad also gives 0, so a caller must check for layers before indexing.
    if (layers.empty() || v < layers.front().lo) return 0;
    return layers.size() - 1;
}

const Layer* Pad::layer_at(std::uint32_t index) const noexcept {
    for (const Layer& l : layers) {
        if (l.index == index) return &l;
    }
    return nullptr;
}

const Rr* Layer::rr_at(std::uint32_t hit) const noexcept {
    for (const Rr& r : rrs) {
        if (r.index == hit) return &r;
    }
    return nullptr;
}

std::size_t Layer::hit_position(std::uint32_t hit) const noexcept {
    std::size_t pick = 0;
    // Stops at the first larger index, so the round robins must be in ascending index order. With
    // indices 0, 2 and 3 left, hit 1 gives position 0 and hit 9 gives position 2.
    for (std::size_t i = 0; i < rrs.size() && rrs[i].index <= hit; ++i) pick = i;
    return pick;
}

// ---- Slot ----

void Slot::report(std::uint64_t key, const std::filesystem::path& dir, const std::string& why) const {
    if (!log) return;
    warn_unusable(*log, key,
                  {.what = "gravlok: the kit", .name = dir.native(), .fails = "cannot be loaded", .why = why,
                   .then = "its pads stay silent, and the state keeps the kit for when it can be loaded"});
}

void Slot::report_faults(const Kit& kit) const {
    if (!log || kit.faults.empty()) return;
    const std::size_t n = kit.faults.size();
    const std::string fails = fmt::format("loaded with {} pad{} it cannot play in full", n, n == 1 ? "" : "s");
    warn_unusable(*log, kit.key,
                  {.what = "gravlok: the kit", .name = kit.dir.native(), .fails = fails, .why = fault_lines(kit),
                   .then = "the rest of the kit plays"});
}

std::string fault_lines(const Kit& kit, std::size_t most) {
    std::string text;
    std::size_t shown = 0, total = 0;
    for (const PadFault& pad : kit.faults) {
        for (const std::string& file : pad.files) {
            // Both counters run over every file, but only the first `most` are written: 23 files
            // with a limit of 20 give 20 lines and then "and 3 more".
            if (shown++ < most) {
                if (!text.empty()) text += '\n';
                text += fmt::format("{} ({}{}): {}", pad.name, pad.note, pad.silent ? ", silent" : "", file);
            }
            ++total;
        }
    }
    if (total > most) text += fmt::format("\nand {} more", total - most);
    return text;
}

void Slot::store(SharedKit kit) {
    std::lock_guard lock(writers_);
    const Kit* raw = kit.get();
    // The old kit moves to the retired list rather than being released, because the audio thread
    // may still be using the raw pointer it read from current_.
    if (owner_) retired_.push_back(std::move(owner_));
    owner_ = std::move(kit);
    // The new pointer must be visible before the holds are scanned. With weaker ordering the
    // writer could miss a fresh hold while the reader still saw the old kit, and the kit would be
    // freed in use.
    current_.store(raw, std::memory_order_seq_cst);
    collect_locked();
}

SharedKit Slot::get() const {
    std::lock_guard lock(writers_);
    return owner_;
}

const Kit* Slot::acquire(std::size_t h) noexcept {
    // A hazard hold: publish what was read, then check that the slot still holds it. A writer retires the old
    // kit before it scans the holds, so either it sees this hold or this read sees its new kit.
    const Kit* p = current_.load(std::memory_order_seq_cst);
    for (;;) {
        holds_[h].store(p, std::memory_order_seq_cst);
        const Kit* again = current_.load(std::memory_order_seq_cst);
        if (again == p) return p;
        // The kit changed between the read and the hold, so the hold may have come too late to
        // protect p. The next round publishes the newer pointer and checks again; an empty slot
        // passes the same way with null.
        p = again;
    }
}

std::size_t Slot::retired() const {
    std::lock_guard lock(writers_);
    return retired_.size();
}

void Slot::collect_locked() {
    // Needs writers_ held. Erasing drops only this slot's reference, so the kit itself is freed
    // here only if the cache and everyone else have let go of it.
    std::erase_if(retired_, [this](const SharedKit& k) {
        for (const auto& h : holds_) {
            if (h.load(std::memory_order_seq_cst) == k.get()) return false;
        }
        return true;
    });
}

// ---- Cache ----

namespace {

struct EntryLoading {
    // Weak references, so a pending load does not keep a destroyed sampler's slot alive; complete
    // skips those that no longer lock.
    std::vector<std::weak_ptr<Slot>> waiters;
    std::string name;
    std::shared_ptr<std::atomic<std::uint32_t>> progress;
};
struct EntryReady {
    SharedKit kit;
    std::uint64_t last_use = 0;
};
struct EntryFailed {
    std::string error;
};
using Entry = std::variant<EntryLoading, EntryReady, EntryFailed>;

// The mutex guards both the entries and the tick. The tick rises with each request and completion
// and ranks ready kits by last use, and done is signalled when a load ends in any way.
struct Cache {
    std::mutex mutex;
    std::condition_variable done;
    std::unordered_map<std::uint64_t, Entry> entries;
    std::uint64_t tick = 0;
};

Cache& cache() {
    static Cache* c = new Cache();  // lives to the process's end; detached loaders may still complete at exit
    return *c;
}

float progress_of(const EntryLoading& e) {
    // Relaxed order is enough because the number publishes nothing else: the finished kit is
    // handed over under the cache mutex.
    return std::bit_cast<float>(e.progress->load(std::memory_order_relaxed));
}

Status status_locked(const Cache& c, std::uint64_t key) {
    const auto it = c.entries.find(key);
    if (it == c.entries.end()) return Absent{};
    if (const auto* l = std::get_if<EntryLoading>(&it->second)) return Loading{progress_of(*l)};
    // Copying the pointer makes the receiver a holder, so gc_locked leaves the kit alone for as
    // long as the returned status lives.
    if (const auto* r = std::get_if<EntryReady>(&it->second)) return Ready{r->kit};
    return Failed{std::get<EntryFailed>(it->second).error};
}

// Keeps the two most recently used unused kits and failures; Loading entries and kits in use stay.
void gc_locked(Cache& c) {
    struct Candidate {
        std::uint64_t key;
        std::uint64_t rank;
    };
    std::vector<Candidate> candidates;
    for (const auto& [key, entry] : c.entries) {
        if (const auto* r = std::get_if<EntryReady>(&entry)) {
            // A count of 1 means the cache is the sole holder. It cannot rise meanwhile, since a
            // new reference could then come only from this entry, under the mutex held here. A kit
            // in a slot's retired list still counts as used.
            if (r->kit.use_count() == 1) candidates.push_back({key, r->last_use});
        } else if (std::holds_alternative<EntryFailed>(entry)) {
            // Ready kits have a tick of at least 1, so failures sort behind them. With unused kits
            // last used at ticks 9, 5 and 3 and one failure, the kits at 9 and 5 stay and the
            // other two entries go.
            candidates.push_back({key, 0});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.rank > b.rank; });
    for (std::size_t i = 2; i < candidates.size(); ++i) c.entries.erase(candidates[i].key);
}

std::string loading_name(const std::filesystem::path& dir) {
    const auto parts = components(dir);
    if (parts.empty()) return {};
    const std::string& last = parts.back();
    if (last == "/" || last == "." || last == "..") return {};
    return core::lossy_utf8(std::filesystem::path(last).filename().native());
}

// Ends a load that a stop request cut short: the entry goes, every slot keeps the kit it had, and a later request
// loads afresh.
void abandon(std::uint64_t key) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    const auto it = c.entries.find(key);
    if (it != c.entries.end() && std::holds_alternative<EntryLoading>(it->second)) c.entries.erase(it);
    // Wakes threads blocked in wait, which then find no entry and return Absent instead of sitting
    // out their timeout.
    c.done.notify_all();
}

// Completes a key's entry: the kit into every waiting slot that still asks for it, or the failure (which each
// such slot reports).
void complete(std::uint64_t key, const std::filesystem::path& dir, core::Result<SharedKit> result) {
    Cache& c = cache();
    std::vector<std::weak_ptr<Slot>> waiters;
    SharedKit loaded;  // kept for the reports after the lock
    {
        std::lock_guard lock(c.mutex);
        const auto it = c.entries.find(key);
        if (it != c.entries.end()) {
            // The waiters are taken out first because they live inside the entry. The entry must
            // then be erased, since emplace leaves an existing key untouched and the result would
            // be lost.
            if (auto* l = std::get_if<EntryLoading>(&it->second)) waiters = std::move(l->waiters);
            c.entries.erase(it);
        }
        c.tick += 1;
        if (result) {
            // The cache and the waiting slots are the kit's only holders once this returns.
            SharedKit kit = std::move(*result);
            if (!kit->faults.empty()) loaded = kit;
            for (const auto& w : waiters) {
                if (auto slot = w.lock()) {
                    // The sampler may have asked for another kit during the load; storing this one
                    // would then displace the newer choice. The slot's own lock is taken inside
                    // the cache lock, so slot code must not call into the cache while holding
                    // writers_.
                    if (slot->requested.load(std::memory_order_acquire) == key) slot->store(kit);
                }
            }
            // Inserted under the same lock that covered the slots, so whoever sees Ready for this
            // key can rely on the waiting slots having been served.
            c.entries.emplace(key, EntryReady{std::move(kit), c.tick});
        } else {
            c.entries.emplace(key, EntryFailed{result.error()});
        }
        c.done.notify_all();
    }
    // Each slot that asked hears of a failure, or of pads the kit cannot play in full, once the lock is let go
    // (the host's log may wait for its main thread).
    for (const auto& w : waiters) {
        // The key is compared again because the request may have changed since the lock was
        // released.
        if (auto slot = w.lock(); slot && slot->requested.load(std::memory_order_acquire) == key) {
            if (!result) slot->report(key, dir, result.error());
            else if (loaded) slot->report_faults(*loaded);
        }
    }
}

bool playable(const Kit& kit) {
    for (const auto& pad : kit.pads) {
        for (const auto& layer : pad.layers) {
            for (const auto& rr : layer.rrs) {
                if (rr.len_s > 0) return true;
            }
        }
    }
    return false;
}

core::Result<SharedKit> run_load(const LoadSpec& spec, std::uint64_t key, std::atomic<std::uint32_t>& progress) {
    auto doc = Manifest::read(spec.dir);
    if (!doc) return core::error(doc.error());
    const Manifest effective_kit = effective(*doc, spec.samples);
    auto kit = std::make_shared<Kit>(
        load(key, spec.dir, effective_kit, spec.muted, progress, spec.rate, spec.samples, 0, core::background::stopping));
    // A kit without a playable sample fails only if files could not be had. One that is silent for
    // another reason, with no errors recorded, loads normally.
    if (!playable(*kit) && !kit->errors.empty())
        return core::error("the kit has no playable sample\n" + fault_lines(*kit));
    return SharedKit(std::move(kit));
}

void loader_body(LoadSpec spec, std::uint64_t key, std::shared_ptr<std::atomic<std::uint32_t>> progress) {
    // Linux thread names hold 15 bytes; every kit loader carries this shortened name.
    ::pthread_setname_np(::pthread_self(), "gravlok-kitload");
    core::Result<SharedKit> result = core::error("kit loader failed");
    // Exceptions become a failed result so that the entry still leaves the loading state.
    // Otherwise later requests for the key would keep joining a load that never ends.
    try {
        result = run_load(spec, key, *progress);
    } catch (const std::exception& e) {
        std::string text = "kit loader failed: ";
        text += e.what();
        result = core::error(std::move(text));
    } catch (...) {
        result = core::error("kit loader failed: unknown error");
    }
    // The bundle is being unloaded (its deinit waits for this thread): whatever was built is unfinished.
    if (core::background::stopping()) {
        abandon(key);
        return;
    }
    complete(key, spec.dir, std::move(result));
}

}  // namespace

Status request(const LoadSpec& spec, const std::shared_ptr<Slot>& slot) {
    const std::uint64_t key = spec.key();
    Cache& c = cache();
    auto progress = std::make_shared<std::atomic<std::uint32_t>>(std::bit_cast<std::uint32_t>(0.0f));
    {
        std::lock_guard lock(c.mutex);
        c.tick += 1;
        const auto it = c.entries.find(key);
        if (it != c.entries.end()) {
            // A ready kit is only returned: the slot is not touched on this path, so placing the
            // kit there is left to the caller.
            if (auto* r = std::get_if<EntryReady>(&it->second)) {
                r->last_use = c.tick;
                return Ready{r->kit};
            }
            if (auto* l = std::get_if<EntryLoading>(&it->second)) {
                if (slot) l->waiters.push_back(slot);
                return Loading{progress_of(*l)};
            }
            // A remembered failure is returned without a new attempt until gc_locked drops the
            // entry, which can happen only when a request for a key not in the cache comes in.
            return Failed{std::get<EntryFailed>(it->second).error};
        }
        gc_locked(c);
        EntryLoading entry;
        entry.progress = progress;
        if (slot) entry.waiters.push_back(slot);
        entry.name = loading_name(spec.dir);
        // Added under the same lock as the lookup, so two requests for one key start a single
        // loader, and before the thread starts, so even a very quick load finds its waiters.
        c.entries.emplace(key, std::move(entry));
    }
    try {
        // The loader gets its own copy of the spec and a share of the progress value, as it
        // outlives this call.
        core::background::start([spec, key, progress] { loader_body(spec, key, progress); });
    } catch (const std::system_error& e) {
        std::lock_guard lock(c.mutex);
        // No loader will ever complete this key, so the loading entry is replaced by a failure
        // here and waiting threads are woken.
        c.entries.erase(key);
        c.entries.emplace(key, EntryFailed{fmt::format("could not start the kit loader: {}", e.what())});
        c.done.notify_all();
        return Failed{e.what()};
    }
    return Loading{0.0f};
}

Status status(std::uint64_t key) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    return status_locked(c, key);
}

Status wait(std::uint64_t key, std::chrono::milliseconds timeout) {
    Cache& c = cache();
    // Fixed once, so wake-ups caused by other keys' loads do not extend the total wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(c.mutex);
    for (;;) {
        // Looked up afresh each round, because the mutex is released while waiting and the entry
        // may have been erased or replaced.
        const auto it = c.entries.find(key);
        if (it == c.entries.end() || !std::holds_alternative<EntryLoading>(it->second)) break;
        if (c.done.wait_until(lock, deadline) == std::cv_status::timeout) {
            // The load may have ended just as the time ran out. In that case the loop goes round
            // once more and the real outcome is returned instead of Loading.
            const auto again = c.entries.find(key);
            if (again != c.entries.end() && std::holds_alternative<EntryLoading>(again->second)) return Loading{0.0f};
        }
    }
    return status_locked(c, key);
}

std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> report() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> rows;
    for (const auto& [key, entry] : c.entries) {
        if (const auto* l = std::get_if<EntryLoading>(&entry)) {
            rows.emplace_back(fmt::format("{} (loading)", l->name), 0, 0);
        } else if (const auto* r = std::get_if<EntryReady>(&entry)) {
            // The subtracted 1 is the cache's own reference. Failed entries match neither branch
            // and get no row.
            rows.emplace_back(r->kit->manifest.name, r->kit->bytes, std::uint64_t(r->kit.use_count() - 1));
        }
    }
    return rows;
}

}  // namespace dsp::gravlok::kit

// The bank's builder thread: builds the factory tables the audio thread asks for, so that no audio thread
// ever builds a table or waits for one, and frees the tables let go while a reader still held them, so that no
// audio thread ever frees one.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "dsp/nimb/table_readers.h"
#include "dsp/nimb/tables.h"

namespace dsp::nimb::tables {
namespace {

// How long a table the builder made stays alive after its build, for the asker to take it up.
constexpr auto kHold = std::chrono::seconds(2);
constexpr auto kPoll = std::chrono::milliseconds(20);

struct Requests {
    std::array<std::atomic<bool>, kNumFactoryTables> wanted{};
    std::atomic<std::uint32_t> signal{0};
    std::atomic<bool> stop{false};
};

// Never destroyed, as the thread that waits on it.
Requests& requests() {
    static Requests* r = new Requests;
    return *r;
}

// The builder thread while it runs. Never destroyed unless stopped and joined: a process that ends without
// stopping it ends the thread with it.
std::mutex g_builder_mutex;
std::thread* g_builder = nullptr;
thread_local bool t_builder = false;  // on the builder thread itself

struct Held {
    std::shared_ptr<const Table> table;
    std::chrono::steady_clock::time_point built;
};

void run() {
    t_builder = true;
    Requests& r = requests();
    std::vector<Held> held;
    // A builder started again after a stop takes up what its predecessor still had to free.
    bool let_go_waiting = readers::free_let_go();
    std::uint32_t seen = r.signal.load(std::memory_order_acquire);
    for (;;) {
        // A stop asked before this thread first read the signal has bumped it already: the wait below would never
        // wake, so the stop is looked at before every wait too.
        if (r.stop.load(std::memory_order_acquire)) return;
        // Asleep on the signal while nothing is held or waits to be freed; else awake now and then to let go.
        if (held.empty() && !let_go_waiting) {
            r.signal.wait(seen, std::memory_order_acquire);
        } else {
            std::this_thread::sleep_for(kPoll);
        }
        if (r.stop.load(std::memory_order_acquire)) return;
        seen = r.signal.load(std::memory_order_acquire);
        for (std::size_t j = 0; j < kNumFactoryTables; ++j) {
            if (!r.wanted[j].exchange(false, std::memory_order_acq_rel)) continue;
            auto table = get(j);
            const auto now = std::chrono::steady_clock::now();
            bool kept = false;
            for (Held& h : held) {
                if (h.table == table) {
                    h.built = now;
                    kept = true;
                }
            }
            if (!kept) held.push_back({std::move(table), now});
        }
        // A table goes when its time is up and no reader plays it (one may have taken it since).
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(held, [&](const Held& h) { return now - h.built > kHold && !readers::held(h.table.get()); });
        let_go_waiting = readers::free_let_go();
    }
}

}  // namespace

// Called from `get`: starts the builder unless it runs.
void start_builder() {
    if (t_builder) return;
    const std::lock_guard lock(g_builder_mutex);
    if (g_builder) return;
    requests().stop.store(false, std::memory_order_release);
    g_builder = new std::thread(run);
}

void stop_builder() {
    const std::lock_guard lock(g_builder_mutex);
    if (!g_builder) return;
    Requests& r = requests();
    r.stop.store(true, std::memory_order_release);
    r.signal.fetch_add(1, std::memory_order_acq_rel);
    r.signal.notify_one();
    g_builder->join();  // the builder takes no lock of ours: its gets skip start_builder
    delete g_builder;
    g_builder = nullptr;
}

void request(std::size_t index) noexcept {
    requests().wanted[std::min(index, kNumFactoryTables - 1)].store(true, std::memory_order_release);
    readers::wake_builder();
}

void readers::wake_builder() noexcept {
    Requests& r = requests();
    r.signal.fetch_add(1, std::memory_order_acq_rel);
    r.signal.notify_one();
}

}  // namespace dsp::nimb::tables

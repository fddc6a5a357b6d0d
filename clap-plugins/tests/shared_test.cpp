// The record an instance shares between its threads and the editor-event ring: initial values, flag bits that
// survive concurrent handling, the swappable meter tap and a ring that drops what it cannot hold.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <malloc.h>

// From the AddressSanitizer runtime, present only where it is linked in (GCC ships no header for it). Asked at
// run time, so the same compiled test works linked with the sanitizers or without.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

#include "desc.h"
#include "dsp/tap/fx_tap.h"
#include "params.h"
#include "rt/gui_ev.h"
#include "rt/shared.h"
#include "rt/shared_slot.h"

namespace {

// Bytes held by the heap right now.
std::size_t heap_bytes() {
    if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
    return mallinfo2().uordblks;
}

TEST(SharedRecord, StartsAtTheDefaults) {
    for (std::size_t t = 0; t < desc::row_count(); ++t) {
        const params::Table& table = params::table(t);
        const rt::Shared shared(table);
        ASSERT_EQ(shared.values().size(), table.defs.size()) << table.plugin;
        for (std::size_t i = 0; i < table.defs.size(); ++i) {
            EXPECT_EQ(shared.value(i), table.defs[i].def) << table.plugin << " " << table.defs[i].key;
        }
        EXPECT_EQ(shared.read_flags(), 0u);
        EXPECT_EQ(shared.latency.load(), 0u);
        EXPECT_FALSE(shared.active.load());
        EXPECT_EQ(shared.tap(), nullptr);
    }
}

TEST(SharedRecord, ValuesFeedTheTableViews) {
    const params::Table& table = params::table(0);
    rt::Shared shared(table);
    shared.set_value(3, 0.25);
    EXPECT_EQ(shared.value(3), 0.25);
    const auto saved = table.saved_list(shared.values());
    EXPECT_EQ(saved[3].second, 0.25);
    EXPECT_EQ(table.param_map(shared.values()).at(std::string(table.defs[3].key)), 0.25);
}

TEST(SharedRecord, ClearingHandledBitsKeepsOthers) {
    rt::Shared shared(params::table(0));
    shared.set_flags(rt::kFlagPrebuild);
    const std::uint32_t seen = shared.read_flags();
    shared.set_flags(rt::kFlagGarbage);  // arrives while the main thread handles what it saw
    shared.clear_flags(seen);
    EXPECT_EQ(shared.read_flags(), rt::kFlagGarbage);
}

// Two setters raise their own bit and wait for it to be handled; the handler reads the word once and clears only
// what it read. No raised bit may be lost, so the handler counts every one of them.
TEST(SharedRecord, BitsSetDuringHandlingSurvive) {
    rt::Shared shared(params::table(0));
    constexpr int kRounds = 20000;
    constexpr std::array<std::uint32_t, 2> bits = {rt::kFlagGarbage, rt::kFlagRebuild};
    std::array<std::atomic<int>, 2> handled{};
    std::atomic<bool> done{false};

    std::thread handler([&] {
        while (!done.load()) {
            const std::uint32_t word = shared.read_flags();
            if (word == 0) continue;
            for (std::size_t b = 0; b < bits.size(); ++b) {
                if (word & bits[b]) handled[b].fetch_add(1);
            }
            shared.clear_flags(word);
        }
    });
    std::vector<std::thread> setters;
    for (std::size_t b = 0; b < bits.size(); ++b) {
        setters.emplace_back([&, b] {
            for (int i = 0; i < kRounds; ++i) {
                shared.set_flags(bits[b]);
                while (shared.read_flags() & bits[b]) {
                }
            }
        });
    }
    for (std::thread& setter : setters) setter.join();
    done.store(true);
    handler.join();
    for (std::size_t b = 0; b < bits.size(); ++b) EXPECT_EQ(handled[b].load(), kRounds);
}

TEST(SharedRecord, TapSwapReleasesThePreviousHub) {
    rt::Shared shared(params::table(0));
    std::shared_ptr<dsp::tap::FxTap> first = dsp::tap::FxTap::make(1, 64);
    std::weak_ptr<dsp::tap::FxTap> first_weak = first;
    shared.set_tap(std::move(first));
    EXPECT_EQ(shared.tap().get(), first_weak.lock().get());

    shared.set_tap(dsp::tap::FxTap::make(2, 64));
    EXPECT_TRUE(first_weak.expired());
    ASSERT_NE(shared.tap(), nullptr);
    EXPECT_EQ(shared.tap()->ring_count(), 2u);

    shared.set_tap(nullptr);
    EXPECT_EQ(shared.tap(), nullptr);
}

// Readers copy the reference while the writer keeps replacing it: every copy is a live object (AddressSanitizer
// reports a copy taken from a freed box), and once the readers are gone every replaced object is released.
TEST(SharedSlot, ReadersNeverSeeAFreedObject) {
    struct Hub {
        explicit Hub(int n) : serial(n) {}
        int serial;
    };
    rt::SharedSlot<Hub> slot;
    slot.store(std::make_shared<Hub>(0));
    std::atomic<bool> done{false};
    std::atomic<long> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            int last = 0;
            while (!done.load()) {
                const std::shared_ptr<Hub> hub = slot.load();
                if (!hub || hub->serial < last) bad.fetch_add(1);
                if (hub) last = hub->serial;
            }
        });
    }
    std::vector<std::weak_ptr<Hub>> replaced;
    for (int n = 1; n <= 20000; ++n) {
        auto hub = std::make_shared<Hub>(n);
        if (n % 1000 == 0) replaced.push_back(hub);
        slot.store(std::move(hub));
    }
    done.store(true);
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(bad.load(), 0);
    slot.store(std::make_shared<Hub>(-1));  // the first store without readers frees every retired box
    for (const auto& weak : replaced) EXPECT_TRUE(weak.expired());
}

TEST(GuiRing, EventIsSixteenBytes) {
    static_assert(sizeof(rt::GuiEv) == 16);
    const rt::GuiEv note = rt::GuiEv::note_on(60, 100);
    EXPECT_EQ(note.kind, rt::GuiEv::Kind::note_on);
    EXPECT_EQ(note.key, 60);
    EXPECT_EQ(note.velocity, 100);
    const rt::GuiEv value = rt::GuiEv::set_value(7, 0.5);
    EXPECT_EQ(value.kind, rt::GuiEv::Kind::value);
    EXPECT_EQ(value.index, 7u);
    EXPECT_EQ(value.value, 0.5);
}

// The editor pushes 1025 events before the audio thread reads any: the last is dropped, the first 1024 arrive in
// order, and neither side blocks or touches the heap.
TEST(GuiRing, DropsThe1025thUnreadEvent) {
    auto ring = std::make_unique<rt::GuiRing>();
    std::array<bool, rt::kGuiRingCapacity + 1> pushed{};
    std::array<rt::GuiEv, rt::kGuiRingCapacity + 1> popped{};
    std::size_t popped_count = 0;

    for (int round = 0; round < 3; ++round) {  // again after wrapping around
        const std::size_t before = heap_bytes();
        for (std::size_t i = 0; i < pushed.size(); ++i) {
            pushed[i] = ring->push(rt::GuiEv::set_value(std::uint32_t(i), double(i) * 0.5));
        }
        const std::size_t full = ring->size();
        popped_count = 0;
        rt::GuiEv ev;
        while (popped_count < popped.size() && ring->pop(ev)) popped[popped_count++] = ev;
        const std::size_t after = heap_bytes();

        EXPECT_EQ(after, before) << "round " << round;
        EXPECT_EQ(full, rt::kGuiRingCapacity);
        for (std::size_t i = 0; i < rt::kGuiRingCapacity; ++i) ASSERT_TRUE(pushed[i]) << i;
        EXPECT_FALSE(pushed[rt::kGuiRingCapacity]);
        ASSERT_EQ(popped_count, rt::kGuiRingCapacity);
        for (std::size_t i = 0; i < popped_count; ++i) {
            ASSERT_EQ(popped[i].index, i);
            ASSERT_EQ(popped[i].value, double(i) * 0.5);
        }
        EXPECT_EQ(ring->size(), 0u);
    }
}

// One producer and one consumer on their own threads: everything the producer managed to push arrives once and
// in order.
TEST(GuiRing, ProducerAndConsumerOnTwoThreads) {
    auto ring = std::make_unique<rt::GuiRing>();
    constexpr std::uint32_t kEvents = 300000;
    std::atomic<bool> producer_done{false};
    std::uint32_t dropped = 0;
    std::thread producer([&] {
        for (std::uint32_t i = 0; i < kEvents; ++i) {
            if (!ring->push(rt::GuiEv::set_value(i, double(i)))) ++dropped;
        }
        producer_done.store(true);
    });
    std::uint32_t received = 0;
    std::uint32_t last = 0;
    bool ordered = true;
    rt::GuiEv ev;
    for (;;) {
        // Read before popping: once the producer was done, an empty ring means everything has arrived.
        const bool finished = producer_done.load();
        if (ring->pop(ev)) {
            ordered = ordered && (received == 0 || ev.index > last) && ev.value == double(ev.index);
            last = ev.index;
            ++received;
        } else if (finished) {
            break;
        }
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received + dropped, kEvents);
}

}  // namespace

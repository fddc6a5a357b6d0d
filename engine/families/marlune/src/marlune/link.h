// The chord generator's channel to a controller in the same process: a process-wide list of links, each
// holding a processor's cue ring (controller -> processor) and capture ring (every note the processor emits).
// Nothing in this bundle drives it; the cue and capture formats are the whole contract. Depends on the tap.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace dsp::tap {
class FxTap;
}

namespace marlune::proc {

inline constexpr std::size_t kCueBytes = 40;
inline constexpr std::size_t kCueCapacity = 256;
inline constexpr std::size_t kCaptureCells = 16384;

// One cue: byte 0 is its kind (0 slot, 1 explicit chord, 2 append a step, 3 start, 4..254 stop, 255 end).
struct Cue {
    std::array<std::uint8_t, kCueBytes> bytes{};
};

// A single-producer single-consumer ring of cues (the controller pushes, the audio thread pops).
class CueRing {
public:
    // [controller thread] False when the ring already holds kCueCapacity cues.
    bool push(const Cue& cue) noexcept;
    // [audio thread]
    bool pop(Cue& out) noexcept;

private:
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
    std::array<Cue, kCueCapacity> slots_{};
};

// Every note the processor emits, as 64-bit entries in a ring that overwrites its oldest: bits 0-6 note, 7-13
// velocity, 14 a note-on, 15 the transport was playing, 16-62 the time in samples, 63 always set.
class CaptureRing {
public:
    // [audio thread] The only writer.
    void push(std::uint64_t entry) noexcept;
    // [any thread] Entries written so far (also those since overwritten).
    std::uint64_t written() const noexcept { return counter_.load(std::memory_order_acquire); }
    // [any thread] The entry written as number n (0 when never written).
    std::uint64_t at(std::uint64_t n) const noexcept {
        return cells_[n % kCaptureCells].load(std::memory_order_relaxed);
    }

private:
    std::array<std::atomic<std::uint64_t>, kCaptureCells> cells_{};
    std::atomic<std::uint64_t> counter_{0};
};

struct Link {
    std::weak_ptr<dsp::tap::FxTap> tap;  // the link is alive while this upgrades
    std::shared_ptr<CueRing> cues;
    std::shared_ptr<CaptureRing> capture;
    std::atomic<std::uint32_t> sample_rate{48000};
};

// [main thread] Registers a link, first dropping every link whose processor is gone. Takes the list's mutex.
void register_link(std::shared_ptr<Link> link);
// [any thread] The links whose processors are alive. Takes the list's mutex.
std::vector<std::shared_ptr<Link>> live_links();

}  // namespace marlune::proc

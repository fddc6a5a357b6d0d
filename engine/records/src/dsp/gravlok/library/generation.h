// The drum-kit library's change counter: increased each time a pack installation completes, read by the
// audio thread of every drum sampler instance to ask for a rebuild. Depends on the standard library.
#pragma once

#include <atomic>
#include <cstdint>

namespace dsp::gravlok::library {

inline std::atomic<std::uint64_t> GENERATION{0};

// [any thread] Marks the library as changed (a pack installation completed).
inline void installed_now() noexcept { GENERATION.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace dsp::gravlok::library

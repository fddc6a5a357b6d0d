#include "commands/model.h"

#include <cstdint>
#include <mutex>
#include <random>

namespace commands::model {
namespace {

constexpr std::string_view kAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
static_assert(kAlphabet.size() == 31);

struct Generator {
    std::mutex lock;
    std::mt19937_64 engine{seed()};

    static std::uint64_t seed() {
        try {
            std::random_device source;
            return std::uint64_t(source()) << 32 | source();
        } catch (...) {
            return 0x4b6f7276616e65ull;  // no random source: a fixed seed
        }
    }

    // Raw values at or above the largest multiple of n would favour the low indices: draw again.
    std::size_t below(std::uint64_t n) {
        const std::uint64_t limit = std::uint64_t(-1) - std::uint64_t(-1) % n;
        for (;;) {
            const std::uint64_t raw = engine();
            if (raw < limit) return std::size_t(raw % n);
        }
    }
};

Generator& generator() {
    static Generator g;
    return g;
}

}  // namespace

std::string new_id(std::string_view prefix) {
    std::string id;
    id.reserve(prefix.size() + 7);
    id.append(prefix);
    id += '_';
    Generator& g = generator();
    const std::lock_guard hold(g.lock);
    for (int i = 0; i < 6; ++i) id += kAlphabet[g.below(kAlphabet.size())];
    return id;
}

}  // namespace commands::model
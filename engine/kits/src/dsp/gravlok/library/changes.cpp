#include "dsp/gravlok/library/changes.h"

#include <mutex>
#include <utility>
#include <vector>

namespace dsp::gravlok::library {
namespace {

std::mutex listeners_mutex;
std::vector<InstalledListener>& listeners() {
    static std::vector<InstalledListener> list;
    return list;
}

}  // namespace

std::uint64_t generation() noexcept { return GENERATION.load(std::memory_order_acquire); }

void on_installed(InstalledListener listener) {
    std::lock_guard lock(listeners_mutex);
    listeners().push_back(std::move(listener));
}

void installed_now(std::string_view id) {
    GENERATION.fetch_add(1, std::memory_order_seq_cst);
    std::vector<InstalledListener> taken;
    {
        std::lock_guard lock(listeners_mutex);
        taken.swap(listeners());
    }
    std::vector<InstalledListener> kept;
    for (InstalledListener& l : taken) {
        if (l(id)) kept.push_back(std::move(l));
    }
    std::lock_guard lock(listeners_mutex);
    std::vector<InstalledListener>& now = listeners();
    // Those registered meanwhile stay first; the kept ones follow.
    now.insert(now.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
}

}  // namespace dsp::gravlok::library

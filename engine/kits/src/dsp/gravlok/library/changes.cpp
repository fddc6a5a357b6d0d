#include "dsp/gravlok/library/changes.h"

#include <mutex>
#include <utility>
#include <vector>

namespace dsp::gravlok::library {
namespace {

struct Listeners {
    std::mutex mutex;
    std::vector<InstalledListener> list;
};

// Never destroyed: the install thread tells the listeners while a host that exits without deinit may run the
// exit handlers.
Listeners& listeners() {
    static Listeners* all = new Listeners;
    return *all;
}

}  // namespace

std::uint64_t generation() noexcept { return GENERATION.load(std::memory_order_acquire); }

void on_installed(InstalledListener listener) {
    Listeners& all = listeners();
    std::lock_guard lock(all.mutex);
    all.list.push_back(std::move(listener));
}

void installed_now(std::string_view id) {
    GENERATION.fetch_add(1, std::memory_order_seq_cst);
    Listeners& all = listeners();
    std::vector<InstalledListener> taken;
    {
        std::lock_guard lock(all.mutex);
        taken.swap(all.list);
    }
    std::vector<InstalledListener> kept;
    for (InstalledListener& l : taken) {
        if (l(id)) kept.push_back(std::move(l));
    }
    std::lock_guard lock(all.mutex);
    std::vector<InstalledListener>& now = all.list;
    // Those registered meanwhile stay first; the kept ones follow.
    now.insert(now.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
}

}  // namespace dsp::gravlok::library

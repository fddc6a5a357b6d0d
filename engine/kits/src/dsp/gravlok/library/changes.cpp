#include "dsp/gravlok/library/changes.h"

#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace dsp::gravlok::library {
namespace {

template <class Listener>
struct Listeners {
    std::mutex mutex;
    std::vector<Listener> list;
};

// Never destroyed: the install thread tells the listeners while a host that exits without deinit may run the
// exit handlers.
template <class Listener>
Listeners<Listener>& listeners() {
    static auto* all = new Listeners<Listener>;
    return *all;
}

template <class Listener>
void add(Listener listener) {
    Listeners<Listener>& all = listeners<Listener>();
    std::lock_guard lock(all.mutex);
    all.list.push_back(std::move(listener));
}

// Calls every listener outside the lock (a listener may register others or notify again); those answering false
// are dropped.
template <class Listener, class... Args>
void tell(const Args&... args) {
    Listeners<Listener>& all = listeners<Listener>();
    std::vector<Listener> taken;
    {
        std::lock_guard lock(all.mutex);
        taken.swap(all.list);
    }
    std::vector<Listener> kept;
    for (Listener& l : taken) {
        if (l(args...)) kept.push_back(std::move(l));
    }
    std::lock_guard lock(all.mutex);
    std::vector<Listener>& now = all.list;
    // Those registered meanwhile stay first; the kept ones follow.
    now.insert(now.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
}

}  // namespace

std::uint64_t generation() noexcept { return GENERATION.load(std::memory_order_acquire); }

void on_installed(InstalledListener listener) { add(std::move(listener)); }

void installed_now(std::string_view id) {
    GENERATION.fetch_add(1, std::memory_order_seq_cst);
    tell<InstalledListener>(id);
}

void on_install_failed(FailedListener listener) { add(std::move(listener)); }

void install_failed_now(std::string_view id, std::string_view why) { tell<FailedListener>(id, why); }

}  // namespace dsp::gravlok::library

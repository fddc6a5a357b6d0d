/*
 * Keeps named target audio in one process-wide map behind a single mutex. Lookups hand out shared
 * ownership, so a section that is replaced or removed lives on for whoever still holds it.
 */
#include "toskel/rig_runtime/targets.h"

#include <functional>
#include <mutex>
#include <unordered_map>

#include "core/text.h"

namespace toskel::rig_runtime {
namespace {

using Map = std::unordered_map<std::string, std::shared_ptr<const TargetAudio>, core::TextHash, std::equal_to<>>;

// The process-wide registry. The map is made on the first insertion: until then every lookup misses.
struct Registry {
    std::mutex mutex;
    std::optional<Map> map;
};

Registry& targets() {
    static Registry registry;
    return registry;
}

}  // namespace

std::shared_ptr<const TargetAudio> target_get(std::string_view name) {
    Registry& r = targets();
    std::lock_guard lock(r.mutex);
    if (!r.map || r.map->empty()) return nullptr;
    // The transparent hash and comparison let a string_view be looked up without building a
    // std::string.
    auto it = r.map->find(name);
    return it == r.map->end() ? nullptr : it->second;
}

void target_put(std::string name, std::vector<float> samples, float rms) {
    // Allocated before the lock is taken, which keeps that work out of the locked stretch.
    auto audio = std::make_shared<const TargetAudio>(TargetAudio{std::move(samples), rms});
    Registry& r = targets();
    std::lock_guard lock(r.mutex);
    if (!r.map) r.map.emplace();
    r.map->insert_or_assign(std::move(name), std::move(audio));
}

bool target_remove(std::string_view name) {
    Registry& r = targets();
    std::shared_ptr<const TargetAudio> dropped;  // freed after the lock is released
    // Must stay declared after dropped: locals are destroyed in reverse order, so the mutex is
    // released first.
    std::lock_guard lock(r.mutex);
    if (!r.map) return false;
    auto it = r.map->find(name);
    if (it == r.map->end()) return false;
    dropped = std::move(it->second);
    r.map->erase(it);
    return true;
}

}  // namespace toskel::rig_runtime

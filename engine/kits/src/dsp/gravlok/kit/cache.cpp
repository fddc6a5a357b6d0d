/*
 * Keeps parsed kits by folder, so that repeated requests share one read-only manifest while the
 * modification time of kit.json stays the same. A request turns its path into a text key, looks
 * under the mutex for a finished entry, then for a read under way, and otherwise announces a read
 * of its own. Parsing and waiting happen with the mutex released, and a good result is stored
 * before the waiting callers are woken.
 */
#include "dsp/gravlok/kit/cache.h"

#include <sys/stat.h>

#include <utility>

namespace dsp::gravlok::kit {

namespace fs = std::filesystem;

std::optional<FileTime> modified(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return FileTime{std::int64_t(st.st_mtim.tv_sec), std::uint32_t(st.st_mtim.tv_nsec)};
}

std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const fs::path& part : p) {
        const std::string& s = part.native();
        if (s.empty() || (s == "." && !out.empty())) continue;
        out.push_back(s);
    }
    return out;
}

std::string component_key(const fs::path& dir) {
    std::string key;
    for (const std::string& s : components(dir)) {
        // An absolute path starts with the component "/", so without this test "/kits/a" would
        // become "//kits/a".
        if (!key.empty() && key.back() != '/') key += '/';
        key += s;
    }
    return key;
}

core::Result<SharedManifest> ManifestCache::get(const fs::path& dir) {
    // Taken before the read: should the file change meanwhile, the entry carries the older time
    // and the next request reads again.
    const std::optional<FileTime> time = modified(dir / "kit.json");
    const std::string key = component_key(dir);
    std::promise<Answer> promise;
    std::shared_future<Answer> other;
    {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(key); it != entries_.end() && time && it->second.time == time) {
            return it->second.kit;
        }
        // Another caller is reading this very version: wait for its answer (outside the lock) rather than parse
        // it again. A kit without a known time is read by every caller (its entry could never match).
        if (auto it = pending_.find(key); it != pending_.end() && time && it->second.time == *time) {
            other = it->second.answer;
        } else if (time) {
            pending_.insert_or_assign(key, Pending{*time, promise.get_future().share()});
        }
    }
    if (other.valid()) return other.get();

    core::Result<Manifest> read = Manifest::read(dir);
    Answer answer = read ? Answer(SharedManifest(std::make_shared<const Manifest>(std::move(read).value())))
                         : Answer(core::error(read.error()));
    {
        std::lock_guard lock(mutex_);
        if (answer) {
            // Manifests already handed out survive the clearing through their shared pointers.
            if (entries_.size() >= kCapacity) entries_.clear();
            entries_.insert_or_assign(key, Entry{time, *answer});
        }
        // The time is compared because a caller that saw another version of the file may have
        // replaced this folder's record, which is then not this caller's to remove.
        if (auto it = pending_.find(key); it != pending_.end() && time && it->second.time == *time) {
            pending_.erase(it);
        }
    }
    promise.set_value(answer);
    return answer;
}

std::size_t ManifestCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

core::Result<SharedManifest> manifest(const fs::path& dir) {
    static ManifestCache cache;
    return cache.get(dir);
}

}  // namespace dsp::gravlok::kit

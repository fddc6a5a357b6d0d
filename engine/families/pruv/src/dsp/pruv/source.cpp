/*
 * Turns a path into a shared decoded recording and reduces that recording to a drawable waveform.
 * Loading asks the mutex-guarded list first and decodes only on a miss, then appends the result
 * and trims the list. The waveform goes through the same loading, so it can decode too and leaves
 * its source listed.
 */
#include "dsp/pruv/source.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "assets/decode.h"
#include "core/json_number.h"

namespace dsp::pruv::engine {
namespace {

struct KeepAlive {
    std::mutex mutex;
    std::vector<SourceRef> list;  // newest last
};

KeepAlive& keep_alive() {
    static KeepAlive* list = new KeepAlive;  // never destroyed: loader threads may outlive static destruction
    return *list;
}

// Walks from the back, so of two entries with the same path the newer is returned. The caller must
// hold the mutex.
SourceRef lookup(const std::vector<SourceRef>& list, const std::string& path) {
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)->path == path) return *it;
    return nullptr;
}

}  // namespace

SourceRef find_source(const std::string& path) {
    KeepAlive& k = keep_alive();
    const std::lock_guard lock(k.mutex);
    return lookup(k.list, path);
}

std::size_t kept_sources() {
    KeepAlive& k = keep_alive();
    const std::lock_guard lock(k.mutex);
    return k.list.size();
}

core::Result<SourceRef> load_source(const std::string& path) {
    if (SourceRef found = find_source(path)) return found;
    // Decoding runs without the mutex, so lookups on other threads do not wait for it.
    auto decoded = assets::decode(path, assets::Window{0.0, kMostSeconds});
    if (!decoded) return core::error(decoded.error());
    auto source = std::make_shared<Source>();
    source->path = path;
    source->pcm = gravlok::Pcm::encode(decoded->channels, float(decoded->rate));
    source->longer = decoded->longer;
    if (decoded->file_frames && decoded->rate > 0.0) source->file_seconds = double(*decoded->file_frames) / decoded->rate;
    SourceRef made = std::move(source);

    std::vector<SourceRef> dropped;  // freed after the lock is let go
    KeepAlive& k = keep_alive();
    {
        const std::lock_guard lock(k.mutex);
        k.list.push_back(made);
        while (k.list.size() > kKeepAlive) {
            // A count of 1 means only the list holds the source. The new entry is also held by
            // `made`, so it cannot be picked; when everything is in use the list stays above its
            // limit.
            auto unused = std::find_if(k.list.begin(), k.list.end(), [](const SourceRef& s) { return s.use_count() == 1; });
            if (unused == k.list.end()) break;
            dropped.push_back(std::move(*unused));
            k.list.erase(unused);
        }
    }
    return made;
}

std::string shorter_because(const Source& source) {
    if (!source.longer) return {};
    const std::string most = core::number_text(kMostSeconds);
    if (!source.file_seconds) return fmt::format("the file lasts more than {} s, and a recording is at most {} s", most, most);
    const double lasts = std::round(*source.file_seconds * 1000.0) / 1000.0;
    return fmt::format("the file lasts {} s, and a recording is at most {} s", core::number_text(lasts), most);
}

std::optional<Overview> overview(const std::string& path, std::size_t columns) {
    auto loaded = load_source(path);
    if (!loaded) return std::nullopt;
    const gravlok::Pcm& pcm = (*loaded)->pcm;
    const std::size_t c = std::max<std::size_t>(columns, 1);
    const std::size_t f = pcm.frames;
    const bool two = pcm.channels >= 2;
    Overview out;
    out.columns.reserve(c);
    for (std::size_t m = 0; m < c; ++m) {
        const std::size_t a = f * m / c;
        // At least one frame per column while the source has any: 2 frames in 4 columns give
        // [0,1), [0,1), [1,2), [1,2). With no frames the range is empty and the column stays (0,
        // 0).
        const std::size_t b = std::min(std::max(a + 1, f * (m + 1) / c), f);
        float lo = 0.0f, hi = 0.0f;
        for (std::size_t i = a; i < b; i += 4) {
            const auto at = std::int64_t(i);
            const float v = two ? (pcm.frame(0, at) + pcm.frame(1, at)) * 0.5f : pcm.frame(0, at);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        out.columns.emplace_back(lo, hi);
    }
    out.seconds = pcm.rate > 0.0f ? double(f) / double(pcm.rate) : 0.0;
    return out;
}

}  // namespace dsp::pruv::engine

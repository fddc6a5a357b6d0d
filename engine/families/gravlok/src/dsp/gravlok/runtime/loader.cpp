// The kit loader: the file list, the decode workers, the process-wide cache of live sample stores, and the
// building of pads, layers and round robins with their overviews.
#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <thread>
#include <unordered_map>

#include "assets/decode.h"
#include "assets/resample.h"
#include "dsp/gravlok/kit/cache.h"
#include "dsp/gravlok/runtime/kit.h"

namespace dsp::gravlok::kit {
namespace {

// Turns a kit document into a playable Kit in two passes. The first collects the distinct unmuted
// sample files and has a team of threads decode them through a process-wide cache, so audio still
// held elsewhere at the same rate is not decoded again. The second runs on the calling thread
// alone and builds pads, layers and round robins from the results, with overview, peak and gain. A
// file that fails becomes an error line and a pad fault and does not end the load. Both passes
// poll the stop callback, so a stopped load returns a partial kit.
std::atomic<std::uint64_t> g_decodes{0};

// Keyed by path and rounded target rate. The pointers are weak, so the cache keeps no audio alive
// by itself; the mutex guards the map and is not held while decoding.
struct SampleCache {
    std::mutex mutex;
    std::map<std::pair<std::string, std::uint64_t>, std::weak_ptr<const Pcm>> entries;
};

SampleCache& sample_cache() {
    // Never destroyed, so a load still running while the process shuts down finds a valid mutex.
    static SampleCache* c = new SampleCache();
    return *c;
}

bool same_ascii_lower(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded, without a locale; accented UTF-8 letters match in the same case
        // only.
        auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_muted(std::string_view mic, const std::vector<std::string>& muted) {
    return std::any_of(muted.begin(), muted.end(), [&](const std::string& m) { return same_ascii_lower(mic, m); });
}

}  // namespace

// Judged on the path's text alone: "a/../kick.wav" counts as leaving, although it would resolve
// inside the folder. A file that is assigned in samples under exactly the same spelling is allowed
// to lie outside.
bool leaves_kit_folder(const std::string& file, const std::vector<Assign>& samples) {
    const std::filesystem::path p(file);
    // The root name is tested too because on Windows "C:kick.wav" has a drive yet is not absolute.
    bool escapes = p.is_absolute() || !p.root_name().empty();
    for (const auto& part : p) {
        if (part == "..") escapes = true;
    }
    if (!escapes) return false;
    return std::none_of(samples.begin(), samples.end(), [&](const Assign& a) { return a.file == file; });
}

namespace {

std::filesystem::path full_path(const std::filesystem::path& dir, const std::string& file) {
    // Joining would put the folder's drive in front of such a path on Windows; here it stays as
    // written.
    if (!file.empty() && file.front() == '/') return std::filesystem::path(file);
    return dir / file;
}

using Outcome = core::Result<SharedPcm>;

// The value of a store at a frame for the overview: the mean of two stored channels.
float overview_value(const Pcm& pcm, std::int64_t frame) {
    if (pcm.channels >= 2) return 0.5f * (pcm.frame(0, frame) + pcm.frame(1, frame));
    return pcm.frame(0, frame);
}

}  // namespace

std::uint64_t decode_count() noexcept { return g_decodes.load(std::memory_order_relaxed); }

std::size_t default_workers() noexcept {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency() gives 0 when it cannot tell. Otherwise 2 cores give 2 workers and 16
    // give 6.
    if (n == 0) return 4;
    return std::min<std::size_t>(n, 6);
}

// The lock is taken twice, for the lookup and for the insert, so other files decode in parallel
// meanwhile. Two loads may therefore decode the same file at once; both get a valid store, and the
// one recorded last is shared from then on.
core::Result<SharedPcm> load_sample(const std::filesystem::path& path, double rate, const assets::Stop& stop) {
    // The max keeps a negative rate from wrapping into a huge unsigned key.
    const auto key = std::make_pair(path.string(), std::uint64_t(std::llround(std::max(rate, 0.0))));
    SampleCache& cache = sample_cache();
    {
        std::lock_guard lock(cache.mutex);
        const auto it = cache.entries.find(key);
        if (it != cache.entries.end()) {
            // An entry whose last owner has gone locks to null and is decoded anew.
            if (auto live = it->second.lock()) return live;
        }
    }
    g_decodes.fetch_add(1, std::memory_order_relaxed);
    auto decoded = assets::decode(path.string(), stop);
    if (!decoded) return core::error(decoded.error());
    double use_rate = decoded->rate;
    assets::Channels channels = std::move(decoded->channels);
    // Rates are only ever lowered: at 48000 a 96000 Hz file is resampled, while a 44100 Hz file
    // keeps its own rate. Stores of one kit can thus differ in rate, and readers must go by the
    // store's own.
    if (decoded->rate > rate + 0.5) {
        channels = assets::resample(std::move(channels), decoded->rate, rate);
        use_rate = rate;
    }
    auto store = std::make_shared<const Pcm>(Pcm::encode(channels, float(use_rate)));
    {
        std::lock_guard lock(cache.mutex);
        // Dead entries are swept at each insert, which keeps the map from growing with every kit
        // ever loaded.
        std::erase_if(cache.entries, [](const auto& e) { return e.second.expired(); });
        cache.entries[key] = store;
    }
    return SharedPcm(store);
}

Kit load(std::uint64_t key, const std::filesystem::path& dir, const Manifest& doc,
         const std::vector<std::string>& muted, std::atomic<std::uint32_t>& progress, double rate,
         const std::vector<Assign>& samples, std::size_t workers, const assets::Stop& stop) {
    const auto start = std::chrono::steady_clock::now();
    // An empty callback means the load cannot be stopped.
    auto stopped = [&] { return stop && stop(); };

    // The distinct files, in discovery order (paths compared by components).
    std::vector<std::filesystem::path> files;
    // Maps a path's component key to its place in files and results. The building pass looks files
    // up by the same key, so both must form it alike.
    std::unordered_map<std::string, std::size_t> index_of;
    for (const auto& pad : doc.pads) {
        for (const auto& layer : pad.layers) {
            if (stopped()) break;
            for (const auto& rr : layer.rr) {
                for (const auto& [mic, file] : rr.files) {
                    if (is_muted(mic, muted) || leaves_kit_folder(file, samples)) continue;
                    const auto path = full_path(dir, file);
                    const std::string k = component_key(path);
                    // The size is read before the push, so a new key gets the index its path is
                    // about to take; a repeated file changes nothing.
                    if (index_of.emplace(k, files.size()).second) files.push_back(path);
                }
            }
        }
    }
    const std::size_t total = std::max<std::size_t>(files.size(), 1);

    // An empty optional means never decoded, which happens after a stop; a failed decode holds an
    // error instead.
    std::vector<std::optional<Outcome>> results(files.size());
    std::mutex results_mutex;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    auto work = [&] {
        for (;;) {
            if (stopped()) return;
            // Hands an index to one worker only. Relaxed order is enough, since results are
            // written under the mutex and read after the join.
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= files.size()) return;
            Outcome r = core::error("not decoded");
            // An exception leaving a thread function would end the process, so it becomes this
            // file's error.
            try {
                r = load_sample(files[i], rate, stop);
            } catch (const std::exception& e) {
                r = core::error(e.what());
            }
            {
                std::lock_guard lock(results_mutex);
                results[i] = std::move(r);
            }
            const std::size_t d = done.fetch_add(1, std::memory_order_relaxed) + 1;
            const float p = std::min(float(double(d) / double(total)), 1.0f);
            // The fraction travels as the bits of a float, so a reader must cast it back: 3 of 4
            // files done stores 0.75.
            progress.store(std::bit_cast<std::uint32_t>(p), std::memory_order_relaxed);
        }
    };
    {
        const std::size_t count = workers ? workers : default_workers();
        // The threads join when this scope closes, which is why results can be read without the
        // lock below.
        std::vector<std::jthread> team;
        team.reserve(count);
        // A worker that cannot start ends the load: the started ones finish (joined by the team's end) and the
        // caller turns the exception into a failed entry.
        for (std::size_t w = 0; w < count; ++w) team.emplace_back(work);
    }

    Kit kit;
    kit.dir = dir;
    kit.manifest = doc;
    kit.key = key;
    kit.rate = float(rate);
    kit.by_note.fill(-1);
    // Decibels to a factor: 0 gives 1, -6 about 0.5, and the clamp holds it between about 0.004
    // and 251.
    const float kit_gain = float(std::pow(10.0, std::clamp(double(doc.level_db), -48.0, 48.0) / 20.0));
    // Stores already counted in kit.bytes, as several round robins may share one. The raw pointers
    // stay valid because results owns the stores until the return.
    std::vector<const Pcm*> seen;

    for (const auto& pad_def : doc.pads) {
        if (stopped()) break;  // what was built so far is the caller's to throw away
        PadFault fault;
        // One error line per use of a file that could not be had; the pad's list names each file once.
        const auto fail = [&](const std::string& file, const std::string& reason) {
            std::string line = file + ": " + reason;
            if (std::find(fault.files.begin(), fault.files.end(), line) == fault.files.end())
                fault.files.push_back(line);
            kit.errors.push_back(std::move(line));
        };
        Pad pad;
        pad.choke = pad_def.choke;
        pad.name = pad_def.name;
        pad.group = pad_def.group;
        pad.note = pad_def.note;
        for (const auto& layer_def : pad_def.layers) {
            Layer layer;
            layer.lo = layer_def.vel.first;
            layer.hi = layer_def.vel.second;
            // The place in the document, which can differ from the place in pad.layers once empty
            // layers are dropped. The loop must go by reference for this subtraction to hold.
            layer.index = std::uint32_t(&layer_def - pad_def.layers.data());
            for (std::size_t ri = 0; ri < layer_def.rr.size() && !stopped(); ++ri) {
                const RrDef& rr_def = layer_def.rr[ri];
                Rr rr;
                rr.index = std::uint32_t(ri);
                // One slot per listed mic, in the order of doc.mics and kit.mic_hashes; null where
                // the mic is muted, not named or failed.
                rr.pcm.resize(doc.mics.size());
                // Tells a round robin silenced by mutes alone, which is kept with length 0, from
                // one whose audio is lacking, which is dropped.
                bool unmuted_named = false;
                for (std::size_t m = 0; m < doc.mics.size(); ++m) {
                    if (is_muted(doc.mics[m], muted)) continue;
                    const auto f = rr_def.files.find(doc.mics[m]);
                    if (f == rr_def.files.end()) continue;
                    unmuted_named = true;
                    if (leaves_kit_folder(f->second, samples)) {
                        fail(f->second, "the sample path leaves the kit folder");
                        continue;
                    }
                    const auto it = index_of.find(component_key(full_path(dir, f->second)));
                    // Only a stop leads here, so nothing is reported.
                    if (it == index_of.end() || !results[it->second]) continue;
                    const Outcome& r = *results[it->second];
                    if (!r) {
                        fail(f->second, r.error());
                        continue;
                    }
                    const SharedPcm& store = *r;
                    if (std::find(seen.begin(), seen.end(), store.get()) == seen.end()) {
                        seen.push_back(store.get());
                        kit.bytes += 2 * std::uint64_t(store->data.size()) + 4 * std::uint64_t(store->scales.size());
                    }
                    rr.pcm[m] = store;
                }
                // Named by any unmuted mic, also one the document does not list: without audio it is dropped.
                for (const auto& entry : rr_def.files) {
                    if (!is_muted(entry.first, muted)) unmuted_named = true;
                }
                double len = 0, rmax = 0;
                for (const auto& s : rr.pcm) {
                    if (!s || s->rate <= 0) continue;
                    len = std::max(len, double(s->frames) / double(s->rate));
                    rmax = std::max(rmax, double(s->rate));
                }
                if (!(len > 0) && unmuted_named) {
                    // Its audio failed (said above), or it names only mics the kit does not list: the round robin
                    // is dropped, and the files nobody will play are said too.
                    for (const auto& [mic, file] : rr_def.files) {
                        if (is_muted(mic, muted) || std::find(doc.mics.begin(), doc.mics.end(), mic) != doc.mics.end())
                            continue;
                        fail(file, "its mic \"" + mic + "\" is not one of the kit's mics");
                    }
                    continue;
                }
                rr.len_s = len;
                // About one point per millisecond, within limits: 0.25 s gives 250, 5 ms gives 16
                // and 3 s gives 1024.
                const std::size_t n = std::clamp<std::size_t>(std::size_t(std::floor(len * 1000.0)), 16, 1024);
                rr.overview.assign(n, {0.0f, 0.0f});
                if (len > 0) {
                    float peak = 0;
                    for (std::size_t i = 0; i < n; ++i) {
                        const auto a = std::int64_t(double(i) / double(n) * len * rmax);
                        auto b = std::int64_t(double(i + 1) / double(n) * len * rmax);
                        // A very short sound can give a slice no whole frame; it then reads one.
                        if (b <= a) b = a + 1;
                        // Starting at zero makes each range include zero, so -lo below is never
                        // negative.
                        float lo = 0, hi = 0;
                        for (std::int64_t s = a; s < b; ++s) {
                            float v = 0;
                            for (const auto& st : rr.pcm) {
                                if (!st) continue;
                                // Slices are counted at the highest rate among the mics, so the
                                // position is converted for each store: frame 24000 at 48000 Hz is
                                // frame 22050 at 44100 Hz.
                                v += overview_value(*st, std::int64_t(double(s) / rmax * double(st->rate)));
                            }
                            lo = std::min(lo, v);
                            hi = std::max(hi, v);
                        }
                        rr.overview[i] = {lo, hi};
                        peak = std::max({peak, hi, -lo});
                    }
                    rr.peak = peak;
                }
                kit.bytes += 8 * std::uint64_t(n);
                rr.gain = kit_gain * float(std::pow(10.0, double(std::clamp(rr_def.gain_db, -48.0f, 48.0f)) / 20.0));
                layer.rrs.push_back(std::move(rr));
            }
            if (!layer.rrs.empty()) pad.layers.push_back(std::move(layer));
        }
        if (!fault.files.empty()) {
            fault.name = pad_def.name;
            fault.note = pad_def.note;
            // Silent means that no remaining round robin has any length; a pad that lost one file
            // of several is faulty but not silent.
            fault.silent = std::none_of(pad.layers.begin(), pad.layers.end(), [](const Layer& l) {
                return std::any_of(l.rrs.begin(), l.rrs.end(), [](const Rr& r) { return r.len_s > 0; });
            });
            kit.faults.push_back(std::move(fault));
        }
        // Comes after the fault is recorded, so a pad dropped here is still reported.
        if (pad.layers.empty() || pad_def.note > 127) continue;
        // The index is taken before the push. If two pads share a note, the later one answers for
        // it.
        kit.by_note[pad_def.note] = std::int16_t(kit.pads.size());
        kit.pads.push_back(std::move(pad));
    }
    for (const auto& mic : doc.mics) kit.mic_hashes.push_back(name_hash(mic));
    const auto end = std::chrono::steady_clock::now();
    kit.load_ms = end > start ? std::chrono::duration<double, std::milli>(end - start).count() : 0.0;
    return kit;
}

}  // namespace dsp::gravlok::kit

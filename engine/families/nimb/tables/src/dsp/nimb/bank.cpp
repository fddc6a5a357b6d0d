// The bank: a table index to its spectra, normalisation, band-limited tables and the shared cache.
#include <algorithm>
#include <cmath>
#include <future>
#include <mutex>

#include "dsp/nimb/recipes.h"
#include "dsp/nimb/table_readers.h"
#include "dsp/nimb/tables.h"
#include "dsp/nimb/transforms.h"
#include "dsp/nimb/user_table.h"

namespace dsp::nimb::tables {
namespace {

using Complex = std::complex<float>;

// Adds the first `top` harmonics of X, halved, at k and their conjugates at kCycle - k, times `scale` (1 or
// i): two hermitian spectra, one of them times i, go through one inverse transform as the real and the
// imaginary part of its result.
void place_half_spectrum(std::span<const Bin> x, std::size_t top, Complex scale, std::vector<Complex>& buf) {
    for (std::size_t k = 1; k <= top; ++k) {
        const Complex h = 0.5f * x[k];
        buf[k] += scale * h;
        buf[kCycle - k] += scale * std::conj(h);
    }
}

Spectrum wave_spectrum(const Def& def, float t) {
    std::vector<float> cycle(kWaveSamples, 0.0f);
    def.wave(t, cycle);
    Spectrum bins(kBins);
    set_from_cycle(cycle, bins);
    return bins;
}

std::size_t frames_of(std::size_t index) {
    if (index < kNumBuilderTables) return DEFS[index].frames;
    return recipes::RECIPES[std::min(index - kNumBuilderTables, recipes::RECIPES.size() - 1)].frames;
}

// The process-wide cache. A slot holds a weak reference to its live table, and while the table is being
// built, the future its builder will fulfil. Readers find the live tables through the published pointers
// (table_readers.cpp).
struct Cache {
    std::mutex mutex;
    std::array<std::weak_ptr<const Table>, kNumFactoryTables> tables;
    std::array<std::shared_future<std::shared_ptr<const Table>>, kNumFactoryTables> building;
};

// Never destroyed: the builder thread may still build while a host that exits without deinit runs the exit
// handlers.
Cache& cache() {
    static Cache* c = new Cache;
    return *c;
}

// Builds outside any lock. Failure to allocate ends the process: there is no fallback table. The last handle
// to drop hands the table to the readers' side, which frees it once no reader holds it.
std::shared_ptr<const Table> build_factory(std::size_t index) noexcept {
    const std::vector<Spectrum> spectra = factory_spectra(index);
    return std::shared_ptr<const Table>(new Table(build(spectra)), readers::Retire{index});
}

}  // namespace

void start_builder();

Spectrum normalise(Spectrum x) {
    x.resize(kBins);
    x[0] = Bin(0.0f, 0.0f);
    const std::vector<float> samples = cycle_of(x);
    float peak = 0.0f;
    double sum = 0.0;
    for (const float s : samples) {
        peak = std::max(peak, std::abs(s));
        sum += double(s) * double(s);
    }
    if (peak < 1e-9f) {
        x[1] = Bin(0.0f, -1.0f);
        return x;
    }
    const double rms = std::sqrt(sum / double(kCycle));
    const double g = std::clamp(0.25 / std::max(rms / double(peak), 1e-6), 1.0, 3.5);
    const auto scale = static_cast<float>(g / double(peak));
    for (Bin& b : x) b *= scale;
    return x;
}

Table build(std::span<const Spectrum> spectra) {
    Table table;
    table.frames = std::clamp<std::size_t>(spectra.size(), 1, kMaxFrames);
    table.data.assign(table.frames * kLevels * kRowLength, 0.0f);
    const std::size_t frames = std::min(spectra.size(), kMaxFrames);
    std::vector<Complex> buf(kCycle), out(kCycle);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::span<const Bin> x = spectra[f];
        // Harmonics a short spectrum does not hold are silent.
        const std::size_t held = x.empty() ? 0 : x.size() - 1;
        // Two levels per transform: level l in the real part, level l + 1 in the imaginary part.
        for (std::size_t level = 0; level < kLevels; level += 2) {
            const bool pair = level + 1 < kLevels;
            std::fill(buf.begin(), buf.end(), Complex(0.0f, 0.0f));
            place_half_spectrum(x, std::min(kLevelHarmonics[level], held), Complex(1.0f, 0.0f), buf);
            if (pair) place_half_spectrum(x, std::min(kLevelHarmonics[level + 1], held), Complex(0.0f, 1.0f), buf);
            cycle_plan().inverse(buf.data(), out.data());
            float* row = table.data.data() + (level * table.frames + f) * kRowLength;
            float* next = pair ? row + table.frames * kRowLength : nullptr;
            for (std::size_t n = 0; n < kCycle; ++n) row[n] = out[n].real();
            row[kCycle] = row[0];
            if (next) {
                for (std::size_t n = 0; n < kCycle; ++n) next[n] = out[n].imag();
                next[kCycle] = next[0];
            }
        }
    }
    return table;
}

Spectrum spectrum(std::size_t index, float t) {
    Spectrum bins(kBins);
    if (index < kNumBuilderTables) {
        const Def& def = DEFS[index];
        if (def.kind == Kind::spectrum) {
            def.spectrum(t, bins);
        } else {
            bins = wave_spectrum(def, t);
        }
    } else {
        const recipes::Recipe& r = recipes::RECIPES[std::min(index - kNumBuilderTables, recipes::RECIPES.size() - 1)];
        recipes::render(r.method, r.args, bins, t);
    }
    return normalise(std::move(bins));
}

std::vector<Spectrum> factory_spectra(std::size_t index) {
    const std::size_t frames = frames_of(index);
    std::vector<Spectrum> out;
    out.reserve(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const float t = frames > 1 ? static_cast<float>(f) / static_cast<float>(frames - 1) : 0.0f;
        out.push_back(spectrum(index, t));
    }
    return out;
}

std::shared_ptr<const Table> get(std::size_t index) {
    start_builder();
    const std::size_t j = std::min(index, kNumFactoryTables - 1);
    Cache& c = cache();
    std::unique_lock lock(c.mutex);
    if (auto alive = c.tables[j].lock()) return alive;
    if (c.building[j].valid()) {
        // Another caller builds this table: wait for its result outside the lock.
        const auto pending = c.building[j];
        lock.unlock();
        return pending.get();
    }
    // A miss: this caller builds. The promise is made only here, so a hit allocates nothing.
    std::promise<std::shared_ptr<const Table>> promise;
    c.building[j] = promise.get_future().share();
    lock.unlock();

    std::shared_ptr<const Table> table = build_factory(j);
    lock.lock();
    c.tables[j] = table;
    c.building[j] = {};
    readers::publish(j, table.get());
    lock.unlock();
    promise.set_value(table);
    return table;
}

std::shared_ptr<const Table> get_user(const recipes::UserTable& user) {
    std::vector<Spectrum> spectra = user.spectra();
    for (Spectrum& s : spectra) s = normalise(std::move(s));
    return std::make_shared<const Table>(build(spectra));
}

}  // namespace dsp::nimb::tables

#include "analysis/onsets.h"

#include <algorithm>
#include <cmath>

#include "analysis/spectrogram.h"

namespace analysis {
namespace {

constexpr std::size_t kSize = 1024;
constexpr std::size_t kHop = 256;
constexpr std::size_t kAround = 12;      // frames each side of the local mean
constexpr std::size_t kBlock = 32;       // samples per energy block of the refinement
constexpr std::size_t kLookBack = 1280;  // samples searched before the end of the onset's frame

// Where in the samples before the end of frame w the first-difference energy jumps most: the start of the
// 32-sample block with the largest rise over the block before it. The first block's rise is its whole energy,
// so a later block wins only by rising more than the level the search starts at. When none does (or none
// rises at all) the change is one of pitch or colour rather than of level, as in a legato line, and the onset
// is the centre of frame w, where its window weighs the samples most; the search's start lies a hop before
// frame w begins, where frame w - 1 would already have shown the change.
std::size_t refine(const std::vector<float>& x, std::size_t w) {
    const std::size_t end = std::min(kHop * w + kSize, x.size());
    const std::size_t begin = std::max<std::size_t>(end > kLookBack ? end - kLookBack : 0, 1);
    const std::size_t centre = std::clamp(kHop * w + kSize / 2, begin, end);
    std::size_t best = centre;
    double best_rise = 0;
    double previous = 0;
    for (std::size_t block = begin; block + kBlock <= end; block += kBlock) {
        double energy = 0;
        for (std::size_t i = block; i < block + kBlock; ++i) {
            const double d = double(x[i]) - double(x[i - 1]);
            energy += d * d;
        }
        const double rise = energy - previous;
        if (rise > best_rise) {
            best_rise = rise;
            best = block == begin ? centre : block;
        }
        previous = energy;
    }
    return best;
}

}  // namespace

std::vector<std::size_t> onsets(const std::vector<float>& samples, float rate, float sensitivity) {
    std::vector<std::size_t> found;
    const Spectrogram spec = stft(samples, kSize, kHop);
    const std::size_t frames = spec.frames.size();
    if (frames < 4) return found;

    // Rise of the log-compressed magnitude summed over the bins above DC.
    std::vector<float> flux(frames, 0.0f);
    std::vector<float> previous(spec.frames[0].size());
    std::vector<float> now(previous.size());
    for (std::size_t b = 0; b < previous.size(); ++b) previous[b] = std::log1p(100.0f * spec.frames[0][b]);
    for (std::size_t i = 1; i < frames; ++i) {
        float sum = 0;
        for (std::size_t b = 0; b < now.size(); ++b) {
            now[b] = std::log1p(100.0f * spec.frames[i][b]);
            if (b > 0) sum += std::max(0.0f, now[b] - previous[b]);
        }
        flux[i] = sum;
        std::swap(now, previous);
    }
    const float peak = std::max(*std::max_element(flux.begin(), flux.end()), 1e-6f);
    for (auto& f : flux) f /= peak;

    const double gap_samples = rate > 0 ? std::min(std::floor(double(rate) * 0.06), 1e15) : 0.0;
    const std::size_t gap = std::max<std::size_t>(1, static_cast<std::size_t>(gap_samples) / kHop);
    const float offset = 0.04f / std::fmax(sensitivity, 0.1f);

    bool any = false;
    std::size_t last = 0;
    for (std::size_t w = 1; w + 1 < frames; ++w) {
        const std::size_t lo = w > kAround ? w - kAround : 0;
        const std::size_t hi = std::min(w + kAround, frames);
        float sum = 0;
        for (std::size_t i = lo; i < hi; ++i) sum += flux[i];
        const float mean = sum / static_cast<float>(hi - lo);
        const bool peak_here = flux[w] > offset + 1.5f * mean && flux[w] >= flux[w - 1] && flux[w] > flux[w + 1];
        if (!peak_here || (any && w - last < gap)) continue;
        found.push_back(refine(samples, w));
        any = true;
        last = w;
    }
    return found;
}

}  // namespace analysis

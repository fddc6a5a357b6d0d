/*
 * Converts tails from seconds to frames and runs the exchange that keeps this work off the audio
 * thread. A filled ask is sent by swapping buffer indices, work_out takes the newest one and
 * evaluates it, and the result returns as a single word that answer unpacks. The three indices
 * stay a permutation of 0, 1 and 2, so no slot has two owners.
 */
#include "rt/tail_work.h"

#include <algorithm>
#include <cmath>

namespace rt {

std::uint32_t tail_frames_of(std::optional<double> seconds, float sample_rate, std::uint32_t latency) noexcept {
    if (!seconds) return kEndlessTail;
    const double f = std::ceil(*seconds * double(sample_rate)) + double(latency);
    // Compared as doubles before the cast, so infinity, not-a-number and oversized counts become
    // kEndlessTail; 0.5 s at 48000 with latency 64 gives 24064.
    return f < double(kEndlessTail) ? std::uint32_t(f) : kEndlessTail;
}

TailEvaluator::TailEvaluator(const desc::Def& row, const params::Table& table, const dsp::ParamMap& base,
                             float sample_rate)
    : id_(row.id_word), table_(&table), sample_rate_(sample_rate), now_(base), slots_(table.defs.size(), nullptr) {
    for (std::size_t i = 0; i < table.defs.size(); ++i) {
        if (!table.defs[i].dsp_index) continue;
        auto it = now_.find(table.defs[i].key);
        // These pointers stay valid because map nodes do not move; nothing may erase keys from
        // now_ later.
        if (it != now_.end()) slots_[i] = &it->second;
    }
    glide_.start(now_);
}

std::uint32_t TailEvaluator::frames(const TailAsk& ask) noexcept {
    const std::size_t n = std::min({slots_.size(), ask.now.size(), ask.low.size(), ask.high.size()});
    for (std::size_t i = 0; i < n; ++i) {
        if (slots_[i]) *slots_[i] = ask.now[i];
    }
    glide_.land(now_);
    // Each open span: the glide widens to both its ends, as if the values had been set there.
    for (std::size_t i = 0; i < n; ++i) {
        if (!slots_[i] || ask.low[i] == ask.high[i]) continue;
        glide_.moved(table_->defs[i].key, ask.low[i], 1);
        glide_.moved(table_->defs[i].key, ask.high[i], 1);
    }
    return tail_frames_of(glide_.tail_seconds(id_, now_, double(sample_rate_), ask.tempo), sample_rate_, 0);
}

TailWork::TailWork(const desc::Def& row, const params::Table& table, const dsp::ParamMap& base, float sample_rate)
    : evaluator_(row, table, base, sample_rate) {
    for (TailAsk& a : slots_) {
        a.now.assign(table.defs.size(), 0.0);
        a.low.assign(table.defs.size(), 0.0);
        a.high.assign(table.defs.size(), 0.0);
    }
}

// The first send leaves 0 | 4 in middle_ and takes back slot 1; the mask drops the bit of an ask
// never taken.
void TailWork::send() noexcept { back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & ~kFresh; }

std::optional<TailAnswer> TailWork::answer() const noexcept {
    const std::uint64_t word = answer_.load(std::memory_order_acquire);
    if (word == 0) return std::nullopt;
    return TailAnswer{std::uint32_t(word >> 32), std::uint32_t(word)};
}

void TailWork::work_out() noexcept {
    if (!(middle_.load(std::memory_order_acquire) & kFresh)) return;
    // Putting front_ back without kFresh marks the ask as taken.
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & ~kFresh;
    const TailAsk& ask = slots_[front_];
    const std::uint32_t frames = evaluator_.frames(ask);
    answer_.store(std::uint64_t(ask.seq) << 32 | frames, std::memory_order_release);
}

}  // namespace rt

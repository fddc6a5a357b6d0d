// Replaced processors that keep sounding for a while: effects cross-fade into the new processor, instruments
// ring out their notes and fade.
#include <algorithm>
#include <cmath>

#include "rt/rt.h"

namespace rt {
namespace {

constexpr float kQuietLevel = 1e-5f;
constexpr std::uint64_t kQuietFrames = 4096;

// Events a tail still obeys: releases and the controllers that end notes. New notes never reach a tail.
bool reaches_tail(dsp::MidiEvent ev) noexcept {
    const std::uint8_t kind = ev.status() & 0xF0;
    if (kind == 0x80) return true;
    if (kind == 0x90) return ev.data2() == 0;
    if (kind == 0xB0) return ev.data1() == 64 || ev.data1() == 120 || ev.data1() == 123;
    return false;
}

}  // namespace

void Rt::become_tail(plugin::LiveBox old, Shared& shared, const clap_host_t* host) noexcept {
    (void)shared;
    (void)host;
    auto slot = std::find_if(tails_.begin(), tails_.end(), [](const auto& t) { return !t.has_value(); });
    if (slot == tails_.end()) {
        // All four run: evict the oldest, the later slot on equal counts.
        slot = tails_.begin();
        for (auto it = tails_.begin(); it != tails_.end(); ++it) {
            if ((*it)->elapsed >= (*slot)->elapsed) slot = it;
        }
        hand_back(std::move((*slot)->processor));
        slot->reset();
    }
    slot->emplace();
    (*slot)->processor = std::move(old);
}

void Rt::run_tails(std::uint32_t s, std::uint32_t n, const dsp::ProcessCtx& ctx) noexcept {
    const float r = sample_rate_;
    const auto effect_fade = std::uint64_t(std::max(r * 0.02f, 1.0f));
    // An effect's new processor starts with its delay empty: the old one plays on alone until the new one's output
    // is as late as the host compensates, then they cross-fade.
    const std::uint64_t effect_wait = latency_;
    const auto ring = std::uint64_t(r * 3.0f);
    const auto instrument_fade = std::uint64_t(std::max(r * 0.05f, 1.0f));
    const std::uint64_t life = ring + instrument_fade;

    tail_midi_.clear();
    for (dsp::MidiEvent ev : sub_midi_) {
        if (reaches_tail(ev) && tail_midi_.size() < tail_midi_.capacity()) tail_midi_.push_back(ev);
    }
    dsp::ProcessCtx tctx = ctx;
    tctx.events = tail_midi_;
    tctx.tempo_map = nullptr;
    (void)s;

    for (auto& slot : tails_) {
        if (!slot) continue;
        Tail& t = *slot;
        if (is_effect()) {
            std::copy_n(dry_left_.data(), n, tail_left_.data());
            std::copy_n(dry_right_.data(), n, tail_right_.data());
        } else {
            std::fill_n(tail_left_.data(), n, 0.0f);
            std::fill_n(tail_right_.data(), n, 0.0f);
        }
        t.processor->processor->process({tail_left_.data(), n}, {tail_right_.data(), n}, tctx);
        float peak = 0.0f;
        if (is_effect()) {
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint64_t at = t.elapsed + k;
                const float w = at < effect_wait ? 0.0f : std::min(float(at - effect_wait) / float(effect_fade), 1.0f);
                left_[k] = left_[k] * w + tail_left_[k] * (1.0f - w);
                right_[k] = right_[k] * w + tail_right_[k] * (1.0f - w);
            }
        } else {
            for (std::uint32_t k = 0; k < n; ++k) {
                peak = std::max({peak, std::abs(tail_left_[k]), std::abs(tail_right_[k])});
                const std::uint64_t at = t.elapsed + k;
                const float gain =
                    at < ring ? 1.0f : 1.0f - std::min(float(at - ring) / float(instrument_fade), 1.0f);
                left_[k] += tail_left_[k] * gain;
                right_[k] += tail_right_[k] * gain;
            }
        }
        t.elapsed += n;
        if (!is_effect()) t.quiet = peak < kQuietLevel ? t.quiet + n : 0;
        const bool done = is_effect() ? t.elapsed >= effect_wait + effect_fade
                                      : (t.elapsed >= life || (t.elapsed >= kQuietFrames && t.quiet >= kQuietFrames));
        if (done) {
            // Retired tails wait in the ring until the garbage bit is next set.
            hand_back(std::move(t.processor));
            slot.reset();
        }
    }
}

}  // namespace rt

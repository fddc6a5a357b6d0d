/*
 * Starts, mixes and ends sample voices in a fixed pool. start() picks layers, round robins and
 * pitch for a request, takes a free or stolen slot and fills it afresh; render() then advances
 * that voice block by block until its sample, release or fade ends and the slot is free again.
 * release() and fade_out() only set per-sample factors that render() applies, so they are heard
 * from the next block on. The meter that render() keeps tells later starts which voice is
 * quietest, and the rising stamp tells a voice from a later one in the same slot.
 */
#include "dsp/sampled/voice.h"

#include <algorithm>
#include <cmath>

namespace dsp::sampled::voice {
namespace {

// One past the last slot, so it can't collide with a real voice index or match one in victim().
constexpr std::size_t kNone = Voices::kVoices;

const load::Smp* smp_of(const load::Zone& z, std::uint16_t layer, std::uint16_t rr) noexcept {
    if (layer >= z.layers.size()) return nullptr;
    const auto& list = z.layers[layer].rr;
    if (rr >= list.size()) return nullptr;
    return &list[rr];
}

}  // namespace

void Voices::fade_out(Voice& v, float ms) const noexcept {
    const float step = 1.0f / (ms * 0.001f * rate);
    // 25 ms at 48000 Hz is 1200 samples, a step of 1/1200. The larger step wins, so a second call
    // can shorten a running fade but not stretch it.
    if (!(v.fade_step > step)) v.fade_step = step;
    v.held = false;
}

void Voices::release(Voice& v, float ms) const noexcept {
    v.releasing = true;
    // The factor takes the envelope to 0.001 in ms: 120 ms at 48000 Hz is 5760 samples, about
    // 0.9988 each. render() ends the voice at 0.0001, so it lasts about 160 ms.
    v.release = std::exp(std::log(0.001f) / (std::max(ms, 1.0f) * 0.001f * rate));
}

// The index alone is not enough, since the slot may have been taken for a later note; the stamp
// tells the two apart.
bool Voices::ringing(int index, std::uint64_t stamp) const noexcept {
    if (index < 0 || std::size_t(index) >= kVoices) return false;
    const Voice& v = voice[std::size_t(index)];
    return v.active && !v.retired && v.stamp == stamp && v.fade >= 1.0f;
}

std::uint64_t Voices::voices_started() const noexcept {
    std::uint64_t m = 0;
    for (const Voice& v : voice) m = std::max(m, v.stamp);
    return m;
}

void Voices::clear() noexcept {
    for (Voice& v : voice) v.active = false;
}

// The active voice to give up: a releasing one before one that is not, then the quietest, then the lowest index.
std::size_t Voices::victim(std::size_t except) const noexcept {
    std::size_t best = kNone;
    for (std::size_t i = 0; i < kVoices; ++i) {
        const Voice& v = voice[i];
        if (i == except || !v.active) continue;
        // In the second call from start(), voices that already fade are passed over, so the call
        // picks one that is not yet on its way out.
        if (except != kNone && v.fade_step != 0) continue;
        if (best == kNone) {
            best = i;
            continue;
        }
        const Voice& b = voice[best];
        if (v.releasing != b.releasing) {
            if (v.releasing) best = i;
        } else if (v.meter < b.meter) {
            best = i;
        }
    }
    return best;
}

std::pair<bool, std::size_t> Voices::start(const load::Inst& inst, const Req& req) noexcept {
    if (req.art >= inst.arts.size()) return {false, 0};
    const load::Art& art = inst.arts[req.art];
    if (req.zone >= art.zones.size()) return {false, 0};
    const load::Zone& zone = art.zones[req.zone];
    if (zone.layers.empty()) return {false, 0};

    const float v = std::clamp(req.vel, 1.0f, 127.0f);
    const std::size_t l = zone.layer_for(int(std::lround(v)));
    const float lo = zone.layers[l].vel_lo;
    const float hi = zone.layers[l].vel_hi;
    std::size_t second = kNone;
    float x = 0;
    // The fade spans 12 velocities around a boundary. With layers 1..63 and 64..127, x rises from
    // 0 at 57.5 and reaches 0.5 at 63.5; the upper layer, fading from its side up to 69.5, also
    // has 0.5 there, so the blend is continuous across the switch. At velocity 60, x is 2.5 / 12,
    // about 0.21.
    if (l + 1 < zone.layers.size() && v > hi - 5.5f) {
        x = std::clamp((v - (hi - 5.5f)) / 12.0f, 0.0f, 1.0f);
        if (x > 0) second = l + 1;
    } else if (l > 0 && v < lo + 5.5f) {
        x = std::clamp(((lo + 5.5f) - v) / 12.0f, 0.0f, 1.0f);
        if (x > 0) second = l - 1;
    }

    auto pick_rr = [&](std::size_t layer) -> std::uint16_t {
        const load::Layer& ly = zone.layers[layer];
        const std::size_t n = ly.rr.size();
        if (n < 2) return 0;
        std::uint16_t& c = rr_next[ly.id % kCounters];
        // Layers whose ids are equal modulo kCounters share a counter, so the stored value may
        // exceed this layer's count and must be wrapped before use.
        const std::size_t index = c % n;
        c = std::uint16_t(index + 1 >= n ? 0 : index + 1);
        return std::uint16_t(index);
    };
    const std::uint16_t rr0 = pick_rr(l);
    const std::uint16_t rr1 = second != kNone ? pick_rr(second) : 0;

    const load::Smp& main = zone.layers[l].rr[rr0];
    // Twelve semitones double the rate: note 72 on root 60 reads two frames per output sample at
    // ratio 1. Both heads share this rate and position, so the main sample sets them.
    const double rate_now = std::exp2((double(req.note) - double(zone.root) + double(req.cents) / 100.0) / 12.0) *
                            main.ratio;

    std::size_t chosen = kNone;
    std::size_t inactive = 0;
    for (std::size_t i = 0; i < kVoices; ++i) {
        if (!voice[i].active) {
            if (chosen == kNone) chosen = i;
            ++inactive;
        }
    }
    if (chosen == kNone) chosen = victim(kNone);
    last_stamp += 1;
    // Refills the reserve ahead of need: with three slots free before this start, one more voice
    // fades within 5 ms, so that later starts seldom have to cut a sounding voice.
    if (inactive < kKeepFree) {
        if (const std::size_t extra = victim(chosen); extra != kNone) fade_out(voice[extra], 5.0f);
    }

    Voice& o = voice[chosen];
    // The slot may hold a stolen voice; resetting it clears any fade, glide or release that would
    // otherwise carry over into the new note.
    o = Voice{};
    if (second != kNone) {
        o.gains = {std::sqrt(1.0f - x), std::sqrt(x)};
        o.heads = 2;
    }
    o.layer = {std::uint16_t(l), std::uint16_t(second != kNone ? second : 0)};
    o.rr = {rr0, rr1};
    const double skip = double(std::max(req.skip_ms, 0.0f)) * 0.001 * double(rate);
    // The skip stops at half the sample, so a large skip_ms still leaves something to play.
    o.pos = main.start + std::min(skip, (main.end - main.start) / 2.0);
    o.rate = rate_now;
    o.target = rate_now;
    o.glide = 1;
    o.stamp = last_stamp;
    o.gain = req.gain;
    const float a = std::max(req.attack_ms, 0.0f) * 0.001f * rate;
    if (a < 1.0f) {
        o.env = 1;
        o.attack = 0;
    } else {
        o.env = 0;
        o.attack = 1.0f / a;
    }
    o.delay = req.delay;
    o.art = req.art;
    o.zone = req.zone;
    o.note = req.note;
    o.tag = req.tag;
    o.string = req.string;
    o.kind = art.kind;
    o.active = true;
    o.held = true;
    return {true, chosen};
}

void Voices::render(std::size_t index, const load::Inst& inst, std::array<float, 2> weights, float* left,
                    float* right, std::size_t n) noexcept {
    Voice& v = voice[index];
    if (!v.active) return;
    const load::Zone* zone = nullptr;
    if (v.art < inst.arts.size() && v.zone < inst.arts[v.art].zones.size()) zone = &inst.arts[v.art].zones[v.zone];
    const load::Smp* heads[2] = {nullptr, nullptr};
    if (zone && v.heads > 0) {
        heads[0] = smp_of(*zone, v.layer[0], v.rr[0]);
        if (v.heads > 1) heads[1] = smp_of(*zone, v.layer[1], v.rr[1]);
    }
    // The stored indices may not exist in the instrument passed in; such a voice is dropped rather
    // than read out of range.
    if (!heads[0]) {
        v.active = false;
        v.meter = 0;
        return;
    }
    const load::Smp& main = *heads[0];
    const bool looping = load::holds(v.kind) && main.loop_range.has_value();
    const double ls = looping ? main.loop_range->first : 0;
    const double le = looping ? main.loop_range->second : 0;
    const double len = le - ls;
    // The last xf frames of the loop blend into the frames just before its start. For a loop
    // 2000..6000, xf is 512: at 5744, t is 0.5 and frame 1744 is mixed in. At 6000 only frame 2000
    // is heard, so the jump back is seamless.
    const double xf = looping ? std::min(len / 4.0, 512.0) : 0;

    std::size_t i = 0;
    // A delay may span blocks: 300 samples with n = 256 silences the first block and leaves 44 for
    // the next.
    const std::size_t wait = std::min<std::size_t>(v.delay, n);
    v.delay -= std::uint32_t(wait);
    i = wait;
    float peak = 0;
    bool ended = false;

    // Weights of each head and output, fixed for the call.
    float w[2][2] = {{0, 0}, {0, 0}};
    for (int h = 0; h < 2; ++h) {
        if (!heads[h]) continue;
        for (int o = 0; o < 2; ++o) {
            // An output the sample lacks keeps weight 0, and the mixing loop skips zero weights
            // before it dereferences pcm.
            if (heads[h]->pcm[std::size_t(o)]) w[h][o] = v.gains[std::size_t(h)] * heads[h]->gain * weights[std::size_t(o)];
        }
    }

    for (; i < n; ++i) {
        if (!looping && v.pos >= main.end - 1) {
            ended = true;
            break;
        }
        float ls_sum = 0, rs_sum = 0;
        const bool in_xf = looping && v.pos > le - xf;
        const float t = in_xf ? float((v.pos - (le - xf)) / xf) : 0.0f;
        for (int h = 0; h < 2; ++h) {
            for (int o = 0; o < 2; ++o) {
                const float wt = w[h][o];
                if (wt == 0.0f) continue;
                const load::Pcm& p = *heads[h]->pcm[std::size_t(o)];
                // A store of one channel answers both.
                const bool two = p.channels > 1;
                float l = p.read(0, v.pos);
                float r = two ? p.read(1, v.pos) : l;
                if (in_xf) {
                    const float l2 = p.read(0, v.pos - len);
                    l = (1 - t) * l + t * l2;
                    r = (1 - t) * r + t * (two ? p.read(1, v.pos - len) : l2);
                }
                ls_sum += wt * l;
                rs_sum += wt * r;
            }
        }
        if (v.attack > 0) {
            v.env += v.attack;
            if (v.env >= 1.0f) {
                v.env = 1;
                v.attack = 0;
            }
        }
        if (v.releasing) v.env *= v.release;
        if (v.fade_step > 0) {
            v.fade -= v.fade_step;
            if (v.fade <= 0) {
                ended = true;
                break;
            }
        }
        const float g = v.gain * v.env * v.fade;
        left[i] += ls_sum * g;
        right[i] += rs_sum * g;
        v.pos += v.rate;
        if (looping && v.pos >= le) v.pos -= len;
        if (v.glide != 1) {
            v.rate *= v.glide;
            // Multiplying rarely lands on the target exactly, so the test depends on the glide's
            // direction and then sets the rate to the target.
            if ((v.glide > 1 && v.rate >= v.target) || (v.glide < 1 && v.rate <= v.target)) {
                v.rate = v.target;
                v.glide = 1;
            }
        }
        peak = std::max(peak, std::abs(ls_sum * g));
        if (v.releasing && v.env < 0.0001f) {
            ended = true;
            break;
        }
    }
    if (ended) {
        v.active = false;
        v.meter = 0;
    } else if (wait < n || v.active) {
        v.meter = 0.7f * v.meter + 0.3f * peak;
    }
}

void Voices::retire_all(float ms) noexcept {
    for (Voice& v : voice) {
        if (!v.active) continue;
        // The profiles' key handling and ringing() pass over retired voices, so a key event can't
        // revive or release one while it fades.
        v.retired = true;
        fade_out(v, std::max(ms, 0.5f));
    }
}

}  // namespace dsp::sampled::voice

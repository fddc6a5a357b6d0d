// The flagship synthesizer's processor: construction, parameters, table swaps, the user wavetables of its
// state, modulation compilation and the top of process.
#include "dsp/nimb/synth/nimb.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "dsp/flush.h"
#include "dsp/nimb/curves.h"
#include "dsp/nimb/fx/rack_units.h"
#include "dsp/nimb/param_model.h"
#include "dsp/nimb/synth/rows.h"
#include "dsp/nimb/voice/random.h"

namespace dsp::nimb::synth {
namespace {

// The value of a row's key, clamped into the row's range; a value that is not a number takes the default.
float clamped(const ParamSpec& spec, double v) noexcept {
    // Tested before the clamp, whose comparisons are all false for such a value and would let it
    // through.
    if (std::isnan(v)) return float(spec.def);
    return float(std::clamp(v, spec.min, spec.max));
}

// Zero, negatives and values that are not numbers give table 0, fractions are cut (3.9 is table
// 3), and anything beyond the bank gives the last table.
std::uint64_t table_index(float v) noexcept {
    const std::uint64_t t = v > 0.0f ? std::uint64_t(v) : 0;
    return std::min<std::uint64_t>(t, tables::kNumTables - 1);
}

}  // namespace

// Rounds to whole multiples of 48 kHz: 44.1 and 48 kHz give 16 frames, 96 kHz gives 32, 192 kHz
// gives 64. Up to there a block lasts roughly a third of a millisecond.
std::size_t control_block(float sample_rate) noexcept {
    const float per = std::max(std::round(sample_rate / 48000.0f), 1.0f);
    return std::min<std::size_t>(std::size_t(per) * 16, 64);
}

// The rack's rows must be the last ones and lie together, because rack_params views them as one
// span that starts at kRackRow.
static_assert(kRackRow + fx::kRackValues == kNumRows);

Nimb::Nimb()
    : TracedProcessor(tap::Traces(0, 1)),
      rack_(fx::rack_units()),
      shared_(std::make_unique<voice::Shared>()) {
    voice::Shared& sh = *shared_;
    const auto specs = rows();
    // The set value, the playing value, the normalised value and the smoothing target all start
    // out agreeing, so nothing has to glide after construction.
    for (std::size_t r = 0; r < kNumRows; ++r) {
        sh.params[r] = float(specs[r].def);
        sh.plain[r] = sh.params[r];
        sh.norm[r] = to_norm(r, sh.params[r]);
        targets_[r] = sh.norm[r];
    }
    for (std::size_t r : dests()) is_dest_[r] = true;
    for (std::size_t n = 0; n < kNumLfos; ++n) sh.lfos[n] = voice::LfoSettings{0, 8, 2, 0, 0, 0};
    // basic_ must own the table before use_table hands out its bare pointer. table_keys_ starts at
    // 0, which is already this table's key, so a first set_params that asks for table 0 changes
    // nothing.
    basic_ = tables::get(0);
    for (std::size_t n = 0; n < sh.tables.size(); ++n) use_table(n, basic_.get());
    for (std::size_t r = 0; r < rack_values_.size(); ++r) rack_values_[r] = sh.params[kRackRow + r];
    // Each key must exist in the row model, as the result is dereferenced directly.
    row_delay_on_ = *index("fx_delay_on");
    row_reverb_on_ = *index("fx_reverb_on");
    row_shimmer_on_ = *index("fx_shimmer_on");
    row_resonator_on_ = *index("fx_resonator_on");
    row_freeze_ = *index("fx_shimmer_freeze");
    for (voice::Lfo& l : lfos_) l.generator = kLfoSeed;
}

void Nimb::prepare(std::size_t max_frames, float sample_rate) {
    (void)max_frames;  // rendering runs in control blocks; nothing is sized by the host's block
    shared_->sample_rate = sample_rate;
    block_len_ = control_block(sample_rate);
    for (voice::Voice& v : voices_) v.prepare(sample_rate);
    rack_.prepare(sample_rate);
    rack_.configure(rack_params(), fx::chain_order(rack_params()), false);
    traces_.prepare(sample_rate);
    // Last, so that voices and rack are cleared after they have taken the new rate, and the
    // smoothed values stand at their targets.
    reset();
}

// A window onto the rack's part of params, not a copy: it shows whatever store wrote last, without
// smoothing.
std::span<const float, fx::kRackValues> Nimb::rack_params() const noexcept {
    return std::span<const float, fx::kRackValues>(shared_->params.data() + kRackRow, fx::kRackValues);
}

std::size_t Nimb::latency() const noexcept { return rack_.latency(); }

void Nimb::reset() noexcept {
    voice::Shared& sh = *shared_;
    for (voice::Voice& v : voices_) v.kill();
    rack_.reset();
    sustain_ = false;
    sustained_.fill(false);
    bend_ = modwheel_ = aftertouch_ = 0;
    sh.channel_bend.fill(0);
    sh.channel_pressure.fill(0);
    sh.channel_slide.fill(0);
    sh.bend = sh.modwheel = sh.aftertouch = sh.chaos = sh.follower = 0;
    stack_len_ = 0;
    down_.reset();
    note_counter_ = 0;
    chaos_state_ = {0.1f, 0.0f, 20.0f};
    for (Biquad& b : mono_filters_) b.clear();
    sources_.fill(0);
    for (voice::Lfo& l : lfos_) l = voice::Lfo{0, 0, 0, 0, kLfoSeed, 0};
    sh.lfo_values.fill(0);
    last_note_ = 60;
    note_hz_ = 220;  // what the resonator tunes to before the first note
    // Starting again from fixed seeds, here and in the LFOs above, makes the random draws after
    // each reset run through the same sequence.
    random_ = kNoteSeed;
    silence_ = 0;
    idle_ = true;
    settle();
}

// Ends all smoothing in one step: every destination row jumps to its target, and the macros and
// the gain are derived again. It is for moments without a glide to protect: a reset, new
// parameters while every voice is free, and the first note after idling.
void Nimb::settle() noexcept {
    voice::Shared& sh = *shared_;
    for (std::size_t r : dests()) {
        sh.norm[r] = targets_[r];
        sh.plain[r] = sh.params[r];
    }
    for (std::size_t m = 0; m < 4; ++m) sh.macros[m] = sh.params[kMacro1 + m];
    // The level row is in decibels: 0 gives a gain of 1, -6 about 0.501.
    gain_ = std::pow(10.0f, sh.params[kLevel] / 20.0f);
    moving_ = false;
}

// A row that modulation can reach only gets a new target here; its norm and plain values stay
// behind until smoothing or settle brings them along, and moving_ records that. Any other row
// takes effect in plain at once.
void Nimb::store(std::size_t row, float value) noexcept {
    voice::Shared& sh = *shared_;
    sh.params[row] = value;
    if (is_dest_[row]) {
        targets_[row] = to_norm(row, value);
        moving_ = true;
    } else {
        sh.plain[row] = value;
    }
}

// Compares each oscillator's wanted table with the key of the one it plays. User tables are
// swapped on the spot, while factory tables are only noted in wanted_ for take_wanted. Going back
// to the playing table, or on to a user table, cancels a request still waiting.
void Nimb::take_tables(std::span<const float, kNumRows> values) noexcept {
    for (std::size_t n = 0; n < kNumOscs; ++n) {
        const std::uint64_t t = table_index(values[kOscRow + n * kOscStride + kOscTable]);
        if (t >= tables::kNumFactoryTables) {
            wanted_[n] = kNoTable;
            // The content key is mixed in so that new content behind an unchanged row counts as a
            // change: a user table at index 70 has key 132 under user key 2 and 163 under user key
            // 3.
            const std::uint64_t key = t + 31 * user_key_;
            if (key == table_keys_[n]) continue;
            // A slot without a table plays factory table 0.
            const auto& user = user_tables_[t - tables::kNumFactoryTables];
            use_table(n, user ? user.get() : basic_.get());
            table_keys_[n] = key;
        } else if (t != table_keys_[n]) {
            wanted_[n] = t;
            waiting_ = true;
        } else {
            wanted_[n] = kNoTable;
        }
    }
    take_wanted();
}

void Nimb::use_table(std::size_t n, const tables::Table* table) noexcept {
    reader_.hold(n, table);
    shared_->tables[n] = table;
}

// The audio thread never builds a table nor waits for one: a table that is not alive yet is asked of the
// bank's builder, and the oscillator plays the table it has until the new one is there. Nor does it free one:
// the reader holds the tables it took without a reference.
void Nimb::take_wanted() noexcept {
    if (!waiting_) return;
    voice::Shared& sh = *shared_;
    // Cleared first and set again by each oscillator still without its table, so process asks
    // again on every call until none is left, and after that pays for one test only.
    waiting_ = false;
    for (std::size_t n = 0; n < kNumOscs; ++n) {
        if (wanted_[n] == kNoTable) continue;
        if (const tables::Table* found = reader_.take(n, wanted_[n])) {
            sh.tables[n] = found;
            table_keys_[n] = wanted_[n];
            wanted_[n] = kNoTable;
        } else {
            tables::request(wanted_[n]);
            waiting_ = true;
        }
    }
}

void Nimb::set_params(const ParamMap& params) {
    voice::Shared& sh = *shared_;
    const auto specs = rows();
    std::array<float, kNumRows> incoming;
    // Starting from the defaults makes the result depend on this map alone, not on earlier calls;
    // keys the row model does not know are skipped.
    for (std::size_t r = 0; r < kNumRows; ++r) incoming[r] = float(specs[r].def);
    for (const auto& [key, value] : params) {
        if (const auto row = index(key)) incoming[*row] = clamped(specs[*row], value);
    }

    // The table step runs first and on every call: a new state changes the user tables behind unchanged rows.
    take_tables(incoming);

    bool same = true;
    for (std::size_t r = 0; r < kNumRows; ++r) same = same && incoming[r] == sh.params[r];
    // Until the first pass has completed, configured_ keeps this shortcut closed, so the
    // modulation is compiled even when the map equals the defaults.
    if (same && configured_) return;

    for (std::size_t r = 0; r < kNumRows; ++r) {
        if (incoming[r] != sh.params[r]) store(r, incoming[r]);
    }
    const bool all_free =
        std::all_of(voices_.begin(), voices_.end(), [](const voice::Voice& v) { return v.state() == voice::Voice::kFree; });
    // With every voice free there is no note to protect from a jump, so the new values land at
    // once.
    if (all_free) settle();
    compile();
    rack_.configure(rack_params(), fx::chain_order(rack_params()), !idle_);
    configured_ = true;
}

// The value is in the row's own units, not normalised. Changes to rows that are not modulation
// destinations only set dirty_, so several of them before a block cost a single compile in
// process; destination rows move through their targets and need none.
bool Nimb::set_param_real(std::size_t index, double value) noexcept {
    if (index >= kNumRows || control_rate(index)) return true;
    const ParamSpec& spec = rows()[index];
    if (std::isnan(value)) return true;
    float v = float(std::clamp(value, spec.min, spec.max));
    if (kind(index) != Kind::continuous) v = std::round(v);  // halves away from zero
    if (v == shared_->params[index]) return true;
    store(index, v);
    if (!is_dest_[index]) dirty_ = true;
    return true;
}

// A text that cannot be read empties the slots, whereas notes about a readable one only end up in
// the message. The oscillators pick up new tables when set_params next runs take_tables, which
// notices the changed user_key_.
void Nimb::set_state(const std::optional<std::string>& state) {
    std::vector<std::string> notes;
    auto read = patch::read_user_slots(state ? std::optional<std::string_view>(*state) : std::nullopt, &notes);
    state_error_.reset();
    if (!read) state_error_ = read.error() + ", so none of it is used and the user wavetables are empty";
    const patch::UserSlots slots = read ? std::move(read.value()) : patch::UserSlots{};
    if (read) {
        for (std::string& h : patch::held_counts(slots)) notes.push_back(std::move(h));
        if (auto empty = patch::undecodable_tables(slots)) notes.push_back(std::move(*empty));
        std::string told;
        for (const std::string& n : notes) told += n + "; ";
        if (!told.empty()) state_error_ = told + "the rest of it is used";
    }
    const std::uint64_t key = patch::content_key(slots);
    // The message above is already up to date by now; equal content keeps the tables as they are.
    if (key == user_key_) return;
    user_key_ = key;
    for (std::size_t i = 0; i < patch::kUserSlots; ++i) {
        user_tables_[i] = slots[i] ? tables::get_user(*slots[i]) : nullptr;
    }
}

// Clearing dirty_ at the end also cancels the chain order update that process would do. That is
// sound because set_params, the other caller, passes the order to the rack itself.
void Nimb::compile() noexcept {
    const voice::CompiledSlots compiled = shared_->compile();
    global_slots_ = compiled.engine;
    global_count_ = compiled.engine_count;
    // Envelopes and LFOs feeding the synthesizer-wide slots must run too: their values come from the newest
    // voice's sources and from the shared LFOs.
    for (std::size_t i = 0; i < global_count_; ++i) {
        shared_->need(global_slots_[i].source);
        shared_->need(global_slots_[i].via);
    }
    dirty_ = false;
}

void Nimb::lfo_params() noexcept {
    voice::Shared& sh = *shared_;
    for (std::size_t n = 0; n < kNumLfos; ++n) {
        const std::size_t base = kLfoRow + n * kLfoStride;
        voice::LfoSettings s = voice::lfo_settings(sh.params, n, sh.tempo);  // a synced rate from the tempo
        // lfo_settings reads params, where a new rate arrives as a jump; plain carries the
        // smoothed one.
        if (!(sh.params[base + kLfoSync] >= 1.0f)) s.rate = sh.plain[base + kLfoRate];  // free: the smoothed rate
        sh.lfos[n] = s;
    }
}

void Nimb::retrigger_lfos() noexcept {
    // Refreshed first, so that a restart uses the start phase as it is set now and not as the last
    // block left it.
    lfo_params();
    const voice::Shared& sh = *shared_;
    for (std::size_t n = 0; n < kNumLfos; ++n) {
        const std::size_t base = kLfoRow + n * kLfoStride;
        if (!(sh.params[base + kLfoRetrig] > 0.5f)) continue;
        // Drawn only for LFOs that retrigger, so their number shifts the later draws, the note
        // seeds included.
        const std::uint32_t x = voice::step(random_);
        lfos_[n].restart(sh.lfos[n].phase, x);
    }
}

void Nimb::process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept {
    const auto start = std::chrono::steady_clock::now();
    const FlushToZero ftz;
    const std::size_t n = std::min(left.size(), right.size());
    // Both spans are cleared to their full length, so frames beyond the shorter one stay silent.
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    shared_->tempo = float(ctx.tempo);

    take_wanted();
    if (dirty_) {
        compile();
        // A new order cross-fades through the rack's dip while sounding, and applies at once while idle.
        rack_.set_order(fx::chain_order(rack_params()), !idle_);
    }

    // Events cut the block into runs: one at frame 100 of 256 gives runs of 100 and 156 frames,
    // with handle called between them. Adding from to the position keeps each run's time absolute.
    split_at_events(
        ctx.events, n,
        [&](std::size_t from, std::size_t count) {
            render(left.data() + from, right.data() + from, count, ctx, ctx.position + from);
        },
        [&](MidiEvent e) { handle(e); });

    tap::FxTap& hub = traces_.hub();
    if (!idle_) {
        float peak_l = 0, peak_r = 0;
        for (std::size_t i = 0; i < n; ++i) {
            traces_.scope(0, (left[i] + right[i]) * 0.5f);
            peak_l = std::max(peak_l, std::fabs(left[i]));
            peak_r = std::max(peak_r, std::fabs(right[i]));
        }
        // Only raises the meter, so a quieter block does not wipe out a peak it still holds.
        if (peak_l > hub.meter(2)) hub.set_meter(2, peak_l);
        if (peak_r > hub.meter(3)) hub.set_meter(3, peak_r);
    }
    hub.set_meter(0, float(sounding()));
    for (std::size_t s = 0; s < voice::kNumSources; ++s) hub.set_meter(4 + s, sources_[s]);
    hub.set_meter(30, idle_ ? 1.0f : 0.0f);

    const double elapsed = std::max(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.0);
    // Time spent over time covered: 0.4 ms for 128 frames at 48 kHz (2.67 ms) is a load of 0.15.
    // Counting at least one frame avoids a division by zero on an empty block, and the meter then
    // moves 5 % of the way per call.
    const double load = elapsed / (double(std::max<std::size_t>(n, 1)) / double(shared_->sample_rate));
    load_ += (float(load) - load_) * 0.05f;
    hub.set_meter(1, load_);
}

// Stolen voices are left out, so they do not count towards the voice limit in alloc.
std::size_t Nimb::sounding() const noexcept {
    std::size_t count = 0;
    for (const voice::Voice& v : voices_) {
        count += v.state() == voice::Voice::kHeld || v.state() == voice::Voice::kReleased;
    }
    return count;
}

}  // namespace dsp::nimb::synth

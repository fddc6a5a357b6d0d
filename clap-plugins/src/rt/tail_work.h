// Working an effect's tail out away from the audio thread. The audio thread keeps, by parameter-table row, the
// present values and the spans they glided through, and asks for the tail of those settings by handing over a
// snapshot (TailAsk); the main thread works it out with the engine's rules (TailEvaluator, dsp::TailGlide's
// corner search) and hands the answer back through one atomic word. In offline rendering the audio thread runs
// its own evaluator in place. Depends on the descriptor rows, the parameter table and the engine's tail rules.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desc.h"
#include "dsp/factory.h"
#include "params.h"
#include "rt/shared.h"

namespace rt {

// [any thread] A tail in seconds as frames at the rate, the latency added; none (endless) and anything past
// CLAP's largest count are kEndlessTail.
std::uint32_t tail_frames_of(std::optional<double> seconds, float sample_rate, std::uint32_t latency) noexcept;

// The settings whose tail is asked for, by table row (rows that drive no processor value are ignored).
struct TailAsk {
    std::uint32_t seq = 0;  // counts the asks of one instance from 1
    double tempo = dsp::kDefaultTempo;
    std::vector<double> now, low, high;  // the present values and each one's span since its glide began
};

// One answer: the tail in frames at the instance's rate, latency not counted, kEndlessTail for none.
struct TailAnswer {
    std::uint32_t seq = 0;
    std::uint32_t frames = 0;
};

// Works out the tail of a TailAsk: the longest of the settings its spans pass through (dsp::TailGlide), the
// present values standing for closed spans. One thread uses an evaluator at a time; after construction it
// allocates nothing.
class TailEvaluator {
public:
    // [main thread] For a processor whose full map is `base` (every key it takes, project keys included).
    TailEvaluator(const desc::Def& row, const params::Table& table, const dsp::ParamMap& base, float sample_rate);
    TailEvaluator(const TailEvaluator&) = delete;
    TailEvaluator& operator=(const TailEvaluator&) = delete;

    std::uint32_t frames(const TailAsk& ask) noexcept;

private:
    std::string id_;
    const params::Table* table_;
    float sample_rate_;
    dsp::ParamMap now_;
    std::vector<double*> slots_;  // by table row, into now_
    dsp::TailGlide glide_;
};

// The exchange between the audio thread, which asks, and the main thread, which answers. Asks go through a
// triple buffer (the main thread takes the newest; one the audio thread writes is never read meanwhile).
class TailWork {
public:
    // [main thread] Asks of `rows` values each.
    TailWork(const desc::Def& row, const params::Table& table, const dsp::ParamMap& base, float sample_rate);
    TailWork(const TailWork&) = delete;
    TailWork& operator=(const TailWork&) = delete;

    // [audio thread] The ask to fill, then send: the newest sent replaces one the main thread has not taken.
    TailAsk& ask() noexcept { return slots_[back_]; }
    void send() noexcept;
    // [audio thread] The last answer, if any.
    std::optional<TailAnswer> answer() const noexcept;

    // [main thread] Answers the newest ask, if one came since the last call. Allocates nothing.
    void work_out() noexcept;

private:
    static constexpr unsigned kFresh = 4;  // set in middle_ beside the index: an ask not yet taken
    TailAsk slots_[3];
    unsigned back_ = 0;               // the audio thread's
    std::atomic<unsigned> middle_{1};
    unsigned front_ = 2;              // the main thread's
    std::atomic<std::uint64_t> answer_{0};  // seq << 32 | frames; seq 0: none yet
    TailEvaluator evaluator_;          // the main thread's
};

}  // namespace rt

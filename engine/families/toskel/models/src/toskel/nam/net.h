// A runnable NAM network (WaveNet, LSTM or Linear) built from a capture record: weights placed, buffers
// allocated, state warmed up and a snapshot of that state kept for resets. The amp channel runs one per
// audio channel, one sample or one block at a time. Depends on the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "toskel/nam/capture.h"
#include "toskel/nam/linear.h"
#include "toskel/nam/lstm.h"
#include "toskel/nam/result.h"
#include "toskel/nam/wavenet.h"

namespace toskel::nam {

enum class NetKind : std::uint8_t { wavenet, lstm, linear };

class Net {
public:
    // Builds the network of a capture at the capture's own sample rate, or gives the refusal text: among
    // others, for a network whose output is not finite or beyond +24 dBFS while it warms up on silence or
    // plays the loud test excitation (excite/probe.h). Allocates everything the network will ever use; a copy
    // of a Net is deep in its state and shares the read-only weights.  [any thread but the audio thread]
    static Result<Net> build(const Capture& capture);

    // One sample in, one out, less the network's answer to silence (rest()), so that silence in is silence
    // out. A non-finite result comes back as 0.0 and the network goes back to its warmed-up state. Allocates
    // nothing.  [audio thread]
    float tick(float x) noexcept;

    // n samples in, n out: exactly what n ticks give (a WaveNet runs layer by layer over blocks, the others
    // tick). y may be x. Allocates nothing.  [audio thread]
    void process(const float* x, float* y, std::size_t n) noexcept;

    // Two networks over n samples each, exactly as process runs each; two WaveNets of one build (the two
    // channels' copies of a capture) share each block's pass over the weights. Allocates nothing.
    // [audio thread]
    static void process_pair(Net& a, Net& b, const float* xa, const float* xb, float* ya, float* yb,
                             std::size_t n) noexcept;

    // Back to the warmed-up state taken at build time.  [audio thread]
    void reset() noexcept;

    // Takes the running state (not the weights) of another network of the same kind, e.g. the other channel's
    // copy or a network built from the same capture; does nothing across kinds.  [audio thread]
    void copy_from(const Net& other) noexcept;

    // What the network itself answers a zero sample with in its warmed-up state (a WaveNet's and a Linear's bias
    // through the layers, an LSTM's output at the state that silence leads to): taken from every output, so the
    // sound is the capture's and silence stays silence. A WaveNet's and a Linear's answer to silence is the same
    // from any state once their receptive field is past; an LSTM's comes back as its state returns to the one
    // silence holds.  [any thread]
    float rest() const noexcept { return rest_; }

    // The capture's sample rate: the rate this network must run at.  [any thread]
    float rate() const noexcept { return rate_; }

    NetKind kind() const noexcept { return static_cast<NetKind>(kind_.index()); }

private:
    using Kind = std::variant<WaveNet, Lstm, Linear>;

    Net(Kind kind, float rate) : kind_(std::move(kind)), rate_(rate) {}

    friend Result<Net> build_net(const Capture& capture, std::span<const float> weights);

    Kind kind_;
    std::optional<Kind> snapshot_;
    float rate_ = 48000.0f;
    float rest_ = 0.0f;
};

}  // namespace toskel::nam

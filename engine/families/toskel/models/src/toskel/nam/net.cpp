// Choosing the network kind, finishing a build (warm-up and snapshot), and the per-sample dispatch.
#include "toskel/nam/net.h"

#include <algorithm>
#include <array>
#include <bit>
#include <tuple>
#include <variant>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "toskel/excite/probe.h"
#include "toskel/nam/config_read.h"
#include "toskel/nam/net_build.h"
#include "toskel/nam/wavenet_array.h"
#include "toskel/nam/weight_stream.h"

namespace toskel::nam {
namespace {

constexpr double kMinRate = 8000.0;
constexpr double kMaxRate = 384000.0;

using excite::Verdict;

// The worse of two verdicts: an output that is not finite outweighs one that is only too loud.
Verdict worse(Verdict a, Verdict b) { return a == Verdict::not_finite || b == Verdict::fine ? a : b; }

// Runs n zero samples; stops at the first output that is not finite and otherwise answers whether any was
// beyond +24 dBFS. An LSTM stops early once a sample leaves its state unchanged bit for bit: from then on
// every further zero sample would too.
template <class K>
Verdict warm_up(K& net, std::uint64_t n) {
    Verdict verdict = Verdict::fine;
    for (std::uint64_t i = 0; i < n && verdict != Verdict::not_finite; ++i)
        verdict = worse(verdict, excite::judge(net.tick(0.0f)));
    return verdict;
}

// A WaveNet warms up in blocks: the same state and outputs as tick by tick.
Verdict warm_up(WaveNet& net, std::uint64_t n) {
    Verdict verdict = Verdict::fine;
    std::array<float, kBlockFrames> zeros{};
    std::array<float, kBlockFrames> out{};
    for (std::uint64_t i = 0; i < n && verdict != Verdict::not_finite;) {
        const std::size_t f = std::size_t(std::min<std::uint64_t>(kBlockFrames, n - i));
        net.process(zeros.data(), out.data(), f);
        for (std::size_t k = 0; k < f && verdict != Verdict::not_finite; ++k) verdict = worse(verdict, excite::judge(out[k]));
        i += f;
    }
    return verdict;
}

Verdict warm_up(Lstm& net, std::uint64_t n) {
    Verdict verdict = Verdict::fine;
    Lstm before = net;
    for (std::uint64_t i = 0; i < n && verdict != Verdict::not_finite; ++i) {
        verdict = worse(verdict, excite::judge(net.tick(0.0f)));
        if (net.same_state(before)) break;
        before.copy_state_from(net);
    }
    return verdict;
}

// The loud test excitation, played by a copy so the warmed-up state stays as it is.
template <class K>
Verdict loud_test(const K& net, double rate) {
    K copy = net;
    return excite::play_probe(float(rate), [&copy](float x) { return copy.tick(x); });
}

}  // namespace

Result<Net> Net::build(const Capture& capture) {
    const auto weights = capture.weight_list();
    if (!weights) return Error{"the capture's weights are damaged"};
    return build_net(capture, *weights);
}

Result<Net> build_net(const Capture& capture, std::span<const float> weights) {
    const double rate = capture.sample_rate;
    if (!(rate >= kMinRate && rate <= kMaxRate))
        return Error{fmt::format("this capture's sample rate ({} Hz) is outside 8000 to 384000 Hz", rate)};
    for (const float w : weights)
        if (!std::isfinite(w)) return Error{"the capture's weights are damaged (a weight is not a finite number)"};

    const std::string& arch = capture.architecture;
    if (arch != "LSTM" && arch != "Linear" && arch != "WaveNet") {
        if (arch == "ConvNet")
            return Error{"this is a NAM ConvNet capture; Toskel plays WaveNet, LSTM and Linear captures (nearly "
                         "every capture is a WaveNet)"};
        return Error{fmt::format("this capture's architecture ({}) is not one Toskel can play yet", arch)};
    }

    const nlohmann::json config = config_value(capture.config);
    WeightStream stream(weights);
    std::optional<Net::Kind> kind;
    Verdict settled = Verdict::fine;
    Verdict loud = Verdict::fine;
    if (arch == "WaveNet") {
        auto net = build_wavenet(config, stream);
        if (!net) return Error{net.error()};
        settled = warm_up(*net, net->receptive_field());
        if (settled == Verdict::fine) loud = loud_test(*net, rate);
        kind.emplace(std::move(*net));
    } else if (arch == "LSTM") {
        const auto samples = static_cast<std::uint64_t>(rate * 0.5);
        auto net = build_lstm(config, stream, samples);
        if (!net) return Error{net.error()};
        settled = warm_up(*net, samples);
        if (settled == Verdict::fine) loud = loud_test(*net, rate);
        kind.emplace(std::move(*net));
    } else {
        auto net = build_linear(config, stream);
        if (!net) return Error{net.error()};
        loud = loud_test(*net, rate);
        kind.emplace(std::move(*net));
    }
    if (settled == Verdict::not_finite)
        return Error{"this capture's network does not settle (its output is not a finite number)"};
    if (settled == Verdict::too_loud) return Error{"this capture's output is far too loud (above +24 dBFS) on silence"};
    if (loud == Verdict::not_finite) return Error{"this capture's output is not a finite number on a loud input"};
    if (loud == Verdict::too_loud)
        return Error{"this capture's output is far too loud (more than 24 dB above a full-scale input)"};

    Net net(std::move(*kind), static_cast<float>(rate));
    net.snapshot_ = net.kind_;
    // Measured on a copy, so the warmed-up state stays as it is. A warmed-up LSTM sits at (or within rounding
    // of) the state that zeros keep it in: its next zero answers what every later one does.
    Net::Kind probe = net.kind_;
    net.rest_ = std::visit([](auto& k) { return k.tick(0.0f); }, probe);
    if (!std::isfinite(net.rest_)) net.rest_ = 0.0f;
    return net;
}

namespace {

// Exponent bits all ones: an infinity or a NaN.
bool not_finite(float y) noexcept { return (std::bit_cast<std::uint32_t>(y) & 0x7f800000u) == 0x7f800000u; }

}  // namespace

void Net::process(const float* x, float* y, std::size_t n) noexcept {
    auto* w = std::get_if<WaveNet>(&kind_);
    if (!w) {
        for (std::size_t i = 0; i < n; ++i) y[i] = tick(x[i]);
        return;
    }
    // A block runs ahead of a non-finite output, while tick would have started over right after it: the
    // samples after it run again from the warmed-up state, from a copy of the input as y may be x.
    std::array<float, kBlockFrames> in;
    while (n > 0) {
        const std::size_t f = std::min(n, kBlockFrames);
        std::copy_n(x, f, in.data());
        for (std::size_t i0 = 0; i0 < f;) {
            w->process(in.data() + i0, y + i0, f - i0);
            std::size_t next = f;
            for (std::size_t i = i0; i < f; ++i) {
                if (not_finite(y[i])) {
                    y[i] = 0.0f;
                    reset();
                    next = i + 1;
                    break;
                }
                y[i] -= rest_;
            }
            i0 = next;
        }
        x += f;
        y += f;
        n -= f;
    }
}

void Net::process_pair(Net& a, Net& b, const float* xa, const float* xb, float* ya, float* yb,
                       std::size_t n) noexcept {
    auto* wa = std::get_if<WaveNet>(&a.kind_);
    auto* wb = std::get_if<WaveNet>(&b.kind_);
    if (!wa || !wb || !wa->same_build(*wb)) {
        a.process(xa, ya, n);
        b.process(xb, yb, n);
        return;
    }
    std::array<float, kBlockFrames> in_a;
    std::array<float, kBlockFrames> in_b;
    while (n > 0) {
        const std::size_t f = std::min(n, kBlockFrames);
        std::copy_n(xa, f, in_a.data());
        std::copy_n(xb, f, in_b.data());
        WaveNet::process_pair(*wa, *wb, in_a.data(), in_b.data(), ya, yb, f);
        // After a non-finite output, that network starts over and plays the rest of the block on its own.
        for (auto [net, in, y] : {std::tuple{&a, in_a.data(), ya}, std::tuple{&b, in_b.data(), yb}}) {
            for (std::size_t i = 0; i < f; ++i) {
                if (not_finite(y[i])) {
                    y[i] = 0.0f;
                    net->reset();
                    net->process(in + i + 1, y + i + 1, f - i - 1);
                    break;
                }
                y[i] -= net->rest_;
            }
        }
        xa += f;
        xb += f;
        ya += f;
        yb += f;
        n -= f;
    }
}

float Net::tick(float x) noexcept {
    float y = 0.0f;
    if (auto* w = std::get_if<WaveNet>(&kind_))
        y = w->tick(x);
    else if (auto* l = std::get_if<Lstm>(&kind_))
        y = l->tick(x);
    else if (auto* f = std::get_if<Linear>(&kind_))
        y = f->tick(x);
    // Exponent bits all ones: an infinity or a NaN. The state that produced it would go on producing it (an LSTM
    // never forgets), so the network starts over from its warmed-up state.
    if (not_finite(y)) {
        reset();
        return 0.0f;
    }
    return y - rest_;
}

void Net::copy_from(const Net& other) noexcept {
    if (kind_.index() != other.kind_.index()) return;
    if (auto* w = std::get_if<WaveNet>(&kind_))
        w->copy_state_from(std::get<WaveNet>(other.kind_));
    else if (auto* l = std::get_if<Lstm>(&kind_))
        l->copy_state_from(std::get<Lstm>(other.kind_));
    else if (auto* f = std::get_if<Linear>(&kind_))
        f->copy_state_from(std::get<Linear>(other.kind_));
}

void Net::reset() noexcept {
    if (!snapshot_ || snapshot_->index() != kind_.index()) return;
    if (auto* w = std::get_if<WaveNet>(&kind_))
        w->copy_state_from(std::get<WaveNet>(*snapshot_));
    else if (auto* l = std::get_if<Lstm>(&kind_))
        l->copy_state_from(std::get<Lstm>(*snapshot_));
    else if (auto* f = std::get_if<Linear>(&kind_))
        f->copy_state_from(std::get<Linear>(*snapshot_));
}

}  // namespace toskel::nam

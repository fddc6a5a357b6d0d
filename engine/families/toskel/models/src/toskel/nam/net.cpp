// Choosing the network kind, finishing a build (warm-up and snapshot), and the per-sample dispatch.
#include "toskel/nam/net.h"

#include <bit>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "toskel/nam/json_depth.h"
#include "toskel/nam/net_build.h"
#include "toskel/nam/weight_stream.h"

namespace toskel::nam {
namespace {

constexpr double kMinRate = 8000.0;
constexpr double kMaxRate = 384000.0;

nlohmann::json config_of(const Capture& capture) {
    if (depth_overflow_at(capture.config) != std::string_view::npos) return nullptr;
    auto config = nlohmann::json::parse(capture.config, nullptr, false);
    return config.is_discarded() ? nlohmann::json() : config;
}

// Runs n zero samples; false when any output is not finite. An LSTM stops early once a sample leaves its state
// unchanged bit for bit: from then on every further zero sample would too.
template <class K>
bool warm_up(K& net, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i)
        if (!std::isfinite(net.tick(0.0f))) return false;
    return true;
}

bool warm_up(Lstm& net, std::uint64_t n) {
    Lstm before = net;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!std::isfinite(net.tick(0.0f))) return false;
        if (net.same_state(before)) break;
        before.copy_state_from(net);
    }
    return true;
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

    const nlohmann::json config = config_of(capture);
    WeightStream stream(weights);
    std::optional<Net::Kind> kind;
    bool settled = true;
    if (arch == "WaveNet") {
        auto net = build_wavenet(config, stream);
        if (!net) return Error{net.error()};
        settled = warm_up(*net, net->receptive_field());
        kind.emplace(std::move(*net));
    } else if (arch == "LSTM") {
        const auto samples = static_cast<std::uint64_t>(rate * 0.5);
        auto net = build_lstm(config, stream, samples);
        if (!net) return Error{net.error()};
        settled = warm_up(*net, samples);
        kind.emplace(std::move(*net));
    } else {
        auto net = build_linear(config, stream);
        if (!net) return Error{net.error()};
        kind.emplace(std::move(*net));
    }
    if (!settled) return Error{"this capture's network does not settle (its output is not a finite number)"};

    Net net(std::move(*kind), static_cast<float>(rate));
    net.snapshot_ = net.kind_;
    return net;
}

float Net::tick(float x) noexcept {
    float y = 0.0f;
    if (auto* w = std::get_if<WaveNet>(&kind_))
        y = w->tick(x);
    else if (auto* l = std::get_if<Lstm>(&kind_))
        y = l->tick(x);
    else if (auto* f = std::get_if<Linear>(&kind_))
        y = f->tick(x);
    // Exponent bits all ones: an infinity or a NaN.
    return (std::bit_cast<std::uint32_t>(y) & 0x7f800000u) == 0x7f800000u ? 0.0f : y;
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

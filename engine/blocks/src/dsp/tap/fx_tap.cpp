/*
 * Builds equal-length rings first, then hands the finished vector to the one constructor that
 * stores it.
 */
#include "dsp/tap/fx_tap.h"

#include <utility>

namespace dsp::tap {
namespace {

std::vector<TapRing> rings_of(std::size_t count, std::size_t len) {
    std::vector<TapRing> rings;
    // With room for all count rings reserved, adding one never relocates those already built.
    rings.reserve(count);
    for (std::size_t i = 0; i < count; ++i) rings.emplace_back(len);
    return rings;
}

}  // namespace

FxTap::FxTap(std::size_t count, std::size_t len) : FxTap(rings_of(count, len)) {}

FxTap::FxTap(std::vector<TapRing> rings) : rings_(std::move(rings)) {}

std::shared_ptr<FxTap> FxTap::make(std::size_t count, std::size_t len) {
    return std::make_shared<FxTap>(count, len);
}

}  // namespace dsp::tap

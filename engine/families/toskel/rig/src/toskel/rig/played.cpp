/*
 * Works out the values a rig plays with and describes those that differ from what it asks for. The
 * clamp in held() serves both the getters and the report, and the rig itself is never changed.
 */
#include "toskel/rig/played.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/json_number.h"

namespace toskel::rig::played {
namespace {

std::string ends(const Range& r) {
    return fmt::format("{} to {}{}{}", core::number_text(r.lo), core::number_text(r.hi), r.unit.empty() ? "" : " ",
                       r.unit);
}

}  // namespace

bool network_only(const Rig& rig) noexcept { return rig.nam.has_value() || (rig.learned && rig.learned->solo); }

double held(double v, const Range& range, double neutral) noexcept {
    // NaN is tested first because it compares false with both ends and would pass through the
    // clamp unchanged. Infinities simply land on the nearer end.
    return std::isnan(v) ? neutral : std::clamp(v, range.lo, range.hi);
}

double level_db(const Rig& rig) noexcept {
    // A level of 20 plays as 12 on a modelled amp but stays 20 when the network is the whole amp.
    return held(rig.level_db, network_only(rig) ? kNetworkLevelDb : kLevelDb, 0.0);
}

std::vector<float> cab_db(std::span<const float> curve) {
    std::vector<float> out(curve.begin(), curve.end());
    for (float& db : out) db = float(held(double(db), kCabDb, 0.0));
    return out;
}

std::vector<std::string> held_values(const Rig& rig) {
    std::vector<std::string> out;
    const auto value = [&out](std::string_view key, double v, const Range& range) {
        const double plays = held(v, range, 0.0);
        // NaN equals nothing, so a field holding it is always reported.
        if (plays == v) return;
        out.push_back(core::outside_range(key, v, range.lo, range.hi, plays, range.unit));
    };
    value("gain_db", rig.gain_db, kGainDb);
    value("tight_hz", rig.tight_hz, kTightHz);
    value("push_db", rig.push_db, kPushDb);
    value("sag", rig.sag, kSag);
    value("low_clean", rig.low_clean, kLowClean);

    // The cabinet: how many bands are held, and the first of them.
    std::size_t count = 0, first = 0;
    for (std::size_t i = 0; i < rig.cab_db.size(); ++i) {
        if (double(rig.cab_db[i]) == held(double(rig.cab_db[i]), kCabDb, 0.0)) continue;
        // The count is still 0 only at the first held band, so its index is kept and later ones
        // just add to the count.
        if (count++ == 0) first = i;
    }
    if (count > 0) {
        // Widening a float straight to double exposes its rounding: 12.3f becomes 12.30000019...,
        // which would clutter the message.
        const double v = core::shortest_f32(rig.cab_db[first]);
        const double plays = core::shortest_f32(float(held(double(rig.cab_db[first]), kCabDb, 0.0)));
        out.push_back(fmt::format("\"cab_db\": {} of its {} bands lie outside {} and play at the nearer end "
                                  "(\"cab_db[{}]\": {} plays as {})",
                                  count, rig.cab_db.size(), ends(kCabDb), first, core::number_text(v),
                                  core::number_text(plays)));
    }

    // The range is chosen by the same test as in level_db(); the two must stay in step, or the
    // report would name a level that does not play.
    value("level_db", rig.level_db, network_only(rig) ? kNetworkLevelDb : kLevelDb);
    return out;
}

std::string held_reason(const Rig& rig) {
    std::string out;
    for (const std::string& v : held_values(rig)) out += (out.empty() ? "" : "; ") + v;
    return out;
}

}  // namespace toskel::rig::played

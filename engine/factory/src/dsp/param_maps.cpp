#include <algorithm>

#include "dsp/factory.h"

namespace dsp {

void assign_params(ParamMap& target, const ParamMap& source) {
    bool same_keys = target.size() == source.size() &&
                     std::equal(target.begin(), target.end(), source.begin(),
                                [](const auto& a, const auto& b) { return a.first == b.first; });
    if (same_keys) {
        auto t = target.begin();
        for (const auto& [key, value] : source) (t++)->second = value;
        return;
    }
    target = ParamMap(source);
}

void ParamBuf::fill(std::span<const std::pair<std::string_view, double>> pairs) {
    // Same size and every key present: write in place. Duplicates in pairs make the counts differ unless
    // the map already had fewer keys, which the rebuild then handles.
    bool in_place = map_.size() == pairs.size();
    if (in_place) {
        for (const auto& [key, value] : pairs) {
            if (map_.find(key) == map_.end()) {
                in_place = false;
                break;
            }
        }
    }
    if (in_place) {
        for (const auto& [key, value] : pairs) map_.find(key)->second = value;
        return;
    }
    ParamMap fresh;
    for (const auto& [key, value] : pairs) fresh.insert_or_assign(std::string(key), value);
    map_ = std::move(fresh);
}

}  // namespace dsp

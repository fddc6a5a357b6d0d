#include "dsp/param_buf.h"

#include <string>

namespace dsp {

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

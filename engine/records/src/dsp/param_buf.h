// A parameter map owned by a processor and refilled in place, so an embedded processor gets new parameters
// without allocating once its key set is stable. Depends on the processor interface.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "dsp/processor.h"

namespace dsp {

class ParamBuf {
public:
    // [any thread] Afterwards the map holds exactly these pairs (a later duplicate key wins). Allocates only
    // when the key set differs from the one held.
    void fill(std::span<const std::pair<std::string_view, double>> pairs);
    void fill(std::initializer_list<std::pair<std::string_view, double>> pairs) {
        fill(std::span<const std::pair<std::string_view, double>>(pairs.begin(), pairs.size()));
    }
    const ParamMap& map() const { return map_; }

private:
    ParamMap map_;
};

}  // namespace dsp

/*
 * Copies one parameter map into another, rewriting the values in place when the keys match.
 */
#include <algorithm>

#include "dsp/factory.h"

namespace dsp {

void assign_params(ParamMap& target, const ParamMap& source) {
    // The size test comes first, so the walk cannot run past the source's end.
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

}  // namespace dsp

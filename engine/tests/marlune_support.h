// What the chord generator's tests share: tone lists written as text ("1 b3 5 b7").
#pragma once

#include <string>

#include "marlune/theory.h"

namespace marlune_test {

inline std::string tones_text(const marlune::theory::Tones& tones) {
    std::string s;
    for (const auto& t : tones) {
        if (!s.empty()) s += ' ';
        for (int i = 0; i > t.alt; --i) s += 'b';
        for (int i = 0; i < t.alt; ++i) s += '#';
        s += std::to_string(t.degree);
    }
    return s;
}

// A chord symbol known to read.
inline marlune::theory::ChordSym chord(const std::string& symbol) {
    auto c = marlune::theory::ChordSym::parse(symbol);
    if (!c) throw std::runtime_error(symbol + ": " + c.error());
    return c.value();
}

}  // namespace marlune_test

// Compile-time lookups over a record's parameter rows (the `*_rows.h` headers): code that hands settings to an
// embedded processor by key, or keeps a row's index, names the row through these, so that a key the rows lack
// does not compile.
#pragma once

#include <cstddef>
#include <string_view>

#include "dsp/processor.h"

namespace dsp {

// The index of the row named key.
template <std::size_t N>
consteval std::size_t row_index(const ParamSpec (&rows)[N], std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
        if (rows[i].name == key) return i;
    }
    throw "no parameter row of that key";
}

// The key itself, checked against the rows.
template <std::size_t N>
consteval std::string_view row_key(const ParamSpec (&rows)[N], std::string_view key) {
    return rows[row_index(rows, key)].name;
}

}  // namespace dsp

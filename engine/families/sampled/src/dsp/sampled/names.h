// Lookups by name in the instrument readers and the loader: hashed sets and maps of texts (views into a manifest
// that outlives them) and of paths, whose equality counts the names it compares on the calling thread. The count lets tests check that the work of reading and loading a package grows with its size, not
// with the square of it. Depends on core/text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/text.h"

namespace dsp::sampled::names {

// [any thread] The names and paths the lookups below compared on this thread so far.
std::uint64_t compared() noexcept;
// Counts one comparison on this thread.
void count() noexcept;

struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        count();
        return a == b;
    }
};

struct PathHash {
    std::size_t operator()(const std::filesystem::path& p) const noexcept { return std::filesystem::hash_value(p); }
};
// Paths equal as std::filesystem::path compares them (component by component: "a//b" is "a/b").
struct PathEqual {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const noexcept {
        count();
        return a == b;
    }
};

using Set = std::unordered_set<std::string_view, core::TextHash, Equal>;
template <class V>
using Map = std::unordered_map<std::string_view, V, core::TextHash, Equal>;
template <class V>
using PathMap = std::unordered_map<std::filesystem::path, V, PathHash, PathEqual>;

}  // namespace dsp::sampled::names

// Small helpers the host tests share: a note or a parameter change at a frame of the script, and the largest
// difference between two renders.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/session.h"

// A note-on or note-off; the velocity is the event's value.
inline host::ScriptEvent note_at(host::ScriptEvent::Kind kind, std::uint64_t frame, int key, double velocity = 0.8) {
    host::ScriptEvent e;
    e.kind = kind;
    e.frame = frame;
    e.note = key;
    e.value = velocity;
    return e;
}

inline host::ScriptEvent param_at(std::uint64_t frame, std::string key, double value) {
    host::ScriptEvent e;
    e.kind = host::ScriptEvent::Kind::param;
    e.frame = frame;
    e.key = std::move(key);
    e.value = value;
    return e;
}

inline float max_difference(const std::vector<float>& a, const std::vector<float>& b) {
    float m = 0.0f;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// Gesture numbers: one process-wide counter numbers every edit or drag a panel starts; its name "ui-N" travels
// with the values sent inside it. Depends on the standard library only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace panels::widgets {

// [any thread] The next gesture number is its value; the first gesture of a process is 1.
extern std::atomic<std::uint64_t> GESTURE;

// [any thread] Takes the next gesture number.
inline std::uint64_t next_gesture() { return GESTURE.fetch_add(1); }
// [any thread] "ui-7" for 7.
std::string gesture_name(std::uint64_t n);

}  // namespace panels::widgets

/*
 * Defines the shared gesture counter and turns its numbers into names.
 */
#include "panels/kit/gesture.h"

namespace panels::widgets {

std::atomic<std::uint64_t> GESTURE{1};

std::string gesture_name(std::uint64_t n) { return "ui-" + std::to_string(n); }

}  // namespace panels::widgets

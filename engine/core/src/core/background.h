// The bundle's own threads that run beside the host's: pack installs, kit and instrument loads, analyses. A host
// unloads the bundle after calling its deinit, and a thread still running the bundle's code then crashes the
// host, so every such thread starts here and `stop` (called from deinit) asks them to end and joins them all.
#pragma once

#include <functional>

namespace core::background {

// [any thread] Runs `body` on a thread of its own; whatever it throws ends it, not the process. Throws
// std::system_error when no thread can start, as std::thread does.
void start(std::function<void()> body);

// [any thread] True while `stop` is waiting: a long job (a download) ends early when it turns true.
bool stopping();

// [main thread] Asks the running jobs to end and returns once every one has returned (those they start while it
// waits included). Jobs may start again afterwards.
void stop();

}  // namespace core::background

// The drum-kit library's change notices: the process-wide change counter (GENERATION, declared with the
// records so that the audio side can read it) and the listeners told of each finished or failed install. Depends on
// dsp/gravlok/library/generation.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "dsp/gravlok/library/generation.h"

namespace dsp::gravlok::library {

// Told the id of each kit installed; answers whether it stays registered.
using InstalledListener = std::function<bool(std::string_view id)>;

// [any thread] The change counter, read with acquire ordering.
std::uint64_t generation() noexcept;

// [any thread] Registers a listener.
void on_installed(InstalledListener listener);

// [any thread] A kit has just been installed: bumps the counter, then calls every listener with the id outside
// the lock (a listener may register others or notify again); those answering false are dropped.
void installed_now(std::string_view id);

// Told the id of each install that failed and why; answers whether it stays registered.
using FailedListener = std::function<bool(std::string_view id, std::string_view why)>;

// [any thread] Registers a listener.
void on_install_failed(FailedListener listener);

// [any thread] An install has just failed: calls every listener as installed_now does.
void install_failed_now(std::string_view id, std::string_view why);

}  // namespace dsp::gravlok::library

// The amp-capture player's panel as the editor's panel body: its UI state lives as long as the body, the model
// and its state-edit count come from the panel host's cache. Depends on the editor's panel host and the panel.
#pragma once

#include <functional>
#include <memory>

#include "gui/host_state.h"
#include "gui/plug_host.h"
#include "panels/host/link.h"
#include "panels/toskel/ui_state.h"

namespace gui {

// [main thread] The body that draws the amp-capture panel each frame with the given UI state (the editor
// refreshes the cached model before it runs).
std::function<void(PlugHost& host, const panels::host::Rect& area)> toskel_body(
    HostState& state, std::shared_ptr<panels::toskel::ToskelUi> ui = std::make_shared<panels::toskel::ToskelUi>());

}  // namespace gui

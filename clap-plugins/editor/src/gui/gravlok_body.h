// The drum sampler's panel as the editor's panel body: its UI state and output meters live as long as the body,
// the model comes from the panel host's cache. Depends on the editor's panel host and the panel.
#pragma once

#include <functional>
#include <memory>

#include "gui/host_state.h"
#include "gui/panel_watch.h"
#include "gui/plug_host.h"
#include "panels/gravlok/ui_state.h"
#include "panels/host/link.h"

namespace gui {

// [main thread] The body that draws the drum sampler's panel each frame.
std::function<void(PlugHost& host, const panels::host::Rect& area)> gravlok_body(
    HostState& state, std::shared_ptr<panels::gravlok::GravlokUi> ui = std::make_shared<panels::gravlok::GravlokUi>());
// [main thread] What that panel reads off the main thread: the pad peaks and reductions, the output meters, the
// bus reduction, the voice count and the kit's load state in the tap, and the kit cache's word on the kit it
// shows.
PanelWatch gravlok_watch(std::shared_ptr<const panels::gravlok::GravlokUi> ui);

}  // namespace gui
